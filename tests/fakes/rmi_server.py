"""The fake RMI controller's own process: connect port, packet port, default answers, flow rules and fault injection, driven over a control socket.

Control operations (one JSON line each way; FakeRmiController in rmi.py wraps every one): ping, stop,
stats, configure (versions, strict, close_after_disconnect, rules), connect_reply, rule, clear_rules,
hold, held, release, answer_then_close, chaos, send, close, requests, events, protocol_errors,
refusals (what the flow rules refused), state, update_state, black_hole, reset, clear_log,
command_delay (seconds, name: when commands are answered), instruction_time (seconds each
instruction executes), record (an FRC_Record notice from the model, sent like send).
"""

from __future__ import annotations

import argparse
import base64
import heapq
import itertools
import json
import math
import random
import selectors
import socket
import struct
import sys
import time
import traceback
from typing import Any

from .loopback import bind_listener, bind_pool_listener, fill_backlog

CONNECT_PORT = 16001
CONNECT_REQUEST = b'{"Communication":"FRC_Connect"}\r\n'
MAX_RECEIVED_LINE = 1 << 20  # the fake's own bound on one line from the client
CONTROL_IO_TIMEOUT = 10.0

# ---------------------------------------------------------------------------------------------
# What the client may send: every packet's keys in their order, with the kind of each value.

_INT_RANGES = {
    "u8": (0, 0xFF), "u16": (0, 0xFFFF), "u32": (0, 0xFFFFFFFF),
    "i8": (-0x80, 0x7F), "i16": (-0x8000, 0x7FFF), "i32": (-0x80000000, 0x7FFFFFFF),
    "seq": (1, 0xFFFFFFFF), "porttype": (1, 2),
}
_TEXTS = {
    "onoff": ("ON", "OFF"),
    "flag": ("ON",),
    "speedtype": ("mmSec", "InchMin", "Time", "mSec"),
    "termtype": ("FINE", "CNT", "CR"),
    "app": ("Handling", "Arc", "Spot", "Dispense"),
    "pltz": ("ZERODN", "ZEROUP", "PSPIDN", "PSPIUP", "MSPIDN", "MSPIUP"),
    "lcbtype": ("TB", "DB", "TA"),
}
_CONFIG_KEYS = ("UToolNumber", "UFrameNumber", "Front", "Up", "Left", "Flip", "Turn4", "Turn5", "Turn6")
_POSITION_KEYS = ("X", "Y", "Z", "W", "P", "R", "Ext1", "Ext2", "Ext3")
_FRAME_KEYS = ("X", "Y", "Z", "W", "P", "R")
_JOINT_KEYS = tuple(f"J{i}" for i in range(1, 10))
_RECORDS = {
    "config": [(k, "u8" if k in ("UToolNumber", "UFrameNumber") else "i8") for k in _CONFIG_KEYS],
    "pos": [(k, "f32") for k in _POSITION_KEYS],
    "frame": [(k, "f32") for k in _FRAME_KEYS],
    "joints": [(k, "f32") for k in _JOINT_KEYS],
}
_F32_MAX = 3.4028234663852886e38

_GROUP = ("Group", "u8", "opt")

# Command keys after "Command", in request order (the record's field order).
COMMAND_KEYS: dict[str, list[tuple[str, str, str]]] = {
    "FRC_Initialize": [("GroupMask", "u8", "opt"), ("Application", "app", "opt"), ("Equipment", "u8", "opt"),
                       ("RTSA", "flag", "opt"), ("PLTZMODE", "pltz", "opt")],
    "FRC_Abort": [],
    "FRC_Pause": [],
    "FRC_ReadError": [("Count", "u8", "opt")],
    "FRC_Continue": [],
    "FRC_SetUFrameUTool": [("UFrameNumber", "u8", "req"), ("UToolNumber", "u8", "req"), _GROUP],
    "FRC_ReadPositionRegister": [("RegisterNumber", "u16", "req"), _GROUP],
    "FRC_WritePositionRegister": [("RegisterNumber", "u16", "req"), ("Configuration", "config", "req"),
                                  ("Position", "pos", "req"), _GROUP],
    "FRC_SetOverRide": [("Value", "u8", "req")],
    "FRC_GetStatus": [],
    "FRC_GetUFrameUTool": [_GROUP],
    "FRC_WriteUToolData": [("ToolNumber", "i8", "req"), ("Frame", "frame", "req"), _GROUP],
    "FRC_ReadUFrameData": [("FrameNumber", "i8", "req"), _GROUP],
    "FRC_WriteUFrameData": [("FrameNumber", "i8", "req"), ("Frame", "frame", "req"), _GROUP],
    "FRC_ReadUToolData": [("ToolNumber", "i8", "req"), _GROUP],
    "FRC_Reset": [],
    "FRC_ReadDIN": [("PortNumber", "u16", "req")],
    "FRC_WriteDOUT": [("PortNumber", "u16", "req"), ("PortValue", "onoff", "req")],
    "FRC_ReadCartesianPosition": [_GROUP],
    "FRC_ReadJointAngles": [_GROUP],
    "FRC_ReadTCPSpeed": [],
}


def _motion_keys(cart: bool, via: bool, jrep: bool, speed: str, coord: bool, alim: bool,
                 wrist: str | None, mrot: str) -> list[tuple[str, str, str]]:
    keys: list[tuple[str, str, str]] = []
    if cart:
        keys += [("Configuration", "config", "req"), ("Position", "pos", "req")]
    if via:
        keys += [("ViaConfiguration", "config", "req"), ("ViaPosition", "pos", "req")]
    if jrep:
        keys.append(("JointAngle", "joints", "req"))
    keys += [("SpeedType", "speedtype", "req"), ("Speed", speed, "req"), ("TermType", "termtype", "req"),
             ("TermValue", "u8", "req"), ("ACC", "u8", "opt")]
    keys += [("LCBType", "lcbtype", "lcb"), ("LCBValue", "u16", "lcb"), ("PortType", "porttype", "lcb"),
             ("portNumber", "u16", "lcb"), ("portValue", "onoff", "lcb")]
    keys += [("OffsetPRNumber", "u16", "opt"), ("VisionPRNumber", "u16", "opt"), ("ToolOffsetPRNumber", "u16", "opt")]
    if coord:
        keys.append(("Coord", "onoff", "opt"))
    if alim:
        keys += [("ALIM", "i32", "opt"), ("ALIMREG", "u16", "opt")]
    keys.append(("NoBlend", "flag", "opt"))
    if wrist:
        keys.append(("WristJoint", wrist, "opt"))
    keys.append(("MROT", mrot, "opt"))
    return keys


_LINEAR = dict(cart=True, via=False, jrep=False, speed="u32", coord=False, alim=True, wrist="flag", mrot="flag")
_JOINT = dict(cart=True, via=False, jrep=False, speed="u32", coord=False, alim=False, wrist=None, mrot="onoff")
_JOINT_JREP = dict(_JOINT, cart=False, jrep=True)
_CIRCULAR = dict(cart=True, via=True, jrep=False, speed="u32", coord=False, alim=False, wrist="flag", mrot="flag")

# Instruction keys after "Instruction" and "SequenceID", in variant order.
INSTRUCTION_KEYS: dict[str, list[tuple[str, str, str]]] = {
    "FRC_WaitDIN": [("PortNumber", "u32", "req"), ("PortValue", "onoff", "req")],
    "FRC_SetUFrame": [("FrameNumber", "u8", "req")],
    "FRC_SetUTool": [("ToolNumber", "u8", "req")],
    "FRC_WaitTime": [("Time", "f32", "req")],
    "FRC_SetPayLoad": [("ScheduleNumber", "u8", "req")],
    "FRC_Call": [("ProgramName", "str", "req")],
    "FRC_LinearMotion": _motion_keys(**dict(_LINEAR, coord=True, wrist="onoff", mrot="onoff")),
    "FRC_LinearRelative": _motion_keys(**_LINEAR),
    "FRC_LinearRelativeJRep": _motion_keys(**dict(_LINEAR, cart=False, jrep=True, speed="u16")),
    "FRC_JointMotion": _motion_keys(**_JOINT),
    "FRC_JointRelative": _motion_keys(**_JOINT),
    "FRC_CircularMotion": _motion_keys(**_CIRCULAR),
    "FRC_CircularRelative": _motion_keys(**_CIRCULAR),
    "FRC_JointMotionJRep": _motion_keys(**_JOINT_JREP),
    "FRC_JointRelativeJRep": _motion_keys(**_JOINT_JREP),
    "FRC_LinearMotionJRep": _motion_keys(**dict(_LINEAR, cart=False, jrep=True, coord=True, wrist="onoff",
                                                mrot="onoff")),
}

