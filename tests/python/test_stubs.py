"""The type stubs beside the extension name what the module holds at run time: the same classes, methods,
properties, members, variant classes, functions and values, per module, in both directions; and their
parameters are those of the text signatures, with the same defaults."""
import ast
import inspect
import keyword
import os
import types

import pytest

import _corvane_core as core

STUB_DIR = os.path.join(os.path.dirname(core.__file__), "_corvane_core")
SUBMODULES = ["hmi", "stmo", "hspo", "rmi"]


class Names:
    """What one module or class holds, by kind of name."""

    def __init__(self):
        self.methods, self.properties, self.attributes, self.functions = set(), set(), set(), set()
        self.classes = {}

    def as_dict(self):
        return {"methods": self.methods, "properties": self.properties, "attributes": self.attributes,
                "functions": self.functions, "classes": sorted(self.classes)}


def public(name):
    return not (name.startswith("__") and name.endswith("__"))


def nameable(name):
    """A name a stub can hold: not a dunder, not a keyword (an enum member `None` is reached by getattr only)."""
    return public(name) and not keyword.iskeyword(name)


def decorator_names(node):
    return {ast.unparse(d) for d in node.decorator_list}


def stub_names(body):
    names = Names()
    for node in body:
        if isinstance(node, ast.ClassDef):
            names.classes[node.name] = stub_names(node.body)
        elif isinstance(node, ast.FunctionDef) and public(node.name):
            decorators = decorator_names(node)
            if "property" in decorators:
                names.properties.add(node.name)
            elif not any(d.endswith(".setter") for d in decorators):
                names.methods.add(node.name)   # the overloads of one method count once
        elif isinstance(node, ast.AnnAssign) and public(node.target.id):
            names.attributes.add(node.target.id)
    return names


def runtime_class_names(cls):
    names = Names()
    for name, value in vars(cls).items():
        if not nameable(name):
            continue
        if isinstance(value, types.GetSetDescriptorType):
            names.properties.add(name)
        elif isinstance(value, (types.MethodDescriptorType, types.ClassMethodDescriptorType, staticmethod,
                                types.BuiltinFunctionType)):
            names.methods.add(name)
        elif isinstance(value, type) and value.__qualname__ == f"{cls.__name__}.{name}":
            names.classes[name] = runtime_class_names(value)   # a variant class
        else:
            names.attributes.add(name)
    return names


def runtime_module_names(module):
    names = Names()
    for name in module.__all__:
        value = getattr(module, name)
        if isinstance(value, types.ModuleType):
            continue
        if isinstance(value, type):
            names.classes[name] = runtime_class_names(value)
        elif isinstance(value, types.BuiltinFunctionType):
            names.functions.add(name)
        else:
            names.attributes.add(name)
    return names


def stub_module(name):
    with open(os.path.join(STUB_DIR, "__init__.pyi" if name == "" else name + ".pyi"), encoding="utf-8") as f:
        return ast.parse(f.read())


def stub_module_names(tree):
    names = stub_names(tree.body)
    names.functions, names.methods = names.methods, set()
    return names


def stub_all(tree):
    for node in tree.body:
        if isinstance(node, ast.Assign) and [t.id for t in node.targets] == ["__all__"]:
            return ast.literal_eval(node.value)
    pytest.fail("the stub has no __all__")


def compare(stub, runtime, where):
    assert stub.as_dict() == runtime.as_dict(), where
    for name, cls in runtime.classes.items():
        compare(stub.classes[name], cls, f"{where}.{name}")


@pytest.mark.parametrize("name", [""] + SUBMODULES)
def test_stubs_and_module_name_the_same_things(name):
    module = getattr(core, name) if name else core
    tree = stub_module(name)
    assert stub_all(tree) == list(module.__all__)
    compare(stub_module_names(tree), runtime_module_names(module), name or "_corvane_core")


def test_the_root_stub_names_the_submodules():
    imported = {alias.asname for node in stub_module("").body if isinstance(node, ast.ImportFrom) and node.level == 1
                for alias in node.names}
    assert imported == set(SUBMODULES)


def test_the_stub_package_is_marked_typed():
    assert os.path.isfile(os.path.join(STUB_DIR, "py.typed"))


def stub_parameters(node):
    """[(name, default or Parameter.empty)] of a stub function, without its receiver."""
    a = node.args
    params = a.posonlyargs + a.args
    defaults = [inspect.Parameter.empty] * (len(params) - len(a.defaults)) + [ast.literal_eval(d) for d in a.defaults]
    pairs = list(zip((p.arg for p in params), defaults))
    pairs += [(p.arg, inspect.Parameter.empty if d is None else ast.literal_eval(d))
              for p, d in zip(a.kwonlyargs, a.kw_defaults)]
    return pairs[1:] if pairs and pairs[0][0] in ("self", "cls") else pairs


