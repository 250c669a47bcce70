"""What the tests share beyond fixtures: the library's runner threads by name, and the bounded wait."""
import os

from fakes.wait import wait_until

__all__ = ["runner_count", "runner_thread_names", "wait_until"]

# The runners' names as the OS keeps them: their first 15 bytes.
RUNNER_NAMES = tuple(name[:15] for name in ("corvane-hmi-runner", "corvane-rmi-runner", "corvane-stmo-runner",
                                            "hspo_server"))


def runner_thread_names() -> dict[int, str]:
    """This process's runner threads, thread id to name; a thread that ends while it is read is left out."""
    names = {}
    for tid in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{tid}/comm") as f:
                name = f.read().strip()
        except OSError:
            continue
        if name in RUNNER_NAMES:
            names[int(tid)] = name
    return names


def runner_count(name: str) -> int:
    """How many runner threads of this name (as the library names them) this process has."""
    return list(runner_thread_names().values()).count(name[:15])
