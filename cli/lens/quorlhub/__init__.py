"""Local presentation that leaves QUORL authority and the registered root unchanged."""

from __future__ import annotations

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any

__all__ = ["QuorlClient", "QuorlHubService"]


def __getattr__(name: str) -> Any:
    # The package's names are loaded on first use: the start-up runs the
    # launcher module inside this package and must not pay for the view
    # service before it has announced itself.
    if name == "QuorlClient":
        from .quorl import QuorlClient

        return QuorlClient
    if name == "QuorlHubService":
        from .service import QuorlHubService

        return QuorlHubService
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
