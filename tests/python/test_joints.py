"""Joint formats, types, templates, convert_from and JointAngles as Python sees them."""
import math
import struct
import threading

import pytest

import _corvane_core as core

F = core.JointFormat
T = core.JointType
JT = core.JointTemplate
JointAngles = core.rmi.JointAngles
R, L = T.Rotary, T.Linear


def f32(x):
    """Rounds a double to the nearest single-precision value, as the native record stores it."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


# Single-precision factors of the nine-value routine, given by their bit patterns.
RAD_TO_DEG_F32 = struct.unpack("<f", bytes.fromhex("e12e6542"))[0]   # 0x42652EE1
DEG_TO_RAD_F32 = struct.unpack("<f", bytes.fromhex("35fa8e3c"))[0]   # 0x3C8EFA35


def same_floats(got, expected):
    """Element-wise equality that treats NaN as equal to NaN."""
    assert len(got) == len(expected)
    for g, e in zip(got, expected):
        if isinstance(e, float) and math.isnan(e):
            assert math.isnan(g), (got, expected)
        else:
            assert g == e, (got, expected)


# ---- one radian through each Python path ----
# The HSPO and Stream Motion packets convert through a third routine, (x * 180) / pi rounded in
# single precision at each step (one radian gives 57.2957763671875); it has no Python entry yet
# (JointAnglesPacket.joints, RobotStatusPacket.joints) and is covered by the native suite.

@pytest.mark.parametrize("path, result, expected", [
    ("JointAngles from AbsRad",
     lambda: JointAngles(F.AbsRad, JT.SIX, 1, 0, 0, 0, 0, 0).j1, 57.295780181884766),
    ("JointAngles from ControllerRad",
     lambda: JointAngles(F.ControllerRad, JT.SIX, 1, 0, 0, 0, 0, 0).j1, 57.295780181884766),
    ("convert_from AbsRad to ControllerDeg",
     lambda: F.ControllerDeg.convert_from(F.AbsRad, JT.SIX, [1.0] * 6)[0], 57.29577951308232),
    ("convert_from ControllerRad to AbsDeg",
     lambda: F.AbsDeg.convert_from(F.ControllerRad, JT.SIX, [1.0] * 6)[0], 57.29577951308232),
])
def test_one_radian_per_path(path, result, expected):
    assert result() == expected


def test_one_radian_values_follow_their_own_arithmetic():
    # The two Python paths round differently, and each matches its own formula.
    assert JointAngles(F.AbsRad, JT.SIX, 1, 0, 0, 0, 0, 0).j1 == f32(1.0 * RAD_TO_DEG_F32)
    assert F.AbsDeg.convert_from(F.AbsRad, JT.SIX, [1.0] * 6)[0] == (1.0 * 180.0) / math.pi
    assert JointAngles(F.AbsRad, JT.SIX, 1, 0, 0, 0, 0, 0).j1 != F.AbsDeg.convert_from(
        F.AbsRad, JT.SIX, [1.0] * 6)[0]


def test_convert_from_whole_list_for_one_radian_couples_j3():
    # J3 becomes 1 - 1 before the scaling.
    got = F.ControllerDeg.convert_from(F.AbsRad, JT.SIX, [1.0] * 6)
    assert got == [57.29577951308232, 57.29577951308232, 0.0, 57.29577951308232, 57.29577951308232,
                   57.29577951308232]


# ---- convert_from ----

NAN = float("nan")
INF = float("inf")
TWELVE = [R] * 12


@pytest.mark.parametrize("target, source, template, values, expected", [
    # coupling before scaling, in the source unit
    (F.ControllerDeg, F.AbsRad, JT.SIX, [0.0, 0.5, 1.0, 0.0, 0.0, 0.0],
     [0.0, 28.64788975654116, 28.64788975654116, 0.0, 0.0, 0.0]),
    # an empty template still couples
    (F.ControllerDeg, F.AbsDeg, [], [10.0, 20.0, 30.0], [10.0, 20.0, 10.0]),
    (F.AbsDeg, F.ControllerDeg, [], [10.0, 20.0, 10.0], [10.0, 20.0, 30.0]),
    (F.AbsRad, F.ControllerRad, [], [0.0, 1.0, 2.0], [0.0, 1.0, 3.0]),
    # a two-item list is never coupled
    (F.ControllerDeg, F.AbsDeg, [R], [1.0, 2.0], [1.0, 2.0]),
    # items past the template keep their values
    (F.AbsDeg, F.AbsRad, JT.FOUR, [1.0, 0.0, 0.0, 0.0, 0.0, 1.0],
     [57.29577951308232, 0.0, 0.0, 0.0, 0.0, 1.0]),
    # twelve rotary joints: all twelve scaled
    (F.AbsDeg, F.AbsRad, TWELVE, [1.0] * 12, [57.29577951308232] * 12),
    # the track (J7) is never scaled
    (F.AbsDeg, F.AbsRad, JT.SIX_LINEAR_TRACK, [1.0] * 7, [57.29577951308232] * 6 + [1.0]),
    (F.AbsRad, F.AbsDeg, JT.FIVE_LINEAR_TRACK, [180.0] * 6, [math.pi] * 5 + [180.0]),
    # a linear J2 is still subtracted from J3, and J2 itself is not scaled
    (F.ControllerRad, F.AbsDeg, [R, L, R], [180.0, 90.0, 270.0],
     [math.pi, 90.0, (180.0 / 180.0) * math.pi]),
    # degrees to radians with the double-precision formula
    (F.ControllerRad, F.ControllerDeg, JT.SIX, [90.0, 45.0, 30.0, 1.0, -1.0, 360.0],
     [(v / 180.0) * math.pi for v in [90.0, 45.0, 30.0, 1.0, -1.0, 360.0]]),
    # controller degrees to absolute radians: J3 + J2 first
    (F.AbsRad, F.ControllerDeg, JT.SIX, [0.0, 10.0, 20.0, 0.0, 0.0, 0.0],
     [0.0, (10.0 / 180.0) * math.pi, (30.0 / 180.0) * math.pi, 0.0, 0.0, 0.0]),
    # the same format: unchanged, NaN and infinities included
    (F.AbsRad, F.AbsRad, JT.SIX, [NAN, INF, -INF, 1.0, 2.0, 3.0], [NAN, INF, -INF, 1.0, 2.0, 3.0]),
    # NaN and infinities pass through the arithmetic
    (F.ControllerDeg, F.AbsRad, JT.SIX, [NAN, 0.0, 1.0, INF, -INF, 0.0], [NAN, 0.0, 57.29577951308232, INF, -INF, 0.0]),
    (F.ControllerDeg, F.AbsRad, JT.SIX, [0.0, NAN, 1.0, 0.0, 0.0, 0.0], [0.0, NAN, NAN, 0.0, 0.0, 0.0]),
])
def test_convert_from_table(target, source, template, values, expected):
    tmpl = template if isinstance(template, JT) else JT(template)
    given = list(values)
    got = target.convert_from(source, tmpl, given)
    same_floats(got, expected)
    assert all(type(v) is float for v in got)
    same_floats(given, values)   # the argument is not changed


@pytest.mark.parametrize("joints, expected", [
    ((1, 2, 3), [1.0, 2.0, 3.0]),             # a tuple, int items through float conversion
    ([True, 2.5, 3], [1.0, 2.5, 3.0]),
    (range(3), [0.0, 1.0, 2.0]),              # a collections.abc.Sequence
    ([], []),
])
def test_convert_from_accepts_sequences(joints, expected):
    got = F.AbsDeg.convert_from(F.AbsDeg, JT([]), joints)
    assert got == expected and all(type(v) is float for v in got)


class Halves:
    """A non-float real number: goes through the interpreter's float conversion."""

    def __float__(self):
        return 0.5


