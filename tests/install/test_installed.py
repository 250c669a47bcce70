"""The module that `make install` installed with pip into this interpreter: it imports from a directory outside
the repository, and it is the one just built; its type stubs are installed beside it, the same as the built ones,
and pip's record of the install holds them all.

Run by `make test-install` right after the install (scripts/install.sh sets CORVANE_BUILT and
CORVANE_INSTALLED); run by hand after `make install`, it compares with build/python.
"""
import os
import shutil
import struct
import subprocess
import sys
import sysconfig

import pytest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NAME = "_corvane_core" + sysconfig.get_config_var("EXT_SUFFIX")
BUILT = os.environ.get("CORVANE_BUILT") or os.path.join(REPO, "build", "python", NAME)
SITE = sysconfig.get_paths()["platlib"]

SHT_NOBITS = 8
SHF_ALLOC = 0x2


def sections(path):
    """{name: (type, flags, address, file offset, contents)} of an ELF64 file; contents are b"" for NOBITS."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"\x7fELF" and data[4] == 2, f"{path} is not an ELF64 file"
    end = "<" if data[5] == 1 else ">"
    shoff, = struct.unpack_from(end + "Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from(end + "HHH", data, 0x3A)
    headers = [struct.unpack_from(end + "IIQQQQIIQQ", data, shoff + i * shentsize) for i in range(shnum)]
    names_at = headers[shstrndx][4]

    def name(offset):
        start = names_at + offset
        return data[start:data.index(b"\0", start)].decode()

    return {name(h[0]): (h[1], h[2], h[3], h[4], b"" if h[1] == SHT_NOBITS else data[h[4]:h[4] + h[5]])
            for h in headers[1:]}


def loaded(path):
    """What the loader maps, by section: address and contents of the code, the data, the dynamic symbols
    and the build-id note."""
    return {n: (s[2], s[4]) for n, s in sections(path).items() if s[1] & SHF_ALLOC}


def import_from_outside(cwd):
    """Imports the module in an isolated interpreter (no PYTHONPATH, no user site, no script dir) from `cwd`."""
    code = ("import _corvane_core as m, sys; from _corvane_core import hmi\n"
            "hmi.HmiDriver('127.0.0.1')\n"
            "print(m.__file__); print(m.__all__); print(sys._is_gil_enabled())")
    p = subprocess.run([sys.executable, "-I", "-c", code], cwd=cwd, capture_output=True, text=True, timeout=60,
                       env={k: v for k, v in os.environ.items() if not k.startswith("PYTHON")})
    assert p.returncode == 0, p.stderr
    return p.stdout.splitlines()


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    if not os.path.exists(os.path.join(SITE, NAME)):
        pytest.fail(f"nothing is installed in {SITE}: run make install (make test-install does both)")
    lines = import_from_outside(tmp_path_factory.mktemp("elsewhere"))
    return lines[0], lines[1:]


def test_imports_from_site_packages_outside_the_repository(installed):
    path, (names, gil) = installed
    assert os.path.realpath(path) == os.path.realpath(os.path.join(SITE, NAME))
    assert not os.path.realpath(path).startswith(os.path.realpath(REPO) + os.sep)
    assert names == str(["hmi", "stmo", "hspo", "rmi", "ThreadConfig", "JointTemplate", "JointFormat", "JointType",
                         "LoggingLevel", "config_logging"])
    assert gil == "False"
    if os.environ.get("CORVANE_INSTALLED"):
        assert os.path.realpath(path) == os.path.realpath(os.environ["CORVANE_INSTALLED"])


def test_is_the_one_just_built_without_its_debug_information(installed):
    path = installed[0]
    assert os.path.isfile(BUILT), f"no built module at {BUILT}"
    built, ours = loaded(BUILT), loaded(path)
    assert ".text" in ours and ".note.gnu.build-id" in ours
    # Byte for byte the same code and data at the same addresses, and the same build id.
    assert ours.keys() == built.keys()
    differing = [n for n in built if ours[n] != built[n]]
    assert differing == [], f"{path} is not the build in {BUILT}: {differing} differ"
    assert not [n for n in sections(path) if n.startswith(".debug")]
    assert os.path.getsize(path) < os.path.getsize(BUILT)


def stub_files(directory):
    """{name: contents} of the stub package in `directory`."""
    return {n: open(os.path.join(directory, n), "rb").read() for n in sorted(os.listdir(directory))}


def test_the_stubs_are_installed_beside_it_as_built(installed):
    built = stub_files(os.path.join(os.path.dirname(BUILT), "_corvane_core"))
    assert {"__init__.pyi", "hmi.pyi", "stmo.pyi", "hspo.pyi", "rmi.pyi", "py.typed"} <= built.keys()
    ours = stub_files(os.path.join(os.path.dirname(installed[0]), "_corvane_core"))
    assert ours.keys() == built.keys()
    assert [n for n in built if ours[n] != built[n]] == []


def test_pip_records_every_installed_file(installed):
    p = subprocess.run([sys.executable, "-m", "pip", "show", "--files", "--disable-pip-version-check", "corvane"],
                       capture_output=True, text=True, timeout=120)
    assert p.returncode == 0, p.stderr
    files = p.stdout.split("Files:", 1)[1].split()
    stubs = os.path.join(os.path.dirname(installed[0]), "_corvane_core")
    assert {NAME, *(f"_corvane_core/{n}" for n in os.listdir(stubs))} <= set(files)


def test_a_changed_byte_of_code_is_seen(tmp_path):
    # The comparison above would catch an install left over from an earlier build.
    copy = tmp_path / NAME
    shutil.copyfile(BUILT, copy)
    _, _, _, offset, text = sections(copy)[".text"]
    with open(copy, "r+b") as f:
        f.seek(offset + len(text) // 2)
        f.write(bytes([text[len(text) // 2] ^ 0xFF]))
    built, changed = loaded(BUILT), loaded(copy)
    assert [n for n in built if changed[n] != built[n]] == [".text"]
