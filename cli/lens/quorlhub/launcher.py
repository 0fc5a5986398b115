# Placeholder until the inspector package lands.
raise SystemExit("quorlhub: the inspector is not part of this build")
