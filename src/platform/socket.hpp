// IP and socket addresses, and the TCP and UDP sockets of the drivers (IPv4 and IPv6).
//
// Every call retries EINTR; sends never raise SIGPIPE (MSG_NOSIGNAL); failures are IoError
// values (kind from errno, text "<system message> (os error N)").
//
//   auto addr = SocketAddr::parse("[::1]:60008");              // or SocketAddr(ip, port)
//   auto tcp  = TcpStream::connect_nonblocking(*addr);         // runner sockets: poll for writable
//   auto rmi  = TcpStream::connect(*addr, Duration::from_secs(2));   // blocking, with time-out
//   rmi->set_read_timeout(Duration::from_millis(2000)); rmi->set_nodelay(true);
//   tcp->set_keepalive(KeepAlive{});                           // a vanished peer ends it in ~15 s
//   auto udp  = UdpSocket::bind(SocketAddr(IpAddr::v4_unspecified(), 0)); udp->connect(peer);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/io_error.hpp"
#include "platform/clock.hpp"
#include "platform/interrupt.hpp"
#include "platform/result.hpp"

struct sockaddr;
struct sockaddr_storage;

namespace corvane::platform {

inline constexpr const char* kInvalidIpText = "invalid IP address syntax";
inline constexpr const char* kInvalidSocketAddrText = "invalid socket address syntax";
inline constexpr const char* kZeroTimeoutText = "cannot set a 0 duration timeout";
inline constexpr const char* kConnectInterruptedText = "connect interrupted";

class IpAddr {
public:
    enum class Family : uint8_t { V4, V6 };

    IpAddr() = default;   // 0.0.0.0
    static IpAddr v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return v4(std::array<uint8_t, 4>{a, b, c, d}); }
    static IpAddr v4(const std::array<uint8_t, 4>& octets);
    static IpAddr v6(const std::array<uint8_t, 16>& octets);
    static IpAddr v4_loopback() { return v4(127, 0, 0, 1); }
    static IpAddr v4_unspecified() { return v4(0, 0, 0, 0); }
    static IpAddr v6_loopback();
    static IpAddr v6_unspecified() { return v6({}); }

    // Dotted decimal (four octets 0..255, no leading zeros) or IPv6 text; the whole text must
    // be the address. Failure: InvalidInput "invalid IP address syntax". Host names are refused.
    static Result<IpAddr, IoError> parse(std::string_view text);

    Family family() const { return family_; }
    bool is_v4() const { return family_ == Family::V4; }
    bool is_v6() const { return family_ == Family::V6; }
    // 4 bytes for IPv4, 16 for IPv6, network order.
    std::span<const uint8_t> octets() const { return {bytes_.data(), is_v4() ? 4u : 16u}; }
    bool is_loopback() const;
    bool is_unspecified() const;

    // Dotted decimal, or the RFC 5952 form for IPv6 (IPv4-mapped addresses as ::ffff:a.b.c.d).
    std::string to_string() const;

    friend bool operator==(const IpAddr&, const IpAddr&) = default;

private:
    Family family_ = Family::V4;
    std::array<uint8_t, 16> bytes_{};
};

class SocketAddr {
public:
    SocketAddr() = default;
    SocketAddr(IpAddr ip, uint16_t port, uint32_t scope_id = 0) : ip_(ip), port_(port), scope_id_(scope_id) {}

    // "a.b.c.d:port" or "[v6]:port" (optionally "[v6%scope]:port" with a numeric scope); the
    // port is required, 0..65535. Failure: InvalidInput "invalid socket address syntax".
    static Result<SocketAddr, IoError> parse(std::string_view text);

    const IpAddr& ip() const { return ip_; }
    uint16_t port() const { return port_; }
    uint32_t scope_id() const { return scope_id_; }
    bool is_v4() const { return ip_.is_v4(); }

    // "1.2.3.4:80", "[::1]:80", "[fe80::1%2]:80".
    std::string to_string() const;

