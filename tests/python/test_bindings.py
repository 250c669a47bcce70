"""The binding layer on throw-away classes: type objects, arguments, borrows, enums and sum types."""
import gc
import sys
import threading
import time
import weakref

import pytest

import _corvane_testhooks as h
from helpers import wait_until


def panic_class():
    try:
        h.do_panic()
    except BaseException as e:  # noqa: BLE001 - the panic exception is a BaseException
        return type(e)
    raise AssertionError("no panic raised")


# ---- type objects ----

def test_class_surface():
    assert h.Point.__module__ == "builtins"
    assert h.Point.__name__ == "Point"
    assert h.Point.__text_signature__ == "(x, y=0, label=None)"
    assert h.Point.__doc__ == "A throw-away record."
    assert h.Holder.__doc__ == ""
    assert h.Level.__doc__ == "Levels."
    assert h.Color.__doc__ is None
    assert h.Point.static_probe.__doc__ == "Doubles a."


def test_class_without_constructor_is_refused_by_interpreter():
    racer = h.racer_type()
    with pytest.raises(TypeError, match="cannot create 'builtins.Racer' instances"):
        racer()
    with pytest.raises(TypeError):
        h.Color()
    with pytest.raises(TypeError):
        h.Shape()


def test_instances_have_no_dict_no_weakref_and_identity_equality():
    p = h.Point(1.0)
    with pytest.raises(AttributeError):
        p.unknown = 1
    with pytest.raises(TypeError):
        weakref.ref(p)
    assert p == p
    assert p != h.Point(1.0)


@pytest.mark.parametrize("make", [h.racer_type, h.late_variant_type])
def test_racing_first_use_keeps_one_type_object(run_fresh, make):
    rc, out, err = run_fresh(f"""
        import threading, _corvane_testhooks as h
        make = h.{make.__name__}
        barrier = threading.Barrier(16)
        seen = []
        def go():
            barrier.wait()
            seen.append(make())
        ts = [threading.Thread(target=go) for _ in range(16)]
        [t.start() for t in ts]; [t.join() for t in ts]
        assert len(seen) == 16 and all(t is seen[0] for t in seen), seen
        assert make() is seen[0]
        if make is h.late_variant_type:
            assert h.late_type().Text is seen[0]
            assert seen[0].__qualname__ == "Late.Text" and seen[0].__name__ == "Text"
        print("ok")
    """)
    assert rc == 0, err
    assert out.strip() == "ok"


def test_variant_used_before_its_enum(run_fresh):
    rc, out, err = run_fresh("""
        import _corvane_testhooks as h
        text = h.late_variant_type()
        late = h.late_type()
        assert late.Text is text and issubclass(text, late)
        assert text("x")._0 == "x" and late.Num(3)._0 == 3
        print("ok")
    """)
    assert rc == 0, err


def test_failing_class_attribute_chains_three_errors_and_retry_reuses_type(run_fresh):
    rc, out, err = run_fresh("""
        import _corvane_testhooks as h
        try:
            h.broken_type()
        except RuntimeError as e:
            assert str(e) == "An error occurred while initializing class Broken", str(e)
            mid = e.__cause__
            assert type(mid) is RuntimeError
            assert str(mid) == "An error occurred while initializing `Broken.answer`", str(mid)
            assert type(mid.__cause__) is ValueError and str(mid.__cause__) == "builder failed on purpose"
        else:
            raise AssertionError("no error")
        first = h.broken_created()
        assert first is not None and not hasattr(first, "answer")
        h.set_broken_fail(False)
        t = h.broken_type()
        assert t is first and t.answer == 42
        print("ok")
    """)
    assert rc == 0, err


def test_required_type_failure_reports_unraisable_then_panics(run_fresh):
    rc, out, err = run_fresh("""
        import sys, _corvane_testhooks as h
        reports = []
        sys.unraisablehook = lambda u: reports.append(u.exc_value)
        try:
            h.broken_type_required()
        except BaseException as e:
            assert not isinstance(e, Exception)
            assert e.args == ("failed to create type object for `Broken`",), e.args
        else:
            raise AssertionError("no panic")
        assert len(reports) == 1 and str(reports[0]) == "An error occurred while initializing class Broken"
        print("ok")
    """)
    assert rc == 0, err


