"""The layers of src/ and what each may include, the Python-free folders, and the names of the Python glue."""
import os
import re

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SRC = os.path.join(ROOT, "src")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
SOURCE_SUFFIXES = (".hpp", ".cpp", ".h")

# The layers of src/, lowest first, by top folder ("" is the module start-up, the files in src/ itself).
# A file includes files of its own layer and of the layers below it; the folders of one layer include
# none of each other (the four interfaces, each with its proto/ subfolder); no folder includes the
# module start-up.
LAYERS = [
    ["platform"],
    ["bindings"],
    ["platform_py"],   # the Python forms of the platform's types
    ["runtime"],
    ["joints"],
    ["hmi", "rmi", "stmo", "hspo"],
    [""],
]
# What includes neither Python.h nor the binding layer, not even through another header: these top
# folders, and every proto/ folder.
PYTHON_FREE_FOLDERS = ["platform"]
PYTHON_FREE_SUBFOLDER = "proto"
# The Python glue, which the native-only build leaves out by file name (CMakeLists.txt): the binding
# layer, the module start-up and every *_py.cpp file. A .cpp file of src/ or tests/cpp/ is glue exactly
# when it reaches Python.
GLUE = re.compile(r"^bindings/|^[^/]+\.cpp$|_py\.cpp$")


def includes(path):
    with open(path, encoding="utf-8") as f:
        return INCLUDE.findall(f.read())


def resolve(name, including_file, src):
    """The source file a quoted include names: from src/ (the include root), else beside the includer."""
    for base in (src, os.path.dirname(including_file)):
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(candidate):
            return candidate
    return None


def source_files(top):
    found = []
    for root, _, files in os.walk(top):
        found += [os.path.join(root, f) for f in files if f.endswith(SOURCE_SUFFIXES)]
    return sorted(found)


def folder_of(path, src):
    """The top folder of a file of src/; "" for a file in src/ itself."""
    parts = os.path.relpath(path, src).split(os.sep)
    return parts[0] if len(parts) > 1 else ""


def layer_of(folder):
    for i, layer in enumerate(LAYERS):
        if folder in layer:
            return i
    return None


def layer_faults(path, src):
    """What is wrong with the includes of one file of src/, one text per fault."""
    rel = os.path.relpath(path, src)
    mine = folder_of(path, src)
    if layer_of(mine) is None:
        return [f"{rel}: folder {mine!r} is in no layer"]
    faults = []
    for quote, name in includes(path):
        target = resolve(name, path, src) if quote == '"' else None
        if target is None:
            continue
        theirs = folder_of(target, src)
        if layer_of(theirs) is None:
            faults.append(f"{rel} -> {os.path.relpath(target, src)}: folder {theirs!r} is in no layer")
        elif layer_of(theirs) > layer_of(mine):
            faults.append(f"{rel} -> {os.path.relpath(target, src)}: up from {mine or 'src/'} to {theirs or 'src/'}")
        elif layer_of(theirs) == layer_of(mine) and theirs != mine:
            faults.append(f"{rel} -> {os.path.relpath(target, src)}: across from {mine} to {theirs}")
    return faults


def python_path(start, src):
    """The include chain by which `start` reaches Python.h or src/bindings/, or None if it does not."""
    bindings = os.path.join(src, "bindings") + os.sep
    if start.startswith(bindings):
        return [os.path.relpath(start, src)]
    seen = {start}
    todo = [(start, [os.path.relpath(start, src) if start.startswith(src + os.sep) else start])]
    while todo:
        path, chain = todo.pop()
        for quote, name in includes(path):
            if os.path.basename(name) == "Python.h":
                return chain + [name]
            target = resolve(name, path, src) if quote == '"' else None
            if target is None:
                continue
            if target.startswith(bindings):
                return chain + [os.path.relpath(target, src)]
            if target not in seen:
                seen.add(target)
                todo.append((target, chain + [os.path.relpath(target, src)]))
    return None


def python_free_files(src):
    """Every source file under a Python-free top folder or a proto/ folder."""
    found = []
    for path in source_files(src):
        parts = os.path.relpath(path, src).split(os.sep)
        if parts[0] in PYTHON_FREE_FOLDERS or PYTHON_FREE_SUBFOLDER in parts[:-1]:
            found.append(path)
    return found


