"""Every error kind's conversion into its built-in exception, and the message it carries."""
import errno

import pytest

import _corvane_testhooks as h

REFUSED = "Connection refused (os error 111)"

HMI = [
    (0, TimeoutError, "Timeout"),
    (1, Exception, "HMI: Not connected"),
    (2, Exception, "HMI: Not started"),
    (3, OSError, f"I/O Error: {REFUSED}"),
    (4, Exception, "HMI: Invalid Int Size: out of range integral type conversion attempted"),
    (5, Exception, "HMI: Zero Index"),
    (6, Exception, "HMI: Encoding Error: bad field"),
    (7, Exception, "HMI: Decoding Error: short frame"),
    (8, Exception, "HMI: Codec Error: copied"),
    (9, Exception, "HMI: Unexpected Sequence Number: 200"),
    (10, Exception, "HMI: Malformed Response"),
    (11, Exception, "HMI: Response has not been fulfilled yet"),
    (12, Exception, "HMI: Other Error: some text"),
    (13, Exception, "HMI: Request refused by the controller (status 05 F4)"),
]

RMI = [
    (0, RuntimeError, "SerDe error: expected value"),
    (1, RuntimeError, "Rmi packet structure error: missing field"),
    (2, RuntimeError, "Packet type does not match expected type"),
    (3, RuntimeError, "Response has not been fulfilled yet"),
    (4, RuntimeError, "Operation timed out"),
    (5, RuntimeError, "Rmi feature gate validation error: ALIM: Missing software option 'R921'"),
    (6, RuntimeError, "Received an unrecognized packet from the robot"),
    (8, RuntimeError, "Controller returned error#: Invalid UTool Number. (2556930)"),
    (9, OSError, "Broken pipe (os error 32)"),
    (10, ConnectionError, "Controller appears to be disconnected"),
    (11, RuntimeError, "Failed to initialize: busy"),
    (12, RuntimeError, "Rmi system fault or terminate received"),
    # An id outside the controller's table keeps its number.
    (14, RuntimeError, "Controller returned error#: Unrecognized Controller Error ID (42)"),
    (15, OSError, "sending on a closed channel"),
]

STMO = [
    (0, TimeoutError, "Timeout"),
    (1, Exception, "StreamMotionError: Not connected"),
    (2, Exception, "StreamMotionError: Not started"),
    (3, OSError, "I/O Error: Connection reset by peer (os error 104)"),
    (4, Exception, "StreamMotionError: Joint data len is too small: 3"),
    (5, Exception, "StreamMotionError: Invalid Joint Count: 7"),
    (6, Exception, "StreamMotionError: Other Error: odd"),
]


@pytest.mark.parametrize("raise_, tag, exc, message",
                         [(h.raise_hmi, *row) for row in HMI] + [(h.raise_rmi, *row) for row in RMI]
                         + [(h.raise_stmo, *row) for row in STMO])
def test_error_conversion(raise_, tag, exc, message):
    with pytest.raises(BaseException) as e:
        raise_(tag)
    assert type(e.value) is exc
    assert e.value.args == (message,)


@pytest.mark.parametrize("tag, reason, start, end", [
    (7, "Failed to parse RMI string: invalid utf-8 sequence of 2 bytes from index 5", 5, 7),
    (13, "Failed to parse RMI string: incomplete utf-8 byte sequence from index 7", 7, 8),
])
def test_invalid_rmi_string_is_unicode_decode_error(tag, reason, start, end):
    with pytest.raises(UnicodeDecodeError) as e:
        h.raise_rmi(tag)
    assert isinstance(e.value, ValueError)
    assert e.value.reason == reason
    assert (e.value.start, e.value.end) == (start, end)


@pytest.mark.parametrize("err, exc", [
    (errno.EPIPE, BrokenPipeError), (errno.ECONNREFUSED, ConnectionRefusedError),
    (errno.ECONNABORTED, ConnectionAbortedError), (errno.ECONNRESET, ConnectionResetError),
    (errno.EINTR, InterruptedError), (errno.ENOENT, FileNotFoundError), (errno.EACCES, PermissionError),
    (errno.EEXIST, FileExistsError), (errno.EAGAIN, BlockingIOError), (errno.ETIMEDOUT, TimeoutError),
    (errno.EHOSTUNREACH, OSError),
])
def test_io_error_kinds(err, exc):
    with pytest.raises(OSError) as e:
        h.raise_io(err)
    assert type(e.value) is exc
    assert e.value.args[0].endswith(f"(os error {err})")
