"""Local presentation that leaves QUORL authority and the registered root unchanged."""

from .quorl import QuorlClient
from .service import QuorlHubService

__all__ = ["QuorlClient", "QuorlHubService"]
