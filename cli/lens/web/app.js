// Placeholder until the web front end lands.
