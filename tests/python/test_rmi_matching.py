"""RMI answers end to end against controllers that answer out of turn: every handle gets its own answer,
told by its content, or an error, never another request's answer; answers that came before a close
reach their requests. One command is in flight at a time, instructions up to the window."""

from __future__ import annotations

import os
import random
import re
import threading
import time
from collections import Counter

import pytest

from _corvane_core import rmi
from fakes.rmi import INSTRUCTION_NAMES, response_line

DISCONNECTED = "Controller appears to be disconnected"
FAULT = "Rmi system fault or terminate received"
# The sanitized run is slower: its random mix is shorter.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")


def answer_key(answer):
    """What tells one request's answer from another's."""
    if isinstance(answer, rmi.FrcReadDINResponse):
        return ("port", answer.port_number)
    if isinstance(answer, rmi.FrcReadPositionRegisterResponse):
        return ("register", answer.register_number)
    if isinstance(answer, rmi.FrcReadUToolDataResponse):
        return ("tool", answer.utool_number)
    if isinstance(answer, rmi.FrcReadUFrameDataResponse):
        return ("frame", answer.u_frame_number)
    if isinstance(answer, rmi.FrcGetStatusResponse):
        return ("line", answer.number_utool * 100 + answer.number_uframe)   # stamped by the fake's chaos
    return ("seq", answer.sequence_id)


def held_id(fake, name, **obj):
    """The request id of the held request of this name whose line holds these keys."""
    by_id = {r.id: r for r in fake.requests()}
    (rid,) = [h["id"] for h in fake.held()
              if h["name"] == name and all(by_id[h["id"]].obj.get(k) == v for k, v in obj.items())]
    return rid


# ---- the cases, each end to end ----

PENDING = "pending"   # completes only when the connection ends


def stray_instruction(fake, d):
    fake.hold()
    w1, w2 = d.send(rmi.FrcWaitTime(0.0)), d.send(rmi.FrcWaitTime(0.0))
    assert fake.wait_for_held(2)
    fake.send_line({"Instruction": "FRC_WaitTime", "ErrorID": 0, "SequenceID": 999})
    fake.release(sequence_ids=[2, 1])
    return [(w1, ("seq", 1)), (w2, ("seq", 2))]


FRAME = {k: 0.0 for k in "XYZWPR"}
CONFIG = {"UToolNumber": 1, "UFrameNumber": 0, "Front": 1, "Up": 1, "Left": 0, "Flip": 0, "Turn4": 0, "Turn5": 0,
          "Turn6": 0}
POSITION = {k: 0.0 for k in ("X", "Y", "Z", "W", "P", "R", "Ext1", "Ext2", "Ext3")}


def din_line(port):
    return response_line({"Command": "FRC_ReadDIN", "ErrorID": 0, "PortNumber": port, "PortValue": 1})


def stray_name(line):
    def case(fake, d):
        fake.hold("all")
        w1, din5 = d.send(rmi.FrcWaitTime(0.0)), d.send(rmi.FrcReadDIN(5))
        assert fake.wait_for_held(2)
        fake.send_line(line)
        fake.release(ids=[held_id(fake, "FRC_ReadDIN", PortNumber=5), held_id(fake, "FRC_WaitTime")])
        fake.hold("none")
        # The command after it goes once the one in flight has its answer.
        return [(w1, ("seq", 1)), (din5, ("port", 5)), (d.send(rmi.FrcReadPositionRegister(1)), ("register", 1))]
    return case


def another_port_first(fake, d):
    fake.on_next(name="FRC_ReadDIN", before=din_line(9))
    return [(d.send(rmi.FrcReadDIN(5)), ("port", 5)), (d.send(rmi.FrcReadDIN(9)), ("port", 9))]


def low_bits_first(packet, line, key):
    """An answer naming a number that agrees with the request's only in its low 16 bits, then its own."""
    def case(fake, d):
        fake.on_next(name="FRC_" + type(packet).__name__[3:], before=line)
        return [(d.send(packet), key)]
    return case


