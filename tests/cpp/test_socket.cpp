// Tests of address parsing and formatting and of the TCP and UDP sockets on loopback.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.hpp"
#include "test_support.hpp"

using namespace corvane;
using namespace corvane::platform;
using corvane::testing::kWaitBound;
using corvane::testing::wait_until;
using namespace std::chrono_literals;

// ---- addresses ----

struct IpCase {
    const char* text;
    // Chooses the branch of the test: a valid row checks the printed form, an invalid row checks
    // the error and leaves canonical unread.
    bool valid;
    const char* canonical;   // to_string() of the parsed address
};

class IpAddrParse : public ::testing::TestWithParam<IpCase> {};

// A good row must print its canonical text and survive a second parse; a bad row must give the
// same kind and message whatever is wrong with the text.
TEST_P(IpAddrParse, ParsesOnlyNumericAddresses) {
    const auto& c = GetParam();
    auto r = IpAddr::parse(c.text);
    // An assertion that ends the test, because the branches below read either the value or the
    // error, and a result holds only one of them.
    ASSERT_EQ(static_cast<bool>(r), c.valid) << c.text;
    if (c.valid) {
        EXPECT_EQ(r->to_string(), c.canonical);
        // Parses the printed form rather than the input: "FE80::0001" prints as "fe80::1", which
        // must parse back to an equal address.
        auto again = IpAddr::parse(r->to_string());
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *r);
    } else {
        EXPECT_EQ(r.error().kind, IoKind::InvalidInput);
        EXPECT_EQ(r.error().to_string(), "invalid IP address syntax");
    }
}

// The rows sit on the edges of the syntax. 255 is the largest octet and 256 fails; a leading zero,
// a space, a port, brackets or a scope is refused. Of two equal zero runs the first is shortened,
// so 2001:db8:0:0:1:0:0:1 prints as 2001:db8::1:0:0:1, while a single zero group stays written
// out.
INSTANTIATE_TEST_SUITE_P(
    Table, IpAddrParse,
    ::testing::Values(IpCase{"127.0.0.1", true, "127.0.0.1"}, IpCase{"0.0.0.0", true, "0.0.0.0"},
                      IpCase{"255.255.255.255", true, "255.255.255.255"}, IpCase{"256.0.0.1", false, ""},
                      IpCase{"01.2.3.4", false, ""}, IpCase{"1.2.3", false, ""}, IpCase{"1.2.3.4.5", false, ""},
                      IpCase{"1.2.3.0004", false, ""}, IpCase{" 1.2.3.4", false, ""}, IpCase{"1.2.3.4:80", false, ""},
                      IpCase{"localhost", false, ""}, IpCase{"", false, ""}, IpCase{"::1", true, "::1"},
                      IpCase{"::", true, "::"}, IpCase{"FE80::0001", true, "fe80::1"},
                      IpCase{"2001:db8:0:0:1:0:0:1", true, "2001:db8::1:0:0:1"},
                      IpCase{"2001:db8:0:1:1:1:1:1", true, "2001:db8:0:1:1:1:1:1"},
                      IpCase{"::ffff:192.0.2.1", true, "::ffff:192.0.2.1"}, IpCase{"[::1]", false, ""},
                      IpCase{"fe80::1%2", false, ""}, IpCase{"1::2::3", false, ""}));

TEST(IpAddr, FamiliesOctetsAndKinds) {
    auto v4 = IpAddr::v4(10, 1, 2, 3);
    EXPECT_TRUE(v4.is_v4());
    EXPECT_EQ(v4.octets().size(), 4u);
    // Octets come in written order, so index 3 is the last number of 10.1.2.3.
    EXPECT_EQ(v4.octets()[3], 3);
    EXPECT_TRUE(IpAddr::v4_loopback().is_loopback());
    EXPECT_TRUE(IpAddr::v6_loopback().is_loopback());
    EXPECT_TRUE(IpAddr::v6_unspecified().is_unspecified());
    EXPECT_EQ(IpAddr::v6_loopback().octets().size(), 16u);
    // Both addresses are all zeros, so this holds only if the family takes part in the comparison.
    EXPECT_NE(IpAddr::v4_unspecified(), IpAddr::v6_unspecified());
}

