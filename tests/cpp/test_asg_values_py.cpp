// Tests of the ASG record classes as Python sees them (properties, copies, errors, text), in an embedded interpreter.
// Python code alone cannot make these records without a controller, so the instances are made here. Built only
// with the interpreter, as every *_py.cpp test is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hmi/classes.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using namespace corvane;
using namespace corvane::hmi;

// Globals that the snippets share. raises compares the exception type with "is", so even a
// subclass of the expected type fails, and it catches BaseException so that an exit or interrupt
// is reported as a wrong type too. text must match the whole message, prefix only its start. The
// last raise stands outside the try, so the except clause cannot swallow it. assign returns a
// callable because the setattr has to run inside the try of raises.
constexpr const char* kPrelude = R"PY(
RANGE = "out of range integral type conversion attempted"

def raises(exc, fn, text=None, prefix=None):
    try:
        fn()
    except BaseException as e:
        if type(e) is not exc:
            raise AssertionError(f"expected {exc.__name__}, got {type(e).__name__}: {e}")
        if text is not None and str(e) != text:
            raise AssertionError(f"text {str(e)!r} != {text!r}")
        if prefix is not None and not str(e).startswith(prefix):
            raise AssertionError(f"text {str(e)!r} does not start with {prefix!r}")
        return e
    raise AssertionError(f"no {exc.__name__} raised")

def assign(obj, name, value):
    return lambda: setattr(obj, name, value)
)PY";

// The embedded interpreter is never finalised, so what it keeps is not a leak of ours.
struct InterpreterAllocations {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer counts these calls per thread, so guards may nest, and only allocations made
    // on the guarding thread while one is alive are exempt.
    InterpreterAllocations() { __lsan_disable(); }
    // Being a destructor, this also runs when a failed ASSERT returns early, which keeps the
    // enable calls paired with the disable calls.
    ~InterpreterAllocations() { __lsan_enable(); }
#endif
};

template <class T>
void put_class(PyObject* d) {
    // The dictionary takes its own reference and steals none. The key is the declared class name,
    // so snippets must spell a class exactly as its declaration does.
    PyDict_SetItemString(d, py::decl<T>().name.c_str(), reinterpret_cast<PyObject*>(py::type_object<T>()));
}

// Turns the pending Python exception into traceback text and leaves no error pending on return.
// With nothing pending it still returns a non-empty string.
std::string fetch_error_text() {
    // This fetches a new reference and clears the error indicator; the imports and calls below
    // must not start with an exception set.
    PyObject* exc = PyErr_GetRaisedException();
    if (exc == nullptr) return "(no exception)";
    std::string out;
    PyObject* tb_mod = PyImport_ImportModule("traceback");
    // Each step runs only if the one before gave an object, so a failure anywhere arrives as a
    // null joined and selects the fallback text.
    PyObject* lines = tb_mod ? PyObject_CallMethod(tb_mod, "format_exception", "O", exc) : nullptr;
    PyObject* joined = lines ? PyUnicode_Join(nullptr, lines) : nullptr;
    // The UTF-8 buffer belongs to joined, so it is copied into out before joined is released.
    if (joined != nullptr) out = PyUnicode_AsUTF8(joined);
    else out = "(could not format the exception)";
    // A failed import, call or join leaves an exception of its own, which would otherwise leak
    // into the next Python call.
    PyErr_Clear();
    Py_XDECREF(joined);
    Py_XDECREF(lines);
    Py_XDECREF(tb_mod);
    Py_DECREF(exc);
    return out;
}

