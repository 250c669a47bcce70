// Python surface of the SNPX HMI driver: HmiDriver, _DataPortVariants, DataPort and the eighteen
// ready-made ports.
#include "hmi/driver_py.hpp"

#include <array>
#include <limits>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "bindings/module.hpp"
#include "bindings/stub_counts.hpp"
#include "hmi/asg_py.hpp"
#include "hmi/handle_py.hpp"
#include "hmi/error_py.hpp"
#include "platform_py/errors_py.hpp"
#include "platform_py/ip_address_py.hpp"
#include "platform_py/thread_config_py.hpp"
#include "runtime/wait_py.hpp"

using namespace corvane;
using namespace corvane::hmi;
using proto::PortKind;
using proto::PortUnit;

namespace corvane::hmi {

// Binds HmiDriver, the port kinds and DataPort to Python and builds the ready-made ports and the
// stub overloads. A read or write converts and checks its Python arguments, lets the native driver
// prepare and submit the request, and wraps the pending request in an HmiHandle without waiting
// for the reply. Connecting and disconnecting do block, so they run detached from Python while the
// driver stays exclusively borrowed. The table of port rules feeds the constants, the write checks
// and the overloads alike, which keeps the three in step.
void add_data_port_constant(PyObject* module, PortKind kind, bool readable, bool writable) {
    const std::string name(proto::port_kind_name(kind));
    DataPort value{static_cast<uint8_t>(kind), static_cast<uint8_t>(readable), static_cast<uint8_t>(writable)};
    // The Ref takes over the new instance's reference and releases it when the function ends;
    // add_to_module gets only the plain pointer.
    py::Ref obj = py::Ref::steal(py::new_instance(py::type_object<DataPort>(), value));
    py::add_to_module(module, name.c_str(), obj.get());
}

// Walks the kinds by number, so the numbering must run from 0 without gaps, and each kind below
// kPortKindCount must have a rule, as the pointer is used at once.
void add_data_port_constants(PyObject* module) {
    for (std::size_t k = 0; k < proto::kPortKindCount; ++k) {
        const proto::PortRule* rule = proto::port_rule(static_cast<PortKind>(k));
        // The flags are copied from the rule into the port object, so a ready-made port answers
        // the same as its rule when read or write looks at it.
        add_data_port_constant(module, rule->kind, rule->readable, rule->writable);
    }
}

// Takes the names from port_kind_name in the same loop order as add_data_port_constants, so the
// list matches the module's attributes one for one.
std::vector<std::string> data_port_constant_names() {
    std::vector<std::string> names;
    for (std::size_t k = 0; k < proto::kPortKindCount; ++k)
        names.emplace_back(proto::port_kind_name(static_cast<PortKind>(k)));
    return names;
}

// Gives each ready-made port a stub type of its own although all share one runtime class: a port
// named "Command" gets the type argument Literal["Command"]. A type checker can then pick the
// overload of read or write by the port that is passed.
std::string data_port_stub_type(py::StubNamer& n, const std::string& name) {
    return py::generic_text(py::stub_type_text<DataPort>(n, py::StubUse::Param), {fmt::format("Literal[\"{}\"]", name)});
}

}  // namespace corvane::hmi

