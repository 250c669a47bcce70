"""The ASG value classes of hmi: enum members, the AsgValue sum and its variants, the record classes' surface."""
import pytest

import _corvane_core

hmi = _corvane_core.hmi
AsgValue = hmi.AsgValue

RANGE = "out of range integral type conversion attempted"

# ---- enums ----

ENUMS = {
    "FlipState": [("Unflipped", 0), ("Flipped", 1)],
    "FrontBack": [("Back", 0), ("Front", 1)],
    "LeftRight": [("Right", 0), ("Left", 1)],
    "UpDown": [("Down", 0), ("Up", 1)],
    "AlarmSeverity": [("None", 128), ("Warning", 0), ("PauseLocal", 2), ("PauseGlobal", 34), ("StopLocal", 6),
                      ("StopGlobal", 38), ("ServoAlarm", 54), ("AbortLocal", 11), ("AbortGlobal", 43),
                      ("ServoAlarm2", 58), ("SystemAlarm", 123)],
    "AlarmSource": [("Active", 0), ("History", 1), ("PasswordLog", 2), ("Motion", 3), ("Application", 4),
                    ("System", 5)],
    "ProgramStatusKind": [("Default", 0), ("MacroCaller", 1), ("ScriptCaller", 2), ("MacroOrScript", 3)],
    "ProgramState": [("Aborted", 0), ("Paused", 1), ("Running", 2)],
    "BoolIoSignal": [("DigitalInput", 0), ("DigitalOutput", 1), ("RobotInput", 2), ("RobotOutput", 3),
                     ("UopInput", 4), ("UopOutput", 5), ("SopInput", 6), ("SopOutput", 7), ("WeldInput", 8),
                     ("WeldOutput", 9), ("WireStickInput", 10), ("WireStickOutput", 11)],
    "IntIoSignal": [("GroupInput", 0), ("GroupOutput", 1), ("AnalogInput", 2), ("AnalogOutput", 3)],
}

ENUM_DOCS = {
    "FlipState": None, "FrontBack": None, "LeftRight": None, "UpDown": None, "AlarmSeverity": None,
    "AlarmSource": "Source log from which to read alarms on the controller.",
    "ProgramStatusKind": "The kind of program task to query status for.",
    "ProgramState": None,
    "BoolIoSignal": "Boolean I/O signal types available on a controller.",
    "IntIoSignal": "Integer (group/analog) I/O signal types available on a controller.",
}

MEMBER_ROWS = [(cls, name, number) for cls, members in ENUMS.items() for name, number in members]


@pytest.mark.parametrize("cls_name,name,number", MEMBER_ROWS)
def test_enum_member_number_repr_str(cls_name, name, number):
    cls = getattr(hmi, cls_name)
    m = getattr(cls, name)
    assert type(m) is cls
    assert int(m) == number
    assert repr(m) == f"{cls_name}.{name}"
    assert str(m) == name
    assert getattr(cls, name) is m
    assert m != number
    assert bool(m)


@pytest.mark.parametrize("cls_name", list(ENUMS))
def test_enum_class_attributes_in_declaration_order(cls_name):
    cls = getattr(hmi, cls_name)
    members = [k for k, v in vars(cls).items() if type(v) is cls]
    assert members == [name for name, _ in ENUMS[cls_name]]
    assert cls.__doc__ == ENUM_DOCS[cls_name]
    assert cls.__module__ == "builtins"
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_enum_members_compare_by_identity_only():
    assert hmi.BoolIoSignal.DigitalInput != hmi.IntIoSignal.GroupInput
    assert int(hmi.BoolIoSignal.DigitalInput) == int(hmi.IntIoSignal.GroupInput) == 0
    assert hmi.AlarmSeverity.Warning != 0
    assert hmi.ProgramStatusKind.Default != 0
    d = {hmi.UpDown.Up: "up", hmi.UpDown.Down: "down"}
    assert d[hmi.UpDown.Up] == "up"
    with pytest.raises(TypeError):
        hmi.UpDown.Down < hmi.UpDown.Up  # noqa: B015 - ordering is refused
    with pytest.raises(TypeError):
        [0, 1][hmi.UpDown.Up]


def test_enum_member_survives_rebinding_of_the_class_attribute(run_fresh):
    rc, out, err = run_fresh("""
        import _corvane_core
        hmi = _corvane_core.hmi
        m = hmi.ProgramState.Running
        hmi.ProgramState.Running = None
        assert hmi.ProgramState.Running is None
        assert repr(m) == "ProgramState.Running" and int(m) == 2
        print("ok")
    """)
    assert rc == 0, err
    assert out.strip() == "ok"


# ---- AsgValue variants ----

VARIANTS = ["Integer", "Short", "Byte", "Real", "Bool", "String", "Position", "Alarm", "Program"]


def test_asg_value_base_class():
    assert [k for k in vars(AsgValue) if k in VARIANTS] == VARIANTS
    assert AsgValue.__doc__ is None
    assert AsgValue.__module__ == "builtins"
    with pytest.raises(TypeError):
        AsgValue()
    # The base accepts subclasses (its variants are); a variant class does not.
    type("MyValue", (AsgValue,), {})
    with pytest.raises(TypeError):
        type("MyInteger", (AsgValue.Integer,), {})
    assert not hasattr(hmi, "Integer")