def fault_of_no_pending_instruction(fake, d):
    fake.hold("all")
    w1, w2, din = d.send(rmi.FrcWaitTime(0.0)), d.send(rmi.FrcWaitTime(0.0)), d.send(rmi.FrcReadDIN(5))
    assert fake.wait_for_held(3)
    fake.send_system_fault(99)
    fake.release()
    return [(din, ("port", 5)), (w1, FAULT), (w2, ("seq", 2))]


def fault_with_only_commands_pending(fake, d):
    fake.hold("commands")
    din = d.send(rmi.FrcReadDIN(5))
    assert fake.wait_for_held(1)
    fake.send_system_fault(1)
    fake.release()
    return [(din, ("port", 5))]


def dropped_command_answer(fake, d):
    # The next command waits for the lost answer, then for the reply deadline or the disconnect.
    fake.on_next(name="FRC_ReadDIN", reply="none")
    return [(d.send(rmi.FrcReadDIN(5)), PENDING), (d.send(rmi.FrcReadDIN(7)), PENDING)]


def instruction_answered_twice(fake, d):
    fake.hold()
    w1, w2 = d.send(rmi.FrcWaitTime(0.0)), d.send(rmi.FrcWaitTime(0.0))
    assert fake.wait_for_held(2)
    fake.release(sequence_ids=[1], duplicate=True)
    fake.release(sequence_ids=[2])
    return [(w1, ("seq", 1)), (w2, ("seq", 2))]


def command_answered_twice_while_an_instruction_waits(fake, d):
    fake.hold()
    w1 = d.send(rmi.FrcWaitTime(0.0))
    assert fake.wait_for_held(1)
    fake.on_next(name="FRC_ReadDIN", duplicate=True)
    din = d.send(rmi.FrcReadDIN(5))
    assert din.wait_timeout(2.0).port_number == 5
    fake.release()
    return [(din, ("port", 5)), (w1, ("seq", 1)), (d.send(rmi.FrcReadDIN(5)), ("port", 5))]


def wrong_sequence_id(fake, d):
    fake.hold()
    w1, w2 = d.send(rmi.FrcWaitTime(0.0)), d.send(rmi.FrcWaitTime(0.0))
    assert fake.wait_for_held(2)
    fake.release(sequence_ids=[1], patch={"SequenceID": 1000})
    fake.release(sequence_ids=[2])
    return [(w1, PENDING), (w2, ("seq", 2))]


def register_as_its_sixteen_bits(fake, d):
    fake.on_next(name="FRC_ReadPositionRegister", raw=response_line(
        {"Command": "FRC_ReadPositionRegister", "ErrorID": 0, "RegisterNumber": 40000 - 65536, "Configuration": CONFIG,
         "Position": POSITION, "Group": 1}))
    return [(d.send(rmi.FrcReadPositionRegister(40000)), ("register", 40000 - 65536)),
            (d.send(rmi.FrcReadPositionRegister(7)), ("register", 7))]


def resolved_to(name, key, number, kind):
    def case(fake, d):
        fake.on_next(name=name, raw=response_line({"Command": name, "ErrorID": 0, key: number, "Frame": FRAME,
                                                   "Group": 1}))
        packet = rmi.FrcReadUToolData(-1) if kind == "tool" else rmi.FrcReadUFrameData(-1)
        return [(d.send(packet), (kind, number))]
    return case