namespace {

// ---- HmiDriver ----

HmiDriver new_hmi_driver(IpAddressArg addr) { return HmiDriver(extract_ip_address(addr.value)); }

// ConnectError has just two alternatives, so once get_if finds no IoError the std::get below must
// find the HmiError. A system error keeps its own Python exception class that way, while handshake
// failures and time-outs go through throw_hmi.
[[noreturn]] void throw_connect_error(const ConnectError& e) {
    if (const auto* io = std::get_if<IoError>(&e)) throw py::Error(io_error_into_pyerr(*io));
    throw_hmi(std::get<HmiError>(e));
}

// The text signature writes it as "...": the stubs take the value from here.
constexpr double kDefaultConnectTimeoutSecs = 1.0;

// Arguments are converted before the connection is looked at, so bad ones raise even on a
// connected driver: timeout_secs=0 gives "timeout_secs must be positive" whether or not a
// connection is up.
void driver_connect(py::SelfMut<HmiDriver> self, py::Maybe<double> timeout_secs, ThreadConfigArg thread_config) {
    // Both Python arguments become C++ values here, while the thread is still attached to Python;
    // the detached call below must not touch Python objects.
    const std::optional<platform::ThreadConfig> config = extract_thread_config(thread_config.value);
    auto timeout = connect_timeout_from_secs(timeout_secs.value_or(kDefaultConnectTimeoutSecs));
    if (!timeout) throw_request_error(timeout.error());
    HmiDriver& driver = *self;
    // Saves the detaching for a live connection. A connection whose runner has ended counts as not
    // connected, so it goes on to connect(), which releases the dead one and opens another.
    if (driver.is_connected()) return;
    // Ctrl-C during the handshake tears the half-made connection down and raises KeyboardInterrupt.
    auto r = runtime::wait_detached(
        [&](const platform::Interrupt& interrupt) { return driver.connect(*timeout, config, interrupt); });
    // Raised only after wait_detached has returned, because building a Python exception needs the
    // thread attached again.
    if (!r) throw_connect_error(r.error());
}

// Tests for a held connection and not for a running one: after the controller has closed the line,
// the first disconnect() still succeeds and releases the dead connection, and only the next one
// raises NotConnected.
void driver_disconnect(py::SelfMut<HmiDriver> self) {
    HmiDriver& driver = *self;
    if (!driver.has_connection()) throw_hmi(HmiError(hmi_error::NotConnected{}));
    // The native call joins the runner thread, so it runs detached to let other Python threads go
    // on. The driver gives up its connection before the stop begins, so it is unconnected
    // afterwards even if an error comes back.
    auto r = py::detached([&] { return driver.disconnect(); });
    if (!r) throw_hmi(r.error());
}

bool driver_is_connected(py::Self<HmiDriver> self) { return self->is_connected(); }

// For refusals decided by the flags of the port object alone, before a request is built; they
// surface as PermissionError and not as an HMI error.
[[noreturn]] void throw_permission(const char* text) {
    throw_argument(ArgumentError{ArgumentError::Kind::Permission, text});
}

// The port-kind families of a write value.
const char* family_name(PortUnit unit) {
    // Leaves out a default so that compilers which check enum switches can point at a unit added
    // later; the return behind the switch only closes the remaining path.
    switch (unit) {
        case PortUnit::Bit: return "bool";
        case PortUnit::Word: return "int";
        case PortUnit::Text: return "str";
    }
    return "";
}

// Tests the Python type only. Whether an int fits the 16 bits of a word port is left to the
// extraction that follows.
bool is_instance_of_family(PyObject* o, PortUnit unit) {
    switch (unit) {
        case PortUnit::Bit: return PyBool_Check(o);
        // In Python bool is a subclass of int, so True passes for a word port, whereas the int 1
        // does not pass the Bit test above.
        case PortUnit::Word: return PyLong_Check(o);
        case PortUnit::Text: return PyUnicode_Check(o);
    }
    return false;
}

// One element, already known to be of the family.
template <class E>
E extract_element(PyObject* o) {
    // Comparing with the singleton is enough because the caller has already checked that the
    // object is a bool: what is not Py_True can only be Py_False. Without that check, other
    // objects would silently turn into false.
    if constexpr (std::is_same_v<E, bool>) return o == Py_True;
    else if constexpr (std::is_same_v<E, int16_t>) return py::FromPy<int16_t>::extract(o);
    else return py::extract_string(o);
}

// Brings a single value and a sequence to the same form: 5 becomes a vector of one element, [5, 6]
// one of two. The whole value is converted before the caller submits anything, so a wrong item in
// the middle of a list leaves nothing half written.
template <class E>
std::vector<E> extract_values(PyObject* value, PortUnit unit) {
    std::vector<E> out;
    // A Python str is itself a sequence, so it is caught first: "ABC" stays one text and is not
    // split into three one-letter texts. For the other families this also makes a str fail with
    // the single-value message, such as "Expected type int".
    if (PyUnicode_Check(value) || !py::is_sequence(value)) {
        if (!is_instance_of_family(value, unit)) py::throw_type_error(fmt::format("Expected type {}", family_name(unit)));
        out.push_back(extract_element<E>(value));
        return out;
    }
    // An empty sequence runs no step and gives an empty vector, which is passed on as it is; this
    // function sets no lower limit on the count.
    py::for_each_item(value, [&](PyObject* item) {
        // Each item is tested before it is extracted, as extract_element relies on its family. On
        // a bit port [True, 1] fails at the second item with "Expected sequence of type bool".
        if (!is_instance_of_family(item, unit))
            py::throw_type_error(fmt::format("Expected sequence of type {}", family_name(unit)));
        out.push_back(extract_element<E>(item));
    });
    return out;
}

// The unit decides which alternative of WriteValues comes out: vectors of bool, int16_t or
// std::string. Text leaves the switch and shares the final return, so every path yields a value.
proto::WriteValues extract_write_values(PyObject* value, PortUnit unit) {
    switch (unit) {
        case PortUnit::Bit: return extract_values<bool>(value, unit);
        case PortUnit::Word: return extract_values<int16_t>(value, unit);
        case PortUnit::Text: break;
    }
    return extract_values<std::string>(value, unit);
}

// Common tail of write and write_unsafe, which differ only in the checks they make beforehand. The
// rule supplies both the kind to address and the family the value must have.
HmiHandle write_port(HmiDriver& driver, const proto::PortRule& rule, uint64_t index, PyObject* value) {
    // Conversion comes before the driver checks the index and the connection, so a wrong value
    // type raises TypeError even when the index is 0 or the driver is not connected.
    const proto::WriteValues values = extract_write_values(value, rule.unit);
    auto p = driver.write_data_port(rule.kind, index, values);
    if (!p) throw_request_error(p.error());
    // The pending request moves into the handle, which from here on holds the reply slot, the
    // decoder and the reference to the connection's line.
    return make_hmi_handle(std::move(*p));
}

[[noreturn]] void throw_unsupported_write() { throw_hmi(HmiError::other("Unsupported port for write")); }

// Checks twice, against different sources: first the flag carried by the port object, then the
// rule of its kind. For a ready-made port the two agree, since its flags were copied from the
// rule; the second test holds back a port object whose flag claims more than the rule grants.
HmiHandle driver_write(py::Self<HmiDriver> self, DataPort port, uint64_t index, PyObject* value) {
    if (!port.writable) throw_permission("Port is not writable");
    // The kind comes out of a Python object as a bare number, so the lookup may find no rule;
    // hence the null test here and in write_unsafe, which the loops over known kinds do without.
    const proto::PortRule* rule = proto::port_rule(static_cast<PortKind>(port.kind));
    // `write` serves the kinds a controller lets the host write; inputs only through write_unsafe.
    if (rule == nullptr || !rule->writable) throw_unsupported_write();
    return write_port(*self, *rule, index, value);
}

// Looks at neither the port's flag nor the rule's, so input ports get through. The kind must still
// have a rule, because write_port needs its unit to convert the value.
HmiHandle driver_write_unsafe(py::Self<HmiDriver> self, DataPort port, uint64_t index, PyObject* value) {
    const proto::PortRule* rule = proto::port_rule(static_cast<PortKind>(port.kind));
    if (rule == nullptr) throw_unsupported_write();
    return write_port(*self, *rule, index, value);
}

// Only the port's flag is tested here; the kind, index and count are checked when the driver
// prepares the read. Leaving out count reads one item.
HmiHandle driver_read(py::Self<HmiDriver> self, DataPort port, uint64_t index, py::Maybe<uint64_t> count) {
    if (!port.readable) throw_permission("Port is not readable");
    auto p = self->read_data_port(static_cast<PortKind>(port.kind), index, count.value_or(1));
    if (!p) throw_request_error(p.error());
    return make_hmi_handle(std::move(*p));
}

// Sends the text on the Command port, the same way the handshake sends CLRASG. The errors raised
// here come from preparing or submitting; a refusal by the controller shows up later, through the
// handle.
HmiHandle driver_clear_alarms(py::Self<HmiDriver> self) {
    auto p = self->write_command("CLRALM");
    if (!p) throw_request_error(p.error());
    return make_hmi_handle(std::move(*p));
}

// ---- the stubs' overloads of read, write and write_unsafe: one per port family ----

// A family's element type: what its writes take and its reads give, one value each.
template <std::size_t... U>
constexpr std::array<py::StubTypeFn, sizeof...(U)> element_types(std::index_sequence<U...>) {
    // Expands over the alternatives of WriteValues and takes the element type of each vector,
    // giving one stub type function apiece for bool, int16_t and std::string.
    return {py::stub_type_of<typename std::variant_alternative_t<U, proto::WriteValues>::value_type>...};
}
// Sized by the variant itself, so the table grows along with a new alternative. Its order is that
// of WriteValues, not one written down here.
constexpr auto kElementTypes = element_types(std::make_index_sequence<std::variant_size_v<proto::WriteValues>>{});
// The table is indexed by PortUnit, which works only while each unit's number equals the position
// of its vector in WriteValues. Reordering either side would make the stubs name the wrong types;
// this turns that into a compile error.
static_assert(std::is_same_v<std::variant_alternative_t<std::size_t(PortUnit::Bit), proto::WriteValues>, std::vector<bool>> &&
                  std::is_same_v<std::variant_alternative_t<std::size_t(PortUnit::Word), proto::WriteValues>,
                                 std::vector<int16_t>> &&
                  std::is_same_v<std::variant_alternative_t<std::size_t(PortUnit::Text), proto::WriteValues>,
                                 std::vector<std::string>>,
              "the write values are indexed by port family");

std::string element_type(py::StubNamer& n, PortUnit unit, py::StubUse use) {
    // std::array's operator[] checks no bounds; the assertion above is what ties the units to
    // valid entries.
    return kElementTypes[static_cast<std::size_t>(unit)](n, use);
}

using PortPick = bool (*)(const proto::PortRule&);

// The ready-made ports of family `unit` that `pick` keeps, as one union of their own types ("": none).
std::string ports_of(py::StubNamer& n, PortUnit unit, PortPick pick) {
    std::vector<std::string> types;
    for (std::size_t k = 0; k < proto::kPortKindCount; ++k) {
        const proto::PortRule* rule = proto::port_rule(static_cast<PortKind>(k));
        // Both conditions must hold, so a port appears under its own family only, and `pick` is
        // not asked about the others.
        if (rule->unit == unit && pick(*rule))
            types.push_back(data_port_stub_type(n, std::string(proto::port_kind_name(rule->kind))));
    }
    // Two ports give "A | B", Python's union syntax, and none gives an empty text, which the
    // callers test for before they build an overload.
    return fmt::format("{}", fmt::join(types, " | "));
}

// The overload builders go through this list, so its order is the order of the overloads in the
// stubs, and a unit missing here gets none.
constexpr PortUnit kUnits[] = {PortUnit::Bit, PortUnit::Word, PortUnit::Text};

// For results fixed at compile time; the writes use it with void, the stubs' HmiHandle[None].
template <class R>
std::string handle_of(py::StubNamer& n) {
    return py::stub_type_text<py::Of<HmiHandle, R>>(n, py::StubUse::Result);
}
// For results known only as text while the stubs are built, such as the list or single type that
// count_readings works out for a read.
std::string handle_of(py::StubNamer& n, const std::string& result) {
    return py::generic_text(py::stub_type_text<HmiHandle>(n, py::StubUse::Result), {result});
}

// A read's count travels in a 16-bit field (a port's own range may take fewer).
constexpr uint64_t kMostReadCount = std::numeric_limits<uint16_t>::max();

// A read of count 1 (the default) gives one value, of more a list.
std::vector<py::StubOverload> read_overloads(py::StubNamer& n) {
    std::vector<py::StubOverload> out;
    const std::string index = py::stub_type_text<uint64_t>(n, py::StubUse::Param);
    for (PortUnit unit : kUnits) {
        const std::string ports = ports_of(n, unit, [](const proto::PortRule& r) { return r.readable; });
        // A family without a readable port is skipped; otherwise its overload would have a port
        // parameter with no type.
        if (ports.empty()) continue;
        const std::string one = element_type(n, unit, py::StubUse::Result);
        // The result type depends on the count, so each family gets one overload per reading of
        // it. Only the reading marked `one` has the default " = 1", so a call without count
        // resolves to the single-value overload, as driver_read does with value_or(1).
        for (const py::CountReading& c : py::count_readings(n, one, kMostReadCount))
            out.push_back({fmt::format("port: {}, index: {}, count: {}{}", ports, index, c.count, c.one ? " = 1" : ""),
                           handle_of(n, c.read)});
    }
    return out;
}

// One value of the family or a sequence of them.
std::vector<py::StubOverload> write_overloads_of(py::StubNamer& n, PortPick pick) {
    // Shared by write and write_unsafe; `pick` alone decides which ports are offered, and a family
    // left without ports gets no overload.
    std::vector<py::StubOverload> out;
    const std::string index = py::stub_type_text<uint64_t>(n, py::StubUse::Param);
    for (PortUnit unit : kUnits) {
        const std::string ports = ports_of(n, unit, pick);
        if (ports.empty()) continue;
        const std::string one = element_type(n, unit, py::StubUse::Param);
        // One overload covers both forms that extract_values accepts, a single value or a
        // sequence. The result is the same for either, so unlike a read there is no need to split
        // by count.
        out.push_back({fmt::format("port: {}, index: {}, value: {} | Sequence[{}]", ports, index, one, one),
                       handle_of<void>(n)});
    }
    return out;
}
std::vector<py::StubOverload> write_overloads(py::StubNamer& n) {
    // The same rule flag that driver_write tests at run time, so a type checker refuses the
    // ready-made ports that the call itself would refuse.
    return write_overloads_of(n, [](const proto::PortRule& r) { return r.writable; });
}
std::vector<py::StubOverload> write_unsafe_overloads(py::StubNamer& n) {
    // Keeps every port, as write_unsafe ignores the flags.
    return write_overloads_of(n, [](const proto::PortRule&) { return true; });
}

}  // namespace