// The interpreter and the namespace every snippet starts from; made once per process, never finalised.
PyObject* base_namespace() {
    // Nests inside the guard the test body already holds; leaving this function does not switch
    // leak tracking back on for the caller.
    [[maybe_unused]] InterpreterAllocations quiet;
    // The initialiser runs on the first call only. A null result is kept as well, so a failed
    // start is not tried again.
    static PyObject* ns = [] {
        PyConfig config;
        // The isolated configuration ignores Python's environment variables and the user's site
        // directory, so the results do not depend on the shell the tests run in.
        PyConfig_InitIsolatedConfig(&config);
        config.install_signal_handlers = 0;
        PyStatus st = Py_InitializeFromConfig(&config);
        // Cleared before the status is examined, so that the failure path releases the
        // configuration too.
        PyConfig_Clear(&config);
        if (PyStatus_Exception(st)) return static_cast<PyObject*>(nullptr);
        PyObject* d = PyDict_New();
        // Code run against a plain dictionary finds names such as setattr and AssertionError
        // through this entry, and each copy made for a test inherits it.
        PyDict_SetItemString(d, "__builtins__", PyEval_GetBuiltins());
        // Snippets import nothing, so each class they name has to be put here; a missing one shows
        // up as a NameError.
        put_class<AsgValue>(d);
        put_class<PositionData>(d);
        put_class<CartesianData>(d);
        put_class<JointData>(d);
        put_class<FrameData>(d);
        put_class<FlipState>(d);
        put_class<FrontBack>(d);
        put_class<LeftRight>(d);
        put_class<UpDown>(d);
        put_class<AlarmData>(d);
        put_class<AlarmSeverity>(d);
        put_class<TimeData>(d);
        put_class<ProgramStatus>(d);
        put_class<ProgramState>(d);
        // One dictionary serves as globals and locals, so the helpers become ordinary globals and
        // are carried along when a test copies it.
        PyObject* r = PyRun_String(kPrelude, Py_file_input, d, d);
        // The exception stays pending on purpose of the caller's message, which prints it through
        // fetch_error_text.
        if (r == nullptr) return static_cast<PyObject*>(nullptr);
        Py_DECREF(r);
        return d;
    }();
    return ns;
}

// The fractions used, such as 1.5, 0.25 and -20.5, are exact in 32 bits, so snippets can compare
// them with == against Python's 64-bit floats. Values like 0.1 would not survive that comparison.
PositionData sample_position() {
    PositionData p;
    // The flip, lr and fb values differ from those of a zero record, and the three turns differ
    // from each other, so a swapped or skipped field is visible.
    p.cartesian = CartesianData{1.5f, -90.0f, 0.25f, 180.0f, 0.0f, -12.75f, 0.0f, 0.0f, 0.0f,
                                FlipState::Flipped, LeftRight::Left, UpDown::Down, FrontBack::Front,
                                -1, 0, 1, true};
    p.joint = JointData{10.0f, -20.5f, 30.0f, 0.0f, 0.0f, 90.0f, 0.0f, 0.0f, 0.0f, true};
    p.frame = FrameData{1, 2, {0, 0, 0}};
    return p;
}

// AlarmValues repeats these values and the full text built from them, so a change here needs the
// same change there. The date and time parts all differ, which exposes swapped fields.
AlarmData sample_alarm() {
    AlarmData a;
    a.id = 11;
    a.number = 2;
    a.cause_id = 0;
    a.cause_cnt = -1;
    a.severity = AlarmSeverity::StopGlobal;
    a.time = TimeData{2025, 3, 4, 5, 6, 7};
    a.msg = "SRVO-002 E-stop \xe2\x9c\x93";
    a.cause_msg = "";
    a.severity_msg = "STOP.G";
    return a;
}

// Both pointers refer to string literals, so copying a Snippet is cheap and the text outlives
// every test. The name becomes part of a test name; the code reports failure by raising.
struct Snippet {
    const char* name;
    const char* code;
};

class RecordsFromPython : public ::testing::TestWithParam<Snippet> {};

