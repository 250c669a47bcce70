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


@pytest.mark.parametrize("speed, payload, vmax, max_payload, want", [
    (25, 1, 100, 4, 30.0), (50, 0, 100, 4, 10.0), (27.5, 0, 100, 4, 5.5), (97.5, 0, 100, 4, 19.0),
    (150, 4, 100, 4, 119.0), (-5, 8, 100, 4, 100.0), (30, 2, 100, 4, 56.0), (10, 0, 0, 4, 19.0),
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
    assert j.calculate(25, 0, 100, 4) == (5.0, 105.0, 5.0)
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