struct SockCase {
    const char* text;
    bool valid;
    const char* canonical;
    // Checked apart from the text, so a port that prints well but is stored wrongly still fails;
    // invalid rows leave it unread.
    uint16_t port;
};

class SocketAddrParse : public ::testing::TestWithParam<SockCase> {};

// Follows the same pattern as the plain address test: canonical text, port and a round trip for
// good rows, one fixed message for bad ones.
TEST_P(SocketAddrParse, NeedsANumericHostAndAPort) {
    const auto& c = GetParam();
    auto r = SocketAddr::parse(c.text);
    ASSERT_EQ(static_cast<bool>(r), c.valid) << c.text;
    if (c.valid) {
        EXPECT_EQ(r->to_string(), c.canonical);
        EXPECT_EQ(r->port(), c.port);
        auto again = SocketAddr::parse(r->to_string());
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *r);
    } else {
        EXPECT_EQ(r.error().to_string(), "invalid socket address syntax");
    }
}

// Ports stop at 65535 and take no sign, but unlike octets they may have leading zeros: "0080"
// gives 80. An IPv6 host needs brackets and an IPv4 host must not have them. A numeric scope such
// as %2 is accepted here, though the bare address parser refuses it; an interface name is not.
INSTANTIATE_TEST_SUITE_P(
    Table, SocketAddrParse,
    ::testing::Values(SockCase{"127.0.0.1:8080", true, "127.0.0.1:8080", 8080},
                      SockCase{"0.0.0.0:0", true, "0.0.0.0:0", 0},
                      SockCase{"1.2.3.4:0080", true, "1.2.3.4:80", 80},
                      SockCase{"10.0.0.1:65535", true, "10.0.0.1:65535", 65535},
                      SockCase{"[::1]:60008", true, "[::1]:60008", 60008},
                      SockCase{"[fe80::1%2]:80", true, "[fe80::1%2]:80", 80},
                      SockCase{"127.0.0.1", false, "", 0}, SockCase{"127.0.0.1:", false, "", 0},
                      SockCase{"127.0.0.1:65536", false, "", 0}, SockCase{"127.0.0.1:-1", false, "", 0},
                      SockCase{"127.0.0.1:+80", false, "", 0}, SockCase{"localhost:5000", false, "", 0},
                      SockCase{"::1:80", false, "", 0}, SockCase{"[::1]80", false, "", 0},
                      SockCase{"[::1]:", false, "", 0}, SockCase{"[1.2.3.4]:80", false, "", 0},
                      SockCase{"[fe80::1%eth0]:80", false, "", 0}, SockCase{"", false, "", 0}));

// ---- TCP ----

class TcpLoopback : public ::testing::TestWithParam<bool> {
protected:
    // The parameter picks the family: true runs the test over IPv6, false over IPv4.
    IpAddr loopback() const { return GetParam() ? IpAddr::v6_loopback() : IpAddr::v4_loopback(); }
};