COMMUNICATION_NAMES = ("FRC_Connect", "FRC_Disconnect")
FAMILIES = ("Communication", "Command", "Instruction")

# Controller error numbers the fake answers with.
INVALID_COMMAND = 2556941  # "Invalid RMI Command."
INVALID_INSTRUCTION = 2556948  # "Invalid RMI Instruction."
INVALID_POSITION_REGISTER = 2556932  # "Invalid Position Register."
INVALID_UTOOL = 2556930  # "Invalid UTool Number."
NOT_RUNNING = 2556937  # "RMI is Not Running."
IN_HOLD = 2556952  # "RMI is In HOLD State."
WAIT_FOR_COMMAND = 2556955  # "Wait for Command Done."
WAIT_FOR_INSTRUCTION = 2556956  # "Wait for Instruction Done."
INVALID_SEQUENCE_ID = 2556957  # "Invalid sequence ID number."

INSTRUCTION_WINDOW = 8  # instructions a controller takes before the first is answered
MAX_SEQUENCE_ID = 0x7FFFFFFF  # the next after it is 1

# The controller spells these answers with a lower-case t.
ANSWER_NAMES = {"FRC_GetUFrameUTool": "FRC_GetUFrameUtool", "FRC_SetUTool": "FRC_SetUtool"}


def answer_name(name: str) -> str:
    return ANSWER_NAMES.get(name, name)


def error_answer(obj: dict) -> dict:
    """A failed request's answer as the controller writes it: name, ErrorID and SequenceID, no data."""
    return {k: v for k, v in obj.items() if k in FAMILIES or k in ("ErrorID", "SequenceID")}


def _value_problem(kind: str, value: Any) -> str | None:
    if kind in _INT_RANGES:
        lo, hi = _INT_RANGES[kind]
        if type(value) is not int:
            return f"{json.dumps(value)} is not an integer"
        return None if lo <= value <= hi else f"{value} is outside {lo}..{hi}"
    if kind == "f32":
        if value is None:
            return None  # a non-finite value travels as null
        if type(value) not in (int, float):
            return f"{json.dumps(value)} is not a number"
        return None if abs(value) <= _F32_MAX else f"{value} does not fit a 32-bit float"
    if kind == "str":
        return None if isinstance(value, str) else f"{json.dumps(value)} is not a string"
    if kind in _TEXTS:
        return None if isinstance(value, str) and value in _TEXTS[kind] else f"{json.dumps(value)} is no {kind} text"
    fields = _RECORDS[kind]
    if not isinstance(value, dict):
        return f"{json.dumps(value)} is not an object"
    if list(value) != [k for k, _ in fields]:
        return f"keys {list(value)} instead of {[k for k, _ in fields]}"
    for key, sub in fields:
        problem = _value_problem(sub, value[key])
        if problem:
            return f"{key}: {problem}"
    return None


def _packet_problems(name: str, keys: list[str], obj: dict, schema: list[tuple[str, str, str]],
                     skip: int) -> list[tuple[str, bool]]:
    """Unknown, misplaced, missing or ill-typed keys of one request object, each with whether it
    makes the request one a controller cannot read (only the key order does not)."""
    problems: list[tuple[str, bool]] = []
    order = {key: i for i, (key, _, _) in enumerate(schema)}
    last = -1
    for key in keys[skip:]:
        if key not in order:
            problems.append((f"{name}: unexpected key {key!r}", True))
            continue
        if order[key] < last:
            problems.append((f"{name}: key {key!r} out of order", False))
        last = max(last, order[key])
    lcb = [key for key, _, presence in schema if presence == "lcb"]
    have_lcb = [key for key in lcb if key in obj]
    if have_lcb and len(have_lcb) != len(lcb):
        problems.append((f"{name}: incomplete local condition block {have_lcb}", True))
    for key, kind, presence in schema:
        if key not in obj:
            if presence == "req":
                problems.append((f"{name}: missing key {key!r}", True))
            continue
        problem = _value_problem(kind, obj[key])
        if problem:
            problems.append((f"{name}: {key}: {problem}", True))
    return problems


def _whitespace_outside_strings(text: str) -> bool:
    in_string = escaped = False
    for ch in text:
        if in_string:
            if escaped:
                escaped = False
            elif ch == "\\":
                escaped = True
            elif ch == '"':
                in_string = False
        elif ch == '"':
            in_string = True
        elif ch in " \t\r\n":
            return True
    return False


def parse_request(raw: bytes) -> dict:
    """Decodes one received line (without its CR LF) into a record with the wire facts tests assert:
    family, name, SequenceID, top-level keys in order, the object, what is wrong with it, and whether
    a controller could read it at all ("unreadable": it could not; whitespace, duplicate keys and key
    order do not stop a controller)."""
    rec: dict[str, Any] = {"raw": raw, "family": None, "name": None, "sequence_id": None, "keys": [],
                           "obj": None, "problems": [], "unreadable": True}
    problems: list[str] = rec["problems"]
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as exc:
        problems.append(f"not UTF-8: {exc}")
        rec["line"] = raw.decode("utf-8", "replace")
        return rec
    rec["line"] = text
    if "\n" in text or "\r" in text:
        problems.append("a lone CR or LF inside the line")
    duplicates: list[str] = []

    def pairs_hook(pairs):
        seen = set()
        for key, _ in pairs:
            if key in seen:
                duplicates.append(key)
            seen.add(key)
        return dict(pairs)

    try:
        top_pairs: list = []
        obj = json.loads(text, object_pairs_hook=lambda pairs: top_pairs.append(pairs) or pairs_hook(pairs))
    except ValueError as exc:
        problems.append(f"not JSON: {exc}")
        return rec
    if not isinstance(obj, dict):
        problems.append("not a JSON object")
        return rec
    rec["obj"] = obj
    rec["keys"] = [key for key, _ in top_pairs[-1]]  # the outermost object is completed last
    if duplicates:
        problems.append(f"duplicate keys {duplicates}")
    if _whitespace_outside_strings(text):
        problems.append("whitespace outside strings (the line is not compact)")
    keys = rec["keys"]
    family = next((f for f in FAMILIES if f in obj), None)
    if family is None:
        problems.append("no family key")
        return rec
    rec["family"] = family
    if keys[0] != family:
        problems.append(f"family key {family!r} is not the first key")
    name = obj[family]
    if not isinstance(name, str):
        problems.append(f"{family} value {json.dumps(name)} is not a text")
        return rec
    rec["name"] = name
    if family == "Instruction":
        seq = obj.get("SequenceID")
        rec["sequence_id"] = seq if type(seq) is int else None
        bad_sequence_id = _value_problem("seq", seq) is not None
        if len(keys) < 2 or keys[1] != "SequenceID":
            problems.append(f"{name}: SequenceID is not the second key")
        elif bad_sequence_id:
            problems.append(f"{name}: SequenceID {json.dumps(seq)} is not 1..4294967295")
        schema = INSTRUCTION_KEYS.get(name)
        skip = 2
    elif family == "Command":
        schema = COMMAND_KEYS.get(name)
        skip, bad_sequence_id = 1, False
    else:
        schema = [] if name in COMMUNICATION_NAMES else None
        skip, bad_sequence_id = 1, False
    if schema is None:
        problems.append(f"unknown {family.lower()} {name!r}")
        return rec
    found = _packet_problems(name, keys, obj, schema, skip)
    problems.extend(text for text, _ in found)
    rec["unreadable"] = bad_sequence_id or any(fatal for _, fatal in found)
    return rec