def test_convert_from_uses_float_conversion_of_items():
    assert F.AbsDeg.convert_from(F.AbsDeg, JT([]), [Halves(), Halves()]) == [0.5, 0.5]


def test_convert_from_by_keyword():
    got = F.ControllerDeg.convert_from(joints=[10.0, 20.0, 30.0], template=JT([]), format=F.AbsDeg)
    assert got == [10.0, 20.0, 10.0]


def gen():
    yield 1.0


@pytest.mark.parametrize("call, exc, message", [
    # a list shorter than the template
    (lambda: F.ControllerDeg.convert_from(F.AbsDeg, JT.SIX, [1.0, 2.0]), ValueError,
     "joints list must have at least 6 elements"),
    (lambda: F.ControllerDeg.convert_from(F.AbsDeg, JT.SIX_LINEAR_TRACK, [1.0] * 6), ValueError,
     "joints list must have at least 7 elements"),
    # own-class arguments
    (lambda: F.ControllerDeg.convert_from(F.AbsDeg, 1, [1.0]), TypeError,
     "argument 'template': 'int' object is not an instance of 'JointTemplate'"),
    (lambda: F.ControllerDeg.convert_from(None, JT.SIX, [1.0] * 6), TypeError,
     "argument 'format': 'None' is not an instance of 'JointFormat'"),
    (lambda: F.ControllerDeg.convert_from(JT.SIX, JT.SIX, [1.0] * 6), TypeError,
     "argument 'format': 'JointTemplate' object is not an instance of 'JointFormat'"),
    (lambda: F.ControllerDeg.convert_from(F.AbsDeg, T.Rotary, [1.0]), TypeError,
     "argument 'template': 'JointType' object is not an instance of 'JointTemplate'"),
    (lambda: F.ControllerDeg.convert_from(F.AbsDeg, None, [1.0]), TypeError,
     "argument 'template': 'None' is not an instance of 'JointTemplate'"),
    # joints that are no Sequence
    (lambda: F.AbsDeg.convert_from(F.AbsDeg, JT([]), {0: 1.0}), TypeError,
     "argument 'joints': 'dict' object is not an instance of 'Sequence'"),
    (lambda: F.AbsDeg.convert_from(F.AbsDeg, JT([]), gen()), TypeError,
     "argument 'joints': 'generator' object is not an instance of 'Sequence'"),
    (lambda: F.AbsDeg.convert_from(F.AbsDeg, JT([]), 1.0), TypeError,
     "argument 'joints': 'float' object is not an instance of 'Sequence'"),
    (lambda: F.AbsDeg.convert_from(F.AbsDeg, JT([]), None), TypeError,
     "argument 'joints': 'None' is not an instance of 'Sequence'"),
    # an item that is no number: raised as it is, without the argument's name
    (lambda: F.AbsDeg.convert_from(F.AbsDeg, JT([]), [1.0, "2"]), TypeError,
     "must be real number, not str"),
    (lambda: F.AbsDeg.convert_from(F.AbsDeg, JT([]), "12"), TypeError,
     "must be real number, not str"),
    # parameter matching
    (lambda: F.AbsDeg.convert_from(F.AbsDeg, JT([])), TypeError,
     "JointFormat.convert_from() missing 1 required positional argument: 'joints'"),
    (lambda: F.AbsDeg.convert_from(F.AbsDeg, JT([]), [], 4), TypeError,
     "JointFormat.convert_from() takes 3 positional arguments but 4 were given"),
])
def test_convert_from_errors(call, exc, message):
    with pytest.raises(exc) as info:
        call()
    assert type(info.value) is exc
    assert str(info.value) == message