// One thread plays both ends. That works because the kernel completes the handshake and queues the
// connection before accept is called.
TEST_P(TcpLoopback, ConnectAcceptAndExchangeBytes) {
    // Port 0 lets the system pick a free port, so runs side by side don't collide; the real number
    // is read back through local_addr.
    auto listener = TcpListener::bind(SocketAddr(loopback(), 0));
    ASSERT_TRUE(listener) << listener.error().to_string();
    const SocketAddr where = listener->local_addr().value();
    EXPECT_EQ(where.ip(), loopback());
    EXPECT_NE(where.port(), 0);

    auto client = TcpStream::connect(where, Duration::from_secs(5));
    ASSERT_TRUE(client) << client.error().to_string();
    // A connect with a time-out must still hand back a blocking stream, which the reads and writes
    // of a caller count on.
    EXPECT_FALSE(client->is_nonblocking());
    auto accepted = listener->accept();
    ASSERT_TRUE(accepted) << accepted.error().to_string();
    // A reference into accepted, which therefore has to stay in place for as long as server is
    // used.
    TcpStream& server = accepted->first;
    EXPECT_EQ(accepted->second, client->local_addr().value());
    EXPECT_EQ(client->peer_addr().value(), where);

    // Switched on and then off, so that neither check can pass merely because the option already
    // had that value.
    ASSERT_TRUE(client->set_nodelay(true));
    EXPECT_TRUE(client->nodelay().value());
    ASSERT_TRUE(client->set_nodelay(false));
    EXPECT_FALSE(client->nodelay().value());

    const std::vector<uint8_t> msg = {'h', 'e', 'l', 'l', 'o'};
    ASSERT_TRUE(client->write_all(msg));
    std::vector<uint8_t> got;
    uint8_t buf[16];
    // TCP keeps no message borders, so the five bytes may arrive in several reads; they are
    // gathered until the whole message is there.
    while (got.size() < msg.size()) {
        auto n = server.read(buf);
        ASSERT_TRUE(n);
        // A read of 0 means the peer ended its stream; without this stop the loop would spin
        // forever.
        ASSERT_GT(*n, 0u);
        got.insert(got.end(), buf, buf + *n);
    }
    EXPECT_EQ(got, msg);

    // Closing only the sending half makes the server see end of stream, which is a successful read
    // of 0 bytes and not an error.
    ASSERT_TRUE(client->shutdown(Shutdown::Write));
    auto eof = server.read(buf);
    ASSERT_TRUE(eof);
    EXPECT_EQ(*eof, 0u);
}

TEST_P(TcpLoopback, RefusedConnectIsConnectionRefused) {
    // A port that was free a moment ago and has no listener now.
    uint16_t port;
    {
        // Lives only in this block: the port number outlasts the listener that held it.
        auto l = TcpListener::bind(SocketAddr(loopback(), 0));
        ASSERT_TRUE(l);
        port = l->local_addr()->port();
    }
    auto blocking = TcpStream::connect(SocketAddr(loopback(), port), Duration::from_secs(5));
    ASSERT_FALSE(blocking);
    EXPECT_EQ(blocking.error().kind, IoKind::ConnectionRefused);
    EXPECT_EQ(blocking.error().os_code, ECONNREFUSED);
    EXPECT_NE(blocking.error().to_string().find("(os error 111)"), std::string::npos);

    // Non-blocking: refused at once, or reported through the socket error afterwards.
    auto started = TcpStream::connect_nonblocking(SocketAddr(loopback(), port));
    // Both outcomes are legal for a non-blocking connect, so an immediate refusal ends the test
    // here as a pass.
    if (!started) {
        EXPECT_EQ(started.error().kind, IoKind::ConnectionRefused);
        return;
    }
    std::optional<IoError> err;
    bool looked = true;   // take_error itself succeeded
    // The wait ends on a socket error or on a failed take_error. An empty optional means nothing
    // has been reported yet, so polling goes on; a broken query stops at once instead of using up
    // the whole bound.
    ASSERT_TRUE(wait_until([&] {
        auto e = started->take_error();
        looked = static_cast<bool>(e);
        if (looked) err = *e;
        return !looked || err.has_value();
    }, kWaitBound, 2ms)) << "the refusal never reached the socket";
    // Tells the two endings of the wait apart; past this line err is known to hold a value.
    ASSERT_TRUE(looked);
    EXPECT_EQ(err->kind, IoKind::ConnectionRefused);
}

INSTANTIATE_TEST_SUITE_P(Families, TcpLoopback, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "IPv6" : "IPv4"; });