# ---------------------------------------------------------------------------------------------
# The controller's model and its default answers.


def initial_state() -> dict:
    zero_frame = {k: 0.0 for k in _FRAME_KEYS}
    return {
        "status": {"ServoReady": 1, "TPMode": 0, "RMIMotionStatus": 0, "ProgramStatus": 0,
                   "SingleStepMode": 0, "NumberUTool": 1, "NumberUFrame": 0},
        "group_mask": 1,
        "configuration": {"UToolNumber": 1, "UFrameNumber": 0, "Front": 1, "Up": 1, "Left": 0, "Flip": 0,
                          "Turn4": 0, "Turn5": 0, "Turn6": 0},
        "position": {"X": 500.0, "Y": 0.0, "Z": 300.0, "W": 180.0, "P": 0.0, "R": 0.0,
                     "Ext1": 0.0, "Ext2": 0.0, "Ext3": 0.0},
        "joints": {k: 0.0 for k in _JOINT_KEYS},
        "tcp_speed": 0.0,
        "override": 100,
        "payload": 0,
        "din": {},  # "port" -> 0 or 1
        "dout": {},  # "port" -> "ON" or "OFF"
        "position_registers": {},  # "number" -> {"Configuration": ..., "Position": ...}
        "uframes": {},  # "number" -> frame
        "utools": {},  # "number" -> frame
        "default_frame": zero_frame,
        "errors": [""],  # the texts FRC_ReadError reports, first to fifth
        "calls": [],  # program names of FRC_Call, in order
    }


_ABSOLUTE_CART = ("FRC_LinearMotion", "FRC_JointMotion", "FRC_CircularMotion")
_RELATIVE_CART = ("FRC_LinearRelative", "FRC_JointRelative", "FRC_CircularRelative")
_ABSOLUTE_JOINTS = ("FRC_JointMotionJRep", "FRC_LinearMotionJRep")
_RELATIVE_JOINTS = ("FRC_LinearRelativeJRep", "FRC_JointRelativeJRep")


def _add_record(base: dict, delta: dict) -> dict:
    out = dict(base)
    for key, value in delta.items():
        if isinstance(value, (int, float)) and isinstance(out.get(key), (int, float)):
            out[key] = float(out[key]) + float(value)
    return out


def apply_request(state: dict, name: str, obj: dict) -> None:
    """What a request changes in the model (absolute motions move there, relative ones add)."""
    status = state["status"]
    if name == "FRC_SetUFrameUTool":
        status["NumberUFrame"], status["NumberUTool"] = obj["UFrameNumber"], obj["UToolNumber"]
    elif name == "FRC_SetUFrame":
        status["NumberUFrame"] = obj["FrameNumber"]
    elif name == "FRC_SetUTool":
        status["NumberUTool"] = obj["ToolNumber"]
    elif name == "FRC_SetPayLoad":
        state["payload"] = obj["ScheduleNumber"]
    elif name == "FRC_Call":
        state["calls"].append(obj["ProgramName"])
    elif name == "FRC_SetOverRide":
        state["override"] = obj["Value"]
    elif name == "FRC_Initialize" and "GroupMask" in obj:
        state["group_mask"] = obj["GroupMask"]
    elif name == "FRC_WriteDOUT":
        state["dout"][str(obj["PortNumber"])] = obj["PortValue"]
    elif name == "FRC_WritePositionRegister":
        state["position_registers"][str(obj["RegisterNumber"])] = {
            "Configuration": obj["Configuration"], "Position": obj["Position"]}
    elif name == "FRC_WriteUFrameData":
        state["uframes"][str(obj["FrameNumber"])] = obj["Frame"]
    elif name == "FRC_WriteUToolData":
        state["utools"][str(obj["ToolNumber"])] = obj["Frame"]
    elif name in _ABSOLUTE_CART:
        state["configuration"], state["position"] = obj["Configuration"], obj["Position"]
    elif name in _RELATIVE_CART:
        state["position"] = _add_record(state["position"], obj["Position"])
    elif name in _ABSOLUTE_JOINTS:
        state["joints"] = obj["JointAngle"]
    elif name in _RELATIVE_JOINTS:
        state["joints"] = _add_record(state["joints"], obj["JointAngle"])


def default_response(state: dict, family: str, name: str, obj: dict, time_tag: int) -> dict:
    """The answer a controller gives to a well-formed request, keys in the controller's record order
    (a failed request's data keys go when the answer is written, see error_answer())."""
    if family == "Instruction":
        known = name in INSTRUCTION_KEYS
        seq = obj.get("SequenceID")
        return {"Instruction": answer_name(name), "ErrorID": 0 if known else INVALID_INSTRUCTION,
                "SequenceID": seq if type(seq) is int and seq >= 0 else 0}
    if family == "Communication":
        if name == "FRC_Connect":
            return {"Communication": name, "ErrorID": 0, "PortNumber": state["packet_port"],
                    "MajorVersion": state["major_version"], "MinorVersion": state["minor_version"]}
        return {"Communication": name, "ErrorID": 0 if name == "FRC_Disconnect" else INVALID_COMMAND}
    r: dict[str, Any] = {"Command": name, "ErrorID": 0}
    group = obj.get("Group", 1)
    status = state["status"]
    if name not in COMMAND_KEYS:
        r["ErrorID"] = INVALID_COMMAND
    elif name == "FRC_Initialize":
        r["GroupMask"] = state["group_mask"]
    elif name == "FRC_ReadError":
        texts = state["errors"] or [""]
        count = min(len(texts), 5, max(1, obj.get("Count", 1)))
        r["Count"] = count
        for i, text in enumerate(texts[:count]):
            r["ErrorData" if i == 0 else f"ErrorData{i + 1}"] = text
    elif name in ("FRC_SetUFrameUTool", "FRC_WriteUFrameData", "FRC_WriteUToolData"):
        r["Group"] = group
    elif name == "FRC_GetUFrameUTool":
        r = {"Command": answer_name(name), "UFrameNumber": status["NumberUFrame"],
             "UToolNumber": status["NumberUTool"], "ErrorID": 0, "Group": group}
    elif name == "FRC_GetStatus":
        r.update(status)
    elif name == "FRC_ReadUFrameData":
        n = obj["FrameNumber"]
        r.update({"FrameNumber": n, "Frame": state["uframes"].get(str(n), state["default_frame"]), "Group": group})
    elif name == "FRC_ReadUToolData":
        n = obj["ToolNumber"]
        r.update({"ErrorID": INVALID_UTOOL if n < 0 else 0, "ToolNumber": n,
                  "Frame": state["utools"].get(str(n), state["default_frame"]), "Group": group})
    elif name == "FRC_ReadDIN":
        r.update({"PortNumber": obj["PortNumber"], "PortValue": state["din"].get(str(obj["PortNumber"]), 0)})
    elif name == "FRC_ReadCartesianPosition":
        r.update({"TimeTag": time_tag, "Configuration": state["configuration"], "Position": state["position"],
                  "Group": group})
    elif name == "FRC_ReadJointAngles":
        r.update({"TimeTag": time_tag, "JointAngle": state["joints"], "Group": group})
    elif name == "FRC_ReadPositionRegister":
        n = obj["RegisterNumber"]
        stored = state["position_registers"].get(str(n), {
            "Configuration": state["configuration"], "Position": {k: 0.0 for k in _POSITION_KEYS}})
        if not 1 <= n <= 0x7FFF:  # the answer carries it as a signed 16-bit number
            r["ErrorID"], n = INVALID_POSITION_REGISTER, 0
        r.update({"RegisterNumber": n, "Configuration": stored["Configuration"], "Position": stored["Position"],
                  "Group": group})
    elif name == "FRC_ReadTCPSpeed":
        r.update({"TimeTag": time_tag, "Speed": state["tcp_speed"]})
    return r