class BadItem:
    def __float__(self):
        raise ZeroDivisionError("no value")


def test_convert_from_item_error_passes_unchanged():
    with pytest.raises(ZeroDivisionError, match="^no value$"):
        F.AbsDeg.convert_from(F.AbsDeg, JT([]), [1.0, BadItem()])


# ---- JointTemplate ----

@pytest.mark.parametrize("axis, text", [
    ((L,), "JointTemplate[L]"),
    ([R, R, L], "JointTemplate[R, R, L]"),
    ([], "JointTemplate[]"),
    ((), "JointTemplate[]"),
    ([R] * 12, "JointTemplate[" + ", ".join(["R"] * 12) + "]"),
    ([L, R, L, R], "JointTemplate[L, R, L, R]"),
])
def test_template_from_sequences(axis, text):
    assert str(JT(axis)) == text
    assert str(JT(axis=axis)) == text


def joint_types():
    yield R


@pytest.mark.parametrize("axis, message", [
    ("RR", "argument 'axis': Can't extract `str` to `Vec`"),
    ("", "argument 'axis': Can't extract `str` to `Vec`"),
    ([R, 1, R], "argument 'axis': 'int' object is not an instance of 'JointType'"),
    ([F.AbsRad], "argument 'axis': 'JointFormat' object is not an instance of 'JointType'"),
    ([None], "argument 'axis': 'None' is not an instance of 'JointType'"),
    (joint_types(), "argument 'axis': 'generator' object is not an instance of 'Sequence'"),
    (1, "argument 'axis': 'int' object is not an instance of 'Sequence'"),
    (None, "argument 'axis': 'None' is not an instance of 'Sequence'"),
    ({R: 1}, "argument 'axis': 'dict' object is not an instance of 'Sequence'"),
])
def test_template_refusals(axis, message):
    with pytest.raises(TypeError) as info:
        JT(axis)
    assert type(info.value) is TypeError
    assert str(info.value) == message