// A listener with a full accept queue drops further SYNs, so a connect beyond it never finishes.
// Connects until one fails (keeping those that succeed in `held`): that failure and how long it took.
struct FailedConnect {
    IoError error;
    // Time of the failing attempt alone, since the clock is restarted for each connect.
    std::chrono::steady_clock::duration took;
};
// Returns nullopt if six connects in a row succeed, which the callers treat as a failed test. The
// callers' listeners never accept, so finished connections stay in the queue.
std::optional<FailedConnect> connect_beyond_a_full_queue(const SocketAddr& where, Duration timeout,
                                                         const Interrupt& interrupt, std::vector<TcpStream>& held) {
    for (int i = 0; i < 6; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto s = TcpStream::connect(where, timeout, interrupt);
        if (!s) return FailedConnect{std::move(s).error(), std::chrono::steady_clock::now() - start};
        held.push_back(std::move(*s));
    }
    return std::nullopt;
}

// The lower bound shows that connect waited its full 150 ms; the loose upper one allows for a slow
// machine yet still shows that the time-out was kept.
TEST(TcpStream, ConnectGivesUpAtItsTimeOut) {
    auto listener = TcpListener::bind(SocketAddr(IpAddr::v4_loopback(), 0), 0);
    ASSERT_TRUE(listener);
    std::vector<TcpStream> held;
    auto failed = connect_beyond_a_full_queue(listener->local_addr().value(), Duration::from_millis(150), {}, held);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->error.kind, IoKind::TimedOut) << failed->error.to_string();
    EXPECT_GE(failed->took, 150ms);
    EXPECT_LT(failed->took, 3s);
}

TEST(TcpStream, ConnectEndsBetweenSlicesWhenInterrupted) {
    auto listener = TcpListener::bind(SocketAddr(IpAddr::v4_loopback(), 0), 0);
    ASSERT_TRUE(listener);
    std::vector<TcpStream> held;
    // Asked after every slice; it asks to stop from its fifth look on.
    int looks = 0;
    // The lambda captures nothing and reaches the counter through the pointer, so looks must
    // outlive interrupt. Using >= rather than == keeps the answer at "stop" if it is asked again
    // after the fifth look.
    const Interrupt interrupt{[](void* n) { return ++*static_cast<int*>(n) >= 5; }, &looks};
    auto failed = connect_beyond_a_full_queue(listener->local_addr().value(), Duration::from_secs(30), interrupt, held);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->error.kind, IoKind::Interrupted);
    EXPECT_EQ(failed->error.to_string(), "connect interrupted");
    // Far below the 30 s time-out, so it was the interrupt that ended the connect.
    EXPECT_LT(failed->took, 3s);
    EXPECT_GE(looks, 5);
}

TEST(TcpStream, ZeroTimeOutsAreRefused) {
    auto listener = TcpListener::bind(SocketAddr(IpAddr::v4_loopback(), 0));
    ASSERT_TRUE(listener);
    // The listener is ready to take connections, so the failure can only come from the zero
    // itself.
    auto zero_connect = TcpStream::connect(listener->local_addr().value(), Duration::zero());
    ASSERT_FALSE(zero_connect);
    EXPECT_EQ(zero_connect.error().kind, IoKind::InvalidInput);
    EXPECT_EQ(zero_connect.error().to_string(), "cannot set a 0 duration timeout");

    // An absent time-out is accepted where a zero one is refused.
    auto s = TcpStream::connect(listener->local_addr().value(), std::nullopt);
    ASSERT_TRUE(s);
    // For the socket options a zero time means "wait forever", the opposite of what a caller
    // passing 0 would expect, hence an error instead.
    for (auto r : {s->set_read_timeout(Duration::zero()), s->set_write_timeout(Duration::zero())}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "cannot set a 0 duration timeout");
    }
}

