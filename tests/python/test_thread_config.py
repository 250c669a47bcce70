"""ThreadConfig: its constructor, argument ranges and errors, and its closed surface."""
import pytest

import _corvane_core as core

ThreadConfig = core.ThreadConfig


class Seven:
    """An integer-like object: accepted through __index__."""

    def __index__(self):
        return 7


@pytest.mark.parametrize("args, kwargs", [
    ((), {}),
    ((5, 3), {}),
    ((), dict(priority=5, cpu_affinity=3)),
    ((5,), dict(cpu_affinity=3)),
    ((), dict(cpu_affinity=None)),
    ((-(2 ** 31),), {}),
    ((2 ** 31 - 1,), {}),
    ((0, 0), {}),
    ((0, 2 ** 64 - 1), {}),
    ((Seven(), Seven()), {}),
    ((True,), dict(cpu_affinity=False)),
])
def test_accepted_arguments(args, kwargs):
    assert type(ThreadConfig(*args, **kwargs)) is ThreadConfig


@pytest.mark.parametrize("kwargs, exc, message", [
    # out of range: OverflowError, not prefixed with the argument's name
    (dict(priority=2 ** 31), OverflowError, "out of range integral type conversion attempted"),
    (dict(priority=-(2 ** 31) - 1), OverflowError, "out of range integral type conversion attempted"),
    (dict(priority=2 ** 40), OverflowError, "out of range integral type conversion attempted"),
    (dict(priority=2 ** 70), OverflowError, "Python int too large to convert to C long"),
    (dict(cpu_affinity=-1), OverflowError, "can't convert negative int to unsigned"),
    (dict(cpu_affinity=2 ** 64), OverflowError, "int too big to convert"),
    # wrong type: TypeError naming the argument
    (dict(priority=1.5), TypeError, "argument 'priority': 'float' object cannot be interpreted as an integer"),
    (dict(priority=None), TypeError,
     "argument 'priority': 'NoneType' object cannot be interpreted as an integer"),
    (dict(priority="1"), TypeError, "argument 'priority': 'str' object cannot be interpreted as an integer"),
    (dict(cpu_affinity=1.5), TypeError,
     "argument 'cpu_affinity': 'float' object cannot be interpreted as an integer"),
    (dict(cpu_affinity="3"), TypeError,
     "argument 'cpu_affinity': 'str' object cannot be interpreted as an integer"),
])
def test_refused_arguments(kwargs, exc, message):
    with pytest.raises(exc) as info:
        ThreadConfig(**kwargs)
    assert type(info.value) is exc
    assert str(info.value) == message


def test_positional_arguments_are_checked_like_keywords():
    with pytest.raises(OverflowError, match="^can't convert negative int to unsigned$"):
        ThreadConfig(0, -1)
    with pytest.raises(TypeError, match="^argument 'priority': "):
        ThreadConfig(1.0, 1)


@pytest.mark.parametrize("args, kwargs, message", [
    ((1, 2, 3), {}, "ThreadConfig.__new__() takes from 0 to 2 positional arguments but 3 were given"),
    ((), dict(cpu=1), "ThreadConfig.__new__() got an unexpected keyword argument 'cpu'"),
    ((), dict(Priority=1), "ThreadConfig.__new__() got an unexpected keyword argument 'Priority'"),
    ((1,), dict(priority=2), "ThreadConfig.__new__() got multiple values for argument 'priority'"),
])
def test_parameter_matching(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        ThreadConfig(*args, **kwargs)
    assert str(info.value) == message


def test_class_surface():
    assert core.ThreadConfig is ThreadConfig
    assert ThreadConfig.__module__ == "builtins"
    assert ThreadConfig.__name__ == "ThreadConfig"
    assert ThreadConfig.__text_signature__ == "(priority=0, cpu_affinity=None)"
    assert ThreadConfig.__doc__ == "Configuration for thread scheduling and CPU affinity."


@pytest.mark.parametrize("name", ["priority", "cpu_affinity"])
def test_fields_are_not_readable_or_writable(name):
    c = ThreadConfig(5, 3)
    with pytest.raises(AttributeError):
        getattr(c, name)
    with pytest.raises(AttributeError):
        setattr(c, name, 1)


def test_no_members_no_repr_no_equality_no_subclass():
    public = [k for k in vars(ThreadConfig) if not k.startswith("__")]
    assert public == []
    c = ThreadConfig(5, 3)
    assert repr(c).startswith("<builtins.ThreadConfig object at 0x")
    assert c != ThreadConfig(5, 3) and c == c
    with pytest.raises(AttributeError):
        c.anything = 1   # no instance __dict__
    with pytest.raises(TypeError):
        type("Sub", (ThreadConfig,), {})
