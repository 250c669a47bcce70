"""The platform layer and the protocol codecs know no Python: no include reaches Python.h or the binding layer."""
import os
import re

import pytest

SRC = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "src")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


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


def python_path(start, src):
    """The include chain by which `start` reaches Python.h or src/bindings/, or None if it does not."""
    bindings = os.path.join(src, "bindings") + os.sep
    seen = {start}
    todo = [(start, [os.path.relpath(start, src)])]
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
    """Every source file under src/platform/ or a proto/ folder."""
    found = []
    for root, _, files in os.walk(src):
        parts = os.path.relpath(root, src).split(os.sep)
        if parts[0] == "platform" or "proto" in parts:
            found += [os.path.join(root, f) for f in files if f.endswith((".hpp", ".cpp", ".h"))]
    return sorted(found)


def test_the_rule_covers_the_platform_layer_and_every_proto_folder():
    folders = {os.path.relpath(os.path.dirname(f), SRC) for f in python_free_files(SRC)}
    assert {"platform", "hmi/proto", "rmi/proto", "stmo/proto", "hspo/proto"} <= folders


@pytest.mark.parametrize("path", python_free_files(SRC), ids=lambda p: os.path.relpath(p, SRC))
def test_no_python_below_the_binding_layer(path):
    chain = python_path(path, SRC)
    assert chain is None, "includes Python or the binding layer: " + " -> ".join(chain)


@pytest.mark.parametrize("files, flagged", [
    ({"platform/a.hpp": "#include <Python.h>\n"}, ["platform/a.hpp"]),
    ({"platform/a.cpp": '#include "bindings/error.hpp"\n', "bindings/error.hpp": ""}, ["platform/a.cpp"]),
    # Through a header outside both layers.
    ({"hmi/proto/w.cpp": '#include "errors_py.hpp"\n', "errors_py.hpp": '#include "bindings/error.hpp"\n',
      "bindings/error.hpp": ""}, ["hmi/proto/w.cpp"]),
    # Through a header beside the includer, found by its own name too.
    ({"rmi/proto/j.cpp": '#include "k.hpp"\n', "rmi/proto/k.hpp": '#  include "Python.h"\n'},
     ["rmi/proto/j.cpp", "rmi/proto/k.hpp"]),
    ({"platform/ok.hpp": '#include <vector>\n#include "platform/b.hpp"\n', "platform/b.hpp": "// Python.h\n"}, []),
])
def test_the_check_finds_an_include_of_python(tmp_path, files, flagged):
    for name, text in files.items():
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_text(text)
    src = str(tmp_path)
    assert [os.path.relpath(f, src) for f in python_free_files(src) if python_path(f, src) is not None] == flagged