TEST(TcpStream, BlockingReadTimesOutAsTimedOutAndNonBlockingAsWouldBlock) {
    auto listener = TcpListener::bind(SocketAddr(IpAddr::v4_loopback(), 0));
    ASSERT_TRUE(listener);
    auto s = TcpStream::connect(listener->local_addr().value(), Duration::from_secs(5));
    ASSERT_TRUE(s);
    // Held open but silent: if the peer closed, the read would return end of stream instead of
    // timing out.
    auto peer = listener->accept();
    ASSERT_TRUE(peer);
    // A sub-microsecond time-out must not turn into "no time-out".
    ASSERT_TRUE(s->set_read_timeout(Duration{0, 1}));
    // Replaces the tiny time-out before the read; for that one only its acceptance is checked.
    ASSERT_TRUE(s->set_read_timeout(Duration::from_millis(60)));
    uint8_t buf[4];
    const auto start = std::chrono::steady_clock::now();
    auto r = s->read(buf);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoKind::TimedOut);
    // Set 10 ms below the 60 ms asked for, leaving slack for timer rounding.
    EXPECT_GE(took, 50ms);
    EXPECT_LT(took, 3s);

    // The 60 ms time-out is still set. Linux reports EAGAIN both for an expired time-out and for
    // an empty non-blocking socket, so the kind has to follow the socket's mode.
    ASSERT_TRUE(s->set_nonblocking(true));
    auto nb = s->read(buf);
    ASSERT_FALSE(nb);
    EXPECT_EQ(nb.error().kind, IoKind::WouldBlock);
}

// Reads an option straight from the kernel, bypassing the class under test. If the call fails, the
// -1 is returned, which matches none of the expected values. EXPECT is used because ASSERT can't
// be used in a function that returns a value.
int int_option(const TcpStream& s, int level, int name) {
    int value = -1;
    socklen_t len = sizeof value;
    EXPECT_EQ(::getsockopt(s.fd(), level, name, &value, &len), 0) << std::strerror(errno);
    return value;
}

