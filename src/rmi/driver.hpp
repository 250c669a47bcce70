// RmiDriver's native state: the connect exchange, the packet connection's runner, and packet submission.
//
//   RmiDriver d(config);
//   auto reply = d.connect(thread_config, interrupt);   // blocks: detach from Python around it
//   auto core = d.submit(SendPacket{Command{FrcGetStatus{}}});
//   wait_rmi_slot(*core, timeout);
//   d.disconnect();                               // blocks until the runner has ended
//
// connect and disconnect run under the Python object's exclusive borrow, the rest under a shared one;
// submission is safe for any number of concurrent callers.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "platform/channel.hpp"
#include "platform/interrupt.hpp"
#include "platform/thread.hpp"
#include "rmi/config.hpp"
#include "rmi/error.hpp"
#include "rmi/rmi_handle.hpp"
#include "rmi/runner.hpp"
#include "runtime/runner_handle.hpp"

namespace corvane::rmi {

inline constexpr uint16_t kRmiConnectPort = 16001;
inline constexpr const char* kRmiRunnerThreadName = "corvane-rmi-runner";
inline constexpr std::size_t kConnectReplyMax = 4096;

class RmiDriver {
public:
    explicit RmiDriver(RmiDriverConfig config);
    // Only for a driver no other thread uses yet (the Python object is built from a new one).
    RmiDriver(RmiDriver&& other) noexcept;
    RmiDriver(const RmiDriver&) = delete;
    RmiDriver& operator=(const RmiDriver&) = delete;
    // Dropping a connected driver stops and joins its runner (no FRC_Disconnect is sent).
    ~RmiDriver();

    const RmiDriverConfig& config() const { return config_; }

    // The FRC_Connect exchange on port 16001, then the packet connection and its runner. Blocks; its
    // waits (both TCP connects, the reply) end early when `interrupt` asks to stop, closing what was
    // opened (SendFailed of kind Interrupted). A reply that does not come in time is SendFailed of
    // kind TimedOut.
    Result<FrcConnectResponse, RmiError> connect(std::optional<platform::ThreadConfig> thread_config,
                                                 const platform::Interrupt& interrupt = {});

private:
    struct Connection {
        runtime::RunnerHandle handle;
        platform::Sender<RmiRunnerMessage> commands;
        uint8_t major = 0;
        uint8_t minor = 0;
    };

public:
    // A disconnect between its two halves: the connection, already out of the driver, and the
    // FRC_Disconnect request. Dropping it stops and joins the runner (it blocks).
    struct PendingDisconnect {
        Connection connection;
        RmiHandleCore core;
    };

    // Queues FRC_Disconnect ahead of the waiting lines, lets the runner wait for its answer, joins it.
    // The returned core is always complete. Blocks.
    Result<RmiHandleCore, RmiError> disconnect();
    // The same in two halves, so that a caller can wait for the answer its own way in between (at most
    // disconnect_wait() is needed): begin takes the connection and queues the request (a failure has
    // joined the ended runner already); finish stops and joins the runner. Both may block briefly.
    Result<PendingDisconnect, RmiError> begin_disconnect();
    RmiHandleCore finish_disconnect(PendingDisconnect pending);
    // The runner waits up to the time-out once the line is out; the second more covers the line's writing.
    platform::Duration disconnect_wait() const;
    // Stop flag, wake, join. Blocks.
    void drop_connection();

    bool is_connected() const { return connection_ && connection_->handle.is_running(); }
    bool has_connection() const { return connection_.has_value(); }
    std::optional<std::pair<uint8_t, uint8_t>> version() const;

    // Checks the packet, queues its line and wakes the runner (which numbers an instruction as
    // it writes it).
    Result<RmiHandleCore, RmiError> submit(SendPacket packet);
    // FRC_Reset and FRC_Abort, each waited for by `wait_answer(slot)` and its answer dropped, then FRC_Reset
    // not waited for. Every slot completes when the runner ends, so the waits need no deadline; a Python
    // caller passes a wait that detaches and can be interrupted (and may throw).
    template <class WaitAnswer>
    Result<RmiHandleCore, RmiError> send_full_reset(WaitAnswer&& wait_answer) {
        for (SendPacket p : {SendPacket{Command{FrcReset{}}}, SendPacket{Command{FrcAbort{}}}}) {
            auto core = submit(std::move(p));
            if (!core) return Err{std::move(core).error()};
            wait_answer(static_cast<const RmiSlot&>(*core->slot));
        }
        return submit(SendPacket{Command{FrcReset{}}});
    }

private:
    RmiDriverConfig config_;
    std::optional<Connection> connection_;
};

}  // namespace corvane::rmi