def test_template_missing_argument():
    with pytest.raises(TypeError, match=r"^JointTemplate\.__new__\(\) missing 1 required positional argument: 'axis'$"):
        JT()


def test_template_keeps_its_own_copy_of_the_list():
    axis = [R]
    t = JT(axis)
    axis.append(L)
    axis[0] = L
    assert str(t) == "JointTemplate[R]"


CONSTANTS = [
    ("SIX", "R, R, R, R, R, R", 6),
    ("SIX_LINEAR_TRACK", "R, R, R, R, R, R, L", 7),
    ("FOUR", "R, R, R, R", 4),
    ("FOUR_LINEAR_TRACK", "R, R, R, R, L", 5),
    ("FIVE", "R, R, R, R, R", 5),
    ("FIVE_LINEAR_TRACK", "R, R, R, R, R, L", 6),
]


@pytest.mark.parametrize("name, letters, length", CONSTANTS)
def test_template_constants(name, letters, length):
    c = getattr(JT, name)
    assert type(c) is JT
    assert str(c) == f"JointTemplate[{letters}]"
    assert getattr(JT, name) is c   # one object, made with the class
    # The template's length is what convert_from asks of a list.
    with pytest.raises(ValueError, match=f"^joints list must have at least {length} elements$"):
        F.AbsDeg.convert_from(F.AbsRad, c, [0.0] * (length - 1))
    assert len(F.AbsDeg.convert_from(F.AbsRad, c, [0.0] * length)) == length


def test_template_constants_are_distinct_and_in_order():
    names = [n for n, _, _ in CONSTANTS]
    assert len({id(getattr(JT, n)) for n in names}) == 6
    attrs = [k for k in JT.__dict__ if k in names]
    assert attrs == names


def test_template_has_no_equality_length_or_iteration():
    assert JT([R] * 6) != JT.SIX
    assert JT([R]) != JT([R])
    with pytest.raises(TypeError):
        len(JT.SIX)
    with pytest.raises(TypeError):
        iter(JT.SIX)
    # no repr of its own
    assert repr(JT.SIX).startswith("<builtins.JointTemplate object at 0x")


# ---- JointFormat and JointType ----

@pytest.mark.parametrize("cls, name, number", [
    (F, "AbsRad", 0), (F, "ControllerRad", 1), (F, "AbsDeg", 2), (F, "ControllerDeg", 3),
    (T, "Linear", 0), (T, "Rotary", 1),
])
def test_enum_members(cls, name, number):
    m = getattr(cls, name)
    assert type(m) is cls
    assert getattr(cls, name) is m
    assert int(m) == number
    assert repr(m) == f"{cls.__name__}.{name}"
    assert str(m) == name
    assert m != number          # identity comparison only
    assert m == m and bool(m)   # members are true, number 0 included
    assert {m: 1}[getattr(cls, name)] == 1