def glue_faults(src, tests_cpp):
    """Each .cpp file whose name says it is Python glue but that reaches no Python, or the other way round."""
    faults = []
    for top, label in ((src, ""), (tests_cpp, "tests/cpp/")):
        for path in source_files(top):
            if not path.endswith(".cpp"):
                continue
            rel = label + os.path.relpath(path, top).replace(os.sep, "/")
            named_glue = GLUE.search(rel) is not None
            reaches = python_path(path, src) is not None
            if named_glue and not reaches:
                faults.append(f"{rel}: named as Python glue but reaches no Python")
            elif reaches and not named_glue:
                faults.append(f"{rel}: reaches Python but is not named as glue")
    return faults


def plant(tmp_path, files):
    for name, text in files.items():
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_text(text)
    return str(tmp_path)


# ---- the tree itself ----

@pytest.mark.parametrize("path", source_files(SRC), ids=lambda p: os.path.relpath(p, SRC))
def test_no_include_points_up_or_across(path):
    assert layer_faults(path, SRC) == []


def test_the_rule_covers_the_platform_layer_and_every_proto_folder():
    folders = {os.path.relpath(os.path.dirname(f), SRC) for f in python_free_files(SRC)}
    assert {"platform", "hmi/proto", "rmi/proto", "stmo/proto", "hspo/proto"} <= folders


@pytest.mark.parametrize("path", python_free_files(SRC), ids=lambda p: os.path.relpath(p, SRC))
def test_no_python_below_the_binding_layer(path):
    chain = python_path(path, SRC)
    assert chain is None, "includes Python or the binding layer: " + " -> ".join(chain)


def test_python_glue_is_named_as_glue():
    assert glue_faults(SRC, os.path.join(ROOT, "tests", "cpp")) == []


