"""The whole Python surface, class by class and name by name, against tests/surface/surface.json."""
import ctypes
import json
import os
import sys
import types
from dataclasses import dataclass
from typing import Callable

import pytest

import _corvane_core as core

with open(os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "surface", "surface.json")) as f:
    DATA = json.load(f)

# Cases where the built library departs from the declared surface: case id -> what differs.
LIBRARY_DIFFERS = {}

DISALLOW_INSTANTIATION = 1 << 7
IMMUTABLETYPE = 1 << 8
BASETYPE = 1 << 10
HAVE_GC = 1 << 14
METHOD_KINDS = {"$self": types.MethodDescriptorType, "$cls": types.ClassMethodDescriptorType}
_PTR = ctypes.sizeof(ctypes.c_void_p)


def has_setter(descr):
    # A getset descriptor holds, after its object header, its type, name and qualified name, then the address of
    # its PyGetSetDef record, whose third field is the setter; no Python-level view tells read-only from read-write
    # without an instance, and most classes have no constructor.
    record = ctypes.c_void_p.from_address(id(descr) + object.__basicsize__ + 3 * _PTR).value
    return ctypes.c_void_p.from_address(record + 2 * _PTR).value is not None


def module_object(name):
    return core if name == core.__name__ else getattr(core, name, None)


MODULES = [module_object(m["module"]) for m in DATA["modules"]]


def entry_name(entry):
    for key in ("submodule", "class", "value"):
        if key in entry:
            return entry[key]
    return entry["function"].split("(")[0]


def with_pattern(entry):
    spec = dict(DATA["patterns"].get(entry.get("pattern"), {}))
    spec.update(entry)
    return spec


def variant_spec(enum, name):
    spec = {k: v.format(enum=enum, name=name) if isinstance(v, str) else v
            for k, v in DATA["patterns"]["variant"].items()}
    spec["class"] = name
    return spec


def class_in(holder, name):
    obj = vars(holder).get(name) if holder is not None else None
    return obj if isinstance(obj, type) else None


def reach(module, path, argument, name):
    # A class that no module holds is made on first use; a refused argument of its type is such a use.
    target = module_object(module)
    for part in path.split("."):
        target = class_in(target, part)
    if target is None:
        return None
    try:
        target(**{argument: object()})
    except TypeError:
        pass
    found = [c for c in object.__subclasses__() if c.__name__ == name and c.__module__ == "builtins"]
    assert len(found) <= 1, found
    return found[0] if found else None


@dataclass
class Case:
    id: str
    spec: dict
    locate: Callable
    base: Callable = lambda: object
    held_by: str = "module"   # "module", "enum" (a variant class) or "nothing"


def build_cases():
    cases = []
    for mod in DATA["modules"]:
        for entry in mod["names"]:
            if "class" not in entry:
                continue
            spec = with_pattern(entry)
            owner = f"{mod['module']}.{spec['class']}"
            locate = (lambda m=mod["module"], n=spec["class"]: class_in(module_object(m), n))
            cases.append(Case(owner, spec, locate))
            for variant in spec.get("variants", []):
                cases.append(Case(f"{owner}.{variant}", variant_spec(spec["class"], variant),
                                  lambda e=locate, v=variant: class_in(e(), v), base=locate, held_by="enum"))
    for entry in DATA["unregistered"]:
        cases.append(Case(f"unregistered.{entry['class']}", with_pattern(entry),
                          lambda e=entry: reach(*e["reached_by"], e["class"]), held_by="nothing"))
    return cases


CASES = build_cases()


def marked(case_id, present):
    if case_id in LIBRARY_DIFFERS:
        return [pytest.mark.xfail(strict=True, reason="library differs: " + LIBRARY_DIFFERS[case_id])]
    return [] if present else [pytest.mark.xfail(strict=True, reason="not built yet")]


def split_signature(text):
    name, rest = text.split("(", 1)
    return name, "(" + rest


def receiver_marker(signature):
    # "$self" for an instance method, "$cls" for a class method, anything else for a static method.
    return split_signature(signature)[1][1:].split(",")[0].rstrip(")")


def check_constructor(cls, spec):
    if "new" in spec:
        name, signature = split_signature(spec["new"])
        assert name == spec["class"]
        assert "__new__" in vars(cls) and not cls.__flags__ & DISALLOW_INSTANTIATION
        assert cls.__text_signature__ == signature
        assert cls.__doc__ == spec.get("doc", "")
    else:
        assert "__new__" not in vars(cls) and cls.__flags__ & DISALLOW_INSTANTIATION
        assert cls.__text_signature__ is None
        assert cls.__doc__ == (spec.get("doc") or None)
        with pytest.raises(TypeError):
            cls()


def check_type_object(cls, spec, base):
    assert cls.__module__ == "builtins" and cls.__name__ == spec["class"]
    assert cls.__qualname__ == spec.get("qualname", spec["class"])
    assert cls.__bases__ == (base,)
    assert cls.__dictoffset__ == 0 and cls.__weakrefoffset__ == 0
    assert not cls.__flags__ & (HAVE_GC | IMMUTABLETYPE)
    assert [n for n in DATA["never_defined"] if n in vars(cls)] == []
    subclassable = spec["kind"] in DATA["subclassable_kinds"]
    assert bool(cls.__flags__ & BASETYPE) == subclassable
    if subclassable:
        type("Sub", (cls,), {})
    else:
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    assert sorted(n for n in DATA["slot_names"] if n in vars(cls)) == sorted(spec.get("slots", []))


def methods_of(cls):
    kinds = tuple(METHOD_KINDS.values()) + (staticmethod,)
    return {k: v for k, v in vars(cls).items() if isinstance(v, kinds)}


