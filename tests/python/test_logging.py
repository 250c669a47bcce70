"""LoggingLevel and config_logging: filter sources, the console line, colour, failures, argument errors.

Logging state is process-wide, so every case that configures it runs in a fresh interpreter.

Where events are needed: no path of _corvane_core reachable from Python emits an event yet, so the
events come from the test-only extension _corvane_testhooks (`log_event`, optionally on a library
thread started by the library's own thread helper). That extension links its own copy of the static
library, with its own logging state, so those cases configure through `_corvane_testhooks.config_logging`
and `_corvane_testhooks.LoggingLevel`: the very binding code of `_corvane_core.config_logging`, added to
the test module under the same names. Behaviour that needs no event (argument handling, the "ignoring"
lines, quietness) is checked on _corvane_core itself.
"""
import datetime
import re
import textwrap

import pytest

import _corvane_core as core

LoggingLevel = core.LoggingLevel

MEMBERS = [("Err", 0), ("Warn", 1), ("Info", 2), ("Debug", 3), ("Trace", 4)]
LEVEL_TEXT = ["ERROR", " WARN", " INFO", "DEBUG", "TRACE"]
TARGETS = ["corvane::hmi::runner", "corvane::hmi::proto::asg", "corvane::rmi::driver", "corvane::stmo::driver"]

TIME = r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z"
PLAIN_LINE = re.compile(
    rf"^(?P<time>{TIME}) (?P<level>ERROR| WARN| INFO|DEBUG|TRACE) (?:(?P<name> *\S+) )?"
    r"ThreadId\((?P<id>\d{2,})\) (?P<target>\S+): (?P<msg>.*)$")

# Emits one event for every target and level; its message names both.
GRID = """
TARGETS = %r
def grid():
    for t in TARGETS:
        for n in range(5):
            h.log_event(getattr(L, %r[n]), t, f"{t} {n}")
""" % (TARGETS, [m for m, _ in MEMBERS])


def run_logged(run_fresh, body, env=None):
    """Runs `body` in a fresh interpreter with `h` (the hooks module) and `L` (its LoggingLevel).

    CORVANE_LOG and NO_COLOR are removed unless `env` sets them; a value of None removes a variable.
    """
    env = {"CORVANE_LOG": None, "NO_COLOR": None, **(env or {})}
    unset = [k for k, v in env.items() if v is None]
    prelude = (f"import os\nfor _k in {unset!r}:\n    os.environ.pop(_k, None)\n"
               "import _corvane_testhooks as h\nL = h.LoggingLevel\n")
    code = prelude + GRID + textwrap.dedent(body)
    rc, out, err = run_fresh(code, env={k: v for k, v in env.items() if v is not None})
    assert rc == 0, err
    return out, err


def plain_lines(out):
    lines = out.splitlines()
    matches = [PLAIN_LINE.match(line) for line in lines]
    assert all(matches), lines
    return matches


def seen(out):
    """The (target, level number) of every grid event printed."""
    result = set()
    for m in plain_lines(out):
        target, n = m["msg"].split(" ")
        assert target == m["target"] and LEVEL_TEXT[int(n)] == m["level"]
        result.add((target, int(n)))
    return result


def grid_where(rule):
    return {(t, n) for t in TARGETS for n in range(5) if rule(t, n)}


# ---- the enum and the function as Python objects ----

def test_logging_level_members():
    names = [n for n in vars(LoggingLevel) if not n.startswith("_")]
    assert names == [m for m, _ in MEMBERS]
    for name, number in MEMBERS:
        member = getattr(LoggingLevel, name)
        assert type(member) is LoggingLevel
        assert int(member) == number
        assert repr(member) == f"LoggingLevel.{name}"
        assert str(member) == f"LoggingLevel.{name}"   # no __str__ of its own
        assert member is getattr(LoggingLevel, name)
        assert member != number and bool(member)
    assert "__str__" not in vars(LoggingLevel)
    assert LoggingLevel.__doc__ is None and LoggingLevel.__module__ == "builtins"
    assert len({LoggingLevel.Err: 0, LoggingLevel.Trace: 1}) == 2
    with pytest.raises(TypeError):
        LoggingLevel()
    with pytest.raises(TypeError):
        LoggingLevel.Err < LoggingLevel.Warn  # noqa: B015