@pytest.mark.parametrize("name", VARIANTS)
def test_variant_class_surface(name):
    v = getattr(AsgValue, name)
    assert v.__name__ == name
    assert v.__qualname__ == f"AsgValue.{name}"
    assert v.__module__ == "builtins"
    assert v.__match_args__ == ("_0",)
    # The doc is the text signature alone; the interpreter splits it off.
    assert v.__text_signature__ == "(_0)"
    assert v.__doc__ == ""
    assert issubclass(v, AsgValue)
    assert v.__base__ is AsgValue


SCALARS = [
    ("Integer", 0, 0),
    ("Integer", -2147483648, -2147483648),
    ("Integer", 2147483647, 2147483647),
    ("Integer", True, 1),
    ("Short", -32768, -32768),
    ("Short", 32767, 32767),
    ("Byte", -1, -1),
    ("Byte", -128, -128),
    ("Byte", 127, 127),
    ("Real", 0.1, 0.10000000149011612),
    ("Real", 3, 3.0),
    ("Real", -90.0, -90.0),
    ("Real", 1e39, float("inf")),
    ("Bool", True, True),
    ("Bool", False, False),
    ("String", "x", "x"),
    ("String", "", ""),
    ("String", "Grüße ✓", "Grüße ✓"),
]


@pytest.mark.parametrize("name,value,expected", SCALARS)
def test_scalar_variant_round_trip(name, value, expected):
    cls = getattr(AsgValue, name)
    v = cls(value)
    assert type(v) is cls
    assert isinstance(v, AsgValue)
    assert v._0 == expected
    assert type(v._0) is type(expected)
    assert v[0] == expected
    assert cls(_0=value)._0 == expected
    assert len(v) == 1
    assert list(v) == [expected]
    (only,) = v
    assert only == expected


def test_variant_payload_is_read_afresh_and_objects_compare_by_identity():
    s = AsgValue.String("abc")
    assert s._0 == s._0
    a, b = AsgValue.Integer(1), AsgValue.Integer(1)
    assert a != b
    assert a == a
    assert hash(a) != hash(b) or a is b


class Indexable:
    def __init__(self, i):
        self.i = i

    def __index__(self):
        return self.i


BAD_ARGUMENTS = [
    ("Byte", 200, OverflowError, RANGE),
    ("Byte", 128, OverflowError, RANGE),
    ("Byte", -129, OverflowError, RANGE),
    ("Short", 40000, OverflowError, RANGE),
    ("Short", -32769, OverflowError, RANGE),
    ("Integer", 2**31, OverflowError, RANGE),
    ("Integer", -(2**31) - 1, OverflowError, RANGE),
    ("Integer", 2**64, OverflowError, None),
    ("Integer", 1.5, TypeError, None),
    ("Integer", "1", TypeError, None),
    ("Bool", 1, TypeError, "argument '_0': 'int' object is not an instance of 'bool'"),
    ("Bool", None, TypeError, "argument '_0': 'None' is not an instance of 'bool'"),
    ("Real", "0.5", TypeError, None),
    ("Real", None, TypeError, None),
    ("String", 1, TypeError, "argument '_0': 'int' object is not an instance of 'str'"),
    ("String", b"abc", TypeError, "argument '_0': 'bytes' object is not an instance of 'str'"),
    ("String", "\ud800", UnicodeEncodeError, None),
    ("Position", 1, TypeError, "argument '_0': 'int' object is not an instance of 'PositionData'"),
    ("Alarm", None, TypeError, "argument '_0': 'None' is not an instance of 'AlarmData'"),
    ("Program", "MAIN", TypeError, "argument '_0': 'str' object is not an instance of 'ProgramStatus'"),
    ("Position", hmi.FlipState.Flipped, TypeError,
     "argument '_0': 'FlipState' object is not an instance of 'PositionData'"),
]


@pytest.mark.parametrize("name,value,exc,text", BAD_ARGUMENTS)
def test_variant_constructor_refuses(name, value, exc, text):
    with pytest.raises(exc) as info:
        getattr(AsgValue, name)(value)
    assert type(info.value) is exc
    if text is not None:
        assert str(info.value) == text
    if exc is TypeError:
        assert str(info.value).startswith("argument '_0': ")


def test_variant_constructor_takes_index_objects_for_integers():
    assert AsgValue.Short(Indexable(-5))._0 == -5
    with pytest.raises(OverflowError, match=RANGE):
        AsgValue.Byte(Indexable(300))


@pytest.mark.parametrize("args,kwargs", [((), {}), ((1, 2), {}), ((), {"x": 1}), ((1,), {"_0": 1})])
def test_variant_constructor_argument_count(args, kwargs):
    with pytest.raises(TypeError):
        AsgValue.Integer(*args, **kwargs)