def test_the_native_build_leaves_out_the_glue_by_the_same_names():
    """CMakeLists.txt's pattern for the Python glue selects what GLUE does, on every source of the tree."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        cmake = f.read()
    m = re.search(r'^set\(CORVANE_PYTHON_GLUE "([^"]+)"\)', cmake, re.M)
    assert m, "CMakeLists.txt sets no CORVANE_PYTHON_GLUE"
    cmake_glue = re.compile(m.group(1).replace("\\\\", "\\"))
    assert cmake.count('EXCLUDE REGEX "${CORVANE_PYTHON_GLUE}"') == 2   # the library's sources and the tests'
    paths = ["src/" + os.path.relpath(p, SRC) for p in source_files(SRC) if p.endswith(".cpp")]
    paths += ["tests/cpp/" + f for f in os.listdir(os.path.join(ROOT, "tests", "cpp")) if f.endswith(".cpp")]
    paths += ["src/bindings/new.cpp", "src/new.cpp", "src/hmi/new_py.cpp", "src/hmi/new.cpp", "src/hmi/py.cpp"]
    for rel in paths:
        ours = GLUE.search(rel[len("src/"):] if rel.startswith("src/") else rel) is not None
        assert (cmake_glue.search("/work/repo/" + rel) is not None) == ours, rel


# ---- the checks on planted trees ----

@pytest.mark.parametrize("files, faults", [
    # Up: the platform includes the runtime; a driver includes the module start-up.
    ({"platform/a.hpp": '#include "runtime/b.hpp"\n', "runtime/b.hpp": ""},
     ["platform/a.hpp -> runtime/b.hpp: up from platform to runtime"]),
    ({"stmo/p.cpp": '#include "root_classes.hpp"\n', "root_classes.hpp": ""},
     ["stmo/p.cpp -> root_classes.hpp: up from stmo to src/"]),
    ({"joints/j.hpp": '#include "stmo/error.hpp"\n', "stmo/error.hpp": ""},
     ["joints/j.hpp -> stmo/error.hpp: up from joints to stmo"]),
    ({"bindings/b.hpp": '#include "platform_py/e.hpp"\n', "platform_py/e.hpp": ""},
     ["bindings/b.hpp -> platform_py/e.hpp: up from bindings to platform_py"]),
    # Across: one interface's codecs include another's.
    ({"stmo/proto/l.cpp": '#include "rmi/proto/j.hpp"\n', "rmi/proto/j.hpp": ""},
     ["stmo/proto/l.cpp -> rmi/proto/j.hpp: across from stmo to rmi"]),
    ({"hspo/r.cpp": '#include <vector>\n#include "hmi/d.hpp"\n', "hmi/d.hpp": ""},
     ["hspo/r.cpp -> hmi/d.hpp: across from hspo to hmi"]),
    # A folder no layer names, as includer and as included.
    ({"misc/a.hpp": ""}, ["misc/a.hpp: folder 'misc' is in no layer"]),
    ({"hmi/a.hpp": '#include "misc/b.hpp"\n', "misc/b.hpp": ""},
     ["hmi/a.hpp -> misc/b.hpp: folder 'misc' is in no layer", "misc/b.hpp: folder 'misc' is in no layer"]),
    # Down, within a folder, beside the includer, and from the start-up: all allowed.
    ({"hmi/d.cpp": '#include "runtime/r.hpp"\n#include "joints/j.hpp"\n#include "platform/json/v.hpp"\n'
                   '#include "hmi/proto/w.hpp"\n#include "error.hpp"\n',
      "hmi/proto/w.hpp": '#include "hmi/error.hpp"\n#include "platform/b.hpp"\n', "hmi/error.hpp": "",
      "runtime/r.hpp": '#include "platform_py/e.hpp"\n', "platform_py/e.hpp": '#include "bindings/x.hpp"\n',
      "bindings/x.hpp": '#include "platform/b.hpp"\n', "joints/j.hpp": "", "platform/json/v.hpp": "",
      "platform/b.hpp": "", "module.cpp": '#include "hmi/d.cpp"\n#include "root.hpp"\n', "root.hpp": ""}, []),
    # An include of no file of the tree is no edge.
    ({"platform/a.hpp": '#include "fmt/format.h"\n#include <hmi/d.hpp>\n', "hmi/d.hpp": ""}, []),
])
def test_the_check_finds_an_include_up_or_across(tmp_path, files, faults):
    src = plant(tmp_path, files)
    assert [f for p in source_files(src) for f in layer_faults(p, src)] == faults


@pytest.mark.parametrize("files, flagged", [
    ({"platform/a.hpp": "#include <Python.h>\n"}, ["platform/a.hpp"]),
    ({"platform/a.cpp": '#include "bindings/error.hpp"\n', "bindings/error.hpp": ""}, ["platform/a.cpp"]),
    # Through a header outside both layers.
    ({"hmi/proto/w.cpp": '#include "platform_py/errors_py.hpp"\n',
      "platform_py/errors_py.hpp": '#include "bindings/error.hpp"\n', "bindings/error.hpp": ""}, ["hmi/proto/w.cpp"]),
    # Through a header beside the includer, found by its own name too.
    ({"rmi/proto/j.cpp": '#include "k.hpp"\n', "rmi/proto/k.hpp": '#  include "Python.h"\n'},
     ["rmi/proto/j.cpp", "rmi/proto/k.hpp"]),
    # In a folder below the platform, and the platform_py folder is not the platform.
    ({"platform/json/v.cpp": '#include "bindings/x.hpp"\n', "bindings/x.hpp": "",
      "platform_py/e.hpp": '#include "bindings/x.hpp"\n'}, ["platform/json/v.cpp"]),
    ({"platform/ok.hpp": '#include <vector>\n#include "platform/b.hpp"\n', "platform/b.hpp": "// Python.h\n"}, []),
])
def test_the_check_finds_an_include_of_python(tmp_path, files, flagged):
    src = plant(tmp_path, files)
    assert [os.path.relpath(f, src) for f in python_free_files(src) if python_path(f, src) is not None] == flagged


@pytest.mark.parametrize("files, faults", [
    ({"src/hmi/driver.cpp": '#include "bindings/x.hpp"\n', "src/bindings/x.hpp": ""},
     ["hmi/driver.cpp: reaches Python but is not named as glue"]),
    ({"src/hmi/driver_py.cpp": '#include "hmi/driver.hpp"\n', "src/hmi/driver.hpp": ""},
     ["hmi/driver_py.cpp: named as Python glue but reaches no Python"]),
    ({"tests/cpp/test_a.cpp": '#include "hmi/classes.hpp"\n', "src/hmi/classes.hpp": '#include "bindings/x.hpp"\n',
      "src/bindings/x.hpp": ""}, ["tests/cpp/test_a.cpp: reaches Python but is not named as glue"]),
    ({"src/module.cpp": '#include "bindings/x.hpp"\n', "src/bindings/x.cpp": '#include <vector>\n',
      "src/bindings/x.hpp": "", "src/hmi/d_py.cpp": '#include <Python.h>\n',
      "tests/cpp/test_a_py.cpp": '#include "bindings/x.hpp"\n', "tests/cpp/test_b.cpp": '#include "hmi/d.hpp"\n',
      "src/hmi/d.hpp": ""}, []),
])
def test_the_check_finds_glue_under_another_name(tmp_path, files, faults):
    plant(tmp_path, files)
    (tmp_path / "tests" / "cpp").mkdir(parents=True, exist_ok=True)
    assert glue_faults(str(tmp_path / "src"), str(tmp_path / "tests" / "cpp")) == faults