def test_config_logging_function():
    f = core.config_logging
    assert f.__name__ == "config_logging"
    assert f.__text_signature__ == "(level)" and f.__doc__ is None
    assert f.__module__ == "_corvane_core" and f.__self__ is core
    assert core.__all__.index("config_logging") == core.__all__.index("LoggingLevel") + 1


# ---- argument errors ----

ARGUMENT_ERRORS = [
    ('("info",)', "{}", "argument 'level': 'str' object is not an instance of 'LoggingLevel'"),
    ("(2,)", "{}", "argument 'level': 'int' object is not an instance of 'LoggingLevel'"),
    ("(None,)", "{}", "argument 'level': 'None' is not an instance of 'LoggingLevel'"),
    ("(c.JointType.Rotary,)", "{}", "argument 'level': 'JointType' object is not an instance of 'LoggingLevel'"),
    ("(c.LoggingLevel,)", "{}", "argument 'level': 'type' object is not an instance of 'LoggingLevel'"),
    ("()", "{}", "config_logging() missing 1 required positional argument: 'level'"),
    ("()", "{'lvl': c.LoggingLevel.Info}", "config_logging() got an unexpected keyword argument 'lvl'"),
    ("(c.LoggingLevel.Info, c.LoggingLevel.Err)", "{}",
     "config_logging() takes 1 positional arguments but 2 were given"),
    ("(c.LoggingLevel.Info,)", "{'level': c.LoggingLevel.Err}",
     "config_logging() got multiple values for argument 'level'"),
]


def test_argument_errors_change_nothing(run_fresh):
    # An invalid directive in the variable makes every real set-up attempt visible on stderr: the
    # wrong calls must leave none, and the first good call afterwards still acts as the first.
    cases = ",".join(f"({a}, {k})" for a, k, _ in ARGUMENT_ERRORS)
    rc, out, err = run_fresh(f"""
        import _corvane_core as c
        for args, kwargs in [{cases}]:
            try:
                c.config_logging(*args, **kwargs)
            except TypeError as e:
                print(str(e))
            else:
                print("no error")
        assert c.config_logging(level=c.LoggingLevel.Info) is None
        """, env={"CORVANE_LOG": "corvane=loud", "NO_COLOR": "1"})
    assert rc == 0, err
    assert out.splitlines() == [text for _, _, text in ARGUMENT_ERRORS]
    assert err.count("ignoring `corvane=loud`: ") == 1 and len(err.splitlines()) == 1


# ---- quiet until asked ----

def test_nothing_printed_before_the_first_call(run_fresh):
    out, err = run_logged(run_fresh, """
        import _corvane_core as c
        grid()
        h.log_event(L.Err, "corvane::rmi::driver", "from a runner", thread_name="corvane-rmi-runner")
        h.config_logging(L.Trace)
        h.log_event(L.Info, "corvane::hmi::runner", "after")
        """, env={"CORVANE_LOG": "trace,corvane=loud", "NO_COLOR": "1"})
    # Only the one event after the call, and the variable read only by that call.
    assert [m["msg"] for m in plain_lines(out)] == ["after"]
    assert err.count("ignoring") == 1


def test_core_module_import_and_configuration_print_nothing(run_fresh):
    rc, out, err = run_fresh("""
        import _corvane_core as c
        c.config_logging(c.LoggingLevel.Trace)
        c.config_logging(c.LoggingLevel.Err)
        """)
    assert (rc, out) == (0, ""), err


# ---- the filter and its sources ----