# ---- argument matching ----

@pytest.mark.parametrize("args, kwargs, message", [
    ((), {}, "probe() missing 2 required positional arguments: 'a' and 'b'"),
    ((1,), {}, "probe() missing 1 required positional argument: 'b'"),
    ((1, 2, 3, 4, 5), {}, "probe() takes from 2 to 4 positional arguments but 5 were given"),
    ((1, 2), {"a": 3}, "probe() got multiple values for argument 'a'"),
    ((1, 2), {"c": 1, "c2": 3}, "probe() got an unexpected keyword argument 'c2'"),
    ((1, 2), {"C": 1}, "probe() got an unexpected keyword argument 'C'"),
])
def test_match_arguments_messages(args, kwargs, message):
    with pytest.raises(TypeError) as e:
        h.probe(*args, **kwargs)
    assert str(e.value) == message


@pytest.mark.parametrize("call, message", [
    (lambda: h.Point(), "Point.__new__() missing 1 required positional argument: 'x'"),
    (lambda: h.Point(1, 2, "a", 4), "Point.__new__() takes from 1 to 3 positional arguments but 4 were given"),
    (lambda: h.Shape.Text(), "Text.__new__() missing 1 required positional argument: '_0'"),
    (lambda: h.Shape.Text(1, 2), "Text.__new__() takes 1 positional arguments but 2 were given"),
    (lambda: h.Point(1).scale(), "Point.scale() missing 1 required positional argument: 'factor'"),
    (lambda: h.Point(1).scale(1, 2), "Point.scale() takes 1 positional arguments but 2 were given"),
])
def test_match_arguments_names_the_member(call, message):
    with pytest.raises(TypeError) as e:
        call()
    assert str(e.value) == message


@pytest.mark.parametrize("args, kwargs, message", [
    ((), {}, "probe3() missing 3 required positional arguments: 'a', 'b', and 'c'"),
    ((), {"b": 1}, "probe3() missing 2 required positional arguments: 'a' and 'c'"),
    ((1, 2, 3, 4), {}, "probe3() takes 3 positional arguments but 4 were given"),
])
def test_missing_names_are_joined_like_the_interpreter(args, kwargs, message):
    with pytest.raises(TypeError) as e:
        h.probe3(*args, **kwargs)
    assert str(e.value) == message
    assert h.probe3(1, 2, c=3) == 6


def test_unexpected_keyword_that_is_not_utf8_is_named_by_its_str():
    with pytest.raises(TypeError) as e:
        h.probe(1, 2, **{"\ud800": 1})
    assert str(e.value) == "probe() got an unexpected keyword argument '\ud800'"


def test_arguments_by_keyword_and_defaults():
    assert h.probe(1, 2) == (1, 2, 1, None)
    assert h.probe(b=2, a=1, d="x", c=5) == (1, 2, 5, "x")
    p = h.Point(x=2.0, label="L")
    assert (p.x, p.y, p.label) == (2.0, 0, "L")


def test_static_method_through_instance_gets_no_receiver():
    assert h.Point.static_probe(4) == 8
    assert h.Point(0).static_probe(5) == 10


def test_no_argument_member_refuses_arguments():
    with pytest.raises(TypeError):
        h.Point(1).reset(1)


# ---- panics ----

def test_panic_is_base_exception_and_leaves_object_usable():
    p = h.Point(3.0)
    with pytest.raises(BaseException) as e:
        p.panic_now()
    assert not isinstance(e.value, Exception)
    assert e.value.args == ("index out of bounds: the len is 3 but the index is 7",)
    assert type(e.value) is panic_class()
    p.reset()  # exclusive borrow available again
    assert p.x == 0.0


def test_panic_with_invalid_utf8_text_stays_a_panic():
    with pytest.raises(BaseException) as e:
        h.panic_bad_text()
    assert type(e.value) is panic_class()
    assert e.value.args == ("bad byte \ufffd in message",)


def test_abstract_class_refuses_instances(run_fresh):
    rc, out, err = run_fresh("""
        import _corvane_testhooks as h
        h.Point.__abstractmethods__ = frozenset({"x"})
        try:
            h.Point(1)
        except TypeError as e:
            assert "abstract" in str(e), e
        else:
            raise AssertionError("made an instance of an abstract class")
    """)
    assert rc == 0, err