TEST(TcpStream, KeepAliveSetsItsProbesAndTheUserTimeOut) {
    auto listener = TcpListener::bind(SocketAddr(IpAddr::v4_loopback(), 0));
    ASSERT_TRUE(listener);
    // Set while the connection is still being made, as the HMI runner's stream is.
    auto s = TcpStream::connect_nonblocking(listener->local_addr().value());
    ASSERT_TRUE(s) << s.error().to_string();
    // Off to begin with, so the check after set_keepalive proves that the call switched it on.
    EXPECT_EQ(int_option(*s, SOL_SOCKET, SO_KEEPALIVE), 0);
    ASSERT_TRUE(s->set_keepalive(KeepAlive{}));
    EXPECT_NE(int_option(*s, SOL_SOCKET, SO_KEEPALIVE), 0);
    EXPECT_EQ(int_option(*s, IPPROTO_TCP, TCP_KEEPIDLE), 5);
    EXPECT_EQ(int_option(*s, IPPROTO_TCP, TCP_KEEPINTVL), 2);
    EXPECT_EQ(int_option(*s, IPPROTO_TCP, TCP_KEEPCNT), 3);
    // This option counts in milliseconds, while the idle and interval options above count in
    // seconds.
    EXPECT_EQ(int_option(*s, IPPROTO_TCP, TCP_USER_TIMEOUT), 15000);
    // Parts of a second round up, and nothing is below what the kernel takes.
    ASSERT_TRUE(s->set_keepalive(KeepAlive{Duration::from_millis(1200), Duration::zero(), 0, Duration{0, 1}}));
    // 1200 ms rounds up to 2 s. The zero interval and the zero count become 1, and the tiny user
    // time-out becomes 1 ms, because 0 would select the system default.
    EXPECT_EQ(int_option(*s, IPPROTO_TCP, TCP_KEEPIDLE), 2);
    EXPECT_EQ(int_option(*s, IPPROTO_TCP, TCP_KEEPINTVL), 1);
    EXPECT_EQ(int_option(*s, IPPROTO_TCP, TCP_KEEPCNT), 1);
    EXPECT_EQ(int_option(*s, IPPROTO_TCP, TCP_USER_TIMEOUT), 1);

    // A default-constructed stream has no open descriptor; setting options on it must report EBADF
    // and not pass silently.
    TcpStream closed;
    auto r = closed.set_keepalive(KeepAlive{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().os_code, EBADF);
}

TEST(TcpStream, WritingToAClosedPeerFailsWithoutSigpipe) {
    auto listener = TcpListener::bind(SocketAddr(IpAddr::v4_loopback(), 0));
    ASSERT_TRUE(listener);
    auto s = TcpStream::connect(listener->local_addr().value(), Duration::from_secs(5));
    ASSERT_TRUE(s);
    {
        auto peer = listener->accept();
        ASSERT_TRUE(peer);
    }   // closed by the peer
    std::vector<uint8_t> chunk(4096, 0x55);
    std::optional<IoError> failure;
    // The first write may well succeed, as the kernel only buffers it and learns of the closed
    // peer from the reply. Writing is repeated until the error shows up.
    const bool failed = wait_until([&] {
        auto r = s->write(chunk);
        if (!r) failure = r.error();
        return failure.has_value();
    });
    // Had SIGPIPE been raised, the test process would have died here.
    ASSERT_TRUE(failed) << "writes to the closed peer went on succeeding";
    // Which of the two appears depends on timing: a pending reset gives ConnectionReset, a write
    // after it was reported gives BrokenPipe.
    EXPECT_TRUE(failure->kind == IoKind::BrokenPipe || failure->kind == IoKind::ConnectionReset)
        << failure->to_string();
}

// ---- UDP ----

class UdpLoopback : public ::testing::TestWithParam<bool> {
protected:
    IpAddr loopback() const { return GetParam() ? IpAddr::v6_loopback() : IpAddr::v4_loopback(); }
};

TEST_P(UdpLoopback, RoundTripBetweenConnectedAndBoundSockets) {
    auto server = UdpSocket::bind(SocketAddr(loopback(), 0));
    ASSERT_TRUE(server) << server.error().to_string();
    auto client = UdpSocket::bind(SocketAddr(loopback(), 0));
    ASSERT_TRUE(client);
    // Connecting a UDP socket sends nothing; it fixes the peer for send and recv and makes the
    // kernel drop datagrams from other senders.
    ASSERT_TRUE(client->connect(server->local_addr().value()));
    EXPECT_EQ(client->peer_addr().value(), server->local_addr().value());
    // Bounds both receives, so that a lost datagram fails the test instead of hanging it.
    ASSERT_TRUE(server->set_read_timeout(Duration::from_secs(5)));
    ASSERT_TRUE(client->set_read_timeout(Duration::from_secs(5)));

    const std::vector<uint8_t> ping = {0x01, 0x02, 0x03, 0xff};
    auto sent = client->send(ping);
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, ping.size());
    // Larger than the datagram, so the returned length has to be the 4 bytes sent and not the
    // buffer's size.
    std::vector<uint8_t> buf(64);
    auto got = server->recv_from(buf);
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(got->first, ping.size());
    EXPECT_TRUE(std::equal(ping.begin(), ping.end(), buf.begin()));
    // The client is bound to the loopback address itself, so its local address is exactly the
    // source the server sees.
    EXPECT_EQ(got->second, client->local_addr().value());

    const std::vector<uint8_t> pong = {0xaa, 0xbb};
    // Answers to the address taken from the received datagram; the connected client accepts it
    // because it comes from its peer.
    ASSERT_TRUE(server->send_to(pong, got->second));
    auto back = client->recv(buf);
    ASSERT_TRUE(back);
    ASSERT_EQ(*back, pong.size());
    EXPECT_EQ(buf[0], 0xaa);
    EXPECT_EQ(buf[1], 0xbb);
}

