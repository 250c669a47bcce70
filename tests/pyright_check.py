"""Running pyright on a few files and reading its report: the stub tests and the install check share this."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path
from typing import Any

import pytest


def find_pyright() -> str:
    for candidate in (os.environ.get("CORVANE_PYRIGHT"), "/opt/corvane/pyright/bin/pyright", shutil.which("pyright")):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    if os.environ.get("CI") == "true":
        pytest.fail("pyright is not installed (scripts/bootstrap.sh installs it); CI must run these checks")
    pytest.skip("pyright is not installed (scripts/bootstrap.sh installs it)")


def run_pyright(workdir: Path, files: list[Any], config: dict[str, Any],
                python: str = sys.executable) -> list[dict[str, Any]]:
    """pyright's diagnostics of `files`, under `config` (pyrightconfig.json, written in `workdir`), with the
    search path of the interpreter `python`."""
    (workdir / "pyrightconfig.json").write_text(json.dumps({"pythonVersion": "3.13", **config}))
    p = subprocess.run([find_pyright(), "--outputjson", "--pythonpath", python,
                        "--project", str(workdir / "pyrightconfig.json"), *map(str, files)],
                       capture_output=True, text=True, timeout=300, cwd=workdir)
    assert p.returncode in (0, 1), p.stdout + p.stderr   # 1: errors reported; anything else: pyright failed
    report = json.loads(p.stdout)
    assert report["summary"]["filesAnalyzed"] == len(files), report["summary"]
    return report["generalDiagnostics"]


def errors(diagnostics: list[dict[str, Any]]) -> list[dict[str, Any]]:
    return [d for d in diagnostics if d["severity"] == "error"]


def line_of(d: dict[str, Any]) -> int:
    return d["range"]["start"]["line"] + 1


def describe(d: dict[str, Any]) -> str:
    return f'{os.path.basename(d["file"])}:{line_of(d)}: {d.get("rule", "")} {d["message"]}'
