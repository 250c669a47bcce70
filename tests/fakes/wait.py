"""The bounded wait for a condition that the fakes and the tests share."""

from __future__ import annotations

import time
from typing import Callable


# The bound of a wait for what the other side is expected to do: only a guard against a hang, so
# ample for a shared, loaded machine (the wait ends as soon as the condition holds).
HANG_GUARD = 30.0


def wait_until(predicate: Callable[[], object], timeout: float = HANG_GUARD, interval: float = 0.002,
               pause: Callable[[float], object] = time.sleep) -> bool:
    """True as soon as predicate() holds, False once `timeout` seconds pass first; predicate() is
    checked once more after the last pause. Between checks it pauses with pause(seconds), at most
    `interval` and never past the deadline: a Condition's wait, called under its lock, wakes early
    on a notify."""
    deadline = time.monotonic() + timeout
    while not predicate():
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        pause(min(interval, left))
    return True