@pytest.mark.parametrize("idx,exc", [
    (1, IndexError), (True, IndexError), (2, IndexError), (2**63, IndexError),
    (-1, OverflowError), (2**64, OverflowError), ("0", TypeError), (slice(0, 1), TypeError), (0.0, TypeError),
])
def test_variant_subscript_refuses(idx, exc):
    v = AsgValue.Short(7)
    with pytest.raises(exc) as info:
        v[idx]
    assert type(info.value) is exc
    if exc is IndexError:
        assert str(info.value) == "tuple index out of range"
    if exc is TypeError:
        assert str(info.value).startswith("argument 'idx': ")


def test_variant_subscript_accepts_false_and_index_objects():
    v = AsgValue.Byte(-3)
    assert v[False] == -3
    assert v[Indexable(0)] == -3


def test_variant_payload_is_read_only():
    v = AsgValue.Integer(1)
    with pytest.raises(AttributeError):
        v._0 = 2
    with pytest.raises(AttributeError):
        del v._0
    with pytest.raises(AttributeError):
        v.other = 1
    assert v._0 == 1


def test_variant_members_check_their_receiver():
    get0 = vars(AsgValue.Integer)["_0"]
    with pytest.raises(TypeError):
        get0.__get__(AsgValue.Short(1))
    with pytest.raises(TypeError):
        AsgValue.Integer.__len__(AsgValue.Short(1))


def describe(value):
    match value:
        case AsgValue.Integer(n):
            return ("Integer", n)
        case AsgValue.Short(n):
            return ("Short", n)
        case AsgValue.Byte(n):
            return ("Byte", n)
        case AsgValue.Real(x):
            return ("Real", x)
        case AsgValue.Bool(b):
            return ("Bool", b)
        case AsgValue.String(s):
            return ("String", s)
        case AsgValue():
            return ("other", None)
    return ("not an AsgValue", None)


@pytest.mark.parametrize("value,expected", [
    (AsgValue.Integer(-7), ("Integer", -7)),
    (AsgValue.Short(-7), ("Short", -7)),
    (AsgValue.Byte(-7), ("Byte", -7)),
    (AsgValue.Real(1.5), ("Real", 1.5)),
    (AsgValue.Bool(False), ("Bool", False)),
    (AsgValue.String("MAIN"), ("String", "MAIN")),
    (7, ("not an AsgValue", None)),
])
def test_match_statement_binds_the_payload(value, expected):
    assert describe(value) == expected


def test_variants_are_shared_across_threads():
    import threading

    v = AsgValue.String("shared")
    errors = []

    def reader():
        try:
            for _ in range(2000):
                assert v._0 == "shared" and v[0] == "shared" and len(v) == 1
        except BaseException as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=reader) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=30)
    assert not errors


# ---- record classes ----
# Python code gets records only from controller reads; their instances are exercised in
# tests/cpp/test_asg_values_py.cpp (an embedded interpreter) and here only their class surface.

RECORDS = {
    "PositionData": ["cartesian", "joint", "frame"],
    "CartesianData": ["x", "y", "z", "w", "p", "r", "e1", "e2", "e3", "flip", "lr", "ud", "fb", "turn4", "turn5",
                      "turn6", "is_valid"],
    "JointData": ["j1", "j2", "j3", "j4", "j5", "j6", "j7", "j8", "j9", "is_valid"],
    "FrameData": ["uf", "ut", "reserved"],
    "AlarmData": ["id", "number", "cause_id", "cause_cnt", "severity", "time", "msg", "cause_msg", "severity_msg"],
    "TimeData": ["year", "month", "day", "hour", "minute", "second"],
    "ProgramStatus": ["name", "line_number", "state", "parent_name"],
}


@pytest.mark.parametrize("cls_name", list(RECORDS))
def test_record_class_surface(cls_name):
    cls = getattr(hmi, cls_name)
    props = [k for k, v in vars(cls).items() if type(v).__name__ == "getset_descriptor"]
    assert props == RECORDS[cls_name]
    assert all(vars(cls)[p].__doc__ in (None, "") for p in props)
    assert cls.__doc__ is None
    assert cls.__module__ == "builtins"
    assert "__str__" in vars(cls)
    assert "__repr__" not in vars(cls)
    assert "__eq__" not in vars(cls)
    with pytest.raises(TypeError, match=f"cannot create 'builtins.{cls_name}' instances"):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_hmi_frame_data_is_not_the_rmi_one():
    assert hmi.FrameData is not getattr(_corvane_core.rmi, "FrameData", None)


def test_hmi_registers_the_classes_in_their_order():
    names = ["AsgValue", "PositionData", "CartesianData", "JointData", "FrameData", "FlipState", "FrontBack",
             "LeftRight", "UpDown", "AlarmData", "AlarmSeverity", "AlarmSource", "TimeData", "ProgramStatus",
             "ProgramStatusKind", "ProgramState", "BoolIoSignal", "IntIoSignal"]
    present = [n for n in hmi.__all__ if n in names]
    assert present == names
    for n in names:
        assert getattr(hmi, n).__name__ == n
