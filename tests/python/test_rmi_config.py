"""RmiDriverConfig and SoftwareOptions: defaults, address forms, every refusal with its text and the check order."""
import ipaddress
import math

import pytest

from _corvane_core import rmi

Config = rmi.RmiDriverConfig
Opt = rmi.SoftwareOptions

STRUCTURE = "Rmi packet structure error: "
BAD_ADDRESS = "invalid IP address syntax"
NAN_OR_HUGE = "cannot convert float seconds to Duration: value is either too big or NaN"
RANGE = "out of range integral type conversion attempted"


def test_defaults_from_an_ipv4_text():
    c = Config("192.168.1.10")
    assert (c.address, c.expected_major_version, c.software_options, c.buffer_cnt, c.timeout_secs) == \
        ("192.168.1.10", 7, [], 8, 2.0)


def test_all_five_arguments_by_position_and_by_keyword():
    by_position = Config("10.0.0.1", 5, [Opt.R640], 3, 0.5)
    by_keyword = Config(timeout_secs=0.5, buffer_cnt=3, software_options=[Opt.R640], expected_major_version=5,
                        address="10.0.0.1")
    for c in (by_position, by_keyword):
        assert (c.address, c.expected_major_version, c.software_options, c.buffer_cnt, c.timeout_secs) == \
            ("10.0.0.1", 5, [Opt.R640], 3, 0.5)


def test_class_surface():
    assert Config.__text_signature__ == \
        "(address, expected_major_version=7, software_options=None, buffer_cnt=8, timeout_secs=2.0)"
    assert [n for n in vars(Config) if not n.startswith("__")] == \
        ["expected_major_version", "software_options", "buffer_cnt", "address", "timeout_secs"]
    with pytest.raises(TypeError):
        type("Sub", (Config,), {})
    with pytest.raises(TypeError):
        Config()


@pytest.mark.parametrize("given, text", [
    ("127.0.0.1", "127.0.0.1"),
    (ipaddress.IPv4Address("10.1.2.3"), "10.1.2.3"),
    ("2001:0DB8:0000:0000:0000:0000:0000:0001", "2001:db8::1"),
    (ipaddress.IPv6Address("2001:db8::1"), "2001:db8::1"),
    ("::1", "::1"),
    ("::", "::"),
    ("1:0:0:1:0:0:0:1", "1:0:0:1::1"),         # the longest run of zeros becomes "::"
    ("1:0:0:2:0:0:3:4", "1::2:0:0:3:4"),       # of two equal runs, the first
    ("1:2:3:4:5:6:7:0", "1:2:3:4:5:6:7:0"),    # one zero word stays a word
    ("::FFFF:1.2.3.4", "::ffff:1.2.3.4"),      # IPv4-mapped: mixed form
    (ipaddress.IPv6Address("::ffff:10.0.0.1"), "::ffff:10.0.0.1"),
    ("::ffff:0102:0304", "::ffff:1.2.3.4"),
    ("::2.3.4.5", "::203:405"),                # IPv4-compatible: plain hexadecimal
])
def test_address_round_trips(given, text):
    c = Config(given)
    assert c.address == text
    assert ipaddress.ip_address(c.address) == ipaddress.ip_address(str(given))
    c.address = text
    assert c.address == text


class Packed:
    def __init__(self, packed):
        self.packed = packed

    def __str__(self):
        return "127.0.0.1"   # never read: packed wins


@pytest.mark.parametrize("packed, text", [(b"\x7f\x00\x00\x02", "127.0.0.2"), (bytes(15) + b"\x01", "::1")])
def test_packed_bytes_are_read_before_the_text(packed, text):
    assert Config(Packed(packed)).address == text


@pytest.mark.parametrize("packed", [b"", b"\x01\x02\x03", bytes(5), bytes(17)])
def test_packed_of_another_length_is_refused(packed):
    with pytest.raises(ValueError) as e:
        Config(Packed(packed))
    assert str(e.value) == "invalid packed length"


NOT_ADDRESSES = ["localhost", "controller.local", "1.2.3.4:80", "[::1]:80", "", " 1.2.3.4", "1.2.3", "1.2.3.4.5",
                 "01.2.3.4", "256.1.1.1", "fe80::1%eth0", "::1::2", "1:2:3:4:5:6:7:8:9"]


@pytest.mark.parametrize("text", NOT_ADDRESSES)
def test_constructor_refuses_what_is_no_address(text):
    with pytest.raises(ValueError) as e:
        Config(text)
    assert type(e.value) is ValueError and str(e.value) == BAD_ADDRESS


@pytest.mark.parametrize("obj", [None, 5])
def test_constructor_parses_the_text_of_other_objects(obj):
    with pytest.raises(ValueError) as e:
        Config(obj)
    assert str(e.value) == BAD_ADDRESS