def runtime_parameters(obj):
    return [(p.name, p.default) for p in inspect.signature(obj).parameters.values()
            if p.name not in ("self", "cls") or p.kind is not p.POSITIONAL_ONLY]


def signature_pairs(module, tree):
    """(where, stub parameters, run-time parameters) of every constructor, method and function with a
    text signature; the (*args, **kwargs) methods have their overloads instead."""
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            yield node.name, stub_parameters(node), runtime_parameters(getattr(module, node.name))
        if not isinstance(node, ast.ClassDef):
            continue
        cls = getattr(module, node.name)
        for item in node.body:
            if not isinstance(item, ast.FunctionDef) or "overload" in decorator_names(item):
                continue
            if item.name == "__init__":
                yield f"{node.name}()", stub_parameters(item), runtime_parameters(cls)
            elif public(item.name) and not any(d == "property" or d.endswith(".setter")
                                               for d in decorator_names(item)):
                yield f"{node.name}.{item.name}", stub_parameters(item), runtime_parameters(getattr(cls, item.name))


def agrees(stub, runtime):
    """The same parameters and defaults, but that the stub writes the value of a default that the text
    signature leaves as `...`."""
    return [n for n, _ in stub] == [n for n, _ in runtime] and all(
        s == r if r is not Ellipsis else s not in (Ellipsis, inspect.Parameter.empty)
        for (_, s), (_, r) in zip(stub, runtime))


@pytest.mark.parametrize("name", [""] + SUBMODULES)
def test_stub_parameters_are_the_text_signatures(name):
    module = getattr(core, name) if name else core
    pairs = list(signature_pairs(module, stub_module(name)))
    assert len(pairs) > 3
    differing = [(where, stub, runtime) for where, stub, runtime in pairs if not agrees(stub, runtime)]
    assert differing == []


def test_the_stubs_write_the_default_the_text_signature_leaves_as_an_ellipsis():
    pairs = {where: stub for where, stub, _ in signature_pairs(core.hmi, stub_module("hmi"))}
    assert dict(pairs["HmiDriver.connect"])["timeout_secs"] == 1.0
    elided = [(f"{name}:{where}", stub) for name in [""] + SUBMODULES
              for where, stub, _ in signature_pairs(getattr(core, name) if name else core, stub_module(name))
              if any(d is Ellipsis for _, d in stub)]
    assert elided == []


def any_places(body, where):
    """Each annotation of the stub that is or holds Any: "Class.method(param)", "Class.method() ->", "name"."""
    def holds_any(annotation):
        return annotation is not None and any(isinstance(n, ast.Name) and n.id == "Any" for n in ast.walk(annotation))
    for node in body:
        if isinstance(node, ast.ClassDef):
            yield from any_places(node.body, f"{where}{node.name}.")
        elif isinstance(node, ast.FunctionDef):
            a = node.args
            for p in a.posonlyargs + a.args + a.kwonlyargs + [a.vararg, a.kwarg]:
                if p is not None and holds_any(p.annotation):
                    yield f"{where}{node.name}({p.arg})"
            if holds_any(node.returns):
                yield f"{where}{node.name}() ->"
        elif isinstance(node, ast.AnnAssign) and holds_any(node.annotation):
            yield f"{where}{node.target.id}"


# Where the stubs may still say Any, and why.
KEY = "a subscript takes any object as its key, as typing's generics do"
NAMELESS = "a class that no module holds has no name to give"
ANY_PLACES = {
    "hmi.HmiHandle.__class_getitem__(key)": KEY,
    "rmi.RmiHandle.__class_getitem__(key)": KEY,
    "rmi.RmiHandleQueue.__class_getitem__(key)": KEY,
    "rmi.FrcInitialize.__init__(palletizing_mode)": NAMELESS,
    "rmi.FrcInitialize.palletizing_mode() ->": NAMELESS,
    "rmi.FrcInitialize.palletizing_mode(value)": NAMELESS,
    "rmi.SendPacket.Never.__init__(_0)": NAMELESS,
    "rmi.SendPacket.Never._0() ->": NAMELESS,
    "rmi.SendPacket.Never.__getitem__() ->": NAMELESS,
    "rmi.ResponsePacket.Never.__init__(_0)": NAMELESS,
    "rmi.ResponsePacket.Never._0() ->": NAMELESS,
    "rmi.ResponsePacket.Never.__getitem__() ->": NAMELESS,
}


