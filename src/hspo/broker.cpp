// The broker's global state and thread: start-up handshake, registrations, batched receive, fan-out and upkeep
// (the receive and fan-out taken by whoever serves the socket, see broker_line.hpp).
#include "hspo/broker.hpp"

#include <memory>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "hspo/broker_line.hpp"
#include "platform/channel.hpp"
#include "platform/poller.hpp"

namespace corvane::hspo {

using platform::Deadline;
using platform::IpAddr;
using platform::MonoTime;
using platform::SocketAddr;

uint64_t ClockTrack::advance(uint32_t clock, MonoTime arrived) {
    const auto since = std::chrono::duration_cast<std::chrono::microseconds>(arrived - last_arrival_).count();
    last_arrival_ = arrived;
    if (!seen_) {
        seen_ = true;
        last_ = clock;
        return clock;
    }
    const uint64_t elapsed = since < 0 ? 0 : static_cast<uint64_t>(since);
    const uint32_t step = clock - last_;   // mod 2^32, so a wrap is a small forward step
    if (step <= elapsed + kClockSlackMicros) {
        last_ = clock;
        return step;
    }
    // A reordered datagram is at most a moment late: the next one counts from the newest clock.
    // Anything else is a restarted controller: keeping the old clock would count nothing until the
    // new one passed it, and counting its step would jump the clock by what never passed.
    if (static_cast<uint32_t>(last_ - clock) > kMaxReorderStep) last_ = clock;
    return 0;
}

HspoReceiver::~HspoReceiver() {
    if (!state_) return;
    for (PacketQueue& q : state_->queues) q.close_consumer();
}

std::string BrokerStartError::to_string() const {
    if (thread_not_started) return kNotInitializedText;
    return fmt::format("{}: {}", context, error.to_string());
}

IpAddr source_key(const IpAddr& source) {
    if (!source.is_v6()) return source;
    const auto b = source.octets();
    for (std::size_t i = 0; i < 10; ++i)
        if (b[i] != 0) return source;
    if (b[10] != 0xff || b[11] != 0xff) return source;
    return IpAddr::v4(b[12], b[13], b[14], b[15]);
}

namespace {

// The broker's record of one receiver; dropping it closes the receiver's buffers from the producer side.
struct Registration {
    explicit Registration(IpAddr a, std::shared_ptr<ReceiverState> s) : ip(a), state(std::move(s)) {}
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&&) noexcept = default;
    ~Registration() {
        if (!state) return;
        for (PacketQueue& q : state->queues) q.close_producer();
    }

