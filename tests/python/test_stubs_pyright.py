"""pyright, pointed at the built module and its stubs: the README's examples and examples/ check without an
error, and every planted mistake of tests/stubs/planted_mistakes.py is reported on its line, by its rule.

pyright runs in the plain suite only: under the sanitizer build (make test-sanitize, which preloads the
sanitizer runtimes) these tests are skipped, since the stubs are the same and pyright is slow to start.
"""
import os
import re

import pytest

import _corvane_core as core

from pyright_check import describe, errors, line_of, run_pyright   # tests/ is on the path (conftest.py)
from readme_blocks import python_blocks

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

PLANTED = os.path.join(REPO, "tests", "stubs", "planted_mistakes.py")
# The README's examples talk to a controller, and the HSPO one listens, at addresses they leave to the reader.
README_PRELUDE = 'controller = "127.0.0.1"\nlisten_on = "127.0.0.1:60020"\n'

if "libasan" in os.environ.get("LD_PRELOAD", ""):
    pytest.skip("pyright runs in the plain suite (make test-suites); the sanitizer build's stubs are the same",
                allow_module_level=True)


def check(tmp_path, files, mode="standard"):
    """pyright's diagnostics of `files` in `mode`, with the built module (and tests/, for the fakes) on its path."""
    config = {"extraPaths": [os.path.dirname(core.__file__), os.path.join(REPO, "tests")], "typeCheckingMode": mode}
    return run_pyright(tmp_path, files, config)


def test_readme_examples_and_examples_dir_check_clean(tmp_path):
    files = []
    for line, code in python_blocks():
        path = tmp_path / f"readme_line_{line}.py"
        path.write_text(README_PRELUDE + code)
        files.append(path)
    assert files, "the README has no python examples"
    examples = os.path.join(REPO, "examples")
    files += [os.path.join(examples, n) for n in sorted(os.listdir(examples)) if n.endswith(".py")]
    found = errors(check(tmp_path, files))
    assert not found, "\n".join(map(describe, found))


def planted():
    """{line: rule} of the planted mistakes: each line that ends in `# mistake: RULE`."""
    with open(PLANTED, encoding="utf-8") as f:
        return {n: m.group(1) for n, text in enumerate(f, 1) if (m := re.search(r"# mistake: (\w+)$", text.rstrip()))}


def test_every_planted_mistake_is_reported_on_its_line(tmp_path):
    expected = planted()
    assert len(expected) >= 8
    found = errors(check(tmp_path, [PLANTED]))
    reported = {}
    for d in found:
        reported.setdefault(line_of(d), set()).add(d.get("rule"))
    missed = {line: rule for line, rule in expected.items() if rule not in reported.get(line, set())}
    unplanted = [describe(d) for d in found if line_of(d) not in expected]
    assert not missed, f"not reported: {missed}; pyright said:\n" + "\n".join(map(describe, found))
    assert not unplanted, "\n".join(unplanted)


# Generic classes written without their type arguments, as programs write them.
UNPARAMETERIZED = """from _corvane_core import hmi, rmi

driver = rmi.RmiDriver(rmi.RmiDriverConfig("127.0.0.1"))
queue = rmi.RmiHandleQueue()
queue.push(driver.send(rmi.FrcGetStatus()))
queue.push(driver.send(rmi.FrcWaitTime(0.5)))
for response in queue.wait_all():
    print(response)


def first(handles: list[rmi.RmiHandle], asg: hmi.AsgInterface, port: hmi.DataPort) -> None:
    reveal_type(handles[0])
    reveal_type(asg)
    reveal_type(port)


reveal_type(queue)
"""


def test_generic_classes_left_unparameterized_take_any_and_pass_strict_mode(tmp_path):
    path = tmp_path / "unparameterized.py"
    path.write_text(UNPARAMETERIZED)
    found = check(tmp_path, [path], mode="strict")
    assert not errors(found), "\n".join(map(describe, errors(found)))
    assert [d["message"] for d in found if d["severity"] == "information"] == [
        'Type of "handles[0]" is "RmiHandle[Any]"', 'Type of "asg" is "AsgInterface[Any, Any]"',
        'Type of "port" is "DataPort[Any]"', 'Type of "queue" is "RmiHandleQueue[Any]"']


# Reads whose count is a literal: one value for a literal 1 (or no count), a list for a literal above it, used
# as such with no narrowing.
LITERAL_COUNT = """from _corvane_core import hmi

driver = hmi.HmiDriver("127.0.0.1")
for register in driver.read(hmi.Register, 3, 2).wait_timeout(2.0):
    print(register + 1)
first: bool = driver.read(hmi.DigitalInput, 1, 8).wait_timeout(2.0)[0]
for speed in driver.register_asg_array(float, 3, index=1).read(driver).wait():
    print(speed * 2.0)
flag: bool = driver.register_sysvar_asg_array(bool, 100, name="$X").read(driver).wait()[99]
one: int = driver.read(hmi.Register, 3).wait_timeout(2.0) + driver.read(hmi.Register, 3, 1).wait()
text: str = driver.register_asg_array(str, 1, index=2).read(driver).wait().lower()
reveal_type(driver.read(hmi.Register, 3, 1024).wait())
reveal_type(driver.read(hmi.Register, 3, 1025).wait())
reveal_type(driver.register_sysvar_asg_array(int, 101, name="$X").read(driver).wait())
"""


@pytest.mark.parametrize("mode", ["standard", "strict"])
def test_a_read_of_a_literal_count_above_one_is_a_list(tmp_path, mode):
    path = tmp_path / "literal_count.py"
    path.write_text(LITERAL_COUNT)
    found = check(tmp_path, [path], mode=mode)
    assert not errors(found), "\n".join(map(describe, errors(found)))
    # Past the literals listed (and the 100 items that an array's read takes) a count reads as one of no literal.
    assert [d["message"].split(" is ")[1] for d in found if d["severity"] == "information"] == [
        '"list[int]"', '"int | list[int]"', '"int | list[int]"']


# Reads whose count is no literal: one value for a count of 1, a list for more, so the program must narrow.
VARIABLE_COUNT = """from _corvane_core import hmi

driver = hmi.HmiDriver("127.0.0.1")


def registers(n: int) -> list[int]:
    values = driver.read(hmi.Register, 1, n).wait_timeout(2.0)
    {use}


def speeds(n: int) -> list[float]:
    values = driver.register_asg_array(float, n, index=1).read(driver).wait()
    {use}
"""


@pytest.mark.parametrize("mode", ["standard", "strict"])
@pytest.mark.parametrize("use, reported", [
    ("return [v for v in values]", {8, 13}),
    ("return values if isinstance(values, list) else [values]", set()),
], ids=["loops", "narrows"])
def test_a_read_of_a_variable_count_must_narrow(tmp_path, use, reported, mode):
    path = tmp_path / "variable_count.py"
    path.write_text(VARIABLE_COUNT.format(use=use))
    found = errors(check(tmp_path, [path], mode=mode))
    assert {line_of(d) for d in found} == reported, "\n".join(map(describe, found))
