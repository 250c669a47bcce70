"""The frozen motion-limit classes of stmo: constructors, the lookup, text forms and docstrings."""
import math

import pytest

import _corvane_core as core

stmo = core.stmo
N = list(range(20))
M = [100 + k for k in range(20)]

DOCS = {
    "AxisMotionConstraint": (
        "\n * Motion constraints for a derivative (velocity, acceleration, jerk) on a single axes.\n * The 20 entries "
        "correspond to a lookup table based on the TCP speed in 20ths of vmax.\n * Index 0 is 5% of vmax, index 19 "
        "is 100% of vmax.\n * You can interpolate between entries for intermediate speeds and interpolate between\n"
        " * no_payload and max_payload for intermediate payloads.\n * All units are in degrees per second "
        "(velocity), degrees per second^2 (acceleration),\n * or degrees per second^3 (jerk).\n "),
    "JointMovementLimit": "\n * Movement limits for a single joint axis.\n * Includes velocity, acceleration, and jerk "
                          "constraints.\n ",
    "JointMovementLimits": "\n * Movement limits for all 6 joint axes.\n * vmax is the maximum TCP speed in mm/s that "
                           "these limits apply to.\n ",
}
SIGNATURES = {"AxisMotionConstraint": "(no_payload, max_payload)", "JointMovementLimit": "(velocity, acceleration, jerk)",
              "JointMovementLimits": "(vmax, joints)"}


@pytest.fixture
def axis():
    return stmo.AxisMotionConstraint(N, M)


@pytest.fixture
def joint(axis):
    return stmo.JointMovementLimit(axis, axis, axis)


@pytest.mark.parametrize("name", list(DOCS))
def test_docstrings_and_signatures(name):
    cls = getattr(stmo, name)
    assert cls.__doc__ == DOCS[name]
    assert cls.__text_signature__ == SIGNATURES[name]


def test_constraint_tables_are_single_precision_copies(axis):
    c = stmo.AxisMotionConstraint([0.1] * 20, tuple(M))
    assert c.no_payload == [0.10000000149011612] * 20
    assert c.max_payload == [float(m) for m in M]
    t = axis.no_payload
    t[0] = 99
    assert axis.no_payload[0] == 0.0


@pytest.mark.parametrize("args, error, text", [
    (([0] * 19, [0] * 20), ValueError, "no_payload must have exactly 20 elements"),
    (([0] * 21, [0] * 3), ValueError, "no_payload must have exactly 20 elements"),
    (([0] * 20, [0] * 19), ValueError, "max_payload must have exactly 20 elements"),
    (([0] * 20, "abc"), TypeError, "argument 'max_payload'"),
    (([0] * 19, "abc"), TypeError, "argument 'max_payload'"),   # both are read before any length check
    (([0] * 19 + ["x"], [0] * 20), TypeError, "argument 'no_payload'"),
    ((None, [0] * 20), TypeError, "argument 'no_payload'"),
])
def test_constraint_constructor_errors(args, error, text):
    with pytest.raises(error, match=text):
        stmo.AxisMotionConstraint(*args)


# Entry k stands at (k + 1) x 5 % of vmax: 25 % is entry 4, 50 % entry 9, 27.5 % halfway between 4
# and 5, 97.5 % between 18 and 19, 30 % entry 5.
@pytest.mark.parametrize("speed, payload, vmax, max_payload, want", [
    (25, 1, 100, 4, 29.0), (50, 0, 100, 4, 9.0), (27.5, 0, 100, 4, 4.5), (97.5, 0, 100, 4, 18.5),
    (150, 4, 100, 4, 119.0), (-5, 8, 100, 4, 100.0), (30, 2, 100, 4, 55.0), (10, 0, 0, 4, 19.0),
    (50, 0, 100, 0, math.nan), (math.nan, 0, 100, 4, 19.0), (50, math.nan, 100, 4, math.nan),
])
def test_lookup(axis, joint, speed, payload, vmax, max_payload, want):
    got = axis.calculate(speed, payload, vmax, max_payload)
    triple = joint.calculate(tcp_speed=speed, payload=payload, vmax=vmax, max_payload=max_payload)
    assert type(triple) is tuple and len(triple) == 3
    if math.isnan(want):
        assert math.isnan(got) and all(math.isnan(v) for v in triple)
    else:
        assert got == want and triple == (want, want, want)


# Tables whose entry k holds (k + 1) x 5 without payload and twice that at maximum payload: the lookup
# gives back the speed in percent of vmax (2000 mm/s), or twice it, from 5 % to 100 %, and entry 0 below.
PERCENT = stmo.AxisMotionConstraint([(k + 1) * 5 for k in range(20)], [(k + 1) * 10 for k in range(20)])


@pytest.mark.parametrize("percent, want", [
    (5, 5), (25, 25), (50, 50), (52.5, 52.5), (97.5, 97.5), (100, 100),
    (4.9, 5), (2.5, 5), (0, 5), (-3, 5), (120, 100),
])
def test_each_entry_stands_at_its_own_speed(percent, want):
    assert PERCENT.calculate(percent * 20, 0, 2000, 25) == want
    assert PERCENT.calculate(tcp_speed=percent * 20, payload=25, vmax=2000, max_payload=25) == 2 * want
    j = stmo.JointMovementLimit(PERCENT, PERCENT, PERCENT)
    assert j.calculate(percent * 20, 0, 2000, 25) == (want, want, want)


def test_lookup_argument_errors(axis):
    with pytest.raises(TypeError, match="argument 'vmax'"):
        axis.calculate(1, 2, "100", 4)
    with pytest.raises(TypeError):
        axis.calculate(1, 2, 3)