// Each snippet runs with fresh instances: pos (a sample position), zero (all zero), alarm, program.
TEST_P(RecordsFromPython, Snippet) {
    // Declared first and so destroyed last: whatever the interpreter caches while the snippet runs
    // is covered as well.
    [[maybe_unused]] InterpreterAllocations quiet;
    PyObject* base = base_namespace();
    ASSERT_NE(base, nullptr) << fetch_error_text();
    // A shallow copy. Names a snippet binds, such as c or v, vanish with it, but the class objects
    // are shared, so a snippet must not modify a class.
    PyObject* ns = PyDict_Copy(base);
    ASSERT_NE(ns, nullptr);
    // Takes over the caller's reference: the dictionary adds its own, then the caller's is
    // dropped. A failed ASSERT leaves only this lambda, so the test body carries on without that
    // name.
    auto put = [&](const char* name, PyObject* obj) {
        ASSERT_NE(obj, nullptr) << fetch_error_text();
        PyDict_SetItemString(ns, name, obj);
        Py_DECREF(obj);
    };
    put("pos", py::guarded<PyObject*, nullptr>([] { return py::into_py(sample_position()); }));
    // ZeroPositionText pins what this default comes out as, including Unflipped, Right, Down, Back
    // and is_valid false.
    put("zero", py::guarded<PyObject*, nullptr>([] { return py::into_py(PositionData{}); }));
    put("alarm", py::guarded<PyObject*, nullptr>([] { return py::into_py(sample_alarm()); }));
    put("program", py::guarded<PyObject*, nullptr>([] {
            return py::into_py(ProgramStatus{"MAIN", -3, ProgramState::Running, ""});
        }));
    // Passing ns twice matters for the lambdas in the snippets: they look names such as c up in
    // the globals, and would miss them if assignments went to a separate locals dictionary.
    PyObject* r = PyRun_String(GetParam().code, Py_file_input, ns, ns);
    // The text is taken before anything is released, because releasing objects can run Python
    // code, which must not happen with an exception pending.
    std::string error = r == nullptr ? fetch_error_text() : "";
    Py_XDECREF(r);
    Py_DECREF(ns);
    EXPECT_TRUE(error.empty()) << error;
}