@pytest.mark.parametrize("text", NOT_ADDRESSES)
def test_address_setter_refuses_what_is_no_address_and_keeps_the_old_one(text):
    c = Config("10.0.0.1")
    with pytest.raises(RuntimeError) as e:
        c.address = text
    assert str(e.value) == STRUCTURE + "Invalid IP address: " + BAD_ADDRESS
    assert c.address == "10.0.0.1"


@pytest.mark.parametrize("value", [ipaddress.IPv4Address("10.0.0.2"), None, 5])
def test_address_setter_takes_a_str_only(value):
    c = Config("10.0.0.1")
    with pytest.raises(TypeError) as e:
        c.address = value
    assert str(e.value).startswith("argument 'address': ")
    assert c.address == "10.0.0.1"


class Seconds:
    def __init__(self, v):
        self.v = v

    def __float__(self):
        return self.v


@pytest.mark.parametrize("given, read", [(5, 5.0), (0.1, 0.1), (2.5, 2.5), (Seconds(3.0), 3.0), (True, 1.0),
                                         (1e-9, 1e-9), (86400 * 365.0, 86400 * 365.0)])
def test_timeouts_read_back(given, read):
    assert Config("10.0.0.1", timeout_secs=given).timeout_secs == read
    c = Config("10.0.0.1")
    c.timeout_secs = given
    assert c.timeout_secs == read


# Not greater than zero: the class's own RuntimeError. Not holdable as a duration: ValueError, so that no
# time-out is ever endless or wrapped.
TIMEOUT_REFUSALS = [
    (0, RuntimeError, None), (0.0, RuntimeError, None), (-0.0, RuntimeError, None), (-1, RuntimeError, None),
    (-math.inf, RuntimeError, None), (math.nan, ValueError, NAN_OR_HUGE), (math.inf, ValueError, NAN_OR_HUGE),
    (2.0 ** 64, ValueError, NAN_OR_HUGE), (1e300, ValueError, NAN_OR_HUGE),
]


@pytest.mark.parametrize("value, exc, text", TIMEOUT_REFUSALS)
def test_constructor_refuses_timeouts(value, exc, text):
    with pytest.raises(exc) as e:
        Config("10.0.0.1", timeout_secs=value)
    assert type(e.value) is exc
    assert str(e.value) == (text or STRUCTURE + "timeout_secs must be positive")


@pytest.mark.parametrize("value, exc, text", TIMEOUT_REFUSALS)
def test_timeout_setter_refuses_and_keeps_the_old_value(value, exc, text):
    c = Config("10.0.0.1", timeout_secs=1.5)
    with pytest.raises(exc) as e:
        c.timeout_secs = value
    assert type(e.value) is exc
    assert str(e.value) == (text or STRUCTURE + "Timeout must be positive")
    assert c.timeout_secs == 1.5


def test_largest_timeout_below_two_to_the_64_is_held():
    big = math.nextafter(2.0 ** 64, 0)
    assert Config("10.0.0.1", timeout_secs=big).timeout_secs == big


@pytest.mark.parametrize("name", ["expected_major_version", "buffer_cnt"])
@pytest.mark.parametrize("value, exc, text", [
    (256, OverflowError, RANGE), (-1, OverflowError, RANGE), (2 ** 70, OverflowError, None),
    ("7", TypeError, None), (7.0, TypeError, None), (None, TypeError, None),
])
def test_byte_arguments_are_refused_out_of_range_or_type(name, value, exc, text):
    with pytest.raises(exc) as e:
        Config("10.0.0.1", **{name: value})
    assert type(e.value) is exc
    if text:
        assert str(e.value) == text
    if exc is TypeError:
        assert str(e.value).startswith(f"argument '{name}': ")
    c = Config("10.0.0.1")
    old = getattr(c, name)
    with pytest.raises(exc):
        setattr(c, name, value)
    assert getattr(c, name) == old


def test_byte_arguments_take_their_whole_range():
    c = Config("10.0.0.1", expected_major_version=0, buffer_cnt=255)
    assert (c.expected_major_version, c.buffer_cnt) == (0, 255)
    c.expected_major_version = 255
    c.buffer_cnt = 1
    assert (c.expected_major_version, c.buffer_cnt) == (255, 1)


def test_buffer_cnt_zero_is_refused_by_constructor_and_setter_alike():
    with pytest.raises(RuntimeError) as e:
        Config("10.0.0.1", buffer_cnt=0)
    assert str(e.value) == STRUCTURE + "buffer_cnt must be at least 1"
    c = Config("10.0.0.1", buffer_cnt=4)
    with pytest.raises(RuntimeError) as e2:
        c.buffer_cnt = 0
    assert str(e2.value) == str(e.value)
    assert c.buffer_cnt == 4