def test_joint_limit_holds_copies_and_is_frozen(axis):
    other = stmo.AxisMotionConstraint(M, N)
    j = stmo.JointMovementLimit(axis, other, axis)
    assert j.acceleration.no_payload == [float(m) for m in M]
    assert j.velocity is not j.velocity
    assert j.calculate(25, 0, 100, 4) == (4.0, 104.0, 4.0)
    with pytest.raises(TypeError, match="argument 'jerk'"):
        stmo.JointMovementLimit(axis, axis, [0] * 20)
    for obj, name in ((j, "velocity"), (axis, "no_payload")):
        with pytest.raises(AttributeError):
            setattr(obj, name, None)


@pytest.mark.parametrize("count, text", [(5, "joints must have at least 6 elements"),
                                         (0, "joints must have at least 6 elements"),
                                         (10, "joints must have at most 9 elements")])
def test_limits_joint_counts(joint, count, text):
    with pytest.raises(ValueError, match=text):
        stmo.JointMovementLimits(2000, [joint] * count)


def test_limits_properties(joint):
    limits = stmo.JointMovementLimits(2000, [joint] * 7)
    assert limits.vmax == 2000 and len(limits.joints) == 7
    assert all(type(j) is stmo.JointMovementLimit for j in limits.joints)
    assert stmo.JointMovementLimits(4294967295, (joint,) * 9).vmax == 4294967295
    with pytest.raises(OverflowError):
        stmo.JointMovementLimits(4294967296, [joint] * 6)
    with pytest.raises(OverflowError):
        stmo.JointMovementLimits(-1, [joint] * 6)
    with pytest.raises(TypeError, match="argument 'joints'"):
        stmo.JointMovementLimits(1, [joint] * 5 + [1])
    with pytest.raises(TypeError, match="argument 'joints'"):
        stmo.JointMovementLimits(1, "abcdef")
    with pytest.raises(AttributeError):
        limits.vmax = 1


def test_text_forms():
    table = "[" + ", ".join(["1.0", "0.5"] + ["1e-5"] * 17 + ["1e16"]) + "]"
    zeros = "[" + ", ".join(["0.0"] * 20) + "]"
    c = stmo.AxisMotionConstraint([1, 0.5] + [1e-5] * 17 + [1e16], [0] * 20)
    assert str(c) == f"AxisMotionConstraint(no_payload: {table}, max_payload: {zeros})"
    j = stmo.JointMovementLimit(c, c, c)
    assert str(j) == f"JointMovementLimit(velocity: {c}, acceleration: {c}, jerk: {c})"
    inner = f"AxisMotionConstraint {{ no_payload: {table}, max_payload: {zeros} }}"
    slot = f"JointMovementLimit {{ velocity: {inner}, acceleration: {inner}, jerk: {inner} }}"
    assert str(stmo.JointMovementLimits(7, [j] * 6)) == f"JointMovementLimits(vmax: 7, joints: [{', '.join([slot] * 6)}])"


# ---- JSON ----

def test_as_json_shape_and_round_trip(joint):
    limits = stmo.JointMovementLimits(2000, [joint] * 7)
    text = limits.as_json()
    axis = '{"no_payload":[' + ",".join(f"{k}.0" for k in N) + '],"max_payload":[' + ",".join(f"{m}.0" for m in M) + "]}"
    one = '{"velocity":' + axis + ',"acceleration":' + axis + ',"jerk":' + axis + "}"
    assert text == '{"vmax":2000,"joints":[' + ",".join([one] * 7) + ",null,null]}"
    back = stmo.JointMovementLimits.from_json(text)
    assert back.vmax == 2000 and len(back.joints) == 7 and back.as_json() == text
    assert stmo.JointMovementLimits.from_json.__text_signature__ == "(json_str)"


def test_non_finite_entries_are_written_as_null_and_read_back_as_nan():
    c = stmo.AxisMotionConstraint([math.inf, -math.inf, math.nan] + [0.1] * 17, [1e-5] * 20)
    j = stmo.JointMovementLimit(c, c, c)
    text = stmo.JointMovementLimits(1, [j] * 6).as_json()
    assert text.count("null") == 3 * 3 * 6 + 3
    back = stmo.JointMovementLimits.from_json(text)
    table = back.joints[5].jerk.no_payload
    assert all(math.isnan(v) for v in table[:3]) and table[3] == c.no_payload[3]
    assert back.as_json() == text


@pytest.mark.parametrize("text, part", [
    ('{"vmax":1,"vmax":1,"joints":[null,null,null,null,null,null,null,null,null]}', "duplicate field `vmax`"),
    ('{"joints":[null,null,null,null,null,null,null,null,null]}', "missing field `vmax`"),
    ('[1,[null,null,null,null,null,null,null,null,null]] 1', "trailing characters"),
    ('{"vmax":1,"joints":[null,null,null,null,null,null,null,null]}', "invalid length 8"),
    ('{"vmax":4294967296,"joints":[null,null,null,null,null,null,null,null,null]}', "u32"),
    ("", ""),
])
def test_from_json_refusals(text, part):
    with pytest.raises(ValueError) as info:
        stmo.JointMovementLimits.from_json(text)
    assert str(info.value).startswith("Deserialization error: ") and part in str(info.value)


def test_from_json_takes_a_str_and_may_give_fewer_than_six_joints(axis):
    with pytest.raises(TypeError, match="argument 'json_str'"):
        stmo.JointMovementLimits.from_json(b"{}")
    j = stmo.JointMovementLimit(axis, axis, axis).velocity   # any constraint object
    text = stmo.JointMovementLimits(3, [stmo.JointMovementLimit(j, j, j)] * 6).as_json()
    first = text.index('{"velocity"')
    end = text.index(',{"velocity"', first)
    fewer = text[:first] + "null" + text[end:]
    assert len(stmo.JointMovementLimits.from_json(fewer).joints) == 5