// The PY delimiter is needed because the Python text itself contains a parenthesis followed by a
// quote, as in "(got 2)". Many snippets end by checking that a refused assignment left the old
// value. Float fields narrow: 0.1 reads back as 0.10000000149011612 yet prints as 0.1, and 1e39,
// beyond the 32-bit range, becomes inf instead of raising. Integers out of range do raise, so
// 32768 is refused for turn4 while 32767 fits turn5.
const Snippet kSnippets[] = {
    {"ZeroPositionText", R"PY(
assert str(zero) == ("PositionData { cartesian: CartesianData { x: 0, y: 0, z: 0, w: 0, p: 0, r: 0, e1: 0, e2: 0, "
    "e3: 0, flip: Unflipped, lr: Right, ud: Down, fb: Back, turn4: 0, turn5: 0, turn6: 0, is_valid: false }, "
    "joint: JointData { j1: 0, j2: 0, j3: 0, j4: 0, j5: 0, j6: 0, j7: 0, j8: 0, j9: 0, is_valid: false }, "
    "frame: FrameData { uf: 0, ut: 0, reserved: [0, 0, 0] } }")
assert str(zero) == "PositionData { cartesian: " + str(zero.cartesian) + ", joint: " + str(zero.joint) + \
    ", frame: " + str(zero.frame) + " }"
)PY"},
    {"PartsAreCopiesOnRead", R"PY(
assert pos.frame is not pos.frame
assert type(pos.cartesian) is CartesianData and type(pos.joint) is JointData and type(pos.frame) is FrameData
j = pos.joint
j.j1 = 99.0
assert pos.joint.j1 == 10.0
pos.cartesian.x = 5.0
assert pos.cartesian.x == 1.5
pos.joint = j
assert pos.joint.j1 == 99.0
j.j1 = 1.0
assert pos.joint.j1 == 99.0
)PY"},
    {"FloatFieldsNarrowTo32Bits", R"PY(
c = pos.cartesian
c.x = 0.1
assert c.x == 0.10000000149011612
assert "CartesianData { x: 0.1, " in str(c)
c.y = 3
assert c.y == 3.0 and type(c.y) is float
c.z = 1e39
assert c.z == float("inf") and ", z: inf, " in str(c)
c.w = float("nan")
assert ", w: NaN, " in str(c)
c.e3 = -1e39
assert str(c).count("e3: -inf,") == 1
raises(TypeError, assign(c, "x", "1.0"), prefix="argument 'x': ")
raises(TypeError, assign(c, "p", None), prefix="argument 'p': ")
assert c.x == 0.10000000149011612
)PY"},
    {"EnumFields", R"PY(
c = pos.cartesian
assert c.flip is FlipState.Flipped and c.lr is LeftRight.Left and c.ud is UpDown.Down and c.fb is FrontBack.Front
c.flip = FlipState.Unflipped
assert c.flip is FlipState.Unflipped
c.ud = UpDown.Up
assert ", flip: Unflipped, lr: Left, ud: Up, fb: Front, " in str(c)
raises(TypeError, assign(c, "flip", 1), text="argument 'flip': 'int' object is not an instance of 'FlipState'")
raises(TypeError, assign(c, "lr", UpDown.Up), text="argument 'lr': 'UpDown' object is not an instance of 'LeftRight'")
raises(TypeError, assign(c, "fb", None), text="argument 'fb': 'None' is not an instance of 'FrontBack'")
assert c.flip is FlipState.Unflipped and c.lr is LeftRight.Left
)PY"},
    {"Int16Fields", R"PY(
c = pos.cartesian
c.turn4 = -32768
c.turn5 = 32767
c.turn6 = True
assert (c.turn4, c.turn5, c.turn6) == (-32768, 32767, 1)
raises(OverflowError, assign(c, "turn4", 32768), text=RANGE)
raises(OverflowError, assign(c, "turn5", -32769), text=RANGE)
raises(OverflowError, assign(c, "turn6", 2**70))
raises(TypeError, assign(c, "turn4", 1.5), prefix="argument 'turn4': ")
assert (c.turn4, c.turn5, c.turn6) == (-32768, 32767, 1)
f = pos.frame
f.uf = -1
f.ut = 2
raises(OverflowError, assign(f, "uf", 40000), text=RANGE)
assert (f.uf, f.ut) == (-1, 2)
)PY"},
    {"BoolFields", R"PY(
c = pos.cartesian
j = pos.joint
c.is_valid = False
j.is_valid = False
assert c.is_valid is False and j.is_valid is False
assert str(c).endswith(", is_valid: false }") and str(j).endswith(", is_valid: false }")
raises(TypeError, assign(c, "is_valid", 1), text="argument 'is_valid': 'int' object is not an instance of 'bool'")
raises(TypeError, assign(j, "is_valid", None), text="argument 'is_valid': 'None' is not an instance of 'bool'")
assert c.is_valid is False
)PY"},
    {"Reserved", R"PY(
f = pos.frame
f.reserved = (1, 2, 3)
assert f.reserved == [1, 2, 3] and type(f.reserved) is list
f.reserved = [65535, 0, 7]
f.uf = -1
f.ut = 2
assert str(f) == "FrameData { uf: -1, ut: 2, reserved: [65535, 0, 7] }"
raises(ValueError, assign(f, "reserved", [1, 2]), text="expected a sequence of length 3 (got 2)")
raises(ValueError, assign(f, "reserved", (1, 2, 3, 4)), text="expected a sequence of length 3 (got 4)")
raises(TypeError, assign(f, "reserved", 7), text="argument 'reserved': 'int' object is not an instance of 'Sequence'")
raises(OverflowError, assign(f, "reserved", [1, 2, -1]), text=RANGE)
raises(OverflowError, assign(f, "reserved", [1, 2, 70000]), text=RANGE)
assert f.reserved == [65535, 0, 7]
)PY"},
    {"NestedRecordAssignment", R"PY(
raises(TypeError, assign(pos, "cartesian", pos.joint),
       text="argument 'cartesian': 'JointData' object is not an instance of 'CartesianData'")
raises(TypeError, assign(pos, "frame", None), text="argument 'frame': 'None' is not an instance of 'FrameData'")
f = zero.frame
f.reserved = [4, 5, 6]
pos.frame = f
assert pos.frame.reserved == [4, 5, 6]
assert pos.cartesian.x == 1.5
)PY"},
    {"NoDeleters", R"PY(
for obj, name in ((pos, "cartesian"), (pos.cartesian, "x"), (pos.cartesian, "flip"), (pos.joint, "j9"),
                  (pos.frame, "reserved")):
    raises(AttributeError, lambda: delattr(obj, name), text="property has no deleter")
raises(AttributeError, assign(pos, "unknown", 1))
)PY"},
    {"PositionVariantCopiesInAndOut", R"PY(
before = str(pos)
v = AsgValue.Position(pos)
pos.frame = zero.frame
c = pos.cartesian
c.x = -1.0
pos.cartesian = c
assert str(v._0) == before
assert v._0 is not v._0 and type(v._0) is PositionData
p = v[0]
p.joint = zero.joint
assert str(v._0) == before
match v:
    case AsgValue.Position(q):
        assert str(q) == before
    case _:
        raise AssertionError("no match")
)PY"},
    {"AlarmIsReadOnly", R"PY(
for name in ("id", "number", "cause_id", "cause_cnt", "severity", "time", "msg", "cause_msg", "severity_msg"):
    raises(AttributeError, assign(alarm, name, getattr(alarm, name)))
    raises(AttributeError, lambda: delattr(alarm, name))
t = alarm.time
for name in ("year", "month", "day", "hour", "minute", "second"):
    raises(AttributeError, assign(t, name, 1))
)PY"},
    {"AlarmValues", R"PY(
assert (alarm.id, alarm.number, alarm.cause_id, alarm.cause_cnt) == (11, 2, 0, -1)
assert alarm.severity is AlarmSeverity.StopGlobal
assert alarm.msg == "SRVO-002 E-stop \u2713" and alarm.cause_msg == "" and alarm.severity_msg == "STOP.G"
assert alarm.time is not alarm.time and type(alarm.time) is TimeData
t = alarm.time
assert (t.year, t.month, t.day, t.hour, t.minute, t.second) == (2025, 3, 4, 5, 6, 7)
assert str(t) == "TimeData { year: 2025, month: 3, day: 4, hour: 5, minute: 6, second: 7 }"
assert str(alarm) == ("AlarmData { id: 11, number: 2, cause_id: 0, cause_cnt: -1, severity: StopGlobal, time: " +
    str(t) + ", msg: SRVO-002 E-stop \u2713, cause_msg: , severity_msg: STOP.G }")
)PY"},
    {"AlarmVariant", R"PY(
v = AsgValue.Alarm(alarm)
a = v._0
assert type(a) is AlarmData and a is not alarm and a is not v._0
assert str(a) == str(alarm) and a.severity is AlarmSeverity.StopGlobal
assert v[0].msg == alarm.msg
)PY"},
    {"ProgramStatus", R"PY(
assert program.name == "MAIN" and program.line_number == -3 and program.parent_name == ""
assert program.state is ProgramState.Running
assert str(program) == "ProgramStatus { name: MAIN, line_number: -3, state: Running, parent_name:  }"
raises(AttributeError, assign(program, "state", ProgramState.Paused))
raises(AttributeError, assign(program, "name", "X"))
v = AsgValue.Program(program)
assert str(v._0) == str(program) and v._0 is not v._0
match v:
    case AsgValue.Program(s):
        assert s.state is ProgramState.Running
    case _:
        raise AssertionError("no match")
)PY"},
    {"VariantsRefuseOtherRecords", R"PY(
raises(TypeError, lambda: AsgValue.Position(alarm),
       text="argument '_0': 'AlarmData' object is not an instance of 'PositionData'")
raises(TypeError, lambda: AsgValue.Program(pos.cartesian),
       text="argument '_0': 'CartesianData' object is not an instance of 'ProgramStatus'")
raises(TypeError, lambda: AsgValue.Alarm(program),
       text="argument '_0': 'ProgramStatus' object is not an instance of 'AlarmData'")
)PY"},
};

// The last argument replaces numeric suffixes with snippet names. GoogleTest requires these to be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, RecordsFromPython, ::testing::ValuesIn(kSnippets),
                         [](const ::testing::TestParamInfo<Snippet>& i) { return std::string(i.param.name); });

}  // namespace