    // Conversions for the system calls; from_sockaddr fails for a family other than IPv4/IPv6.
    std::size_t to_sockaddr(sockaddr_storage& out) const;
    static Result<SocketAddr, IoError> from_sockaddr(const sockaddr* sa, std::size_t len);

    friend bool operator==(const SocketAddr&, const SocketAddr&) = default;

private:
    IpAddr ip_;
    uint16_t port_ = 0;
    uint32_t scope_id_ = 0;
};

enum class Shutdown : uint8_t { Read, Write, Both };

// An owned socket descriptor with the options every kind shares. Closed when destroyed.
class Socket {
public:
    Socket() = default;
    Socket(Socket&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), nonblocking_(other.nonblocking_),
          read_timeout_(other.read_timeout_), write_timeout_(other.write_timeout_) {}
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket();

    int fd() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    bool is_nonblocking() const { return nonblocking_; }

    Result<void, IoError> set_nonblocking(bool on);
    // None: no time-out. Zero is refused: InvalidInput "cannot set a 0 duration timeout".
    // Rounded up to whole microseconds. On a blocking socket an expired time-out is reported
    // with kind TimedOut (on a non-blocking one the same errno is WouldBlock).
    Result<void, IoError> set_read_timeout(std::optional<Duration> timeout);
    Result<void, IoError> set_write_timeout(std::optional<Duration> timeout);
    Result<SocketAddr, IoError> local_addr() const;
    Result<SocketAddr, IoError> peer_addr() const;
    // The pending socket error (SO_ERROR), cleared by reading it; none when there is none.
    Result<std::optional<IoError>, IoError> take_error() const;
    void close();

protected:
    explicit Socket(int fd, bool nonblocking) : fd_(fd), nonblocking_(nonblocking) {}
    // errno of a failed read/write as an IoError, with EAGAIN of a blocking socket as TimedOut.
    IoError io_error(int err, bool reading) const;
    Result<std::size_t, IoError> recv_raw(void* buf, std::size_t len, int flags);
    Result<std::size_t, IoError> send_raw(const void* buf, std::size_t len);

    int fd_ = -1;
    bool nonblocking_ = false;
    bool read_timeout_ = false;
    bool write_timeout_ = false;
};

// How a TCP connection notices a peer that vanished (powered off, its cable pulled), which
// otherwise leaves an idle connection open for good: keep-alive probes from `idle` without traffic
// on, one every `interval` (`probes` of them without the user time-out), and the connection ends
// once `user_timeout` has passed without an acknowledgement from the peer, idle or with data
// unacknowledged; its reads then fail with TimedOut. The defaults notice a vanished peer within
// about 15 s. A peer that is only slow to answer still acknowledges, and is unaffected. Times count
// in whole seconds (the user time-out in milliseconds), rounded up.
struct KeepAlive {
    Duration idle = Duration::from_secs(5);
    Duration interval = Duration::from_secs(2);
    int probes = 3;
    Duration user_timeout = Duration::from_secs(15);
};

class TcpStream : public Socket {
public:
    TcpStream() = default;

    // Blocking connect that gives up after `timeout` (none: the system's own limit). The stream
    // is left in blocking mode. A zero time-out is refused (InvalidInput "cannot set a 0 duration
    // timeout"); running out of time is TimedOut. The wait is cut into slices, between which
    // `interrupt` may end it: Interrupted "connect interrupted".
    static Result<TcpStream, IoError> connect(const SocketAddr& addr, std::optional<Duration> timeout,
                                              const Interrupt& interrupt = {});
    // Starts a connection and returns at once with a non-blocking stream; the outcome shows as
    // the first writable (or error) event of the poller, and an immediate refusal fails here.
    static Result<TcpStream, IoError> connect_nonblocking(const SocketAddr& addr);

    Result<void, IoError> set_nodelay(bool on);
    Result<bool, IoError> nodelay() const;
    // SO_KEEPALIVE with the probe times, and TCP_USER_TIMEOUT. Works on a connection still being
    // established as well.
    Result<void, IoError> set_keepalive(const KeepAlive& k);

