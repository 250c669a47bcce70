// HmiDriver's native state: the connection to one controller's SNPX HMI port, its send path, the
// connect handshake and the request builders that the Python methods and the ASG path use.
//
//   HmiDriver d(ip);
//   auto t = connect_timeout_from_secs(1.0);               // refusals first, nothing waits yet
//   if (auto r = d.connect(*t, thread_config); !r) ...     // blocks: detach from Python around it
//   auto p = d.read_data_port(PortKind::Register, 1, 1);   // checks, then send (numbered as written)
//   p->slot, p->reply                                      // what the handle is made of
//   d.disconnect();                                        // blocks until the runner has ended
//
// Concurrency: connect, disconnect and the ASG registrations run under the Python object's
// exclusive borrow, every other member under a shared one, so `connection_` only changes while no
// one else is inside. The send path is safe for any number of concurrent callers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "hmi/error.hpp"
#include "platform/argument_error.hpp"
#include "hmi/hmi_handle.hpp"
#include "hmi/proto/asg.hpp"
#include "hmi/proto/ports.hpp"
#include "hmi/runner.hpp"
#include "runtime/runner_handle.hpp"
#include "platform/channel.hpp"
#include "platform/clock.hpp"
#include "platform/socket.hpp"
#include "platform/thread.hpp"

namespace corvane::hmi {

inline constexpr uint16_t kHmiPort = 60008;
inline constexpr const char* kHmiRunnerThreadName = "corvane-hmi-runner";

// The value of a Python DataPort: a port kind (0..17) with the flags read and write go by.
struct DataPort {
    uint8_t kind = 0;
    uint8_t readable = 0;
    uint8_t writable = 0;
};

// A request on its way: the slot its reply completes, and how to decode that reply.
struct PendingRequest {
    HmiSlotRef slot;
    proto::ReplyDecoder reply;
    ReplyServerRef server;   // the connection, which a waiter may serve itself
};

// Why a connect failed: an operating-system error before the runner ran (raised as the OSError of
// its kind), or an HmiError.
using ConnectError = std::variant<IoError, HmiError>;

// The connect time-out: `<= 0` gives Other "timeout_secs must be positive", NaN, infinite or too
// large a ValueError, and a positive value that rounds to no time Other "Timeout must be positive".
Result<platform::Duration, proto::RequestError> connect_timeout_from_secs(double secs);

class HmiDriver {
public:
    explicit HmiDriver(platform::IpAddr address);
    HmiDriver(HmiDriver&& other) noexcept;
    HmiDriver& operator=(HmiDriver&&) = delete;
    // Dropping a connected driver stops its runner with the stop flag alone (requests in flight get
    // a bounded time to be answered) and joins it: this blocks.
    ~HmiDriver();

    const platform::IpAddr& address() const { return address_; }

    // The runner lives (false once it ended, also while the dead connection is still held).
    bool is_connected() const;
    bool has_connection() const { return connection_.has_value(); }

    // Opens the connection and runs the INIT, set-up and CLRASG handshake within `timeout`. A
    // driver whose connection lives returns at once; a dead connection (its runner ended) is
    // released first, as disconnect would. Any failure after the runner started tears the
    // connection down again before it is reported; a TCP connection that could not be made is
    // reported as the system's error. Blocks; the handshake waits end early, tearing the
    // connection down, when `interrupt` asks to stop.
    Result<void, ConnectError> connect(platform::Duration timeout, std::optional<platform::ThreadConfig> config,
                                       const platform::Interrupt& interrupt = {});
    // NotConnected without a connection; otherwise stops and joins the runner. Blocks.
    Result<void, HmiError> disconnect();
    // What dropping does: stop flag, wake, join (bounded by the runner's stop flush). Blocks.
    void drop_connection();

    // ---- the send path ----

    // Encodes the message, queues it for the runner and wakes it; the line puts in its sequence
    // number as it writes it.
    // `opening`: INIT, which takes the first reply on the line whatever it is (see SendRequest).
    Result<HmiSlotRef, HmiError> submit(const proto::Message& message, bool opening = false);
    // A checked request, submitted.
    Result<PendingRequest, proto::RequestError> submit_prepared(proto::PreparedRequest request);

    // ---- request builders (flags are the caller's: write_unsafe ignores them) ----

    Result<PendingRequest, proto::RequestError> read_data_port(proto::PortKind kind, uint64_t index, uint64_t count);
    Result<PendingRequest, proto::RequestError> write_data_port(proto::PortKind kind, uint64_t index,
                                                                const proto::WriteValues& values);
    // The register block of an ASG entry (count 0 allowed); reply decoded as WordList.
    Result<PendingRequest, proto::RequestError> submit_register_read(uint64_t index, uint64_t count);
    // One text on the Command port at index 0 (CLRASG, CLRALM, SETASG ...).
    Result<PendingRequest, proto::RequestError> write_command(std::string text);

    // Variable name to ASG assignment; filled by the ASG registrations.
    proto::AsgRegistry& asg_registry() { return asg_registry_; }

private:
    struct Connection {
        runtime::RunnerHandle handle;
        platform::Sender<HmiRequest> commands;
        HmiLineRef line;
    };

    Result<void, HmiError> handshake(platform::Duration timeout, const platform::Interrupt& interrupt);
    // Stop request, wake, join; the wake's error if it failed.
    Result<void, IoError> stop_connection(Connection conn);

    platform::IpAddr address_;
    std::optional<Connection> connection_;
    proto::AsgRegistry asg_registry_;
};

}  // namespace corvane::hmi
