"""Small, path-safe application errors.

Every failure inside the inspector is one of these. Each carries a stable
code, a fixed message that names no path and no command's own text, and the
HTTP status the server answers with, so nothing private can leak to the
browser through an error.
"""

from __future__ import annotations

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any


class QuorlHubError(Exception):
    """Any inspector failure: a code, a fixed message and an HTTP status."""

    def __init__(self, code: str, message: str, status: int = 500) -> None:
        super().__init__(message)
        self.code = code
        self.message = message
        self.status = status

    def __str__(self) -> str:
        return self.message


class RepositoryError(QuorlHubError):
    """The selected repository or executable cannot be used safely."""


class CommandError(QuorlHubError):
    """A machine-interface call failed; `details` is the reported object."""

    def __init__(self, code: str, message: str, status: int = 422,
                 details: dict[str, Any] | None = None) -> None:
        super().__init__(code, message, status)
        self.details = details if details is not None else {}


class NotFoundError(QuorlHubError):
    """A record or record kind does not exist."""

    def __init__(self, message: str = "That QUORL record was not found.") -> None:
        super().__init__("NOT_FOUND", message, 404)


class BadRequestError(QuorlHubError):
    """A request argument is malformed."""

    def __init__(self, message: str) -> None:
        super().__init__("BAD_REQUEST", message, 400)