@pytest.mark.parametrize("name, number", MEMBERS)
def test_level_argument_filters_every_target(run_fresh, name, number):
    out, _ = run_logged(run_fresh, f"""
        assert h.config_logging(L.{name}) is None
        grid()
        """, env={"NO_COLOR": "1"})
    assert seen(out) == grid_where(lambda t, n: n <= number)


@pytest.mark.parametrize("directives, level, rule", [
    # one target prefix at debug: every other target is silent whatever the argument
    ("corvane::hmi=debug", "Trace", lambda t, n: t.startswith("corvane::hmi::") and n <= 3),
    # a bare target means trace; the longer prefix wins
    ("corvane::rmi::driver=warn,corvane::hmi::runner,corvane::hmi=off", "Err",
     lambda t, n: (t == "corvane::rmi::driver" and n <= 1) or t == "corvane::hmi::runner"),
    # a bare level from the variable replaces the argument for all targets
    ("error", "Trace", lambda t, n: n == 0),
    # empty pieces are skipped
    (",,corvane::stmo=info,,", "Err", lambda t, n: t == "corvane::stmo::driver" and n <= 2),
])
def test_directives_of_the_variable_take_precedence(run_fresh, directives, level, rule):
    out, err = run_logged(run_fresh, f"""
        h.config_logging(L.{level})
        grid()
        """, env={"CORVANE_LOG": directives, "NO_COLOR": "1"})
    assert seen(out) == grid_where(rule)
    assert err == ""


@pytest.mark.parametrize("module", ["_corvane_core", "_corvane_testhooks"])
def test_invalid_directive_only_gives_one_ignoring_line_and_the_argument_applies(run_fresh, module):
    out, err = run_logged(run_fresh, f"""
        import {module} as m
        m.config_logging(m.LoggingLevel.Info)
        grid()
        """, env={"CORVANE_LOG": "corvane::hmi=loud", "NO_COLOR": "1"})
    prefix = "ignoring `corvane::hmi=loud`: "
    lines = err.splitlines()
    assert len(lines) == 1 and lines[0].startswith(prefix) and lines[0][len(prefix):].strip()
    if module == "_corvane_testhooks":
        assert seen(out) == grid_where(lambda t, n: n <= 2)
    else:
        assert out == ""


def test_valid_and_invalid_directives_together(run_fresh):
    out, err = run_logged(run_fresh, """
        h.config_logging(L.Trace)
        grid()
        """, env={"CORVANE_LOG": "123,corvane::stmo=warn,=info", "NO_COLOR": "1"})
    assert [line.split(":")[0] for line in err.splitlines()] == ["ignoring `123`", "ignoring `=info`"]
    # the valid directive alone: the argument's trace adds nothing for the other targets
    assert seen(out) == grid_where(lambda t, n: t == "corvane::stmo::driver" and n <= 1)


def test_variable_that_is_not_unicode_leaves_the_argument(run_fresh):
    out, err = run_logged(run_fresh, """
        os.environb[b"CORVANE_LOG"] = b"corvane::rmi=trace\\xff"
        h.config_logging(L.Warn)
        grid()
        """, env={"NO_COLOR": "1"})
    assert err == ""
    assert seen(out) == grid_where(lambda t, n: n <= 1)


def test_variable_is_read_on_every_call(run_fresh):
    out, err = run_logged(run_fresh, """
        h.config_logging(L.Info)
        os.environ["CORVANE_LOG"] = "corvane::rmi=debug,corvane=bogus"
        h.config_logging(L.Err)
        grid()
        """, env={"NO_COLOR": "1"})
    assert err.splitlines()[0].startswith("ignoring `corvane=bogus`: ") and len(err.splitlines()) == 1
    assert seen(out) == grid_where(lambda t, n: t == "corvane::rmi::driver" and n <= 3)


# ---- later calls and colour ----