def record_notice(state: dict, position_id: int, representation: str, two_groups: bool) -> dict:
    """What the controller sends unasked when the operator records a position on its screen."""
    if representation == "Cartesian":
        body = {"Configuration": dict(state["configuration"]), "Position": dict(state["position"])}
    elif representation == "Joint":
        body = {"JointAngle": dict(state["joints"])}
    else:
        raise ValueError(f"unknown representation {representation!r}")
    obj: dict[str, Any] = {"Command": "FRC_Record", "PositionID": position_id, "Representation": representation}
    if two_groups:
        obj.update(G1=body, G2=json.loads(json.dumps(body)))
    else:
        obj.update(body)
    return obj


# How the controller writes the floats of its answers (configure(numbers=...)): "json" in standard JSON;
# as some controllers write them, without the 0 before the point: "short", the shortest digits (".5",
# "-.05", ".0"), or "fixed", six decimals with a space in front of a number that is not negative
# (" .500000", "-.050000", " .000000", "-.000000", " 500.000000"). Integers are written alike in all.
NUMBER_FORMS = ("json", "short", "fixed")
# The key of the joint record in answers (configure(joint_key=...)); older controllers write "JointAngles".
JOINT_KEYS = ("JointAngle", "JointAngles")


def _without_leading_zero(text: str) -> str:
    if text.startswith("0."):
        return text[1:]
    if text.startswith("-0."):
        return "-" + text[2:]
    return text


def number_text(value: float, form: str) -> str:
    """One float as a controller writes it in this form (see NUMBER_FORMS); a non-finite one is null."""
    if form == "json":
        return json.dumps(value) if math.isfinite(value) else "null"
    if not math.isfinite(value):
        return "null"
    if form == "short":
        return _without_leading_zero(repr(value))
    if form != "fixed":
        raise ValueError(f"unknown number form {form!r}")
    text = _without_leading_zero(f"{value:f}")
    return text if text.startswith("-") else " " + text


def _compact(value: Any, form: str) -> str:
    if isinstance(value, float):
        return number_text(value, form)
    if isinstance(value, dict):
        return "{" + ",".join(json.dumps(k, ensure_ascii=False) + ":" + _compact(v, form) for k, v in value.items()) + "}"
    if isinstance(value, (list, tuple)):
        return "[" + ",".join(_compact(v, form) for v in value) + "]"
    return json.dumps(value, ensure_ascii=False)


def response_line(obj: Any, numbers: str = "json") -> bytes:
    """One compact JSON line ending in CR LF, as the controller writes it, its floats in the form
    `numbers` (see NUMBER_FORMS)."""
    if numbers == "json":
        return json.dumps(obj, separators=(",", ":"), ensure_ascii=False).encode("utf-8") + b"\r\n"
    return _compact(obj, numbers).encode("utf-8") + b"\r\n"


def _renamed(value: Any, old: str, new: str) -> Any:
    """The value with every object key `old` renamed `new`, in place in the key order."""
    if isinstance(value, dict):
        return {(new if k == old else k): _renamed(v, old, new) for k, v in value.items()}
    if isinstance(value, list):
        return [_renamed(v, old, new) for v in value]
    return value


# ---------------------------------------------------------------------------------------------
# Control-channel encoding: bytes travel as {"$bytes": base64}.