    IpAddr ip;
    std::shared_ptr<ReceiverState> state;
    std::optional<MonoTime> last_seen;
    ClockTrack clock;
};

struct IpHash {
    std::size_t operator()(const IpAddr& ip) const noexcept {
        uint64_t h = 1469598103934665603ull ^ static_cast<uint64_t>(ip.family());
        for (uint8_t b : ip.octets()) h = (h ^ b) * 1099511628211ull;
        return static_cast<std::size_t>(h);
    }
};

using RegistrationMap = std::unordered_map<IpAddr, std::vector<Registration>, IpHash>;

// What the thread reports once its socket is ready (none) or its set-up failed.
using StartReport = std::optional<BrokerStartError>;

struct Broker {
    platform::Sender<Registration> registrations;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<BrokerLine> line;
    platform::JoinHandle thread;
};

// Never destroyed: a broker still running at exit is left to the process's end.
struct Global {
    std::mutex mu;
    std::optional<Broker> broker;
};
Global& global() {
    static Global* g = new Global;
    return *g;
}

uint64_t wall_micros() {
    const int64_t us = platform::wall_clock_micros();
    return us < 0 ? 0 : static_cast<uint64_t>(us);
}

// `arrived` judges the clock; the connection state counts from `read`, when the broker had the packet.
void deliver(std::vector<Registration>& list, const proto::Packet& packet, MonoTime arrived, MonoTime read) {
    const uint32_t clock = proto::packet_clock(packet);
    const std::size_t which = packet.index();
    for (Registration& r : list) {
        r.last_seen = read;
        r.state->connected.store(true, std::memory_order_release);
        r.state->clock.record(r.clock.advance(clock, arrived), wall_micros());
        (void)r.state->queues[which].offer(packet);
    }
}

void handle_datagram(RegistrationMap& map, const platform::DatagramBatch& batch, std::size_t i) {
    if (map.empty()) return;
    const std::span<const uint8_t> bytes = batch.data(i);
    if (bytes.empty()) return;
    const auto from = batch.source(i);
    if (!from) return;
    const auto it = map.find(source_key(from->ip()));
    if (it == map.end() || it->second.empty()) return;
    const auto packet = proto::decode_datagram(bytes);
    if (!packet) return;
    deliver(it->second, *packet, batch.arrival(i), batch.read_at());
}

void upkeep(RegistrationMap& map) {
    const MonoTime now = platform::mono_now();
    for (auto& [ip, list] : map) {
        for (Registration& r : list) {
            // A last_seen later than now counts as no time elapsed.
            const bool recent = r.last_seen && (now <= *r.last_seen ||
                                                platform::Duration::from_chrono(now - *r.last_seen) <= kConnectedWindow);
            r.state->connected.store(recent, std::memory_order_release);
            if (!recent) r.last_seen.reset();
        }
        std::erase_if(list, [](const Registration& r) { return r.state->released(); });
    }
}

struct ThreadArgs {
    SocketAddr listen_on;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<BrokerLine> line;
    platform::Receiver<Registration> registrations;
    platform::Sender<StartReport> report;
};

constexpr platform::Token kSocketToken = 0;
constexpr std::size_t kBatch = 64;
// Bursts from many controllers must wait in the kernel while a cycle runs, not be dropped there.
constexpr std::size_t kSocketReceiveBuffer = 8u << 20;
// How long one serve step goes on reading a socket that keeps filling. A flood never drains it:
// the loop around the step has to come round for the stop flag, new registrations, the waiter's
// deadline and its signal checks.
constexpr platform::Duration kStepBudget = platform::Duration::from_millis(1);

// What the serve step works on: the broker thread's, served under the line's lock by whichever
// thread holds it.
struct Served {
    explicit Served(platform::Receiver<Registration> r) : registrations(std::move(r)) {}
    platform::Receiver<Registration> registrations;
    RegistrationMap map;
    platform::DatagramBatch batch{kBatch, kDatagramSize};
};

BrokerLine::StepRead serve_step(void* ctx, platform::UdpSocket& socket) {
    Served& s = *static_cast<Served*>(ctx);
    BrokerLine::StepRead read;
    while (auto reg = s.registrations.try_recv()) {
        const IpAddr ip = reg->ip;
        s.map[ip].push_back(std::move(*reg));
    }
    // Read until the socket is drained or the budget is spent; a receive error ends only this
    // step, and what stayed queued is read in the next one.
    const Deadline budget = Deadline::after(kStepBudget);
    while (true) {
        auto n = socket.recv_batch(s.batch);
        if (!n || *n == 0) break;
        read.datagrams += *n;
        for (std::size_t i = 0; i < *n; ++i) {
            if (s.batch.truncated(i)) continue;   // longer than the receive buffer
            handle_datagram(s.map, s.batch, i);
        }
        if (*n < s.batch.capacity()) break;
        if (budget.passed()) {
            read.more = true;
            break;
        }
    }
    return read;
}

void upkeep_step(void* ctx) { upkeep(static_cast<Served*>(ctx)->map); }

void run_broker(ThreadArgs args) {
    const auto fail = [&](const char* context, IoError e) {
        (void)args.report.send(StartReport(BrokerStartError{false, context, std::move(e)}));
    };
    auto poller = platform::Poller::create();
    if (!poller) return fail("Failed to create Poll instance", std::move(poller.error()));
    auto socket = platform::UdpSocket::bind(args.listen_on);
    if (!socket) return fail("Failed to bind UDP socket", std::move(socket.error()));
    if (auto r = socket->set_nonblocking(true); !r) return fail("Failed to bind UDP socket", std::move(r.error()));
    (void)socket->set_recv_buffer_size(kSocketReceiveBuffer);   // the kernel may grant less
    // The clocks are judged by when datagrams arrived, not when this thread got to them (a stalled
    // process reads a pause and what followed it at once); without stamps, by when they were read.
    (void)socket->set_arrival_stamps(true);
    if (auto r = poller->add(socket->fd(), kSocketToken, platform::Interest::Readable); !r)
        return fail("Failed to register UDP socket with poll", std::move(r.error()));
    (void)args.report.send(StartReport());
    args.report = {};

    const int fd = socket->fd();
    Served served(std::move(args.registrations));
    BrokerLine& line = *args.line;
    line.attach(std::move(*socket), &serve_step, &served, kBatch);
    platform::Events events(256);
    bool more = false;
    while (true) {
        // While a waiter reads the socket itself, this thread sleeps apart from it, so that a
        // packet wakes one thread, not two. What a step left in the socket is read at once.
        if (!more) {
            platform::MonoTime until;
            if (line.leave_to_watcher(until, kBrokerCycle)) line.park(Deadline::at(until));
            else (void)poller->wait(events, kBrokerCycle);
        }
        if (args.stop->load(std::memory_order_acquire)) break;
        more = line.serve(&upkeep_step, &served);
    }
    (void)poller->remove(fd);
    line.close();
    served.map.clear();   // closes every receiver's buffers
}

}  // namespace

