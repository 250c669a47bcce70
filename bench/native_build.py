"""Building the benchmarks' native helpers (fakes, plain clients, senders) on first use.

Each is compiled into $TMPDIR/corvane-bench/ and rebuilt when its source, or anything else it is
built from, is newer than the binary.
"""

from __future__ import annotations

import shutil
import subprocess
import tempfile
from pathlib import Path


def build(source: Path, name: str, compiler: str, flags: list[str], *, libs: list[str] = (),
          depends: list[Path] = ()) -> Path:
    """The binary `name` built from `source` with `compiler` (g++ falls back to c++): flags come
    before the source, libs after it; `depends` are further inputs whose change means a rebuild."""
    out = Path(tempfile.gettempdir()) / "corvane-bench"
    out.mkdir(exist_ok=True)
    exe = out / name
    newest = max(p.stat().st_mtime for p in (source, *depends))
    if not exe.exists() or exe.stat().st_mtime < newest:
        cc = shutil.which(compiler) or (shutil.which("c++") if compiler == "g++" else None)
        if cc is None:
            raise SystemExit(f"{compiler} is needed to build {source.name}")
        subprocess.run([cc, "-O2", *flags, "-o", str(exe), str(source), *libs], check=True)
    return exe