CASES = {
    "instruction answer of an unknown SequenceID": stray_instruction,
    "command answer of a name nothing asked for": stray_name({"Command": "FRC_Pause", "ErrorID": 0}),
    "same, with an error number": stray_name({"Command": "FRC_Abort", "ErrorID": 2556930}),
    "same, an instruction answer": stray_name({"Instruction": "FRC_WaitTime", "ErrorID": 0, "SequenceID": 5}),
    "same, a line that names no packet": stray_name({"ErrorID": 2556930, "PortNumber": 5}),
    "another port's answer before its own": another_port_first,
    "system fault naming no pending instruction": fault_of_no_pending_instruction,
    "system fault with no instruction pending": fault_with_only_commands_pending,
    "command answer never sent": dropped_command_answer,
    "instruction answer sent twice": instruction_answered_twice,
    "command answer sent twice while an instruction waits": command_answered_twice_while_an_instruction_waits,
    "instruction answer with a wrong SequenceID": wrong_sequence_id,
    "register above 32767 answered as its 16 bits": register_as_its_sixteen_bits,
    "port 65541 is not port 5": low_bits_first(rmi.FrcReadDIN(5), din_line(65541), ("port", 5)),
    "register 65541 is not register 5": low_bits_first(rmi.FrcReadPositionRegister(5), response_line(
        {"Command": "FRC_ReadPositionRegister", "ErrorID": 0, "RegisterNumber": 65541, "Configuration": CONFIG,
         "Position": POSITION, "Group": 1}), ("register", 5)),
    "tool -1 answered as the tool it resolved to": resolved_to("FRC_ReadUToolData", "ToolNumber", 1, "tool"),
    "frame -1 answered as the frame it resolved to": resolved_to("FRC_ReadUFrameData", "FrameNumber", 3, "frame"),
    "same, in the older key": resolved_to("FRC_ReadUToolData", "UToolNumber", 2, "tool"),
}


# A controller names no port or register it refuses (0): the error answer is still the command's own.
@pytest.mark.parametrize("name, packet, rule, error, then", [
    ("FRC_ReadPositionRegister", rmi.FrcReadPositionRegister(40000),
     dict(error_id=2556932, patch={"RegisterNumber": 0}), r"Invalid Position Register\. \(2556932\)",
     (rmi.FrcReadPositionRegister(7), ("register", 7))),
    # The fake's own answer to a register above 32767, its data kept: a record that reads.
    ("FRC_ReadPositionRegister", rmi.FrcReadPositionRegister(40000), dict(with_data=True),
     r"Invalid Position Register\. \(2556932\)", (rmi.FrcReadPositionRegister(7), ("register", 7))),
    ("FRC_ReadDIN", rmi.FrcReadDIN(5), dict(error_id=2556966, patch={"PortNumber": 0}),
     r"Invalid Port Number\. \(2556966\)", (rmi.FrcReadDIN(5), ("port", 5))),
], ids=["register, error alone", "register, with data", "port"])
def test_an_error_answer_naming_zero_fails_its_request_at_once(fake_rmi, make_driver, name, packet, rule, error,
                                                               then):
    d = make_driver(buffer_cnt=8)
    d.connect()
    fake_rmi.on_next(name=name, **rule)
    with pytest.raises(RuntimeError, match=f"^Controller returned error#: {error}$"):
        d.send(packet).wait_timeout(2.0)
    assert d.is_connected()
    next_packet, key = then
    assert answer_key(d.send(next_packet).wait_timeout(2.0)) == key


@pytest.mark.parametrize("case", list(CASES))
def test_every_handle_gets_its_own_answer_or_an_error(fake_rmi, make_driver, case):
    d = make_driver(buffer_cnt=8)
    d.connect()
    expected = CASES[case](fake_rmi, d)
    for handle, want in expected:
        if want == PENDING:
            continue
        if isinstance(want, tuple):
            assert answer_key(handle.wait_timeout(3.0)) == want
        else:
            with pytest.raises(RuntimeError, match=f"^{re.escape(want)}$"):
                handle.wait_timeout(3.0)
    # Later answers came in behind the faulty line, so one that took a pending request would show now.
    assert [h.is_set() for h, want in expected if want == PENDING] == [False] * sum(w == PENDING for _, w in expected)
    assert d.is_connected()
    fake_rmi.hold("none")   # FRC_Disconnect is answered at once
    d.disconnect()
    for handle, want in expected:
        if want == PENDING:
            with pytest.raises(ConnectionError, match=f"^{DISCONNECTED}$"):
                handle.get()


# ---- a seeded random mix ----

KINDS = ("port", "register", "line", "seq", "seq")