    // 0 bytes read means end of stream. A non-blocking stream with nothing to give: WouldBlock.
    Result<std::size_t, IoError> read(std::span<uint8_t> buf) { return recv_raw(buf.data(), buf.size(), 0); }
    Result<std::size_t, IoError> write(std::span<const uint8_t> buf) { return send_raw(buf.data(), buf.size()); }
    // For blocking streams: writes everything, or fails (a write of 0 bytes is WriteZero-like
    // kind Other "failed to write whole buffer").
    Result<void, IoError> write_all(std::span<const uint8_t> buf);
    Result<void, IoError> shutdown(Shutdown how);

private:
    friend class TcpListener;
    explicit TcpStream(int fd, bool nonblocking) : Socket(fd, nonblocking) {}
};

class TcpListener : public Socket {
public:
    TcpListener() = default;

    // socket, SO_REUSEADDR, bind, listen(backlog).
    static Result<TcpListener, IoError> bind(const SocketAddr& addr, int backlog = 128);
    // The accepted stream is blocking.
    Result<std::pair<TcpStream, SocketAddr>, IoError> accept();

private:
    explicit TcpListener(int fd) : Socket(fd, false) {}
};

// Room for a batch of received datagrams: `count` slots of `slot_size` bytes each, with their
// source addresses and arrival times. Filled by UdpSocket::recv_batch from one socket; the storage
// is made once and reused.
class DatagramBatch {
public:
    DatagramBatch(std::size_t count, std::size_t slot_size);
    DatagramBatch(const DatagramBatch&) = delete;
    DatagramBatch& operator=(const DatagramBatch&) = delete;
    ~DatagramBatch();

    std::size_t capacity() const { return count_; }
    std::size_t slot_size() const { return slot_size_; }
    // Datagrams of the last receive.
    std::size_t size() const { return filled_; }
    // The bytes of datagram i (at most slot_size; see truncated).
    std::span<const uint8_t> data(std::size_t i) const;
    // The datagram was longer than its slot; data(i) holds only its start.
    bool truncated(std::size_t i) const;
    // The sender, or none for an address family other than IPv4 and IPv6.
    std::optional<SocketAddr> source(std::size_t i) const;
    // When the last receive returned, on the monotonic clock.
    MonoTime read_at() const;
    // When datagram i arrived, on the monotonic clock: the kernel's stamp (see
    // UdpSocket::set_arrival_stamps), or read_at() for a datagram that came without one.
    MonoTime arrival(std::size_t i) const;

private:
    friend class UdpSocket;
    struct Slots;
    std::size_t count_;
    std::size_t slot_size_;
    std::size_t filled_ = 0;
    Slots* slots_;
};

class UdpSocket : public Socket {
public:
    UdpSocket() = default;

    static Result<UdpSocket, IoError> bind(const SocketAddr& addr);
    // Fixes the peer: send/recv then talk to it alone.
    Result<void, IoError> connect(const SocketAddr& peer);

    Result<std::size_t, IoError> send(std::span<const uint8_t> buf) { return send_raw(buf.data(), buf.size()); }
    Result<std::size_t, IoError> recv(std::span<uint8_t> buf) { return recv_raw(buf.data(), buf.size(), 0); }
    Result<std::size_t, IoError> send_to(std::span<const uint8_t> buf, const SocketAddr& to);
    Result<std::pair<std::size_t, SocketAddr>, IoError> recv_from(std::span<uint8_t> buf);
    // Receives up to batch.capacity() queued datagrams in one call where the platform allows it
    // (recvmmsg); gives how many (also batch.size()). Nothing queued: WouldBlock on a non-blocking
    // socket.
    Result<std::size_t, IoError> recv_batch(DatagramBatch& batch);
    // Asks the kernel for a receive buffer of `bytes` (it may grant less); gives what it granted.
    Result<std::size_t, IoError> set_recv_buffer_size(std::size_t bytes);
    // Has the kernel stamp each datagram as it arrives, for DatagramBatch::arrival (SO_TIMESTAMPNS).
    Result<void, IoError> set_arrival_stamps(bool on);

private:
    explicit UdpSocket(int fd) : Socket(fd, false) {}
};

}  // namespace corvane::platform