// Dropping a connected driver joins its runner, which may take up to the runner's stop flush.
namespace {
// The largest literal count that the stubs type as a list, of a read and of an array's read.
const std::string kReadLiterals = std::to_string(py::last_listed_count(kMostReadCount));
// Spliced into the class text below. Objects with dynamic initialisation are set up in order of
// definition within a file, so these strings must stay above the class description that reads
// them.
const std::string kArrayLiterals = std::to_string(py::last_listed_count(proto::kMaxAsgReadCount));
// What every registration raises, and a system variable's name, as the stubs list them.
const std::string kRegistrationRaises =
    "Raises:\n"
    "    TimeoutError(\"Timeout\"): no SETASG reply in time; its registers stay taken.\n"
    "    Exception(\"HMI: Request refused by the controller (status 05 F4)\"): the controller\n"
    "        refused the SETASG (the two status bytes in hexadecimal); nothing is registered.\n"
    "    Exception(\"HMI: Not connected\"): the driver is not connected.\n"
    "    ValueError(\"ASG variable {name} needs {n} registers from register {a}, beyond the\n"
    "        last register {last}\"): no room left for the block.\n";
// Ends without a line break, unlike kRegistrationRaises: a description that goes on after it adds
// its own "\n", as register_sysvar_asg does before its KeyError. The braces are printed as they
// stand, since the texts are joined with + and not formatted.
const std::string kSysvarNameRaises =
    "    ValueError('Invalid system variable name \"{name}\": it must be non-empty and hold no\n"
    "        blanks or control characters'): a name it cannot be.";
}  // namespace