@pytest.mark.parametrize("first_no_color, later_no_color, coloured", [
    (None, "1", True),     # colour on at the first call; setting NO_COLOR afterwards changes nothing
    ("1", None, False),    # colour off at the first call; removing NO_COLOR afterwards changes nothing
])
def test_later_call_changes_the_level_but_not_the_colour(run_fresh, first_no_color, later_no_color, coloured):
    later = ("os.environ.pop('NO_COLOR', None)" if later_no_color is None
             else f"os.environ['NO_COLOR'] = {later_no_color!r}")
    out, _ = run_logged(run_fresh, f"""
        h.config_logging(L.Info)
        h.log_event(L.Info, "corvane::hmi::runner", "shown before")
        {later}
        assert h.config_logging(L.Err) is None
        h.log_event(L.Info, "corvane::hmi::runner", "hidden after")
        h.log_event(L.Err, "corvane::hmi::runner", "error after")
        """, env={"NO_COLOR": first_no_color})
    lines = out.splitlines()
    assert len(lines) == 2
    assert lines[0].endswith("shown before") and lines[1].endswith("error after")
    assert all(("\x1b[" in line) == coloured for line in lines)


@pytest.mark.parametrize("setting, coloured", [
    (None, True),       # unset
    ("", True),         # empty
    ("1", False),
    ("false", False),   # any non-empty value
    (b"\xff", True),    # not Unicode
])
def test_no_color_is_read_at_the_first_call(run_fresh, setting, coloured):
    if isinstance(setting, bytes):
        set_it, env = f"os.environb[b'NO_COLOR'] = {setting!r}", {}
    else:
        set_it, env = "", {"NO_COLOR": setting}
    out, _ = run_logged(run_fresh, f"""
        {set_it}
        h.config_logging(L.Trace)
        for n in range(5):
            h.log_event(getattr(L, {[m for m, _ in MEMBERS]!r}[n]), "corvane::hmi::runner", "hello")
        """, env=env)
    lines = out.splitlines()
    assert len(lines) == 5
    if not coloured:
        assert "\x1b" not in out
        assert [m["level"] for m in plain_lines(out)] == LEVEL_TEXT
        return
    # dimmed time and target, the level in its colour: red, yellow, green, blue, purple
    for line, text, colour in zip(lines, LEVEL_TEXT, ["31", "33", "32", "34", "35"]):
        assert re.fullmatch(
            rf"\x1b\[2m{TIME}\x1b\[0m \x1b\[{colour}m{text}\x1b\[0m ThreadId\(01\) "
            r"\x1b\[2mcorvane::hmi::runner:\x1b\[0m hello", line), repr(line)


# ---- the line ----