INSTANTIATE_TEST_SUITE_P(Families, UdpLoopback, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "IPv6" : "IPv4"; });

TEST(UdpSocket, BindingATakenPortFailsWithTheSystemError) {
    auto first = UdpSocket::bind(SocketAddr(IpAddr::v4_loopback(), 0));
    ASSERT_TRUE(first);
    // Reuses the exact address while first is still open, which is what makes the port taken.
    auto second = UdpSocket::bind(first->local_addr().value());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().os_code, EADDRINUSE);
}

// Two datagrams 100 ms apart that wait 200 ms in the queue: their arrivals are the kernel's stamps,
// as far apart as they were sent and before the read; without stamps, both are the read.
TEST(UdpSocket, ArrivalIsTheKernelsStampOrElseTheRead) {
    // Each mode gets fresh sockets, so the stamp setting of the first pass can't reach the second.
    for (const bool stamped : {true, false}) {
        auto server = UdpSocket::bind(SocketAddr(IpAddr::v4_loopback(), 0));
        ASSERT_TRUE(server);
        // Lets an empty queue show as WouldBlock, which the drain check and the polling loop below
        // rely on.
        ASSERT_TRUE(server->set_nonblocking(true));
        if (stamped) {
            ASSERT_TRUE(server->set_arrival_stamps(true));
        }
        auto client = UdpSocket::bind(SocketAddr(IpAddr::v4_loopback(), 0));
        ASSERT_TRUE(client);
        ASSERT_TRUE(client->connect(server->local_addr().value()));
        DatagramBatch batch(4, 64);
        if (stamped) {
            // The kernel turns its stamping on some time after the first socket asks (a deferred
            // switch shared by the whole system); until then it stamps a datagram as it is read.
            // Wait until a datagram that waited in the queue comes out stamped before its read.
            const bool stamping = wait_until(
                [&] {
                    if (!client->send(std::vector<uint8_t>{0})) return false;
                    std::this_thread::sleep_for(20ms);
                    auto n = server->recv_batch(batch);
                    // A stamp made at the read would differ from read_at by almost nothing; a gap
                    // of at least the 20 ms slept proves it was made on arrival. A batch of any
                    // other size doesn't count and the probe is sent again.
                    return n && *n == 1 && batch.read_at() - batch.arrival(0) >= 20ms;
                },
                kWaitBound, 0ms);
            ASSERT_TRUE(stamping) << "the kernel never stamped a datagram on arrival";
        }
        // Makes sure no probe is left in the queue, as it would upset the count of two below.
        ASSERT_EQ(server->recv_batch(batch).error().kind, IoKind::WouldBlock);
        // Taken before the first send, so it is a lower bound for the first arrival.
        const MonoTime sent = mono_now();
        ASSERT_TRUE(client->send(std::vector<uint8_t>{1}));
        std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(client->send(std::vector<uint8_t>{2}));
        std::this_thread::sleep_for(200ms);
        std::size_t got = 0;
        // Tries for about a second at most and stops at the first batch that holds anything; both
        // datagrams must come in that one batch.
        for (int i = 0; i < 1000 && got == 0; ++i) {   // loopback has queued both by now
            auto n = server->recv_batch(batch);
            if (n) got = *n;
            else std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(got, 2u) << stamped;
        if (stamped) {
            EXPECT_GE(batch.arrival(0), sent);
            // sleep_for never sleeps less than asked, so the gaps of 100 ms and 200 ms are firm
            // lower bounds and need no slack.
            EXPECT_GE(batch.arrival(1) - batch.arrival(0), 100ms);
            EXPECT_GE(batch.read_at() - batch.arrival(1), 200ms);
        } else {
            // Without stamps both datagrams carry the one read time, so the 100 ms between them is
            // lost.
            EXPECT_EQ(batch.arrival(0), batch.read_at());
            EXPECT_EQ(batch.arrival(1), batch.read_at());
        }
    }
}