@pytest.mark.parametrize("cls, names", [
    (F, ["AbsRad", "ControllerRad", "AbsDeg", "ControllerDeg"]),
    (T, ["Linear", "Rotary"]),
])
def test_enum_member_order_and_no_constructor(cls, names):
    assert [k for k in cls.__dict__ if k in names] == names
    with pytest.raises(TypeError):
        cls()
    first, second = getattr(cls, names[0]), getattr(cls, names[1])
    with pytest.raises(TypeError):
        first < second   # noqa: B015 - no ordering
    with pytest.raises(TypeError):
        [0, 1, 2, 3][first]   # not an index


# ---- class surfaces ----

def test_class_surfaces():
    for cls in (F, T, JT, JointAngles):
        assert cls.__module__ == "builtins"
    assert JT.__text_signature__ == "(axis)"
    assert JT.__doc__.startswith("A datastructure representing the units/[``JointType``] of each joint")
    assert JT.__doc__.endswith("- [JointTemplate::FIVE_LINEAR_TRACK]: A 6-axis robot with 5 rotary joints and a "
                               "linear track.")
    assert F.__doc__.startswith("An enum representing the format of joint data,\nwhich can be used")
    assert F.__doc__.endswith("to convert between formats on their own data as well.")
    assert T.__doc__ == ("An enum represnting the unit quantity for a joint and how to handle conversions between "
                         "different formats.")
    assert F.convert_from.__text_signature__ == "($self, format, template, joints)"
    assert F.convert_from.__doc__ is None
    assert JointAngles.__text_signature__ == (
        "(format, template, j1, j2, j3, j4, j5, j6, j7=0.0, j8=0.0, j9=0.0)")
    assert JointAngles.__doc__ == ""
    assert JointAngles.as_array.__text_signature__ == "($self)"


@pytest.mark.parametrize("cls", [F, T, JT, JointAngles])
def test_classes_are_final(cls):
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


# ---- JointAngles ----

PRETTY = """{
  "J1": 10.0,
  "J2": 20.0,
  "J3": 30.0,
  "J4": 40.0,
  "J5": 50.0,
  "J6": 60.0,
  "J7": 0.0,
  "J8": 0.0,
  "J9": 0.0
}"""


def test_joint_angles_str_byte_for_byte():
    ja = JointAngles(F.ControllerDeg, JT.SIX, 10, 20, 30, 40, 50, 60)
    assert str(ja) == PRETTY
    assert [ja.j7, ja.j8, ja.j9] == [0.0, 0.0, 0.0]
    assert ja.as_array() == [10.0, 20.0, 30.0, 40.0, 50.0, 60.0, 0.0, 0.0, 0.0]


def test_joint_angles_str_shortest_and_null():
    ja = JointAngles(F.AbsRad, JT.SIX, 1, 0, 0, 0, 0, 0, 1e39, float("nan"), 0.1)
    assert str(ja) == ('{\n  "J1": 57.29578,\n  "J2": 0.0,\n  "J3": 0.0,\n  "J4": 0.0,\n  "J5": 0.0,\n'
                       '  "J6": 0.0,\n  "J7": null,\n  "J8": null,\n  "J9": 0.1\n}')
    assert ja.j7 == INF
    assert math.isnan(ja.j8)


J_NAMES = [f"j{i}" for i in range(1, 10)]


