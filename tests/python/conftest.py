"""Shared fixtures: running a snippet in a fresh interpreter for process-wide state."""
import os
import subprocess
import sys
import textwrap

import pytest

# The loopback fake controllers live in tests/fakes.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


@pytest.fixture
def run_fresh():
    """Runs code in a new interpreter (same path) and returns (returncode, stdout, stderr)."""

    def run(code, env=None, timeout=60):
        full_env = dict(os.environ)
        if env:
            full_env.update(env)
        p = subprocess.run(
            [sys.executable, "-X", "faulthandler", "-c", textwrap.dedent(code)],
            capture_output=True, text=True, timeout=timeout, env=full_env,
        )
        return p.returncode, p.stdout, p.stderr

    return run