Result<void, BrokerStartError> initialize_broker(const SocketAddr& listen_on,
                                                 std::optional<platform::ThreadConfig> config) {
    Global& g = global();
    std::lock_guard lock(g.mu);
    if (g.broker) return {};
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto [reg_tx, reg_rx] = platform::make_unbounded<Registration>();
    auto [report_tx, report_rx] = platform::make_bounded<StartReport>(1);
    auto line = std::make_shared<BrokerLine>();
    ThreadArgs args{listen_on, stop, line, std::move(reg_rx), std::move(report_tx)};
    auto thread = platform::spawn_thread({"hspo_server", config},
                                         [args = std::move(args)]() mutable { run_broker(std::move(args)); });
    if (!thread) return Err{BrokerStartError{true, {}, std::move(thread.error())}};
    // The thread drops its report sender after reporting, so this ends even if it dies first.
    auto report = report_rx.recv();
    if (!report || report->has_value()) {
        thread->join();
        if (report && report->has_value()) return Err{std::move(**report)};
        return Err{BrokerStartError{false, "HSPO server thread ended during start-up",
                                    IoError::custom(IoKind::Other, "no report from the thread")}};
    }
    g.broker.emplace(Broker{std::move(reg_tx), std::move(stop), std::move(line), std::move(*thread)});
    return {};
}

void destroy_broker() {
    Global& g = global();
    std::lock_guard lock(g.mu);
    if (!g.broker) return;
    Broker b = std::move(*g.broker);
    g.broker.reset();
    b.stop->store(true, std::memory_order_release);
    b.line->rouse();
    (void)b.thread.join();
}

Result<HspoReceiver, NotInitialized> register_receiver(const IpAddr& ip, uint64_t capacity) {
    Global& g = global();
    std::lock_guard lock(g.mu);
    if (!g.broker) return Err{NotInitialized{}};
    auto state = std::make_shared<ReceiverState>(capacity);
    HspoReceiver handle(state, g.broker->line);
    if (auto r = g.broker->registrations.send(Registration(ip, std::move(state))); !r) {
        r.error().item.state.reset();   // never delivered: nothing to close for the broker
        return Err{NotInitialized{}};
    }
    return handle;
}

}  // namespace corvane::hspo