def packet_for(kind, number, rng):
    if kind == "port":
        return rmi.FrcReadDIN(number)
    if kind == "register":
        return rmi.FrcReadPositionRegister(number)
    if kind == "line":
        return rmi.FrcGetStatus()
    return rmi.FrcWaitTime(0.0) if rng.random() < 0.5 else rmi.FrcSetUTool(1)


def wire_name(packet):
    """FrcReadDIN -> FRC_ReadDIN."""
    return "FRC_" + type(packet).__name__[3:]


def settle(fake, handles, limit=5.0):
    """Until answers stop coming: nothing left to send at the fake, no handle completing, for 90 ms."""
    deadline, quiet, last = time.monotonic() + limit, 0, None
    while quiet < 3 and time.monotonic() < deadline:
        time.sleep(0.03)
        now = (sum(h.is_set() for h in handles), fake.stats()["requests"])
        quiet = quiet + 1 if now == last and fake.stats()["unsent"] == 0 else 0
        last = now


def excused(kind, i, key, records, owner_of, orphaned):
    """Whether handle i holding another request's answer is what the wire cannot tell apart: for an
    answer without a number, one of its name before it was lost or sent twice; for a numbered one, its
    owner's answer came when the owner no longer waited (sent twice, or the owner took another's)."""
    if kind == "line":
        return any(records[j] is not None and records[j].name == "FRC_GetStatus"
                   and records[j].fault in ("drop", "duplicate") for j in range(i + 1))
    if kind in ("port", "register"):
        j = owner_of.get(key)
        return j is not None and (records[j].fault == "duplicate" or j in orphaned)
    return False


def check_episode(sent, records, tally):
    """Every handle by content; returns the handles that hold another request's answer unexcused."""
    owner_of = {}
    for i, (kind, key, _h) in enumerate(sent):
        if records[i] is not None:
            owner_of[key] = i
    foreign, wrong = [], []
    for i, (kind, key, h) in enumerate(sent):
        assert h.is_set(), f"request {i} ({kind}) was never completed"
        try:
            got = answer_key(h.get())
        except (RuntimeError, OSError):
            tally["error"] += 1
            continue
        assert records[i] is not None, f"request {i} succeeded but never reached the controller"
        if kind == "line":
            key = ("line", records[i].index)
        if got == key:
            tally["own"] += 1
        else:
            foreign.append((i, kind, got))
    orphaned: set[int] = set()   # excused: their own answers in turn found no taker
    grew = True
    while grew:
        grew = False
        for i, kind, got in foreign:
            if i not in orphaned and excused(kind, i, got, records, owner_of, orphaned):
                orphaned.add(i)
                grew = True
    tally["excused"] += len(orphaned)
    wrong.extend((i, kind, got) for i, kind, got in foreign if i not in orphaned)
    return wrong