def test_std_exception_becomes_panic():
    with pytest.raises(BaseException) as e:
        h.Point(1).std_throw()
    assert type(e.value) is panic_class()
    assert e.value.args == ("a std exception",)


def test_unconstructed_instance_is_a_panic_not_a_crash(run_fresh):
    rc, out, err = run_fresh("""
        import _corvane_testhooks as h
        h.Point.__new__ = lambda cls, *a, **k: object.__new__(cls)
        p = h.Point(1)
        for use in (lambda: p.x, lambda: str(p), lambda: p.scale(2)):
            try:
                use()
            except BaseException as e:
                assert not isinstance(e, Exception), e
            else:
                raise AssertionError("no panic")
        del p
        print("ok")
    """)
    assert rc == 0, err
    assert out.strip() == "ok"


def test_fault_in_the_guard_ends_the_process(run_fresh):
    rc, out, err = run_fresh("import _corvane_testhooks as h; h.invalid_error(); print('survived')")
    assert rc != 0
    assert "uncaught panic at ffi boundary" in err
    assert "survived" not in out


# ---- borrows ----

def borrowed(p):
    """Whether another thread holds a borrow of `p` (a same-value store is refused)."""
    try:
        p.y = p.y
    except RuntimeError:
        return True
    return False


def wait_until_borrowed(p, timeout=5.0):
    """Returns once another thread holds a borrow of `p`."""
    assert wait_until(lambda: borrowed(p), timeout, interval=0.005), "the other thread never took its borrow"


def test_held_argument_stays_borrowed_for_the_call():
    p = h.Point(4.0)
    result = []
    t = threading.Thread(target=lambda: result.append(h.held_probe(p, 1.5)))
    t.start()
    wait_until_borrowed(p)
    try:
        assert p.x == 4.0
        with pytest.raises(RuntimeError, match="^Already borrowed$"):
            p.reset()
    finally:
        t.join()
    assert result == [4.0]
    p.reset()
    with pytest.raises(TypeError, match="^argument 'point': 'int' object is not an instance of 'Point'$"):
        h.held_probe(1, 0)


def test_borrow_balance_after_failures():
    p = h.Point(1.0)
    with pytest.raises(TypeError, match="^argument 'factor': must be real number, not str$"):
        p.scale("x")
    p.reset()
    with pytest.raises(OverflowError):
        p.small = 300
    p.reset()
    with pytest.raises(BaseException):
        p.panic_now()
    p.reset()
    p.x = 2.0
    assert p.x == 2.0


def run_blocking(p, target, *args):
    t = threading.Thread(target=target, args=args)
    t.start()
    wait_until_borrowed(p)
    return t


def test_exclusive_blocks_shared_and_exclusive():
    p = h.Point(1.0)
    t = run_blocking(p, p.block_mut, 1.5)
    try:
        with pytest.raises(RuntimeError) as e:
            p.x
        assert str(e.value) == "Already mutably borrowed"
        with pytest.raises(RuntimeError) as e:
            str(p)
        assert str(e.value) == "Already mutably borrowed"
        with pytest.raises(RuntimeError) as e:
            p.reset()
        assert str(e.value) == "Already borrowed"
        with pytest.raises(RuntimeError) as e:
            h.Holder(p)
        assert str(e.value) == "Already mutably borrowed"  # no argument prefix
    finally:
        t.join()
    assert p.x == 1.0


def test_shared_blocks_exclusive_only():
    p = h.Point(1.0)
    t = run_blocking(p, p.block, 1.5)
    try:
        assert p.x == 1.0
        assert p.scale(2) == 2.0
        with pytest.raises(RuntimeError) as e:
            p.x = 5
        assert str(e.value) == "Already borrowed"
        with pytest.raises(RuntimeError) as e:
            p.reset()
        assert str(e.value) == "Already borrowed"
    finally:
        t.join()
    p.x = 5
    assert p.x == 5.0