// Calls such as stub_default, overloads, returns and stub_doc describe the method named just
// before them, so they must move together with it. The registrations take *args and **kwargs
// because their keywords depend on the selector; their typed forms come from the overload
// functions. clear_alarms has one form only and states its result with returns. drop_detached at
// the end matters because the native destructor joins the runner thread, which must not hold up
// other Python threads.
CORVANE_CLASS(HmiDriver,
              py::plain<HmiDriver>("HmiDriver",
                                   "The main driver struct for interfacing with a robot via SNPX HMI.\n"
                                   "This struct manages the connection to the HMI, sending commands, reading/writing "
                                   "data ports, and registering ASG variables.")
                  .class_stub_doc("HmiDriver(addr): addr is a str, IPv4Address or IPv6Address (the port is 60008).\n\n"
                                  "Making a driver opens nothing: connect() starts the connection and its runner thread.\n"
                                  "Reads, writes and AsgInterface calls return an HmiHandle at once. Dropping a connected\n"
                                  "driver ends its connection and joins its thread.\n\n"
                                  "Raises ValueError(\"invalid IP address syntax\") for an addr that is no IP address.")
                  .ctor<"HmiDriver(addr)", &new_hmi_driver>()
                  .method<"connect($self, timeout_secs=..., thread_config=None)", &driver_connect>()
                  .stub_default("timeout_secs", kDefaultConnectTimeoutSecs)
                  .stub_doc("Connects to the controller and runs the handshake; a connected driver returns at once.\n\n"
                            "timeout_secs (seconds, default 1.0) bounds the whole handshake: INIT, the set-up\n"
                            "request, CLRASG (which clears the controller's assignment table) and the SETASG of every\n"
                            "variable registered before, which it sets again. thread_config: a ThreadConfig for the\n"
                            "runner thread, or None. A driver whose connection ended on its own connects anew. Blocks\n"
                            "up to timeout_secs (Ctrl-C ends it with KeyboardInterrupt) and holds the driver\n"
                            "exclusively meanwhile.\n\n"
                            "Raises:\n"
                            "    TimeoutError(\"Timeout\"): a handshake reply did not come within timeout_secs.\n"
                            "    Exception(\"HMI: Other Error: timeout_secs must be positive\"): timeout_secs <= 0\n"
                            "        (below a nanosecond: \"HMI: Other Error: Timeout must be positive\").\n"
                            "    ValueError(\"cannot convert float seconds to Duration: value is either too big or\n"
                            "        NaN\"): a NaN, infinite or too large timeout_secs.\n"
                            "    OSError: the connection could not be made (ConnectionRefusedError when refused).\n"
                            "    Exception(\"HMI: Other Error: Failed to receive ACK for INIT\"): the INIT reply was no\n"
                            "        acknowledgement.\n"
                            "    Exception(\"HMI: Request refused by the controller (status 05 F4)\"): the controller\n"
                            "        refused CLRASG or a SETASG; the driver stays unconnected.")
                  .method<"disconnect($self)", &driver_disconnect>()
                  .stub_doc("Ends the connection: stops the runner thread and joins it.\n\n"
                            "The runner serves what is in flight for at most 1 s; requests still unanswered when it\n"
                            "ends raise Exception(\"HMI: Not connected\"). Blocks until then and holds the driver\n"
                            "exclusively meanwhile. The registered variables stay registered: the next connect() sets them again.\n\n"
                            "Raises:\n"
                            "    Exception(\"HMI: Not connected\"): the driver holds no connection (never connected, or\n"
                            "        disconnected already).")
                  .method<"is_connected($self)", &driver_is_connected>()
                  .stub_doc("True while the connection is up and its runner thread runs; never blocks.\n\n"
                            "False before connect(), after disconnect(), and once the connection ended on its own\n"
                            "(closed by the controller, a socket error, or keep-alive probes unanswered for 15 s).")
                  .method<"register_asg($self, *args, **kwargs)", &register_asg>()
                  .overloads(&register_asg_overloads)
                  .stub_doc("Assigns a controller variable to a block of registers; returns its AsgInterface.\n\n"
                            "The selector picks the variable: float with index (numeric register), str with index\n"
                            "(string register), PositionData with current False and index (position register) or True\n"
                            "and frame (current position), both with group=None; a BoolIoSignal or IntIoSignal member\n"
                            "with index and simulation (I/O signal); AlarmData with source and line (alarm log);\n"
                            "ProgramStatus with task and kind. range=(start, len) mirrors len registers of the\n"
                            "variable from start on (not for I/O signals). A name registered before keeps its first\n"
                            "block and sends nothing. Blocks until the SETASG reply, up to timeout_secs (seconds;\n"
                            "None, the default, waits 16 ms; Ctrl-C raises KeyboardInterrupt), and holds the driver\n"
                            "exclusively meanwhile.\n\n" + kRegistrationRaises +
                            "    TypeError(\"Unsupported ASG type for register_asg\"): a selector of no supported kind\n"
                            "        (a PositionData needs the bool current too).\n"
                            "    KeyError(\"Missing required keyword argument 'index'\"): a keyword the kind needs is\n"
                            "        missing.")
                  .method<"register_sysvar_asg($self, *args, **kwargs)", &register_sysvar_asg>()
                  .overloads(&register_sysvar_asg_overloads)
                  .stub_doc("Assigns the system variable `name` to a block of registers; returns its AsgInterface.\n\n"
                            "The selector is its type: bool, int, float, str or PositionData; name is the variable's\n"
                            "name (\"$MCR.$GENOVERRIDE\"), and range=(start, len) mirrors a part of it. A name\n"
                            "registered before keeps its first block and sends nothing. Blocks until the SETASG\n"
                            "reply, up to timeout_secs (seconds; None, the default, waits 16 ms; Ctrl-C raises\n"
                            "KeyboardInterrupt), and holds the driver exclusively meanwhile.\n\n" + kRegistrationRaises +
                            "    TypeError(\"Unsupported system variable type for register_sysvar_asg\"): another\n"
                            "        selector.\n" + kSysvarNameRaises + "\n"
                            "    KeyError(\"Missing required keyword argument 'name'\"): no name.")
                  .method<"register_asg_array($self, *args, **kwargs)", &register_asg_array>()
                  .overloads(&register_asg_array_overloads)
                  .stub_doc("Assigns count variables of one kind, from index on, to one block of registers.\n\n"
                            "The selectors and keywords of register_asg, but not the current position; returns their\n"
                            "AsgInterface, whose read() gives a list of count values (one value for a count of 1: a\n"
                            "count that is not a literal from 1 to " + kArrayLiterals + " gives either, so narrow it\n"
                            "with isinstance), and write() writes the first item. The block takes count times the\n"
                            "registers of one item. A name registered before keeps its first block and sends\n"
                            "nothing. Blocks until the SETASG reply, up to timeout_secs (seconds; None, the default,\n"
                            "waits 16 ms; Ctrl-C raises KeyboardInterrupt), and holds the driver exclusively\n"
                            "meanwhile.\n\n" + kRegistrationRaises +
                            "    TypeError(\"Unsupported ASG type for register_asg_array\"): a selector of no supported\n"
                            "        kind.\n"
                            "    KeyError(\"Missing required keyword argument 'index'\"): a keyword the kind needs is\n"
                            "        missing.")
                  .method<"register_sysvar_asg_array($self, *args, **kwargs)", &register_sysvar_asg_array>()
                  .overloads(&register_sysvar_asg_array_overloads)
                  .stub_doc("Assigns count system variables of one type, from `name` on, to one block of registers.\n\n"
                            "The selector and keywords of register_sysvar_asg; returns their AsgInterface, whose\n"
                            "read() gives a list of count values (one value for a count of 1: a count that is not a\n"
                            "literal from 1 to " + kArrayLiterals + " gives either, so narrow it with isinstance). A\n"
                            "name registered before keeps its first block and sends nothing. Blocks until the SETASG\n"
                            "reply, up to timeout_secs (seconds; None, the default, waits 16 ms; Ctrl-C raises\n"
                            "KeyboardInterrupt), and holds the driver exclusively meanwhile.\n\n" + kRegistrationRaises +
                            "    TypeError(\"Unsupported system variable type for register_sysvar_asg_array\"): another\n"
                            "        selector.\n" + kSysvarNameRaises)
                  .method<"write($self, port, index, value)", &driver_write>()
                  .overloads(&write_overloads)
                  .stub_doc("Writes value to port from index on; returns an HmiHandle[None] at once.\n\n"
                            "value is one item or a sequence of the port's family: bool for the bit ports, int (16\n"
                            "bits) for the word ports, str for Command. index is the signal's own number, counted\n"
                            "from 1 (for Command a byte offset, 0). Only the ports a controller lets a host write:\n"
                            "write_unsafe() writes inputs too. Never waits for the reply: the handle's wait gives the\n"
                            "result or raises the request's error.\n\n"
                            "Raises:\n"
                            "    PermissionError(\"Port is not writable\"): an input port.\n"
                            "    TypeError(\"Expected type bool\"), TypeError(\"Expected sequence of type int\") and the\n"
                            "        like: a value of another family.\n"
                            "    Exception(\"HMI: Zero Index\"): index 0, on any port but Command.\n"
                            "    Exception(\"HMI: Not connected\"): the driver is not connected.")
                  .method<"write_unsafe($self, port, index, value)", &driver_write_unsafe>()
                  .overloads(&write_unsafe_overloads)
                  .stub_doc("Writes value to any port from index on, inputs too; returns an HmiHandle[None] at once.\n\n"
                            "As write(), without its check that the host may write the port: writing a controller's\n"
                            "inputs overrides what its devices report. Never waits for the reply: the handle's wait\n"
                            "gives the result or raises the request's error.\n\n"
                            "Raises:\n"
                            "    TypeError(\"Expected type bool\"), TypeError(\"Expected sequence of type int\") and the\n"
                            "        like: a value of another family.\n"
                            "    Exception(\"HMI: Zero Index\"): index 0, on any port but Command.\n"
                            "    Exception(\"HMI: Not connected\"): the driver is not connected.")
                  .method<"read($self, port, index, count=1)", &driver_read>()
                  .overloads(&read_overloads)
                  .stub_doc("Reads count items of port from index on; returns an HmiHandle at once.\n\n"
                            "The handle gives one value for a count of 1 (the default), and a list of count values\n"
                            "for more: bool for the bit ports, int for the word ports. A count that is not a literal\n"
                            "from 1 to " + kReadLiterals + " gives either, so narrow it with isinstance. index is the\n"
                            "signal's own number, counted from 1. Never waits for the reply: the handle's wait gives\n"
                            "the result or raises the request's error.\n\n"
                            "Raises:\n"
                            "    PermissionError(\"Port is not readable\"): a port that cannot be read (Command).\n"
                            "    Exception(\"HMI: Zero Index\"): index 0.\n"
                            "    Exception(\"HMI: Not connected\"): the driver is not connected.")
                  .method<"clear_alarms($self)", &driver_clear_alarms>()
                  .returns<py::Of<HmiHandle, void>>()
                  .stub_doc("Clears the controller's active alarms (CLRALM); returns an HmiHandle[None] at once.\n\n"
                            "A refused CLRALM makes the handle raise Exception(\"HMI: Request refused by the\n"
                            "controller (status 05 F4)\").\n\n"
                            "Raises:\n"
                            "    Exception(\"HMI: Not connected\"): the driver is not connected.")
                  .drop_detached());

// Uses EnumStr::No, where the value enums in asg_values_py.cpp use Yes. The leading underscore
// marks the name as internal by Python convention; programs pass the ready-made DataPort objects
// instead.
CORVANE_CLASS(PortKind, py::simple_enum<PortKind>("_DataPortVariants", "", py::EnumStr::No));

// Generic in the stubs only: each ready-made port has its own literal type (data_port_stub_type).
CORVANE_CLASS(DataPort, py::plain<DataPort>("DataPort").generic<1>());

;