def properties_of(cls):
    return {k: v for k, v in vars(cls).items() if type(v) is types.GetSetDescriptorType}


def check_methods(cls, spec):
    expected = {}
    for m in spec.get("methods", []):
        signature, doc = (m, None) if isinstance(m, str) else m
        name, params = split_signature(signature)
        expected[name] = (params, doc)
    found = methods_of(cls)
    assert sorted(found) == sorted(expected)
    for name, (params, doc) in expected.items():
        assert isinstance(found[name], METHOD_KINDS.get(receiver_marker(name + params), staticmethod)), name
        bound = getattr(cls, name)
        assert (name, bound.__text_signature__, bound.__doc__) == (name, params, doc)


def check_properties(cls, spec):
    expected = {n: True for n in spec.get("rw", [])} | {n: False for n in spec.get("ro", [])}
    found = properties_of(cls)
    assert sorted(found) == sorted(expected)
    assert {n: has_setter(d) for n, d in found.items()} == expected
    assert {n: d.__doc__ for n, d in found.items()} == {n: "" for n in expected}


def check_class_attributes(cls, spec):
    skip = set(methods_of(cls)) | set(properties_of(cls))
    found = [k for k in vars(cls) if not k.startswith("__") and k not in skip]
    members = spec.get("members", {})
    assert found == (list(members) or spec.get("variants", []) or spec.get("attrs", []))
    for name, number in members.items():
        member = vars(cls)[name]
        text = f"{cls.__name__}.{name}"
        assert type(member) is cls
        assert (int(member), repr(member), str(member)) == (number, text,
                                                            name if "__str__" in spec["slots"] else text)
    for name in spec.get("variants", []):
        assert cls.__dict__[name].__bases__ == (cls,)
    for name in spec.get("attrs", []):
        assert type(vars(cls)[name]) is cls
    if "match_args" in spec:
        assert vars(cls)["__match_args__"] == tuple(spec["match_args"])


@pytest.mark.parametrize("case", [pytest.param(c, id=c.id, marks=marked(c.id, c.locate() is not None))
                                  for c in CASES])
def test_class(case):
    cls = case.locate()
    assert cls is not None, "the class is missing"
    check_type_object(cls, case.spec, case.base())
    check_constructor(cls, case.spec)
    check_methods(cls, case.spec)
    check_properties(cls, case.spec)
    check_class_attributes(cls, case.spec)
    holders = [m.__name__ for m in MODULES if m is not None and any(v is cls for v in vars(m).values())]
    assert holders == ([case.id.split(".")[0]] if case.held_by == "module" else [])
    if case.held_by == "nothing":
        assert [m.__name__ for m in MODULES if m is not None and case.spec["class"] in vars(m)] == []


NAME_CASES = [(mod, entry) for mod in DATA["modules"] for entry in mod["names"] if "class" not in entry]


def name_id(mod, entry):
    return f"{mod['module']}.{entry_name(entry)}"


@pytest.mark.parametrize("mod, entry", [
    pytest.param(mod, entry, id=name_id(mod, entry),
                 marks=marked(name_id(mod, entry), entry_name(entry) in vars(module_object(mod["module"]))))
    for mod, entry in NAME_CASES])
def test_name(mod, entry):
    module = module_object(mod["module"])
    name = entry_name(entry)
    obj = vars(module)[name]
    if "submodule" in entry:
        assert type(obj) is types.ModuleType and obj.__name__ == name
        assert name not in sys.modules and f"{core.__name__}.{name}" not in sys.modules
    elif "function" in entry:
        assert type(obj) is types.BuiltinFunctionType and obj.__name__ == name
        assert obj.__text_signature__ == split_signature(entry["function"])[1]
        assert obj.__doc__ == entry.get("doc")
        assert obj.__self__ is module and obj.__module__ == module.__name__
    else:
        assert type(obj) is vars(module)[entry["of"]]


@pytest.mark.parametrize("mod", DATA["modules"], ids=[m["module"] for m in DATA["modules"]])
def test_module_names_in_order(mod):
    module = module_object(mod["module"])
    assert module.__name__ == mod["module"] and module.__doc__ == mod["doc"]
    expected = [entry_name(e) for e in mod["names"]]
    present = [n for n in expected if n in vars(module)]
    assert list(getattr(module, "__all__", [])) == present
    assert sorted(k for k in vars(module) if not k.startswith("__")) == sorted(present)


def test_data_holds_every_class_once():
    specs = [c.spec for c in CASES]
    kinds = {k: sum(s["kind"] == k for s in specs) for k in ("plain", "enum", "sum", "variant")}
    methods = [m if isinstance(m, str) else m[0] for s in specs for m in s.get("methods", [])]
    markers = [receiver_marker(m) for m in methods]
    t = DATA["totals"]
    assert len(specs) == len({c.id for c in CASES}) == t["classes"]
    assert kinds == {k: t[k] for k in kinds}
    assert sum(c.held_by == "module" for c in CASES) == t["in_modules"]
    assert sum("new" in s for s in specs) == t["constructors"]
    assert (len(methods), markers.count("$self"), markers.count("$cls")) == \
        (t["methods"], t["instance_methods"], t["class_methods"])
    assert len(methods) - markers.count("$self") - markers.count("$cls") == t["static_methods"]
    assert sum("__str__" in s.get("slots", []) for s in specs) == t["__str__"]


def test_setter_probe_tells_read_only_from_read_write():
    assert has_setter(type.__dict__["__name__"]) is True
    assert has_setter(int.__dict__["real"]) is False