def test_readers_and_a_writer_see_only_borrow_errors_and_whole_values():
    p = h.Point(0)
    p.triple = [1, 1, 1]
    stop = time.monotonic() + 1.5
    bad = []

    def read():
        while time.monotonic() < stop:
            try:
                v = p.triple
            except RuntimeError as e:
                if str(e) != "Already mutably borrowed":
                    bad.append(e)
                continue
            if len(set(v)) != 1:
                bad.append(v)

    def write():
        n = 0
        while time.monotonic() < stop:
            n = (n % 60000) + 1
            try:
                p.triple = (n, n, n)
            except RuntimeError as e:
                if str(e) != "Already borrowed":
                    bad.append(e)

    ts = [threading.Thread(target=read) for _ in range(16)] + [threading.Thread(target=write)]
    [t.start() for t in ts]
    [t.join() for t in ts]
    assert bad == []


def test_gc_completes_while_a_thread_waits_detached():
    t = threading.Thread(target=h.sleep_detached, args=(3.0,))
    t.start()
    time.sleep(0.2)
    start = time.monotonic()
    gc.collect()
    elapsed = time.monotonic() - start
    t.join()
    assert elapsed < 2.0   # held up by the sleeper, it would end with the sleep, 2.8 s on


# ---- field conversions ----

@pytest.mark.parametrize("name, value, expected", [
    ("small", 0, 0), ("small", 255, 255), ("small", True, 1),
    ("y", -32768, -32768), ("y", 32767, 32767),
    ("wide", 2**32 - 1, 2**32 - 1), ("wide", 0, 0),
    ("x", 3, 3.0), ("x", 0.1, 0.10000000149011612), ("x", 1e39, float("inf")),
    ("label", "héllo", "héllo"), ("maybe", None, None), ("maybe", 0, 0),
    ("triple", (1, 2, 65535), [1, 2, 65535]),
])
def test_setter_accepts(name, value, expected):
    p = h.Point(0)
    setattr(p, name, value)
    assert getattr(p, name) == expected


@pytest.mark.parametrize("name, value, exc, message", [
    ("small", 256, OverflowError, "out of range integral type conversion attempted"),
    ("small", -1, OverflowError, "out of range integral type conversion attempted"),
    ("small", 1.5, TypeError, "argument 'small': 'float' object cannot be interpreted as an integer"),
    ("small", 2**70, OverflowError, "Python int too large to convert to C long"),
    ("wide", 2**32, OverflowError, "out of range integral type conversion attempted"),
    ("wide", -1, OverflowError, "can't convert negative int to unsigned"),
    ("y", 32768, OverflowError, "out of range integral type conversion attempted"),
    ("flag", 1, TypeError, "argument 'flag': 'int' object is not an instance of 'bool'"),
    ("flag", None, TypeError, "argument 'flag': 'None' is not an instance of 'bool'"),
    ("label", None, TypeError, "argument 'label': 'None' is not an instance of 'str'"),
    ("label", 3, TypeError, "argument 'label': 'int' object is not an instance of 'str'"),
    ("x", "1", TypeError, "argument 'x': must be real number, not str"),
    ("triple", (1, 2), ValueError, "expected a sequence of length 3 (got 2)"),
    ("triple", 7, TypeError, "argument 'triple': 'int' object is not an instance of 'Sequence'"),
    ("triple", [1, 2, 70000], OverflowError, "out of range integral type conversion attempted"),
])
def test_setter_refuses(name, value, exc, message):
    p = h.Point(0)
    p.triple = [4, 5, 6]
    before = getattr(p, name)
    with pytest.raises(exc) as e:
        setattr(p, name, value)
    assert type(e.value) is exc
    assert str(e.value) == message
    assert getattr(p, name) == before


def test_deleting_a_property_is_refused():
    p = h.Point(0)
    with pytest.raises(AttributeError, match="^property has no deleter$"):
        del p.x


def make_numpy_bool(truth, with_bool=True):
    ns = {"__module__": "numpy"}
    if with_bool:
        ns["__bool__"] = lambda self: truth
    return type("bool_", (), ns)()


def test_bool_accepts_numpy_scalar_stand_in():
    p = h.Point(0)
    p.flag = make_numpy_bool(True)
    assert p.flag is True
    p.flag = make_numpy_bool(False)
    assert p.flag is False
    with pytest.raises(TypeError, match="does not define a '__bool__' conversion"):
        p.flag = make_numpy_bool(True, with_bool=False)