@pytest.mark.parametrize("fmt, template, given, expected", [
    # ControllerDeg keeps the values (rounded to single precision)
    (F.ControllerDeg, JT.SIX, [10, 20, 30, 40, 50, 60, 70, 80, 90], [10, 20, 30, 40, 50, 60, 70, 80, 90]),
    (F.ControllerDeg, JT.SIX, [0.1] + [0] * 8, [0.10000000149011612] + [0] * 8),
    # AbsDeg: J3 - J2
    (F.AbsDeg, JT.SIX, [0, 10, 30, 0, 0, 0, 0, 0, 0], [0, 10, 20, 0, 0, 0, 0, 0, 0]),
    # AbsRad: J3 - J2 in radians, then every rotary joint of the template scaled
    (F.AbsRad, JT.SIX, [1, 0.5, 1, 1, 1, 1, 1, 1, 1],
     [f32(1 * RAD_TO_DEG_F32), f32(f32(0.5) * RAD_TO_DEG_F32), f32(f32(0.5) * RAD_TO_DEG_F32)]
     + [f32(1 * RAD_TO_DEG_F32)] * 3 + [1, 1, 1]),
    # the track is stored unscaled
    (F.AbsRad, JT.SIX_LINEAR_TRACK, [0, 0, 0, 0, 0, 0, 2, 3, 4],
     [0, 0, 0, 0, 0, 0, 2, 3, 4]),
    (F.ControllerRad, JT.FOUR_LINEAR_TRACK, [1, 1, 1, 1, 5, 5, 5, 5, 5],
     [f32(RAD_TO_DEG_F32)] * 4 + [5] * 5),
    # twelve rotary entries: only the nine joints there are, all scaled
    (F.ControllerRad, JT(TWELVE), [1] * 9, [f32(RAD_TO_DEG_F32)] * 9),
    # an empty template: coupling only
    (F.AbsRad, JT([]), [1, 2, 5, 1, 1, 1, 1, 1, 1], [1, 2, 3, 1, 1, 1, 1, 1, 1]),
    # a linear J2 is still subtracted, then J3 is scaled
    (F.AbsRad, JT([R, L, R]), [0, 1, 2, 0, 0, 0, 0, 0, 0], [0, 1, f32(1 * RAD_TO_DEG_F32), 0, 0, 0, 0, 0, 0]),
    # NaN passes through the arithmetic
    (F.AbsRad, JT.SIX, [NAN, 0, 0, 0, 0, 0, 0, 0, 0], [NAN, 0, 0, 0, 0, 0, 0, 0, 0]),
])
def test_joint_angles_constructor_converts_to_controller_deg(fmt, template, given, expected):
    ja = JointAngles(fmt, template, *given)
    got = [getattr(ja, n) for n in J_NAMES]
    same_floats(got, [float(e) for e in expected])
    same_floats(ja.as_array(), got)


def test_joint_angles_by_keyword_and_defaults():
    a = JointAngles(j6=6, j5=5, j4=4, j3=3, j2=2, j1=1, template=JT.SIX, format=F.ControllerDeg, j8=8)
    assert a.as_array() == [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 0.0, 8.0, 0.0]


def test_joint_angles_scaling_uses_the_single_precision_factor():
    # Degrees stored from radians with x * 57.29578f; never the double formula.
    assert RAD_TO_DEG_F32 == f32(180 / math.pi) and DEG_TO_RAD_F32 == f32(math.pi / 180)
    for x in (2.0, 3.0, 0.3, -7.25, 1e-3):
        assert JointAngles(F.AbsRad, JT.SIX, x, 0, 0, 0, 0, 0).j1 == f32(f32(x) * RAD_TO_DEG_F32)


@pytest.mark.parametrize("kwargs, message", [
    (dict(j7=None), "argument 'j7': must be real number, not NoneType"),
    (dict(j9="1"), "argument 'j9': must be real number, not str"),
])
def test_joint_angles_refuses_non_numbers(kwargs, message):
    with pytest.raises(TypeError) as info:
        JointAngles(F.ControllerDeg, JT.SIX, 1, 2, 3, 4, 5, 6, **kwargs)
    assert str(info.value) == message


@pytest.mark.parametrize("args, message", [
    ((1, JT.SIX, 1, 2, 3, 4, 5, 6), "argument 'format': 'int' object is not an instance of 'JointFormat'"),
    ((None, JT.SIX, 1, 2, 3, 4, 5, 6), "argument 'format': 'None' is not an instance of 'JointFormat'"),
    ((JT.SIX, JT.SIX, 1, 2, 3, 4, 5, 6),
     "argument 'format': 'JointTemplate' object is not an instance of 'JointFormat'"),
    ((F.AbsRad, 1, 1, 2, 3, 4, 5, 6), "argument 'template': 'int' object is not an instance of 'JointTemplate'"),
    ((F.AbsRad, [R] * 6, 1, 2, 3, 4, 5, 6),
     "argument 'template': 'list' object is not an instance of 'JointTemplate'"),
    ((F.AbsRad, JT.SIX, 1, 2, "3", 4, 5, 6), "argument 'j3': must be real number, not str"),
    ((F.AbsRad, JT.SIX), "JointAngles.__new__() missing 6 required positional arguments: "
                         "'j1', 'j2', 'j3', 'j4', 'j5', and 'j6'"),
    ((F.AbsRad, JT.SIX) + (0,) * 10,
     "JointAngles.__new__() takes from 8 to 11 positional arguments but 12 were given"),
])
def test_joint_angles_argument_errors(args, message):
    with pytest.raises(TypeError) as info:
        JointAngles(*args)
    assert type(info.value) is TypeError
    assert str(info.value) == message


