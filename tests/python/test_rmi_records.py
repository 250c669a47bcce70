"""The shared RMI enums and the records LocalConditionBlock, OffsetRegisterNumbers, Position, Configuration, FrameData."""
import threading

import pytest

from _corvane_core import hmi, rmi

ENUM_MEMBERS = [
    ("LcbType", [("TB", 0), ("DB", 1), ("TA", 2)]),
    ("PortType", [("DOUT", 1), ("ROUT", 2)]),
    ("TermType", [("FINE", 0), ("CNT", 1), ("CR", 2)]),
    ("SpeedType", [("MMSec", 0), ("InchMin", 1), ("TimeSec", 2), ("MilliSeconds", 3)]),
    ("ApplicationType", [("Handling", 0), ("Arc", 1), ("Spot", 2), ("Dispense", 3)]),
    ("OnOff", [("ON", 0), ("OFF", 1)]),
]


@pytest.mark.parametrize("name, members", ENUM_MEMBERS, ids=[n for n, _ in ENUM_MEMBERS])
def test_enum_members_numbers_and_texts(name, members):
    cls = getattr(rmi, name)
    assert [k for k in vars(cls) if not k.startswith("__")] == [m for m, _ in members]
    for member, number in members:
        obj = getattr(cls, member)
        assert type(obj) is cls and obj is getattr(cls, member)
        assert int(obj) == number
        assert repr(obj) == str(obj) == f"{name}.{member}"
        assert obj != number
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    with pytest.raises(TypeError):
        [0][getattr(cls, members[0][0])]


def new_block(**changes):
    args = dict(lcb_type=rmi.LcbType.DB, lcb_value=300, port_type=rmi.PortType.ROUT, port_number=7,
                port_value=rmi.OnOff.OFF)
    args.update(changes)
    return rmi.LocalConditionBlock(**args)


def test_local_condition_block_construction():
    positional = rmi.LocalConditionBlock(rmi.LcbType.TA, 65535, rmi.PortType.DOUT, 0, rmi.OnOff.ON)
    assert (positional.lcb_type, positional.lcb_value, positional.port_type, positional.port_number,
            positional.port_value) == (rmi.LcbType.TA, 65535, rmi.PortType.DOUT, 0, rmi.OnOff.ON)
    b = new_block()
    assert b.lcb_type is rmi.LcbType.DB and b.port_type is rmi.PortType.ROUT and b.port_value is rmi.OnOff.OFF
    assert (b.lcb_value, b.port_number) == (300, 7)
    assert rmi.LocalConditionBlock.__text_signature__ == "(lcb_type, lcb_value, port_type, port_number, port_value)"


@pytest.mark.parametrize("changes, error, text", [
    ({"lcb_type": rmi.PortType.DOUT}, TypeError,
     "argument 'lcb_type': 'PortType' object is not an instance of 'LcbType'"),
    ({"port_value": 1}, TypeError, "argument 'port_value': 'int' object is not an instance of 'OnOff'"),
    ({"port_type": None}, TypeError, "argument 'port_type': 'None' is not an instance of 'PortType'"),
    ({"lcb_value": 65536}, OverflowError, "out of range integral type conversion attempted"),
    ({"port_number": -1}, OverflowError, "out of range integral type conversion attempted"),
    ({"lcb_value": None}, TypeError, "argument 'lcb_value': "),
    ({"port_number": "7"}, TypeError, "argument 'port_number': "),
])
def test_local_condition_block_refusals(changes, error, text):
    with pytest.raises(error) as info:
        new_block(**changes)
    assert str(info.value).startswith(text)


def test_local_condition_block_argument_count():
    with pytest.raises(TypeError, match="LocalConditionBlock.__new__"):
        rmi.LocalConditionBlock(rmi.LcbType.TB, 1, rmi.PortType.DOUT, 2)
    with pytest.raises(TypeError):
        new_block(extra=1)


@pytest.mark.parametrize("attribute, value, error", [
    ("port_value", 1, TypeError),
    ("lcb_type", rmi.OnOff.ON, TypeError),
    ("port_number", 65536, OverflowError),
    ("lcb_value", -1, OverflowError),
    ("lcb_value", None, TypeError),
    ("port_number", 1.5, TypeError),
])
def test_local_condition_block_failed_write_keeps_the_field(attribute, value, error):
    b = new_block()
    before = getattr(b, attribute)
    with pytest.raises(error) as info:
        setattr(b, attribute, value)
    if error is TypeError:
        assert str(info.value).startswith(f"argument '{attribute}': ")
    assert getattr(b, attribute) == before


def test_local_condition_block_writes_and_refused_delete():
    b = new_block()
    b.lcb_type, b.lcb_value, b.port_type, b.port_number, b.port_value = (
        rmi.LcbType.TB, 0, rmi.PortType.DOUT, 65535, rmi.OnOff.ON)
    assert (b.lcb_type, b.lcb_value, b.port_type, b.port_number, b.port_value) == (
        rmi.LcbType.TB, 0, rmi.PortType.DOUT, 65535, rmi.OnOff.ON)
    with pytest.raises(AttributeError, match="property has no deleter"):
        del b.lcb_value
    with pytest.raises(AttributeError):
        b.other = 1


def test_blocks_share_nothing():
    a = new_block()
    b = new_block()
    a.lcb_value = 1
    assert b.lcb_value == 300


@pytest.mark.parametrize("cls", [rmi.OffsetRegisterNumbers, rmi.Position, rmi.Configuration, rmi.FrameData])
def test_records_without_constructor(cls):
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_rmi_frame_data_is_not_the_hmi_class():
    assert rmi.FrameData is not hmi.FrameData
    assert rmi.FrameData.__name__ == hmi.FrameData.__name__ == "FrameData"
    assert not issubclass(rmi.FrameData, hmi.FrameData) and not issubclass(hmi.FrameData, rmi.FrameData)


def test_concurrent_writes_fail_with_borrow_errors_only():
    b = new_block()
    errors = []
    stop = threading.Event()

    def writer(value):
        while not stop.is_set():
            try:
                b.lcb_value = value
            except RuntimeError as e:
                errors.append(str(e))

    def reader():
        for _ in range(20000):
            try:
                assert b.lcb_value in (1, 2)
            except RuntimeError as e:
                errors.append(str(e))
        stop.set()

    b.lcb_value = 1
    threads = [threading.Thread(target=writer, args=(v,)) for v in (1, 2)] + [threading.Thread(target=reader)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=60)
    assert not any(t.is_alive() for t in threads)
    assert set(errors) <= {"Already borrowed", "Already mutably borrowed"}