def test_records_have_value_semantics():
    p = h.Point(1.0)
    holder = h.Holder(p)
    p.x = 9.0
    assert holder.point.x == 1.0
    a, b = holder.point, holder.point
    assert a is not b
    a.x = 5.0
    assert holder.point.x == 1.0
    holder.point = a
    assert holder.point.x == 5.0
    with pytest.raises(TypeError, match="^argument 'point': 'int' object is not an instance of 'Point'$"):
        holder.point = 3


# ---- simple enums ----

def test_enum_members_are_process_wide_objects():
    assert h.Color.Red is h.Color.Red
    p = h.Point(0)
    assert p.color is h.Color.Red
    p.color = h.Color.Blue
    assert p.color is h.Color.Blue
    with pytest.raises(TypeError, match="^argument 'color': 'Level' object is not an instance of 'Color'$"):
        p.color = h.Level.Low
    assert h.Color.Red.next() is h.Color.Green
    assert h.Color.Blue.next() is h.Color.Red
    assert int(h.Color.Blue) == 2 and repr(h.Color.Green) == "Color.Green" and str(h.Color.Green) == "Green"
    assert str(h.Level.High) == "Level.High"  # no __str__: falls back to __repr__
    assert hash(h.Color.Red) == hash(h.Color.Red)
    assert {h.Color.Red: 1}[h.Color.Red] == 1
    assert h.Color.Red != 0 and bool(h.Color.Red)
    none = getattr(h.Sev, "None")
    assert int(none) == 128 and repr(none) == "Sev.None" and int(h.Sev.Stop) == 6
    with pytest.raises(TypeError):
        h.Color.Red < h.Color.Green
    with pytest.raises(TypeError):
        [1, 2, 3][h.Color.Green]


# ---- sum types ----

@pytest.mark.parametrize("index, exc", [
    (0, None), (False, None),
    (True, IndexError), (1, IndexError), (2**63, IndexError),
    (-1, OverflowError), (2**64, OverflowError),
    ("0", TypeError), (slice(0, 1), TypeError),
])
def test_variant_indexing(index, exc):
    v = h.Shape.Text("payload")
    if exc is None:
        assert v[index] == "payload"
        return
    with pytest.raises(exc) as e:
        v[index]
    if exc is IndexError:
        assert str(e.value) == "tuple index out of range"
    if exc is TypeError:
        assert str(e.value).startswith("argument 'idx': ")


def test_variant_protocols():
    v = h.Shape.Int(7)
    assert len(v) == 1 and list(v) == [7]
    (a,) = v
    assert a == 7
    match v:
        case h.Shape.Text(x):
            raise AssertionError(x)
        case h.Shape.Int(x):
            assert x == 7
    assert isinstance(v, h.Shape) and type(v) is h.Shape.Int
    assert h.Shape.Int.__qualname__ == "Shape.Int" and h.Shape.Int.__name__ == "Int"
    assert h.Shape.Int.__match_args__ == ("_0",)
    assert h.Shape.Int.__doc__ == "" and h.Shape.Int.__text_signature__ == "(_0)"
    assert h.make_shape_text("z").__class__ is h.Shape.Text
    assert h.Shape.Int(1) != h.Shape.Int(1)


@pytest.mark.parametrize("variant, value, exc", [
    ("Byte", 200, OverflowError), ("Short", 40000, OverflowError), ("Int", 2**31, OverflowError),
    ("Flag", 1, TypeError), ("Text", 3, TypeError), ("Pt", 3, TypeError),
])
def test_variant_constructor_refusals(variant, value, exc):
    with pytest.raises(exc) as e:
        getattr(h.Shape, variant)(value)
    if exc is TypeError:
        assert str(e.value).startswith("argument '_0': ")


def test_variant_payload_copies():
    assert h.Shape.Real(0.1)._0 == 0.10000000149011612
    p = h.Point(1.0)
    v = h.Shape.Pt(p)
    p.x = 2.0
    assert v._0.x == 1.0
    got = v._0
    got.x = 3.0
    assert v._0.x == 1.0 and v._0 is not v._0


def test_only_complex_enums_can_be_subclassed():
    class Sub(h.Shape):
        pass
    for final in (h.Shape.Int, h.Point, h.Color):
        with pytest.raises(TypeError):
            type("X", (final,), {})


def test_import_keeps_gil_disabled():
    assert sys._is_gil_enabled() is False
