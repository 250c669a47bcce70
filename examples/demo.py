"""Example session: import the library and show what it offers."""
import sys

import _corvane_core as core


def main():
    print("GIL enabled:", sys._is_gil_enabled())
    for name in core.__all__:
        obj = getattr(core, name)
        if hasattr(obj, "__all__"):
            print(f"{name}: {', '.join(obj.__all__) or '(empty)'}")
        else:
            print(f"{name}: {obj!r}")


if __name__ == "__main__":
    main()
