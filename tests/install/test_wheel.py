"""The wheel, as a user installs it: into a new virtual environment of this interpreter, with that environment's
pip. There, from a directory outside the repository, the module imports with the GIL left off, runs a README
example against a fake controller, is listed by pip, type-checks with its installed stubs in pyright's strict
mode, is replaced by a forced reinstall and is removed by an uninstall.

Run by `make test-install` (scripts/install.sh names the wheel in CORVANE_WHEEL); run by hand after `make wheel`,
it takes the wheel in build/wheel/.
"""
import glob
import json
import os
import subprocess
import sys
import sysconfig
import tomllib
import zipfile

import pytest

from fakes.rmi import FakeRmiController
from pyright_check import describe, errors, line_of, run_pyright
from readme_blocks import python_blocks

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NAME = "_corvane_core" + sysconfig.get_config_var("EXT_SUFFIX")
STUBS = {"__init__.pyi", "hmi.pyi", "stmo.pyi", "hspo.pyi", "rmi.pyi", "py.typed"}
with open(os.path.join(REPO, "pyproject.toml"), "rb") as f:
    PROJECT = tomllib.load(f)["project"]


def the_wheel():
    if os.environ.get("CORVANE_WHEEL"):
        return os.environ["CORVANE_WHEEL"]
    found = glob.glob(os.path.join(REPO, "build", "wheel", "*.whl"))
    if len(found) != 1:
        pytest.fail(f"no single wheel in build/wheel/ ({found}): run make wheel (make test-install does)")
    return found[0]


# The child processes see no PYTHON* variable (no PYTHONPATH into the repository, no PYTHON_GIL).
CLEAN_ENV = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}


def run(args, cwd, timeout=300, check=True):
    p = subprocess.run(args, cwd=cwd, capture_output=True, text=True, timeout=timeout, env=CLEAN_ENV)
    if check:
        assert p.returncode == 0, f"{args} failed:\n{p.stdout}\n{p.stderr}"
    return p


class Env:
    """A virtual environment made by this interpreter, and a working directory outside the repository."""

    def __init__(self, root):
        self.dir = root / "env"
        self.work = root / "work"
        self.work.mkdir()
        run([sys.executable, "-m", "venv", str(self.dir)], cwd=root)
        self.python = str(self.dir / "bin" / "python")
        self.pip = str(self.dir / "bin" / "pip")
        self.site = run([self.python, "-c", "import sysconfig; print(sysconfig.get_paths()['platlib'])"],
                        cwd=self.work).stdout.strip()

    def install(self, *flags):
        run([self.pip, "install", "--no-index", "--no-deps", "--disable-pip-version-check", *flags, the_wheel()],
            cwd=self.work)

    def python_run(self, code, check=True, timeout=60):
        return run([self.python, "-X", "faulthandler", "-c", code], cwd=self.work, timeout=timeout, check=check)

    def listed(self):
        p = run([self.pip, "list", "--format=json", "--disable-pip-version-check"], cwd=self.work)
        return {d["name"]: d["version"] for d in json.loads(p.stdout)}


@pytest.fixture(scope="module")
def env(tmp_path_factory):
    e = Env(tmp_path_factory.mktemp("wheel"))
    e.install()
    return e


def test_the_wheel_holds_the_module_its_stubs_and_its_tag():
    wheel = the_wheel()
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    version = PROJECT["version"]
    assert os.path.basename(wheel) == f"{PROJECT['name']}-{version}-cp313-cp313t-{platform}.whl"
    with zipfile.ZipFile(wheel) as z:
        names = set(z.namelist())
        info = f"{PROJECT['name']}-{version}.dist-info"
        tags = [line for line in z.read(f"{info}/WHEEL").decode().splitlines() if line.startswith(("Tag:", "Root-"))]
    assert names - {f"{info}/{n}" for n in ("METADATA", "WHEEL", "RECORD")} == {NAME} | {f"_corvane_core/{n}"
                                                                                   for n in STUBS}
    assert tags == ["Root-Is-Purelib: false", f"Tag: cp313-cp313t-{platform}"]


def test_imports_from_outside_the_repository_with_the_gil_off(env):
    code = ("import sys, _corvane_core as m\n"
            "from _corvane_core import hmi\n"
            "hmi.HmiDriver('127.0.0.1')\n"
            "print(m.__file__); print(sys._is_gil_enabled())")
    path, gil = env.python_run(code).stdout.splitlines()
    assert os.path.realpath(path) == os.path.realpath(os.path.join(env.site, NAME))
    assert not os.path.realpath(path).startswith(os.path.realpath(REPO) + os.sep)
    assert gil == "False"


def readme_block(importing):
    """The README example that imports `importing` from the module."""
    found = [(line, code) for line, code in python_blocks() if f"from _corvane_core import {importing}\n" in code]
    assert len(found) == 1, found
    return found[0]


def test_runs_the_rmi_example_of_the_readme_against_a_fake(env):
    line, code = readme_block("rmi")
    with FakeRmiController() as fake:
        if not fake.driver_reachable:
            pytest.skip("port 16001 is taken on every loopback address")
        program = f"controller = {fake.address!r}\n{code}print(type(status).__name__)\n"
        p = env.python_run(program, check=False)
        assert p.returncode == 0, f"the README example at line {line} failed:\n{p.stderr}"
        assert p.stdout.splitlines() == ["FrcGetStatusResponse"]
        assert [n for n in fake.names() if n is not None] == ["FRC_GetStatus", "FRC_WaitTime", "FRC_Disconnect"]
        fake.assert_no_protocol_errors()


def test_pip_lists_it(env):
    assert env.listed()[PROJECT["name"]] == PROJECT["version"]


# A mistake that only the installed stubs can show: a queue holds handles, not packets.
PLANTED = """from _corvane_core import rmi

queue = rmi.RmiHandleQueue()
queue.push(rmi.FrcGetStatus())
"""


def test_type_checks_with_the_installed_stubs_in_strict_mode(env):
    files = []
    for line, code in python_blocks():
        path = env.work / f"readme_line_{line}.py"
        path.write_text('controller = "127.0.0.1"\nlisten_on = "127.0.0.1:60020"\n' + code)
        files.append(path)
    mistake = env.work / "planted.py"
    mistake.write_text(PLANTED)
    found = errors(run_pyright(env.work, [*files, mistake], {"typeCheckingMode": "strict"}, python=env.python))
    assert [(os.path.basename(d["file"]), line_of(d), d.get("rule")) for d in found] == \
        [("planted.py", 4, "reportArgumentType")], "\n".join(map(describe, found))


def test_a_forced_reinstall_replaces_it(env):
    path = os.path.join(env.site, NAME)
    before = os.stat(path).st_ino
    env.install("--force-reinstall")
    assert os.stat(path).st_ino != before
    assert env.python_run("import _corvane_core, sys; print(sys._is_gil_enabled())").stdout.split() == ["False"]


def test_uninstall_removes_it(env):
    run([env.pip, "uninstall", "-y", "--disable-pip-version-check", PROJECT["name"]], cwd=env.work)
    try:
        assert PROJECT["name"] not in env.listed()
        assert not os.path.exists(os.path.join(env.site, NAME))
        assert not os.path.exists(os.path.join(env.site, "_corvane_core"))
        p = env.python_run("import _corvane_core", check=False)
        assert p.returncode != 0 and "ModuleNotFoundError" in p.stderr
    finally:
        env.install()   # for the tests that may run after this one
