# Placeholder until the inspector package lands.