def test_any_is_left_only_where_the_module_takes_any_object():
    found = sorted({place for name in [""] + SUBMODULES
                    for place in any_places(stub_module(name).body, f"{name or 'core'}.")})
    assert found == sorted(ANY_PLACES)


def overloads_of(tree, cls_name, method):
    """[(parameter annotations after the receiver, result)] of the overloads of cls_name.method, as text."""
    cls = next(n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == cls_name)
    return [([ast.unparse(a.annotation) for a in f.args.args[1:]], ast.unparse(f.returns)) for f in cls.body
            if isinstance(f, ast.FunctionDef) and f.name == method and "overload" in decorator_names(f)]


def test_send_has_one_overload_per_sendable_class_answered_by_its_counterpart():
    sendable = {name: getattr(core.rmi, name).counterpart_typeinfo().__name__ for name in core.rmi.__all__
                if hasattr(getattr(core.rmi, name), "into_send_packet")}
    assert len(sendable) > 30
    stub = {params[0]: result for params, result in overloads_of(stub_module("rmi"), "RmiDriver", "send")}
    assert stub == {name: f"RmiHandle[{answer}]" for name, answer in sendable.items()}


def test_each_ready_made_port_has_its_own_literal_type():
    tree = stub_module("hmi")
    types = {n.target.id: ast.unparse(n.annotation) for n in tree.body if isinstance(n, ast.AnnAssign)}
    ports = [name for name in core.hmi.__all__ if isinstance(getattr(core.hmi, name), core.hmi.DataPort)]
    assert len(ports) == 18
    assert {name: types[name] for name in ports} == {name: f"DataPort[Literal['{name}']]" for name in ports}


CALLABLES = (types.MethodDescriptorType, types.ClassMethodDescriptorType, staticmethod, types.BuiltinFunctionType)


def runtime_class_docs(cls, where):
    """{place: docstring} of a class, its methods and its variant classes, where the module gives one."""
    docs = {where: cls.__doc__} if cls.__doc__ else {}
    for name, value in vars(cls).items():
        if isinstance(value, type) and value.__qualname__ == f"{cls.__name__}.{name}":
            docs |= runtime_class_docs(value, f"{where}.{name}")
        elif isinstance(value, CALLABLES) and public(name) and getattr(cls, name).__doc__:
            docs[f"{where}.{name}"] = getattr(cls, name).__doc__
    return docs


def runtime_docs(module, where):
    docs = {}
    for name in module.__all__:
        value = getattr(module, name)
        if isinstance(value, type):
            docs |= runtime_class_docs(value, f"{where}{name}")
        elif isinstance(value, types.BuiltinFunctionType) and value.__doc__:
            docs[f"{where}{name}"] = value.__doc__
    return docs


def stub_docs(body, where):
    """{place: docstring} of the stub's classes and functions that carry one (an overloaded method's, once)."""
    docs = {}
    for node in body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)) and (doc := ast.get_docstring(node)):
            docs.setdefault(f"{where}{node.name}", doc)
        if isinstance(node, ast.ClassDef):
            docs |= stub_docs(node.body, f"{where}{node.name}.")
    return docs


@pytest.mark.parametrize("name", [""] + SUBMODULES)
def test_the_stubs_carry_the_docstrings_of_the_module(name):
    """Each doc of the module opens the stub's doc of the same place, which may say more after it."""
    module = getattr(core, name) if name else core
    where = f"{name}." if name else ""
    runtime = {place: inspect.cleandoc(doc) for place, doc in runtime_docs(module, where).items()}
    assert runtime, "the module documents nothing here"
    stub = stub_docs(stub_module(name).body, where)
    assert {place: stub.get(place, "")[:len(doc)] for place, doc in runtime.items()} == runtime
    assert [place for place, doc in runtime.items() if stub[place][len(doc):][:2] not in ("", "\n\n")] == []


# The classes whose every public method and property the stubs document, by module.
DOCUMENTED = {"": ["ThreadConfig"], "hmi": ["HmiDriver", "HmiHandle", "AsgInterface"],
              "rmi": ["RmiDriver", "RmiDriverConfig", "RmiHandle", "RmiHandleQueue"],
              "stmo": ["StreamMotionDriver", "MotionCommandPacket"]}


def stub_class(tree, name):
    return next(n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == name)


def undocumented(node, where):
    """Where a class or one of its public methods, properties or overloads has no docstring, or one whose
    first line is empty or longer than 100 characters."""
    doc = ast.get_docstring(node)
    if not doc or not 0 < len(doc.splitlines()[0]) <= 100:
        yield where
    if isinstance(node, ast.ClassDef):
        for item in node.body:
            if isinstance(item, ast.FunctionDef) and (public(item.name) or item.name == "__class_getitem__") \
                    and not any(d.endswith(".setter") for d in decorator_names(item)):
                yield from undocumented(item, f"{where}.{item.name}:{item.lineno}")