def encode_wire(value: Any) -> Any:
    if isinstance(value, (bytes, bytearray, memoryview)):
        return {"$bytes": base64.b64encode(bytes(value)).decode("ascii")}
    if isinstance(value, dict):
        return {k: encode_wire(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [encode_wire(v) for v in value]
    return value


def decode_wire(value: Any) -> Any:
    if isinstance(value, dict):
        if len(value) == 1 and "$bytes" in value:
            return base64.b64decode(value["$bytes"])
        return {k: decode_wire(v) for k, v in value.items()}
    if isinstance(value, list):
        return [decode_wire(v) for v in value]
    return value


# ---------------------------------------------------------------------------------------------
# The server.


class _Conn:
    def __init__(self, number: int, kind: str, sock: socket.socket):
        self.number = number
        self.kind = kind  # "connect" or "packet"
        self.sock = sock
        self.inbuf = bytearray()
        self.out = bytearray()
        self.after_flush: str | None = None  # "close" or "reset"
        self.events = 0
        self.pending: set[int] = set()  # request ids still waiting for an answer
        self.lines = 0
        self.last_seq: int | None = None
        self.replied = False  # connect exchange answered
        self.discarding = False  # inside an over-long line
        # The flow rules' view of this connection (see Server._refusal()).
        self.busy: int | None = None  # the command not answered yet
        self.in_flight: list[int] = []  # accepted instructions not answered yet, in arrival order
        self.queue: list[tuple[int, dict]] = []  # instructions waiting to execute, with their rules
        self.executing: tuple[int, dict] | None = None
        self.exec_due = 0.0
        self.exec_left: float | None = None  # what a pause left of the executing instruction's time
        self.paused = False
        self.in_hold = False
        self.not_running = False
        self.next_seq = 1


_DEFAULT_CONNECT = {"action": "reply", "error_id": 0, "port": None, "major_version": None, "minor_version": None,
                    "raw": None, "split": None, "gap_ms": 0.0, "when": "line"}
_REPLIES = (None, "normal", "hold", "none", "system_fault", "terminate", "close", "reset")
# What release() may set for the answers it sends ("then" ends the connection after the last of them).
_RELEASE_KEYS = ("error_id", "with_data", "reply", "patch", "raw", "before", "after", "duplicate", "delay_ms",
                 "then")
_HOLD_KINDS = {"none": (), "instructions": ("Instruction",), "commands": ("Command",),
               "all": ("Instruction", "Command", "Communication")}


class Server:
    def __init__(self, control: socket.socket, connect_listener: socket.socket, pool_index: int,
                 major: int, minor: int, lifetime: float):
        self.control = control
        self.connect_listener = connect_listener
        self.pool_index = pool_index
        self.host = connect_listener.getsockname()[0]
        self.packet_listener = bind_listener(self.host, 0)
        self.deadline = time.monotonic() + lifetime
        self.sel = selectors.DefaultSelector()
        self.sel.register(control, selectors.EVENT_READ, "control")
        self.sel.register(connect_listener, selectors.EVENT_READ, "connect-listen")
        self.sel.register(self.packet_listener, selectors.EVENT_READ, "packet-listen")
        self.ctl_buf = bytearray()
        self.conns: dict[int, _Conn] = {}
        self.numbers = itertools.count(1)
        self.order = itertools.count()
        self.rids = itertools.count()
        self.records: dict[int, dict] = {}  # every request received, by id
        self.scheduled: list = []  # (due, order, conn number, data, then, request ids it answers)
        self.t0 = time.monotonic()
        self.stopping = False
        self.defaults = {"major_version": major, "minor_version": minor}
        self.reset({})

    # -- state --------------------------------------------------------------------------------

    def reset(self, args: dict) -> None:
        """Back to a fresh controller: model, log, faults, holds; open connections stay unless asked."""
        if args.get("close_connections", False):
            for number in list(self.conns):
                self._drop(number, "reset by the test")
        for s in getattr(self, "black_holes", []):
            s.close()
        self.black_holes: list[socket.socket] = []  # listeners whose connects never complete, and their fillers
        self.state = initial_state()
        self.state.update(self.defaults)
        self.state["packet_port"] = self.packet_listener.getsockname()[1]
        self.strict = True
        self.flow = True  # the flow rules: one command at a time, the instruction window, sequence numbers
        self.command_delays: dict[str | None, float] = {}  # seconds, by command name (None: every command)
        self.instruction_time = 0.0  # seconds each instruction takes to execute
        self.close_after_disconnect = False
        self.number_form = "json"  # how answers write their floats, see NUMBER_FORMS
        self.joint_key = "JointAngle"  # the joint record's key in answers
        self.connect_cfg = dict(_DEFAULT_CONNECT)
        self.rules: list[dict] = []
        self.hold_kinds: tuple = ()
        self.held: list[int] = []
        self.held_rules: dict[int, dict] = {}
        self.batch: dict | None = None  # answer_then_close(): the first n requests, answered at once, then the close
        self.chaos: dict | None = None  # chaos(): seeded faults for every command and instruction
        self.clear_log()

    def clear_log(self) -> None:
        self.log: list[int] = []  # request ids in arrival order since the log was cleared
        self.events: list[dict] = []
        self.protocol_errors: list[str] = []
        self.refusals: list[dict] = []
        self.counts = {"connect_accepted": 0, "connect_requests": 0, "packet_accepted": 0,
                       "answered": 0, "max_outstanding": 0, "flushed": 0}

    def stats(self) -> dict:
        open_kinds = [c.kind for c in self.conns.values()]
        outstanding = sum(len(c.pending) for c in self.conns.values() if c.kind == "packet")
        return dict(self.counts, requests=len(self.log), held=len(self.held), outstanding=outstanding,
                    connect_open=open_kinds.count("connect"), packet_open=open_kinds.count("packet"),
                    protocol_errors=len(self.protocol_errors), refused=len(self.refusals),
                    in_flight=sum(len(c.in_flight) for c in self.conns.values()),
                    unsent=len(self.scheduled) + sum(len(c.out) for c in self.conns.values()))

    def _event(self, event: str, conn: int, **extra: Any) -> None:
        self.events.append(dict(event=event, conn=conn, t=time.monotonic(), **extra))

    # -- control ------------------------------------------------------------------------------

    def _on_control(self) -> None:
        try:
            data = self.control.recv(1 << 16)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            data = b""
        if not data:
            self.stopping = True  # the test process went away
            return
        self.ctl_buf += data
        while b"\n" in self.ctl_buf and not self.stopping:
            line, _, rest = bytes(self.ctl_buf).partition(b"\n")
            self.ctl_buf = bytearray(rest)
            msg: dict = {}
            try:
                msg = json.loads(line)
                result = self._handle(msg["op"], decode_wire(msg.get("args", {})))
                reply = {"id": msg.get("id"), "ok": True, "result": encode_wire(result)}
            except Exception as exc:  # the test sees it as an exception of its call
                reply = {"id": msg.get("id"), "ok": False, "error": f"{type(exc).__name__}: {exc}"}
            self._control_send(json.dumps(reply).encode() + b"\n")

    def _control_send(self, data: bytes) -> None:
        self.control.setblocking(True)
        self.control.settimeout(CONTROL_IO_TIMEOUT)
        try:
            self.control.sendall(data)
        except OSError:
            self.stopping = True
        finally:
            self.control.setblocking(False)

    def _handle(self, op: str, a: dict) -> Any:
        if op == "ping":
            return "pong"
        if op == "stop":
            self.stopping = True
            return None
        if op == "stats":
            return self.stats()
        if op == "configure":
            for key in ("major_version", "minor_version"):
                if key in a:
                    self.state[key] = a[key]
            self.strict = a.get("strict", self.strict)
            self.flow = a.get("rules", self.flow)
            self.close_after_disconnect = a.get("close_after_disconnect", self.close_after_disconnect)
            if a.get("numbers", self.number_form) not in NUMBER_FORMS:
                raise ValueError(f"unknown number form {a['numbers']!r}")
            if a.get("joint_key", self.joint_key) not in JOINT_KEYS:
                raise ValueError(f"unknown joint key {a['joint_key']!r}")
            self.number_form = a.get("numbers", self.number_form)
            self.joint_key = a.get("joint_key", self.joint_key)
            return None
        if op == "connect_reply":
            unknown = set(a) - set(_DEFAULT_CONNECT)
            if unknown:
                raise ValueError(f"unknown connect reply settings {sorted(unknown)}")
            if a.get("action", "reply") not in ("reply", "close", "reset", "silent"):
                raise ValueError(f"unknown connect action {a['action']!r}")
            self.connect_cfg = dict(_DEFAULT_CONNECT, **a)
            return None
        if op == "rule":
            if a.get("reply") not in _REPLIES:
                raise ValueError(f"unknown reply {a['reply']!r}")
            if a.get("then") not in (None, "close", "reset"):
                raise ValueError(f"unknown ending {a['then']!r}")
            if a.get("act") is False and not a.get("error_id"):
                raise ValueError("a request refused without acting needs an error_id")
            self.rules.append(a)
            return None
        if op == "command_delay":
            if a["seconds"] < 0:
                raise ValueError("a delay cannot be negative")
            self.command_delays[a.get("name")] = a["seconds"]
            return None
        if op == "instruction_time":
            if a["seconds"] < 0:
                raise ValueError("an execution time cannot be negative")
            self.instruction_time = a["seconds"]
            return None
        if op == "refusals":
            return self.refusals
        if op == "record":
            obj = record_notice(self.state, a["position_id"], a.get("representation", "Cartesian"),
                                a.get("two_groups", False))
            return self._inject(dict(a, data=self._line(obj)))
        if op == "clear_rules":
            self.rules.clear()
            return None
        if op == "hold":
            self.hold_kinds = _HOLD_KINDS[a["what"]]
            return None
        if op == "held":
            return [self._summary(i) for i in self.held]
        if op == "release":
            return self._release(a)
        if op == "answer_then_close":
            self.batch = {"n": a["n"], "reset": a.get("reset", False), "conn": None, "rids": []}
            return None
        if op == "chaos":
            self.chaos = None if a.get("seed") is None else dict(a, rng=random.Random(a["seed"]))
            return None
        if op == "send":
            return self._inject(a)
        if op == "close":
            return self._close(a.get("kind", "packet"), a.get("reset", False))
        if op == "requests":
            return [self.records[rid] for rid in self.log[a.get("since", 0):]]
        if op == "events":
            return self.events
        if op == "protocol_errors":
            return self.protocol_errors
        if op == "state":
            return self.state
        if op == "update_state":
            for key, value in a.items():
                if key not in self.state:
                    raise KeyError(f"no state field {key!r}")
                if isinstance(self.state[key], dict) and isinstance(value, dict) and key != "default_frame":
                    self.state[key].update({str(k): v for k, v in value.items()})
                else:
                    self.state[key] = value
            return None
        if op == "black_hole":
            listener = bind_listener(self.host, 0)
            self.black_holes += [listener, *fill_backlog(listener)]
            return listener.getsockname()[1]
        if op == "reset":
            self.reset(a)
            return None
        if op == "clear_log":
            self.clear_log()
            return None
        raise ValueError(f"unknown control operation {op!r}")

    def _summary(self, rid: int) -> dict:
        r = self.records[rid]
        return {"id": rid, "conn": r["conn"], "name": r["name"], "family": r["family"],
                "sequence_id": r["sequence_id"]}

    # -- requests on the packet connection ----------------------------------------------------

    def _find_rule(self, rec: dict) -> dict | None:
        for rule in self.rules:
            if rule.get("name") in (None, rec["name"]) and rule.get("family") in (None, rec["family"]):
                return rule
        return None

    def _match_rule(self, rec: dict) -> dict | None:
        rule = self._find_rule(rec)
        if rule is not None:
            rule["count"] = rule.get("count", 1) - 1
            if rule["count"] <= 0:
                self.rules.remove(rule)
        return rule

    def _acts(self, rec: dict) -> bool:
        """False when the rule that will answer this request refuses it without acting on it."""
        if self.chaos is not None or self.batch is not None:
            return True  # no rule answers then
        rule = self._find_rule(rec)
        return rule is None or rule.get("act", True) is not False

    def _on_line(self, conn: _Conn, raw: bytes) -> None:
        rec = parse_request(raw)
        rid = next(self.rids)
        rec.update(id=rid, conn=conn.number, index=conn.lines, t=time.monotonic())
        conn.lines += 1
        self.records[rid] = rec
        self.log.append(rid)
        if not self.flow and rec["family"] == "Instruction" and rec["sequence_id"] is not None:
            want = 1 if conn.last_seq is None else (conn.last_seq % 0xFFFFFFFF) + 1
            if rec["sequence_id"] != want:
                rec["problems"].append(f"SequenceID {rec['sequence_id']} where {want} was due")
            conn.last_seq = rec["sequence_id"]
        if self.strict:
            for problem in rec["problems"]:
                self.protocol_errors.append(f"conn {conn.number} line {rec['index']}: {problem}")
        conn.pending.add(rid)
        self.counts["max_outstanding"] = max(self.counts["max_outstanding"], len(conn.pending))
        if rec["unreadable"]:
            self._answer_unknown(conn, rec)
            return
        acts = self._acts(rec)
        if self.flow:
            refusal = self._refusal(conn, rec)
            if refusal is not None:
                self._refuse(conn, rec, *refusal)
                return
            self._take(conn, rec, acts)
        if acts:
            try:
                apply_request(self.state, rec["name"], rec["obj"])
            except (KeyError, TypeError, AttributeError):
                pass  # a malformed request changes nothing
        if self._batched(conn, rid):
            return
        if self.chaos is not None and rec["family"] in ("Command", "Instruction"):
            self._dispatch(conn, rec, self._chaos_rule(conn, rec))
            return
        rule = self._match_rule(rec) or {}
        reply = rule.get("reply")
        if reply == "hold" or (reply is None and rec["family"] in self.hold_kinds):
            self.held.append(rid)
            self.held_rules[rid] = rule
            return
        self._dispatch(conn, rec, rule)

    def _dispatch(self, conn: _Conn, rec: dict, rule: dict) -> None:
        """Answers a request that is not held: an instruction when it has executed, a command after
        the command delay."""
        if self.flow and rec["family"] == "Instruction":
            conn.queue.append((rec["id"], rule))
            self._advance(conn)
            return
        delay = 0.0
        if self.flow and rec["family"] == "Command":
            delay = self.command_delays.get(rec["name"], self.command_delays.get(None, 0.0))
        self._answer(rec["id"], rule, delay)

    # -- the flow rules -----------------------------------------------------------------------

    @staticmethod
    def _is_command(rec: dict) -> bool:
        return rec["family"] == "Command" or (rec["family"] == "Communication" and rec["name"] == "FRC_Disconnect")

    def _refusal(self, conn: _Conn, rec: dict) -> tuple[int, str] | None:
        """The ErrorID and reason a controller refuses this readable request with, or None. A refused
        request changes nothing (except that a wrong SequenceID puts the controller in HOLD)."""
        if self._is_command(rec):
            if conn.busy is not None:
                return WAIT_FOR_COMMAND, f"{self.records[conn.busy]['name']} is not answered yet"
            return None
        if rec["family"] != "Instruction":
            return None
        if conn.not_running:
            return NOT_RUNNING, "no motion program since FRC_Abort (FRC_Initialize starts one)"
        if conn.in_hold:
            return IN_HOLD, "in HOLD since a wrong SequenceID (FRC_Reset ends it)"
        if len(conn.in_flight) >= INSTRUCTION_WINDOW:
            return WAIT_FOR_INSTRUCTION, f"{INSTRUCTION_WINDOW} instructions are not answered yet"
        if rec["sequence_id"] != conn.next_seq:
            conn.in_hold = True
            return INVALID_SEQUENCE_ID, f"SequenceID {rec['sequence_id']} where {conn.next_seq} was due"
        return None

    def _refuse(self, conn: _Conn, rec: dict, error_id: int, reason: str) -> None:
        name = answer_name(rec["name"])
        if rec["family"] == "Instruction":
            obj = {"Instruction": name, "SequenceID": rec["sequence_id"], "ErrorID": error_id}
        else:
            obj = {rec["family"]: name, "ErrorID": error_id}
        rec["refused"] = error_id
        self.refusals.append({"id": rec["id"], "conn": conn.number, "line": rec["line"], "family": rec["family"],
                              "name": rec["name"], "sequence_id": rec["sequence_id"], "error_id": error_id,
                              "reason": reason})
        self._schedule_pieces(conn.number, self._line(obj), time.monotonic(), None, 0.0, None, (rec["id"],))

    def _answer_unknown(self, conn: _Conn, rec: dict) -> None:
        """A line the controller cannot read: it answers that it knows no such packet."""
        if rec["family"] == "Instruction" and rec["sequence_id"] is not None:
            obj = {"Instruction": "Unknown", "SequenceID": rec["sequence_id"], "ErrorID": INVALID_INSTRUCTION}
        else:
            obj = {"Command": "Unknown", "ErrorID": INVALID_COMMAND}
        self._schedule_pieces(conn.number, self._line(obj), time.monotonic(), None, 0.0, None, (rec["id"],))

    def _take(self, conn: _Conn, rec: dict, acts: bool = True) -> None:
        """What an accepted request does to the connection's flow state, at once. One refused without
        acting (a rule's act=False) only occupies the command slot until its answer is out."""
        name = rec["name"]
        if self._is_command(rec):
            conn.busy = rec["id"]
        if not acts:
            return
        if rec["family"] == "Instruction":
            conn.in_flight.append(rec["id"])
            seq = rec["sequence_id"]
            conn.next_seq = 1 if seq >= MAX_SEQUENCE_ID else seq + 1
        elif name == "FRC_Abort":
            self._end_program(conn)
            conn.not_running = True
        elif name == "FRC_Initialize":
            self._end_program(conn)
            conn.not_running, conn.next_seq = False, 1
        elif name == "FRC_Reset":
            conn.in_hold = False
        elif name == "FRC_Pause" and not conn.paused:
            conn.paused = True
            if conn.executing is not None:
                conn.exec_left = max(0.0, conn.exec_due - time.monotonic())
        elif name == "FRC_Continue" and conn.paused:
            conn.paused = False
            if conn.executing is not None and conn.exec_left is not None:
                conn.exec_due, conn.exec_left = time.monotonic() + conn.exec_left, None
            self._advance(conn)

    def _end_program(self, conn: _Conn) -> None:
        """The motion program ends: every instruction it holds is dropped, never to be answered."""
        dropped = set(conn.in_flight)
        conn.in_flight.clear()
        conn.queue.clear()
        conn.executing, conn.exec_left, conn.paused = None, None, False
        if not dropped:
            return
        self.held = [rid for rid in self.held if rid not in dropped]
        self.held_rules = {rid: r for rid, r in self.held_rules.items() if rid not in dropped}
        self.scheduled = [s for s in self.scheduled if not dropped.intersection(s[6])]
        heapq.heapify(self.scheduled)
        conn.pending -= dropped
        for rid in dropped:
            self.records[rid]["flushed"] = True
        self.counts["flushed"] += len(dropped)

    def _advance(self, conn: _Conn) -> None:
        """Executes the connection's instructions one at a time, in order, unless paused: each is
        answered when its execution time has passed."""
        now = time.monotonic()
        while conn.number in self.conns:
            if conn.executing is not None:
                if conn.paused or conn.exec_due > now:
                    return
                (rid, rule), conn.executing = conn.executing, None
                self._answer(rid, rule)
            elif conn.queue and not conn.paused:
                conn.executing, conn.exec_due = conn.queue.pop(0), now + self.instruction_time
            else:
                return

    def _answered(self, conn: _Conn, rid: int, lost: bool = False) -> None:
        """The controller has answered a request (lost: the answer never reached the wire)."""
        if not lost and rid in conn.pending:
            conn.pending.discard(rid)
            self.counts["answered"] += 1
        if conn.busy == rid:
            conn.busy = None
        if rid in conn.in_flight:
            conn.in_flight.remove(rid)

    # -- answers ------------------------------------------------------------------------------

    def _line(self, obj: Any) -> bytes:
        """An answer's line as this controller writes it: its number form and its joint key."""
        if self.joint_key != "JointAngle":
            obj = _renamed(obj, "JointAngle", self.joint_key)
        return response_line(obj, self.number_form)

    def _answer(self, rid: int, rule: dict, delay: float = 0.0) -> None:
        rec = self.records[rid]
        conn = self.conns.get(rec["conn"])
        if conn is None:
            return
        if (rule.get("reply") or "normal") == "none":
            if rule.get("lost"):
                self._answered(conn, rid, lost=True)
            return  # otherwise it stays outstanding: the client waits for it in vain
        data, then = self._answer_bytes(rec, rule)
        due = time.monotonic() + delay + rule.get("delay_ms", 0) / 1000.0
        self._schedule_pieces(conn.number, data, due, rule.get("split"), rule.get("gap_ms", 0.0), then, (rid,))

    def _answer_bytes(self, rec: dict, rule: dict) -> tuple[bytes, str | None]:
        """The bytes that answer one request under a rule, and how the connection ends after them."""
        reply = rule.get("reply") or "normal"
        try:
            obj = default_response(self.state, rec["family"], rec["name"], rec["obj"] or {},
                                   int((time.monotonic() - self.t0) * 1000) & 0xFFFFFFFF)
        except (KeyError, TypeError, AttributeError):  # a malformed request: refuse it
            obj = {rec["family"]: rec["name"], "ErrorID": INVALID_COMMAND}
        if rec["family"] == "Communication" and rec["name"] == "FRC_Disconnect" and self.close_after_disconnect:
            rule = dict(rule, then=rule.get("then") or "close")
        if "error_id" in rule and rule["error_id"] is not None:
            obj["ErrorID"] = rule["error_id"]
        patch = rule.get("patch") or {}
        if patch.get("ErrorID", obj.get("ErrorID")) and not rule.get("with_data"):
            obj = error_answer(obj)  # the patch may still add keys
        for key, value in patch.items():
            if value is None:
                obj.pop(key, None)
            else:
                obj[key] = value
        if reply == "system_fault":
            obj = {"Communication": "FRC_SystemFault", "SequenceID": rec["sequence_id"] or 0}
        elif reply == "terminate":
            obj = {"Communication": "FRC_Terminate"}
        data = rule["raw"] if rule.get("raw") is not None else self._line(obj)
        then = rule.get("then")
        if reply in ("close", "reset"):
            data, then = data[:rule.get("partial", 0)], reply
        data = (rule.get("before") or b"") + data + (rule.get("after") or b"")
        if rule.get("duplicate"):
            data += data
        return data, then

    def _batched(self, conn: _Conn, rid: int) -> bool:
        """answer_then_close(): the first n requests of one packet connection wait, the n-th sends all
        their answers in one write and ends the connection; later requests there get no answer."""
        batch = self.batch
        if batch is None or self.records[rid]["name"] is None:
            return False
        if batch["conn"] is None:
            batch["conn"] = conn.number
        if batch["conn"] != conn.number:
            return False
        if len(batch["rids"]) < batch["n"]:
            batch["rids"].append(rid)
            if len(batch["rids"]) == batch["n"]:
                data = b"".join(self._answer_bytes(self.records[r], {})[0] for r in batch["rids"])
                self._schedule_pieces(conn.number, data, time.monotonic(), None, 0.0,
                                      "reset" if batch["reset"] else "fin", tuple(batch["rids"]))
        return True

    def _chaos_rule(self, conn: _Conn, rec: dict) -> dict:
        """chaos(): the fault of one request, drawn from the seeded generator and kept in its record as
        "fault"; instruction answers come after a random delay, so out of order."""
        c = self.chaos
        rng = c["rng"]
        rule: dict = {}
        x = rng.random()
        fault = None
        dropped = c.get("drop", 0.0)
        duplicated = dropped + c.get("duplicate", 0.0)
        if x < dropped:
            fault, rule["reply"], rule["lost"] = "drop", "none", True  # the controller answered; the path lost it
        elif x < duplicated:
            fault, rule["duplicate"] = "duplicate", True
        elif rec["family"] == "Instruction" and x < duplicated + c.get("wrong_seq", 0.0):
            fault, rule["patch"] = "wrong_seq", {"SequenceID": ((rec["sequence_id"] or 0) + 1_000_000) & 0xFFFFFFFF}
        if rec["name"] == "FRC_GetStatus":
            # Answers without a number are told apart here by the line's index, 0 to 9999.
            rule["patch"] = {"NumberUFrame": rec["index"] % 100, "NumberUTool": rec["index"] // 100 % 100}
        if rec["family"] == "Instruction":
            rule["delay_ms"] = rng.uniform(0.0, c.get("reorder_ms", 0.0))
        rec["fault"] = fault
        if rng.random() < c.get("stray", 0.0):
            rec["stray"] = True
            stray = rng.choice([{"Command": "FRC_Pause", "ErrorID": 0}, {"Command": "FRC_Continue", "ErrorID": 2556930},
                                {"Instruction": "FRC_SetPayLoad", "ErrorID": 0,
                                 "SequenceID": rng.randrange(2_000_000, 3_000_000)}])
            self._schedule_pieces(conn.number, self._line(stray), time.monotonic() + rule.get("delay_ms", 0.0) / 1000.0,
                                  None, 0.0, None, ())
        return rule

    def _schedule_pieces(self, number: int, data: bytes, due: float, split: list | None, gap_ms: float,
                         then: str | None, rids: tuple) -> None:
        pieces, pos = [], 0
        for size in list(split or []):
            pieces.append(data[pos:pos + size])
            pos += len(pieces[-1])
        pieces.append(data[pos:])
        for i, piece in enumerate(pieces):
            last = i == len(pieces) - 1
            heapq.heappush(self.scheduled, (due + i * gap_ms / 1000.0, next(self.order), number, piece,
                                            then if last else None, rids if last else (), rids))

    def _release(self, a: dict) -> int:
        seqs, ids = a.get("sequence_ids"), a.get("ids")
        if seqs is not None:
            by_seq = {self.records[i]["sequence_id"]: i for i in self.held}
            missing = [s for s in seqs if s not in by_seq]
            if missing:
                raise KeyError(f"no held instruction with SequenceID {missing}")
            chosen = [by_seq[s] for s in seqs]
        elif ids is not None:
            missing = [i for i in ids if i not in self.held]
            if missing:
                raise KeyError(f"no held request with id {missing}")
            chosen = list(ids)
        else:
            count = a.get("count")
            chosen = list(self.held if count is None else self.held[:count])
        for n, rid in enumerate(chosen):
            self.held.remove(rid)
            rule = dict(self.held_rules.pop(rid, None) or {})
            rule.pop("reply", None)
            for key in _RELEASE_KEYS:
                if a.get(key) is not None and (key != "then" or n == len(chosen) - 1):
                    rule[key] = a[key]
            self._answer(rid, rule)
        return len(chosen)

    def _latest_packet_conn(self) -> _Conn | None:
        packets = [c for c in self.conns.values() if c.kind == "packet"]
        return packets[-1] if packets else None

    def _inject(self, a: dict) -> bool:
        conn = self.conns.get(a["conn"]) if a.get("conn") is not None else self._latest_packet_conn()
        if conn is None:
            return False
        self._schedule_pieces(conn.number, a["data"], time.monotonic() + a.get("delay_ms", 0) / 1000.0,
                              a.get("split"), a.get("gap_ms", 0.0), a.get("then"), ())
        return True

    def _close(self, kind: str, reset: bool) -> int:
        victims = [c.number for c in self.conns.values() if kind in ("all", c.kind)]
        for number in victims:
            self._drop(number, "reset by the test" if reset else "closed by the test", reset=reset)
        return len(victims)

    # -- connect exchange ---------------------------------------------------------------------

    def _connect_reply(self, conn: _Conn) -> None:
        conn.replied = True
        cfg = self.connect_cfg
        action = cfg["action"]
        self._event("connect-replied", conn.number, action=action)
        if action == "silent":
            return
        if action in ("close", "reset"):
            self._drop(conn.number, f"connect {action}", reset=action == "reset")
            return
        data = cfg["raw"]
        if data is None:
            data = response_line({
                "Communication": "FRC_Connect", "ErrorID": cfg["error_id"],
                "PortNumber": self.state["packet_port"] if cfg["port"] is None else cfg["port"],
                "MajorVersion": self.state["major_version"] if cfg["major_version"] is None else cfg["major_version"],
                "MinorVersion": self.state["minor_version"] if cfg["minor_version"] is None else cfg["minor_version"],
            })
        self._schedule_pieces(conn.number, data, time.monotonic(), cfg["split"], cfg["gap_ms"], None, ())

    def _on_connect_bytes(self, conn: _Conn) -> None:
        if conn.replied:
            if conn.inbuf:
                self.protocol_errors.append(f"connect {conn.number}: bytes after the reply: {bytes(conn.inbuf)!r}")
                conn.inbuf.clear()
            return
        if self.connect_cfg["when"] == "line" and b"\r\n" not in conn.inbuf and len(conn.inbuf) < 4096:
            return
        request = bytes(conn.inbuf)
        conn.inbuf.clear()
        self.counts["connect_requests"] += 1
        self._event("connect-request", conn.number, data=request)
        if request != CONNECT_REQUEST:
            self.protocol_errors.append(f"connect {conn.number}: request {request!r} instead of {CONNECT_REQUEST!r}")
        self._connect_reply(conn)

    # -- sockets ------------------------------------------------------------------------------

    def _accept(self, listener: socket.socket, kind: str) -> None:
        try:
            sock, _ = listener.accept()
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            return
        sock.setblocking(False)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        number = next(self.numbers)
        conn = _Conn(number, kind, sock)
        self.conns[number] = conn
        conn.events = selectors.EVENT_READ
        self.sel.register(sock, selectors.EVENT_READ, number)
        self.counts[f"{kind}_accepted"] += 1
        self._event(f"{kind}-accepted", number)
        if kind == "connect" and self.connect_cfg["when"] == "accept":
            self._connect_reply(conn)

    def _drop(self, number: int, why: str, reset: bool = False, fin: bool = False) -> None:
        conn = self.conns.pop(number, None)
        if conn is None:
            return
        try:
            self.sel.unregister(conn.sock)
        except (KeyError, ValueError):
            pass
        if fin:  # the FIN goes out even if the close then finds unread bytes and resets
            try:
                conn.sock.shutdown(socket.SHUT_WR)
            except OSError:
                pass
        if reset:
            try:
                conn.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            except OSError:
                pass
        try:
            conn.sock.close()
        except OSError:
            pass
        self.scheduled = [s for s in self.scheduled if s[2] != number]
        heapq.heapify(self.scheduled)
        self.held = [rid for rid in self.held if self.records[rid]["conn"] != number]
        self.held_rules = {rid: r for rid, r in self.held_rules.items() if rid in self.held}
        if self.batch is not None and self.batch["conn"] == number:
            self.batch = None
        self._event(f"{conn.kind}-closed", number, why=why)

    def _on_readable(self, conn: _Conn) -> None:
        try:
            data = conn.sock.recv(1 << 16)
        except (BlockingIOError, InterruptedError):
            return
        except OSError as exc:
            self._drop(conn.number, f"receive error: {exc}")
            return
        if not data:
            if conn.inbuf and conn.kind == "packet":
                self.protocol_errors.append(f"conn {conn.number}: closed after a partial line {bytes(conn.inbuf)!r}")
            elif conn.inbuf and not conn.replied:
                self.protocol_errors.append(f"connect {conn.number}: closed after a request without CR LF "
                                            f"{bytes(conn.inbuf)!r}")
            self._drop(conn.number, "peer closed")
            return
        conn.inbuf += data
        if conn.kind == "connect":
            self._on_connect_bytes(conn)
            return
        while self.conns.get(conn.number) is conn:
            end = conn.inbuf.find(b"\r\n")
            if end < 0:
                if len(conn.inbuf) > MAX_RECEIVED_LINE:
                    if not conn.discarding:
                        self.protocol_errors.append(f"conn {conn.number}: line longer than {MAX_RECEIVED_LINE} bytes")
                    conn.discarding = True
                    conn.inbuf.clear()
                break
            line = bytes(conn.inbuf[:end])
            del conn.inbuf[:end + 2]
            if conn.discarding:
                conn.discarding = False
                continue
            if line.strip(b" \t"):
                self._on_line(conn, line)
                self._run_due()  # an answer due now is out before the next line is read
            else:
                self.protocol_errors.append(f"conn {conn.number}: empty line")

    def _run_due(self) -> None:
        now = time.monotonic()
        while self.scheduled and self.scheduled[0][0] <= now:
            _due, _o, number, data, then, rids, _owners = heapq.heappop(self.scheduled)
            conn = self.conns.get(number)
            if conn is None:
                continue
            conn.out += data
            for rid in rids:
                self._answered(conn, rid)
            if then:
                conn.after_flush = then
                self.scheduled = [s for s in self.scheduled if s[2] != number]
                heapq.heapify(self.scheduled)

    def _flush(self) -> None:
        for conn in list(self.conns.values()):
            while conn.out:
                try:
                    n = conn.sock.send(conn.out)
                except (BlockingIOError, InterruptedError):
                    break
                except OSError as exc:
                    self._drop(conn.number, f"send error: {exc}")
                    break
                del conn.out[:n]
            if conn.number in self.conns and not conn.out and conn.after_flush:
                self._drop(conn.number, f"{conn.after_flush} after sending", reset=conn.after_flush == "reset",
                           fin=conn.after_flush == "fin")
        for conn in self.conns.values():
            want = selectors.EVENT_READ | (selectors.EVENT_WRITE if conn.out else 0)
            if want != conn.events:
                self.sel.modify(conn.sock, want, conn.number)
                conn.events = want

    def run(self) -> None:
        ready = {"host": self.host, "connect_port": self.connect_listener.getsockname()[1],
                 "packet_port": self.state["packet_port"], "pool_index": self.pool_index}
        self._control_send(json.dumps({"ready": ready}).encode() + b"\n")
        self.control.setblocking(False)
        try:
            while not self.stopping and time.monotonic() < self.deadline:
                for conn in list(self.conns.values()):
                    if conn.executing is not None:
                        self._advance(conn)
                self._run_due()
                self._flush()
                timeout = 0.05
                dues = [c.exec_due for c in self.conns.values() if c.executing is not None and not c.paused]
                if self.scheduled:
                    dues.append(self.scheduled[0][0])
                if dues:
                    timeout = min(timeout, max(0.0, min(dues) - time.monotonic()))
                # Listeners first: a connection is accepted before a close seen in the same pass.
                events = sorted(self.sel.select(timeout), key=lambda km: not str(km[0].data).endswith("listen"))
                for key, mask in events:
                    tag = key.data
                    if tag == "control":
                        self._on_control()
                        continue
                    try:
                        if tag == "connect-listen":
                            self._accept(self.connect_listener, "connect")
                        elif tag == "packet-listen":
                            self._accept(self.packet_listener, "packet")
                        elif tag in self.conns and mask & selectors.EVENT_READ:
                            self._on_readable(self.conns[tag])
                    except Exception:  # a fault of the fake must not look like a controller that vanished
                        self.protocol_errors.append("fake internal error:\n" + traceback.format_exc())
        finally:
            for number in list(self.conns):
                self._drop(number, "fake stopped")
            for s in [self.connect_listener, self.packet_listener, self.control, *self.black_holes]:
                try:
                    s.close()
                except OSError:
                    pass
            self.sel.close()


def main(argv: list[str] | None = None) -> None:
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--control-fd", type=int, required=True)
    p.add_argument("--host")
    p.add_argument("--pool-start", type=int, default=0)
    p.add_argument("--connect-port", type=int, default=CONNECT_PORT)
    p.add_argument("--major-version", type=int, default=7)
    p.add_argument("--minor-version", type=int, default=0)
    p.add_argument("--lifetime", type=float, default=4 * 3600.0)  # a last guard; the test's exit ends it sooner
    args = p.parse_args(argv)
    control = socket.socket(fileno=args.control_fd)
    try:
        if args.host:
            listener, index = bind_listener(args.host, args.connect_port), -1
        else:
            listener, index = bind_pool_listener(args.connect_port, args.pool_start)
    except OSError as exc:
        control.sendall(json.dumps({"error": f"cannot bind the connect port: {exc}"}).encode() + b"\n")
        sys.exit(1)
    Server(control, listener, index, args.major_version, args.minor_version, args.lifetime).run()


if __name__ == "__main__":
    main()