def test_exact_plain_lines_with_thread_names_and_ids(run_fresh):
    out, _ = run_logged(run_fresh, """
        import threading
        h.config_logging(L.Trace)
        h.log_event(L.Info, "corvane::hmi::runner", "main first", port=60008, peer='say "hi"\\n')
        h.log_event(L.Debug, "corvane::hmi::proto::asg", "short name", thread_name="hspo_server")
        h.log_event(L.Warn, "corvane::rmi::driver", "long name", port=16001, thread_name="corvane-hmi-runner")
        h.log_event(L.Err, "corvane::stmo::driver", "short again", peer="x", thread_name="hspo_server")
        t = threading.Thread(target=h.log_event, args=(L.Trace, "corvane::hmi::runner", "python thread"))
        t.start(); t.join()
        h.log_event(L.Info, "corvane::hmi::runner", "main again")
        """, env={"NO_COLOR": "1"})
    matches = plain_lines(out)
    assert [m.group(0)[len(m["time"]) + 1:] for m in matches] == [
        ' INFO ThreadId(01) corvane::hmi::runner: main first port=60008 peer="say \\"hi\\"\\n"',
        "DEBUG hspo_server ThreadId(02) corvane::hmi::proto::asg: short name",
        " WARN corvane-hmi-runner ThreadId(03) corvane::rmi::driver: long name port=16001",
        'ERROR        hspo_server ThreadId(04) corvane::stmo::driver: short again peer="x"',
        "TRACE ThreadId(05) corvane::hmi::runner: python thread",
        " INFO ThreadId(01) corvane::hmi::runner: main again",
    ]
    now = datetime.datetime.now(datetime.timezone.utc)
    for m in matches:
        stamp = datetime.datetime.strptime(m["time"], "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc)
        assert abs((now - stamp).total_seconds()) < 120   # UTC, not local time


def test_info_event_of_the_rmi_runner_thread(run_fresh):
    out, _ = run_logged(run_fresh, """
        h.config_logging(L.Info)
        h.log_event(L.Info, "corvane::hmi::runner", "main thread first")
        h.log_event(L.Info, "corvane::rmi::driver", "connected", thread_name="corvane-rmi-runner")
        """, env={"NO_COLOR": "1"})
    line = out.splitlines()[1]
    assert re.fullmatch(rf"{TIME}  INFO corvane-rmi-runner ThreadId\(02\) corvane::rmi::driver: connected", line)


# ---- failures of the set-up ----

def test_fault_under_the_lock_poisons_later_calls(run_fresh):
    out, _ = run_logged(run_fresh, """
        import _corvane_core as c
        h.config_logging(L.Info)
        h.poison_logging()
        try:
            h.config_logging(L.Trace)
        except BaseException as e:
            print("panic", type(e).__name__, isinstance(e, Exception), e.args, flush=True)
        for level in (L.Trace, L.Debug):
            try:
                h.config_logging(level)
            except RuntimeError as e:
                print("error", repr(e), flush=True)
        h.log_event(L.Info, "corvane::hmi::runner", "still info")
        h.log_event(L.Debug, "corvane::hmi::runner", "not debug")
        """, env={"NO_COLOR": "1"})
    lines = out.splitlines()
    assert lines[:3] == [
        "panic PanicException False ('injected fault in the logging set-up',)",
        "error RuntimeError('corvane logging init lock poisoned')",
        "error RuntimeError('corvane logging init lock poisoned')",
    ]
    # the installed output keeps its last filter
    assert [m["msg"] for m in plain_lines("\n".join(lines[3:]))] == ["still info"]


def test_overlapping_first_calls_install_the_output_once(run_fresh):
    out, _ = run_logged(run_fresh, """
        import threading
        barrier = threading.Barrier(16)
        outcomes = []
        def call():
            barrier.wait()
            try:
                outcomes.append(repr(h.config_logging(L.Info)))
            except RuntimeError as e:
                outcomes.append(repr(e))
        threads = [threading.Thread(target=call) for _ in range(16)]
        for t in threads: t.start()
        for t in threads: t.join()
        print(sorted(set(outcomes)), outcomes.count("None") >= 1, flush=True)
        h.log_event(L.Info, "corvane::hmi::runner", "once")
        assert h.config_logging(L.Err) is None
        h.log_event(L.Info, "corvane::hmi::runner", "hidden")
        """, env={"NO_COLOR": "1"})
    first, *rest = out.splitlines()
    allowed = {"None", "RuntimeError('corvane logging initialization failed')"}
    outcomes, some_succeeded = first.rsplit(" ", 1)
    assert set(eval(outcomes)) <= allowed and some_succeeded == "True"
    assert [m["msg"] for m in plain_lines("\n".join(rest))] == ["once"]


def test_second_import_finds_the_same_state(run_fresh):
    rc, out, err = run_fresh("""
        import sys
        import _corvane_core as first
        first.config_logging(first.LoggingLevel.Info)
        del sys.modules["_corvane_core"]
        import _corvane_core as second
        assert second is not first and second.LoggingLevel is first.LoggingLevel
        assert second.config_logging(second.LoggingLevel.Err) is None
        assert first.config_logging(second.LoggingLevel.Trace) is None
        """)
    assert (rc, out) == (0, ""), err