def test_joint_angles_first_bad_argument_wins():
    # Extraction runs in parameter order.
    with pytest.raises(TypeError, match="^argument 'format'"):
        JointAngles(None, None, "x", 2, 3, 4, 5, 6)


def test_joint_angles_assignment_converts_nothing():
    ja = JointAngles(F.AbsRad, JT.SIX, 1, 1, 1, 1, 1, 1)
    ja.j1 = 1
    assert ja.j1 == 1.0 and type(ja.j1) is float
    assert ja.as_array()[0] == 1.0
    ja.j3 = 0.1
    assert ja.j3 == 0.10000000149011612
    ja.j9 = 1e39
    assert ja.j9 == INF
    assert str(ja).endswith('"J9": null\n}')


def test_joint_angles_setter_errors():
    ja = JointAngles(F.ControllerDeg, JT.SIX, 1, 2, 3, 4, 5, 6)
    with pytest.raises(TypeError, match=r"^argument 'j2': must be real number, not str$"):
        ja.j2 = "2"
    with pytest.raises(AttributeError, match="^property has no deleter$"):
        del ja.j4
    with pytest.raises(AttributeError):
        ja.j10 = 1.0
    assert ja.as_array()[:6] == [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]


def test_joint_angles_as_array_is_a_fresh_copy():
    ja = JointAngles(F.ControllerDeg, JT.SIX, 1, 2, 3, 4, 5, 6)
    arr = ja.as_array()
    arr[0] = 99.0
    assert ja.j1 == 1.0
    assert ja.as_array() is not ja.as_array()
    with pytest.raises(TypeError):
        ja.as_array(1)


def test_joint_angles_identity_only():
    a = JointAngles(F.ControllerDeg, JT.SIX, 1, 2, 3, 4, 5, 6)
    b = JointAngles(F.ControllerDeg, JT.SIX, 1, 2, 3, 4, 5, 6)
    assert a != b and a == a
    assert repr(a).startswith("<builtins.JointAngles object at 0x")


def test_joint_angles_many_readers_at_once():
    ja = JointAngles(F.ControllerDeg, JT.SIX, 1, 2, 3, 4, 5, 6, 7, 8, 9)
    errors = []
    expected_text = str(ja)

    def read():
        try:
            for _ in range(2000):
                assert [getattr(ja, n) for n in J_NAMES] == [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0]
                assert str(ja) == expected_text
                assert ja.as_array()[8] == 9.0
        except BaseException as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=read) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=60)
    assert not any(t.is_alive() for t in threads)
    assert errors == []


def test_joint_angles_writer_against_readers_fails_fast_and_recovers():
    ja = JointAngles(F.ControllerDeg, JT.SIX, 0, 0, 0, 0, 0, 0)
    seen = set()
    stop = threading.Event()

    def read():
        while not stop.is_set():
            try:
                ja.j1
                str(ja)
            except RuntimeError as e:
                seen.add(str(e))

    def write():
        for i in range(5000):
            try:
                ja.j1 = float(i)
            except RuntimeError as e:
                seen.add(str(e))
        stop.set()

    threads = [threading.Thread(target=read) for _ in range(4)] + [threading.Thread(target=write)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=60)
    stop.set()
    assert not any(t.is_alive() for t in threads)
    assert seen <= {"Already borrowed", "Already mutably borrowed"}
    # Every borrow was given back: a write and a read succeed now.
    ja.j1 = 42.0
    assert ja.j1 == 42.0