@pytest.mark.parametrize("kwargs, exc, text", [
    # The buffer check comes before the time-out check.
    (dict(buffer_cnt=0, timeout_secs=-1), RuntimeError, STRUCTURE + "buffer_cnt must be at least 1"),
    (dict(buffer_cnt=0, timeout_secs=math.nan), RuntimeError, STRUCTURE + "buffer_cnt must be at least 1"),
    # Conversions come in parameter order, all before the value checks.
    (dict(address="host", buffer_cnt="x"), ValueError, BAD_ADDRESS),
    (dict(expected_major_version="x", buffer_cnt=300), TypeError, None),
    (dict(software_options="R921", buffer_cnt=0), TypeError, "argument 'software_options': Can't extract `str` to `Vec`"),
    (dict(buffer_cnt=256, timeout_secs="x"), OverflowError, RANGE),
    (dict(buffer_cnt=0, timeout_secs="x"), TypeError, None),
])
def test_check_order_when_two_arguments_are_wrong(kwargs, exc, text):
    kwargs.setdefault("address", "10.0.0.1")
    with pytest.raises(exc) as e:
        Config(**kwargs)
    assert type(e.value) is exc
    if text:
        assert str(e.value) == text
    elif exc is TypeError:
        first = "expected_major_version" if "expected_major_version" in kwargs else "timeout_secs"
        assert str(e.value).startswith(f"argument '{first}': ")


def test_software_options_keep_order_and_duplicates():
    c = Config("10.0.0.1", software_options=(Opt.R921, Opt.R640, Opt.R921))
    got = c.software_options
    assert got == [Opt.R921, Opt.R640, Opt.R921]
    assert got[0] is Opt.R921 and got[2] is Opt.R921
    got.append(Opt.R806)
    assert c.software_options == [Opt.R921, Opt.R640, Opt.R921]
    c.software_options = [Opt.R806]
    assert c.software_options == [Opt.R806]
    c.software_options = ()
    assert c.software_options == []
    assert Config("10.0.0.1", software_options=None).software_options == []


@pytest.mark.parametrize("value, text", [
    ("R921", "argument 'software_options': Can't extract `str` to `Vec`"),
    (5, "argument 'software_options': 'int' object is not an instance of 'Sequence'"),
    ({Opt.R921}, "argument 'software_options': 'set' object is not an instance of 'Sequence'"),
    ([Opt.R921, 921], "argument 'software_options': 'int' object is not an instance of 'SoftwareOptions'"),
    ([rmi.OnOff.ON], "argument 'software_options': 'OnOff' object is not an instance of 'SoftwareOptions'"),
])
def test_software_options_refusals(value, text):
    with pytest.raises(TypeError) as e:
        Config("10.0.0.1", software_options=value)
    assert str(e.value) == text
    c = Config("10.0.0.1", software_options=[Opt.R640])
    with pytest.raises(TypeError) as e2:
        c.software_options = value
    assert str(e2.value) == text
    assert c.software_options == [Opt.R640]


def test_software_options_setter_refuses_none():
    c = Config("10.0.0.1")
    with pytest.raises(TypeError) as e:
        c.software_options = None
    assert str(e.value) == "argument 'software_options': 'None' is not an instance of 'Sequence'"


@pytest.mark.parametrize("name", ["address", "expected_major_version", "software_options", "buffer_cnt",
                                  "timeout_secs"])
def test_properties_cannot_be_deleted(name):
    c = Config("10.0.0.1")
    with pytest.raises(AttributeError) as e:
        delattr(c, name)
    assert str(e.value) == "property has no deleter"


def test_configs_are_independent_values():
    a = Config("10.0.0.1")
    b = Config("10.0.0.1")
    a.buffer_cnt = 2
    assert b.buffer_cnt == 8
    assert a != b and hash(a) != hash(b)


@pytest.mark.parametrize("name, number", [("R921", 921), ("R792", 792), ("R640", 640), ("R904", 904),
                                          ("R806", 806)])
def test_software_options_members(name, number):
    member = getattr(Opt, name)
    assert int(member) == number
    assert repr(member) == str(member) == f"SoftwareOptions.{name}"
    assert member is getattr(Opt, name)
    assert member != number


def test_software_options_class():
    assert [n for n in vars(Opt) if not n.startswith("_")] == ["R921", "R792", "R640", "R904", "R806"]
    with pytest.raises(TypeError):
        Opt()
    with pytest.raises(TypeError):
        type("Sub", (Opt,), {})
    assert rmi.__all__.index("SoftwareOptions") > rmi.__all__.index("RmiDriverConfig")