@pytest.mark.parametrize("name", list(DOCUMENTED))
def test_every_call_of_the_documented_classes_has_a_docstring(name):
    tree = stub_module(name)
    found = [place for cls in DOCUMENTED[name] for place in undocumented(stub_class(tree, cls), cls)]
    if name == "":
        found += undocumented(next(n for n in tree.body if isinstance(n, ast.FunctionDef)
                                   and n.name == "config_logging"), "config_logging")
    assert found == []
    methods = {cls: sum(isinstance(n, ast.FunctionDef) for n in stub_class(tree, cls).body)
               for cls in DOCUMENTED[name]}
    assert all(n > 0 for n in methods.values()), methods


def count_overloads(tree, cls_name, method):
    """[(the count's annotation, the result)] of the overloads of cls_name.method that take a count."""
    found = []
    for f in stub_class(tree, cls_name).body:
        if isinstance(f, ast.FunctionDef) and f.name == method and "overload" in decorator_names(f):
            count = next((a for a in f.args.posonlyargs + f.args.args if a.arg == "count"), None)
            if count is not None:
                found.append((ast.unparse(count.annotation), ast.unparse(f.returns)))
    return found


def int_literal_aliases(tree):
    """{alias: the ints it lists} of the stub module's aliases of int literals."""
    return {node.targets[0].id: [e.value for e in node.value.slice.elts] for node in tree.body
            if isinstance(node, ast.Assign) and isinstance(node.value, ast.Subscript)
            and ast.unparse(node.value.value) == "Literal" and isinstance(node.value.slice, ast.Tuple)}


def first_type_argument(result):
    """What a handle gives or an interface reads: "HmiHandle[int]" -> "int"."""
    args = ast.parse(result, mode="eval").body.slice
    return ast.unparse(args.elts[0] if isinstance(args, ast.Tuple) else args)


# The reads give a list for a literal count from 2 up to 1024 (a longer list would slow pyright on every call
# whose count is no literal); the ASG arrays up to 100, the most that their reads take.
@pytest.mark.parametrize("method, overloads, most", [("read", 6, 1024), ("register_asg_array", 21, 100),
                                                     ("register_sysvar_asg_array", 15, 100)])
def test_a_count_gives_one_value_a_list_or_either(method, overloads, most):
    """A count of 1 gives one value and another count a list: a Literal[1] count promises one value, a literal
    count from 2 a list, and a count typed int both, so no overload promises what the call may not return."""
    tree = stub_module("hmi")
    aliases = int_literal_aliases(tree)
    found = count_overloads(tree, "HmiDriver", method)
    assert len(found) == overloads
    for (one, one_result), (many, many_result), (either, either_result) in zip(*[iter(found)] * 3):
        value = first_type_argument(one_result)
        assert (one, either) == ("Literal[1]", "int")
        assert "list[" not in value, one_result
        assert aliases.get(many) == list(range(2, most + 1)), many
        # Only what the call reads differs: "AsgInterface[float, float]", "AsgInterface[list[float], float]" ...
        head, rest = one_result.split("[", 1)
        tail = rest.removeprefix(value)
        assert (many_result, either_result) == (f"{head}[list[{value}]{tail}", f"{head}[{value} | list[{value}]{tail}")


def type_parameters(tree):
    """{generic class: the defaults of its type parameters, as text (None: no default)} of a stub module."""
    defaults = {node.targets[0].id: next((ast.unparse(k.value) for k in node.value.keywords if k.arg == "default"), None)
                for node in tree.body if isinstance(node, ast.Assign) and isinstance(node.value, ast.Call)
                and ast.unparse(node.value.func) == "TypeVar"}
    found = {}
    for node in tree.body:
        for base in node.bases if isinstance(node, ast.ClassDef) else []:
            if isinstance(base, ast.Subscript) and ast.unparse(base.value) == "Generic":
                params = base.slice.elts if isinstance(base.slice, ast.Tuple) else [base.slice]
                found[node.name] = [defaults[p.id] for p in params]
    return found


def test_each_type_parameter_of_a_generic_class_defaults_to_any():
    found = {f"{name}.{cls}": params for name in SUBMODULES for cls, params in type_parameters(stub_module(name)).items()}
    assert {"hmi.HmiHandle", "hmi.AsgInterface", "rmi.RmiHandle", "rmi.RmiHandleQueue"} <= found.keys()
    assert {cls: params for cls, params in found.items() if set(params) != {"Any"}} == {}