def test_a_seeded_random_mix_never_hands_one_request_another_ones_answer(fake_rmi, make_driver):
    episodes, per_episode = (20, 60) if SANITIZED else (50, 60)
    rng = random.Random(44)
    tally, faults, wrong = Counter(), Counter(), []
    # The watchdog ends every connection if the run outlasts its bound, so that a wait that would not
    # end fails the test instead of hanging it.
    fired = threading.Event()
    watchdog = threading.Timer(300.0 if SANITIZED else 90.0,
                               lambda: (fired.set(), fake_rmi.close_connections("all", reset=True)))
    watchdog.start()
    try:
        for _ in range(episodes):
            fake_rmi.clear_log()
            fake_rmi.chaos(rng.randrange(1 << 30), drop=0.03, duplicate=0.03, wrong_seq=0.03, stray=0.03,
                           reorder_ms=15.0)
            # A lost command answer holds the later commands until the disconnect, which waits its
            # turn for the time-out and a second more.
            d = make_driver(buffer_cnt=8, timeout_secs=0.3)
            d.connect()
            ports = iter(rng.sample(range(1, 65536), per_episode))
            registers = iter(rng.sample(range(1, 0x8000), per_episode))
            sent, names = [], []
            for _i in range(per_episode):
                kind = rng.choice(KINDS)
                number = next(ports) if kind == "port" else next(registers) if kind == "register" else None
                packet = packet_for(kind, number, rng)
                names.append(wire_name(packet))
                sent.append((kind, (kind, number), d.send(packet)))
            settle(fake_rmi, [h for _, _, h in sent])
            fake_rmi.chaos(None)
            d.disconnect()   # whatever still waits ends with the connection
            records = [r for r in fake_rmi.requests() if r.family in ("Command", "Instruction")]
            instructions = iter(range(1, per_episode + 1))
            for i, (kind, key, h) in enumerate(sent):
                if kind == "seq":
                    sent[i] = (kind, ("seq", next(instructions)), h)
            # The lines went out in turn, each lane in its own order.
            for family in ("Command", "Instruction"):
                went = [r.name for r in records if r.family == family]
                asked = [n for n in names if (n in INSTRUCTION_NAMES) == (family == "Instruction")]
                assert went == asked[:len(went)], family
            faults.update(r.fault for r in records if r.fault)
            faults.update("stray" for r in records if r.stray)
            # Each request's line, in the order of the requests (None: never written).
            lanes = {f: iter([r for r in records if r.family == f]) for f in ("Command", "Instruction")}
            aligned = [next(lanes["Instruction" if n in INSTRUCTION_NAMES else "Command"], None) for n in names]
            wrong += check_episode(sent, aligned, tally)
    finally:
        watchdog.cancel()
    assert not fired.is_set(), "the watchdog had to end the connections"
    assert wrong == [], f"handles with another request's answer: {wrong[:10]}"
    total = episodes * per_episode
    assert sum(tally.values()) == total
    # The mix held every fault, and many requests still got their own answers (a lost command answer
    # holds the later commands of its episode until the disconnect, which fails them).
    assert min(faults[f] for f in ("drop", "duplicate", "wrong_seq", "stray")) > 0, faults
    assert tally["own"] > 0.4 * total, tally


# ---- answers, then the close ----

@pytest.mark.parametrize("reset", [False, True], ids=["fin", "reset"])
def test_answers_that_came_before_a_close_reach_their_requests(fake_rmi, reset):
    trials = 50
    lost, ended = [], Counter()
    for trial in range(trials):
        for n in (1, 2, 4):
            # The first n lines go out at once: n - 1 instructions, then a command; what follows the
            # command waits for its answer, which comes with the close.
            plan = [(rmi.FrcWaitTime(0.0), ("seq", k + 1)) for k in range(n - 1)] + [(rmi.FrcReadDIN(1), ("port", 1))]
            plan += [(rmi.FrcReadDIN(k + 2) if k % 2 == 0 else rmi.FrcWaitTime(0.0), None) for k in range(40 - n)]
            fake_rmi.answer_then_close(n, reset=reset)
            d = rmi.RmiDriver(rmi.RmiDriverConfig(fake_rmi.address, timeout_secs=2.0, buffer_cnt=8))
            d.connect()
            handles = []
            for packet, _ in plan:
                try:
                    handles.append(d.send(packet))
                except ConnectionError as e:   # the runner ended meanwhile
                    assert str(e) == DISCONNECTED
                    ended["send refused"] += 1
                    handles.append(None)
            for k, (h, (_, want)) in enumerate(zip(handles[:n], plan)):
                try:
                    got = answer_key(h.wait_timeout(5.0))
                except OSError as e:
                    lost.append((trial, n, k, str(e)))
                    continue
                assert got == want
            for h in handles[n:]:
                if h is not None:
                    with pytest.raises(OSError) as info:   # never an answer, never a wait that runs out
                        h.wait_timeout(5.0)
                    ended[type(info.value).__name__] += 1
            del d   # the runner has ended: dropping joins it at once
    assert lost == [], f"{len(lost)} of {trials * 7} answers lost, first: {lost[:5]}"
    assert sum(ended.values()) == trials * (39 + 38 + 36)
