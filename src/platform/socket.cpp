// Address parsing and formatting, and the BSD-socket calls behind TcpStream, TcpListener, UdpSocket.
#include "platform/socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fmt/format.h>
#include <limits>

namespace corvane::platform {

namespace {

// Turns address text into binary addresses and back, and wraps socket calls so that a failed one
// comes back as an IoError made from errno. Helpers in the unnamed namespaces parse, set options
// and wait for connections; the member functions build on them. A function that creates a
// descriptor hands it to its owning object at once, so an early return closes it. Reads and writes
// pass their errors through io_error(), which relies on flags the setters keep. A batch receive
// stores clock readings that arrival() later combines with a datagram's stamp.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Strict dotted decimal: four parts of 1..3 digits, 0..255, no leading zeros.
std::optional<std::array<uint8_t, 4>> parse_v4(std::string_view text) {
    std::array<uint8_t, 4> out{};
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') return std::nullopt;
            ++pos;
        }
        const std::size_t start = pos;
        // The loop below stops after three digits, so the value is at most 999 and cannot overflow
        // before the range check.
        unsigned value = 0;
        while (pos < text.size() && is_digit(text[pos]) && pos - start < 3) value = value * 10 + (text[pos++] - '0');
        const std::size_t digits = pos - start;
        // "0" passes, while "01", "256" and the empty part in "1..2.3" are refused.
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
        if (pos < text.size() && is_digit(text[pos])) return std::nullopt;   // a fourth digit
        out[part] = static_cast<uint8_t>(value);
    }
    // Anything left after the fourth part, as in "1.2.3.4.5" or a trailing space, refuses the
    // whole text.
    if (pos != text.size()) return std::nullopt;
    return out;
}

std::optional<std::array<uint8_t, 16>> parse_v6(std::string_view text) {
    // inet_pton needs a terminated string; the longest valid text is 45 characters.
    if (text.empty() || text.size() > 45) return std::nullopt;
    // Besides stray characters this refuses an embedded NUL, at which inet_pton would stop and
    // judge only the text before it. A "%" is refused too, so SocketAddr::parse cuts the scope off
    // first.
    for (char c : text)
        if (!(is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.'))
            return std::nullopt;
    // Room for the 45 characters let through above and the terminator.
    char buf[46];
    std::memcpy(buf, text.data(), text.size());
    buf[text.size()] = '\0';
    std::array<uint8_t, 16> out{};
    if (inet_pton(AF_INET6, buf, out.data()) != 1) return std::nullopt;
    return out;
}

// Decimal digits only, value at most `max`; leading zeros allowed.
template <class U>
std::optional<U> parse_decimal(std::string_view text, U max) {
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Checked after each digit, so a long text cannot overflow the accumulator: with a maximum
        // of 65535, "655360000" is given up at its sixth digit, when the value is 655360.
        if (value > max) return std::nullopt;
    }
    return static_cast<U>(value);
}

std::string format_v4(const uint8_t* b) { return fmt::format("{}.{}.{}.{}", b[0], b[1], b[2], b[3]); }

std::string format_v6(const std::array<uint8_t, 16>& b) {
    uint16_t words[8];
    // Joins two network-order bytes into one word, high byte first: 0x20 and 0x01 give 0x2001.
    for (int i = 0; i < 8; ++i) words[i] = static_cast<uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
    // IPv4-mapped: ::ffff:a.b.c.d
    bool mapped = words[5] == 0xffff;
    for (int i = 0; i < 5; ++i) mapped = mapped && words[i] == 0;
    if (mapped) return "::ffff:" + format_v4(b.data() + 12);
    // The longest run of two or more zero words (the first of equal runs) becomes "::".
    int best = -1, best_len = 0;
    for (int i = 0; i < 8;) {
        if (words[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && words[j] == 0) ++j;
        // The strict comparison keeps the first of equal runs: in 2001:db8:0:0:1:0:0:1 the runs at
        // words 2 and 5 are both two long, best stays 2, and the text becomes 2001:db8::1:0:0:1.
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    // A lone zero word is written as "0". With best at -1 the loop below never meets it and prints
    // all eight words.
    if (best_len < 2) best = -1;
    std::string out;
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            out += "::";
            // The loop's own ++i makes the last step past the run.
            i += best_len - 1;
            continue;
        }
        // No separator at the start or right after "::". For the loopback address the run is words
        // 0 to 6, so i jumps to 7 and the result is "::1".
        if (!out.empty() && out.back() != ':') out += ':';
        out += fmt::format("{:x}", words[i]);
    }
    return out;
}

IoError invalid_input(const char* text) { return IoError::custom(IoKind::InvalidInput, text); }

// Sets close-on-exec and the blocking mode in the socket call itself, so a fork and exec in
// another thread cannot inherit the descriptor in between. The bare descriptor returned has no
// owner yet; the caller must wrap it before anything else can fail.
Result<int, IoError> new_socket(int family, int type, bool nonblocking) {
    const int fd = ::socket(family, type | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0) return Err{IoError::from_errno(errno)};
    return fd;
}

int family_of(const SocketAddr& a) { return a.is_v4() ? AF_INET : AF_INET6; }

Result<void, IoError> set_int_option(int fd, int level, int name, int value) {
    if (::setsockopt(fd, level, name, &value, sizeof value) != 0) return Err{IoError::from_errno(errno)};
    return {};
}

// The kernel reads a zero timeval as no limit. No time-out is therefore sent as zero, and an
// explicit zero Duration is refused, since it would otherwise mean waiting for ever.
Result<void, IoError> set_timeout_option(int fd, int name, std::optional<Duration> timeout) {
    timeval tv{};
    if (timeout) {
        if (timeout->is_zero()) return Err{invalid_input(kZeroTimeoutText)};
        uint64_t secs = timeout->secs;
        // Rounds up, so 1 ns becomes 1 microsecond.
        uint64_t usec = (timeout->nanos + 999u) / 1000u;   // never round a positive time-out to "none"
        // 999,999,500 ns rounds up to 1,000,000 microseconds, more than tv_usec may hold, so it is
        // carried into the seconds.
        if (usec == 1'000'000) {
            usec = 0;
            ++secs;
        }
        // A larger count would turn negative in the cast to the signed time_t.
        constexpr auto kMaxSecs = static_cast<uint64_t>(std::numeric_limits<time_t>::max());
        if (secs > kMaxSecs) {
            secs = kMaxSecs;
            usec = 999'999;
        }
        tv.tv_sec = static_cast<time_t>(secs);
        tv.tv_usec = static_cast<suseconds_t>(usec);
    }
    if (::setsockopt(fd, SOL_SOCKET, name, &tv, sizeof tv) != 0) return Err{IoError::from_errno(errno)};
    return {};
}

// Reads the flags first so that the descriptor's other status flags survive, and skips the second
// call when the mode is already the wanted one.
Result<void, IoError> set_blocking_flag(int fd, bool nonblocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return Err{IoError::from_errno(errno)};
    const int wanted = nonblocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) != 0) return Err{IoError::from_errno(errno)};
    return {};
}

// Makes one attempt and returns 0 or the errno value itself, so that callers can tell EINPROGRESS
// and EINTR, where the attempt is still running, from a real failure.
int connect_retrying(int fd, const sockaddr* sa, socklen_t len) {
    // A connect interrupted by a signal goes on in the background; the caller then waits for it.
    const int rc = ::connect(fd, sa, len);
    return rc == 0 ? 0 : errno;
}

// Waits until a connection in progress on fd has an outcome or the deadline passes: false while it
// is still in progress, else its outcome.
Result<bool, IoError> await_connect(int fd, const Deadline& deadline) {
    pollfd p{fd, POLLOUT, 0};
    for (;;) {
        int ms = -1;
        if (!deadline.is_never()) {
            // Worked out again on each round, so signals do not lengthen the wait. Rounding up
            // keeps the last fraction of a millisecond from becoming a run of zero time-outs.
            const uint64_t left = deadline.remaining()->as_millis_ceil();
            ms = left > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(left);
        }
        const int n = ::poll(&p, 1, ms);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err{IoError::from_errno(errno)};
        }
        if (n == 0) {
            // A wait cut to INT_MAX milliseconds, about 24.8 days, can end before the deadline, so
            // poll's time-out counts only when the deadline itself has passed.
            if (deadline.passed()) return false;
            continue;
        }
        break;
    }
    // A refused connection makes the socket writable as well, so readiness alone does not mean
    // success. SO_ERROR holds the outcome, and reading it clears it.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return Err{IoError::from_errno(errno)};
    if (err != 0) return Err{IoError::from_errno(err)};
    if ((p.revents & (POLLHUP | POLLERR)) != 0 && (p.revents & POLLOUT) == 0)
        return Err{IoError::custom(IoKind::Other, "connection failed without an error code")};
    return true;
}

// The outcome of a connection in progress on fd, waited for in slices so that `interrupt` can end
// the wait early.
Result<void, IoError> finish_connect(int fd, std::optional<Duration> timeout, const Interrupt& interrupt) {
    // The slice callback can only say whether the wait is over, so an error is kept here until the
    // switch is done.
    std::optional<IoError> failed;
    auto slice = [&](Duration d) {
        auto r = await_connect(fd, Deadline::after(d));
        if (!r) failed = std::move(r).error();
        // An error ends the wait just as success does: both are an outcome, and waiting longer
        // would not change it.
        return !r || *r;
    };
    // Without a time-out, the largest count of seconds stands for no limit.
    switch (wait_in_slices(timeout.value_or(Duration{UINT64_MAX, 0}), slice, interrupt)) {
        case SliceWait::Done: break;
        case SliceWait::TimedOut: return Err{IoError::from_errno(ETIMEDOUT)};
        case SliceWait::Interrupted: return Err{IoError::custom(IoKind::Interrupted, kConnectInterruptedText)};
    }
    // Done covers both outcomes, so the kept error has to be looked at before success is reported.
    if (failed) return Err{std::move(*failed)};
    return {};
}

}  // namespace

// ---- IpAddr ----

IpAddr IpAddr::v4(const std::array<uint8_t, 4>& octets) {
    IpAddr a;
    a.family_ = Family::V4;
    // The twelve bytes an IPv4 address does not use stay zero, so equal addresses hold equal
    // bytes.
    a.bytes_ = {};
    std::memcpy(a.bytes_.data(), octets.data(), 4);
    return a;
}

IpAddr IpAddr::v6(const std::array<uint8_t, 16>& octets) {
    IpAddr a;
    a.family_ = Family::V6;
    a.bytes_ = octets;
    return a;
}

IpAddr IpAddr::v6_loopback() {
    std::array<uint8_t, 16> b{};
    b[15] = 1;
    return v6(b);
}

Result<IpAddr, IoError> IpAddr::parse(std::string_view text) {
    // The order does not affect the result: IPv4 text has no colon and IPv6 text needs one, so no
    // text passes both parsers.
    if (auto v4addr = parse_v4(text)) return v4(*v4addr);
    if (auto v6addr = parse_v6(text)) return v6(*v6addr);
    return Err{invalid_input(kInvalidIpText)};
}

bool IpAddr::is_loopback() const {
    if (is_v4()) return bytes_[0] == 127;
    return *this == v6_loopback();
}

bool IpAddr::is_unspecified() const {
    for (uint8_t b : octets())
        if (b != 0) return false;
    return true;
}

std::string IpAddr::to_string() const { return is_v4() ? format_v4(bytes_.data()) : format_v6(bytes_); }

// ---- SocketAddr ----

Result<SocketAddr, IoError> SocketAddr::parse(std::string_view text) {
    const auto bad = [] { return Err{invalid_input(kInvalidSocketAddrText)}; };
    // A leading bracket selects the IPv6 form. In "[fe80::1%3]:80" the closing bracket is at 10,
    // the inner text is "fe80::1%3", the scope is 3, and the port is read from position 12.
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return bad();
        std::string_view inner = text.substr(1, close - 1);
        uint32_t scope = 0;
        if (const std::size_t pct = inner.find('%'); pct != std::string_view::npos) {
            // Only a numeric scope is taken: an interface name, or nothing after the "%", is
            // refused by parse_decimal.
            const auto s = parse_decimal<uint32_t>(inner.substr(pct + 1), std::numeric_limits<uint32_t>::max());
            if (!s) return bad();
            scope = *s;
            inner = inner.substr(0, pct);
        }
        const auto ip = parse_v6(inner);
        const auto port = parse_decimal<uint16_t>(text.substr(close + 2), 65535);
        if (!ip || !port) return bad();
        return SocketAddr(IpAddr::v6(*ip), *port, scope);
    }
    // Splitting at the first colon also refuses IPv6 without brackets: "::1:80" leaves an empty
    // host, which parse_v4 turns down.
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return bad();
    const auto ip = parse_v4(text.substr(0, colon));
    const auto port = parse_decimal<uint16_t>(text.substr(colon + 1), 65535);
    if (!ip || !port) return bad();
    return SocketAddr(IpAddr::v4(*ip), *port);
}

std::string SocketAddr::to_string() const {
    if (ip_.is_v4()) return fmt::format("{}:{}", ip_.to_string(), port_);
    // Writes the scope only when it is set, in the form parse() reads back; a scope of 0 and no
    // scope give the same text.
    if (scope_id_ != 0) return fmt::format("[{}%{}]:{}", ip_.to_string(), scope_id_, port_);
    return fmt::format("[{}]:{}", ip_.to_string(), port_);
}

// Fills the storage and returns the size of the structure for the family, which the callers pass
// to the kernel as the address length.
std::size_t SocketAddr::to_sockaddr(sockaddr_storage& out) const {
    // Clears the fields not set below, such as the IPv6 flow information, which would otherwise
    // reach the kernel as stack garbage.
    std::memset(&out, 0, sizeof out);
    if (ip_.is_v4()) {
        auto* sin = reinterpret_cast<sockaddr_in*>(&out);
        sin->sin_family = AF_INET;
        sin->sin_port = htons(port_);
        std::memcpy(&sin->sin_addr, ip_.octets().data(), 4);
        return sizeof(sockaddr_in);
    }
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&out);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(port_);
    sin6->sin6_scope_id = scope_id_;
    std::memcpy(&sin6->sin6_addr, ip_.octets().data(), 16);
    return sizeof(sockaddr_in6);
}

// Checks the length along with the family before reading, so an address the kernel left empty or
// cut short becomes an error instead of a read of unfilled fields.
Result<SocketAddr, IoError> SocketAddr::from_sockaddr(const sockaddr* sa, std::size_t len) {
    if (sa->sa_family == AF_INET && len >= sizeof(sockaddr_in)) {
        const auto* sin = reinterpret_cast<const sockaddr_in*>(sa);
        std::array<uint8_t, 4> b;
        std::memcpy(b.data(), &sin->sin_addr, 4);
        return SocketAddr(IpAddr::v4(b), ntohs(sin->sin_port));
    }
    if (sa->sa_family == AF_INET6 && len >= sizeof(sockaddr_in6)) {
        const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(sa);
        std::array<uint8_t, 16> b;
        std::memcpy(b.data(), &sin6->sin6_addr, 16);
        return SocketAddr(IpAddr::v6(b), ntohs(sin6->sin6_port), sin6->sin6_scope_id);
    }
    return Err{invalid_input("address family is neither IPv4 nor IPv6")};
}

// ---- Socket ----

Socket& Socket::operator=(Socket&& other) noexcept {
    // A self-move must not close the descriptor it is about to keep.
    if (this != &other) {
        close();
        // The -1 left behind makes the other object's close() do nothing, so one object owns the
        // descriptor. The flags below describe that descriptor's state and have to travel with it.
        fd_ = std::exchange(other.fd_, -1);
        nonblocking_ = other.nonblocking_;
        read_timeout_ = other.read_timeout_;
        write_timeout_ = other.write_timeout_;
    }
    return *this;
}

Socket::~Socket() { close(); }

void Socket::close() {
    // close() is not retried on EINTR: on Linux the descriptor is released either way.
    if (fd_ >= 0) ::close(fd_);
    // A second close(), or the destructor after it, must not close this number again, as the
    // system may have given it to another file by then.
    fd_ = -1;
}

Result<void, IoError> Socket::set_nonblocking(bool on) {
    auto r = set_blocking_flag(fd_, on);
    // Changed only after the call succeeded, because io_error() depends on this flag matching the
    // descriptor's real mode.
    if (r) nonblocking_ = on;
    return r;
}

Result<void, IoError> Socket::set_read_timeout(std::optional<Duration> timeout) {
    auto r = set_timeout_option(fd_, SO_RCVTIMEO, timeout);
    // Only whether a time-out is set is kept; io_error() needs no more to name an expired read.
    if (r) read_timeout_ = timeout.has_value();
    return r;
}

Result<void, IoError> Socket::set_write_timeout(std::optional<Duration> timeout) {
    auto r = set_timeout_option(fd_, SO_SNDTIMEO, timeout);
    if (r) write_timeout_ = timeout.has_value();
    return r;
}

// After a bind to port 0 this returns the port the kernel chose.
Result<SocketAddr, IoError> Socket::local_addr() const {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return Err{IoError::from_errno(errno)};
    return SocketAddr::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), len);
}

// Fails while the socket has no peer, for example on a TCP stream whose connection is still being
// set up.
Result<SocketAddr, IoError> Socket::peer_addr() const {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return Err{IoError::from_errno(errno)};
    return SocketAddr::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), len);
}

// The outer Result tells whether the query worked, the inner optional whether an error was
// pending. The query clears the pending error, so a second call finds none unless a new one has
// come up.
Result<std::optional<IoError>, IoError> Socket::take_error() const {
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return Err{IoError::from_errno(errno)};
    if (err == 0) return std::optional<IoError>();
    return std::optional<IoError>(IoError::from_errno(err));
}

// The kernel reports an expired SO_RCVTIMEO or SO_SNDTIMEO with the same EAGAIN that a nonblocking
// socket gives for "would block". Only a blocking socket with a time-out set for that direction
// gets TimedOut; otherwise the kind from from_errno stands.
IoError Socket::io_error(int err, bool reading) const {
    IoError e = IoError::from_errno(err);
    if ((err == EAGAIN || err == EWOULDBLOCK) && !nonblocking_ && (reading ? read_timeout_ : write_timeout_))
        e.kind = IoKind::TimedOut;
    return e;
}

// Starts again after a signal. On a stream, a result of 0 for a non-empty buffer means that the
// peer has ended its side.
Result<std::size_t, IoError> Socket::recv_raw(void* buf, std::size_t len, int flags) {
    for (;;) {
        const ssize_t n = ::recv(fd_, buf, len, flags);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return Err{io_error(errno, true)};
    }
}

Result<std::size_t, IoError> Socket::send_raw(const void* buf, std::size_t len) {
    for (;;) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
        // which ends the process by default; with it the caller gets EPIPE. On a stream fewer
        // bytes than asked may be taken.
        const ssize_t n = ::send(fd_, buf, len, MSG_NOSIGNAL);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return Err{io_error(errno, false)};
    }
}

// ---- TcpStream ----

Result<TcpStream, IoError> TcpStream::connect(const SocketAddr& addr, std::optional<Duration> timeout,
                                             const Interrupt& interrupt) {
    if (timeout && timeout->is_zero()) return Err{invalid_input(kZeroTimeoutText)};
    // Opened nonblocking so that connect returns at once and the waiting is done in
    // finish_connect, where the time-out and the interrupt can end it.
    auto fd = new_socket(family_of(addr), SOCK_STREAM, true);
    if (!fd) return Err{std::move(fd.error())};
    TcpStream stream(*fd, true);
    sockaddr_storage ss;
    const auto len = static_cast<socklen_t>(addr.to_sockaddr(ss));
    const int err = connect_retrying(stream.fd(), reinterpret_cast<sockaddr*>(&ss), len);
    // Zero means the connection was made at once, and there is nothing to wait for.
    if (err != 0) {
        if (err != EINPROGRESS && err != EINTR) return Err{IoError::from_errno(err)};
        auto done = finish_connect(stream.fd(), timeout, interrupt);
        if (!done) return Err{std::move(done.error())};
    }
    // The caller gets a blocking stream; the nonblocking mode served only the connect.
    if (auto r = stream.set_nonblocking(false); !r) return Err{std::move(r.error())};
    return stream;
}

// May return while the connection is still being set up. The owner waits until the stream is
// writable and then reads take_error() for the outcome.
Result<TcpStream, IoError> TcpStream::connect_nonblocking(const SocketAddr& addr) {
    auto fd = new_socket(family_of(addr), SOCK_STREAM, true);
    if (!fd) return Err{std::move(fd.error())};
    TcpStream stream(*fd, true);
    sockaddr_storage ss;
    const auto len = static_cast<socklen_t>(addr.to_sockaddr(ss));
    const int err = connect_retrying(stream.fd(), reinterpret_cast<sockaddr*>(&ss), len);
    if (err != 0 && err != EINPROGRESS && err != EINTR) return Err{IoError::from_errno(err)};
    return stream;
}

Result<void, IoError> TcpStream::set_nodelay(bool on) { return set_int_option(fd_, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }

Result<void, IoError> TcpStream::set_keepalive(const KeepAlive& k) {
    // The kernel takes whole seconds from 1 on, and milliseconds for the user time-out.
    const auto secs = [](Duration d) {
        // Rounds up with a floor of 1: 1.5 s gives 2, 0.2 s gives 1, and so does zero. The cap at
        // INT_MAX - 1 leaves room for the added second.
        return static_cast<int>(std::max<uint64_t>(std::min<uint64_t>(d.secs, INT_MAX - 1) + (d.nanos > 0 ? 1 : 0), 1));
    };
    const auto millis = static_cast<int>(std::min<uint64_t>(k.user_timeout.as_millis_ceil(), INT_MAX));
    // The options are set one by one, and an early failure leaves those before it in force.
    if (auto r = set_int_option(fd_, SOL_SOCKET, SO_KEEPALIVE, 1); !r) return r;
    if (auto r = set_int_option(fd_, IPPROTO_TCP, TCP_KEEPIDLE, secs(k.idle)); !r) return r;
    if (auto r = set_int_option(fd_, IPPROTO_TCP, TCP_KEEPINTVL, secs(k.interval)); !r) return r;
    if (auto r = set_int_option(fd_, IPPROTO_TCP, TCP_KEEPCNT, std::max(1, k.probes)); !r) return r;
    return set_int_option(fd_, IPPROTO_TCP, TCP_USER_TIMEOUT, millis);
}

Result<bool, IoError> TcpStream::nodelay() const {
    int value = 0;
    socklen_t len = sizeof value;
    if (::getsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &value, &len) != 0) return Err{IoError::from_errno(errno)};
    return value != 0;
}

// Repeats write() on what is left, as one call may take only part: of 1000 bytes with 600 taken,
// the next round offers the last 400. After an error some of the bytes may already be sent, and
// the result does not say how many.
Result<void, IoError> TcpStream::write_all(std::span<const uint8_t> buf) {
    while (!buf.empty()) {
        auto n = write(buf);
        if (!n) return Err{std::move(n.error())};
        // A write that takes nothing would otherwise repeat for ever.
        if (*n == 0) return Err{IoError::custom(IoKind::Other, "failed to write whole buffer")};
        buf = buf.subspan(*n);
    }
    return {};
}

Result<void, IoError> TcpStream::shutdown(Shutdown how) {
    const int h = how == Shutdown::Read ? SHUT_RD : how == Shutdown::Write ? SHUT_WR : SHUT_RDWR;
    if (::shutdown(fd_, h) != 0) return Err{IoError::from_errno(errno)};
    return {};
}

// ---- TcpListener ----

Result<TcpListener, IoError> TcpListener::bind(const SocketAddr& addr, int backlog) {
    auto fd = new_socket(family_of(addr), SOCK_STREAM, false);
    if (!fd) return Err{std::move(fd.error())};
    TcpListener listener(*fd);
    // Has to come before bind, which is where it takes effect. It lets a restarted server take its
    // port while old connections on it are still in TIME_WAIT.
    if (auto r = set_int_option(listener.fd(), SOL_SOCKET, SO_REUSEADDR, 1); !r) return Err{std::move(r.error())};
    sockaddr_storage ss;
    const auto len = static_cast<socklen_t>(addr.to_sockaddr(ss));
    if (::bind(listener.fd(), reinterpret_cast<sockaddr*>(&ss), len) != 0) return Err{IoError::from_errno(errno)};
    if (::listen(listener.fd(), backlog) != 0) return Err{IoError::from_errno(errno)};
    return listener;
}

Result<std::pair<TcpStream, SocketAddr>, IoError> TcpListener::accept() {
    for (;;) {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        // On Linux an accepted socket does not inherit the listener's nonblocking mode, so the
        // stream below starts out as blocking.
        const int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            // Counts as a read, because SO_RCVTIMEO also limits how long accept waits.
            return Err{io_error(errno, true)};
        }
        // Owned before the peer address is examined, so the error return below closes the
        // connection.
        TcpStream stream(fd, false);
        auto peer = SocketAddr::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), len);
        if (!peer) return Err{std::move(peer.error())};
        return std::pair<TcpStream, SocketAddr>(std::move(stream), *peer);
    }
}

// ---- UdpSocket ----

Result<UdpSocket, IoError> UdpSocket::bind(const SocketAddr& addr) {
    auto fd = new_socket(family_of(addr), SOCK_DGRAM, false);
    if (!fd) return Err{std::move(fd.error())};
    UdpSocket sock(*fd);
    sockaddr_storage ss;
    const auto len = static_cast<socklen_t>(addr.to_sockaddr(ss));
    if (::bind(sock.fd(), reinterpret_cast<sockaddr*>(&ss), len) != 0) return Err{IoError::from_errno(errno)};
    return sock;
}

// For a datagram socket this sends nothing: the kernel just records the peer, to which later sends
// go and from which alone datagrams are then received. Unlike a TCP connect it can simply be
// repeated after a signal.
Result<void, IoError> UdpSocket::connect(const SocketAddr& peer) {
    sockaddr_storage ss;
    const auto len = static_cast<socklen_t>(peer.to_sockaddr(ss));
    for (;;) {
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&ss), len) == 0) return {};
        if (errno != EINTR) return Err{IoError::from_errno(errno)};
    }
}

Result<std::size_t, IoError> UdpSocket::send_to(std::span<const uint8_t> buf, const SocketAddr& to) {
    sockaddr_storage ss;
    const auto len = static_cast<socklen_t>(to.to_sockaddr(ss));
    for (;;) {
        const ssize_t n = ::sendto(fd_, buf.data(), buf.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&ss), len);
        // A datagram goes out whole or not at all, so there is no remainder to send.
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return Err{io_error(errno, false)};
    }
}

Result<std::pair<std::size_t, SocketAddr>, IoError> UdpSocket::recv_from(std::span<uint8_t> buf) {
    for (;;) {
        // Set up afresh for each attempt, since len is both the room offered to the kernel and the
        // length it writes back.
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        const ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&ss), &len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err{io_error(errno, true)};
        }
        auto from = SocketAddr::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), len);
        if (!from) return Err{std::move(from.error())};
        return std::pair<std::size_t, SocketAddr>(static_cast<std::size_t>(n), *from);
    }
}

// ---- DatagramBatch ----

// Arrival stamps. The kernel stamps datagrams on CLOCK_REALTIME however it is asked: SO_TIMESTAMPNS
// and the software stamps of SO_TIMESTAMPING alike (its hardware stamps are on a network card's own
// clock, where a card has one; loopback has none). So an SO_TIMESTAMPNS stamp is moved to the
// monotonic clock by the difference of the two clocks as its receive returns. That difference
// changes only when the system time is set (settimeofday, an NTP step): two datagrams are as far
// apart as their stamps, and a step between two reads moves neither. Only a datagram that waited in
// the queue across a step would move by it; so each is held between the earliest time it can have
// arrived (the start of the receive that last left the queue empty) and its read, which no step of
// the system time can move.
namespace {
// Room for one control message carrying a timespec, with header and padding. The alignment is
// needed because a cmsghdr is read in place at the start of the bytes.
struct alignas(cmsghdr) StampControl {
    unsigned char bytes[CMSG_SPACE(sizeof(timespec))];
};

int64_t realtime_nanos() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kNanosPerSec + ts.tv_nsec;
}
}  // namespace

// Parallel arrays: entry i of each belongs to datagram i. The payload slots lie back to back in
// `bytes`, so with 1500-byte slots the third starts at offset 3000.
struct DatagramBatch::Slots {
    std::vector<uint8_t> bytes;
    std::vector<mmsghdr> headers;
    std::vector<iovec> iovs;
    std::vector<sockaddr_storage> addrs;
    std::vector<StampControl> controls;
    // Monotonic nanoseconds: when the last receive returned, the earliest its datagrams can have
    // arrived, and the start of the last receive that left the queue empty (the earliest of the
    // next). `realtime_offset` is CLOCK_REALTIME minus CLOCK_MONOTONIC as the last receive returned.
    int64_t read = 0;
    int64_t earliest = 0;
    // Zero until a receive first finds the queue empty; up to then the lower bound holds no stamp
    // back.
    int64_t emptied = 0;
    int64_t realtime_offset = 0;
};

// A count of 0 is raised to 1, so the arrays are never empty. The memory is allocated once here
// and reused by each receive.
DatagramBatch::DatagramBatch(std::size_t count, std::size_t slot_size)
    : count_(count == 0 ? 1 : count), slot_size_(slot_size), slots_(new Slots) {
    slots_->bytes.assign(count_ * slot_size_, 0);
    slots_->headers.assign(count_, mmsghdr{});
    slots_->iovs.assign(count_, iovec{});
    slots_->addrs.assign(count_, sockaddr_storage{});
    slots_->controls.assign(count_, StampControl{});
}

DatagramBatch::~DatagramBatch() { delete slots_; }

// The view points into the batch's own memory, so the next recv_batch() overwrites it and
// destroying the batch ends it. The index must be one the last receive filled.
std::span<const uint8_t> DatagramBatch::data(std::size_t i) const {
    const std::size_t n = std::min<std::size_t>(slots_->headers[i].msg_len, slot_size_);
    return {slots_->bytes.data() + i * slot_size_, n};
}

bool DatagramBatch::truncated(std::size_t i) const { return (slots_->headers[i].msg_hdr.msg_flags & MSG_TRUNC) != 0; }

// Empty when the sender's address is neither IPv4 nor IPv6.
std::optional<SocketAddr> DatagramBatch::source(std::size_t i) const {
    auto a = SocketAddr::from_sockaddr(reinterpret_cast<const sockaddr*>(&slots_->addrs[i]),
                                       slots_->headers[i].msg_hdr.msg_namelen);
    if (!a) return std::nullopt;
    return *a;
}

MonoTime DatagramBatch::read_at() const { return MonoTime(std::chrono::nanoseconds(slots_->read)); }

MonoTime DatagramBatch::arrival(std::size_t i) const {
    const Slots& s = *slots_;
    // msghdr is not const-correct: CMSG_FIRSTHDR only reads through it.
    auto& h = const_cast<msghdr&>(s.headers[i].msg_hdr);
    for (cmsghdr* c = CMSG_FIRSTHDR(&h); c != nullptr; c = CMSG_NXTHDR(&h, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec ts;
        std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
        // A stamp of 1,000,500 with an offset of 1,000,000 gives 500, which stays as it is between
        // 400 and 600. Had the system clock been set forward by 300 while the datagram waited, the
        // offset would be 1,000,300, the result 200, and the clamp would raise it to 400. The
        // bounds are in order because both come from the monotonic clock and `earliest` was read
        // first.
        const int64_t at = static_cast<int64_t>(ts.tv_sec) * kNanosPerSec + ts.tv_nsec - s.realtime_offset;
        return MonoTime(std::chrono::nanoseconds(std::clamp(at, s.earliest, s.read)));
    }
    // Without a stamp, as when set_arrival_stamps() was not turned on, the time of the read is the
    // best known.
    return read_at();
}

Result<std::size_t, IoError> UdpSocket::recv_batch(DatagramBatch& batch) {
    DatagramBatch::Slots& s = *batch.slots_;
    // Cleared first, so a failed receive leaves the batch empty and not with the count of the one
    // before.
    batch.filled_ = 0;
    for (std::size_t i = 0; i < batch.count_; ++i) {
        s.iovs[i] = iovec{s.bytes.data() + i * batch.slot_size_, batch.slot_size_};
        msghdr& h = s.headers[i].msg_hdr;
        // Rebuilt for each receive because the kernel writes the used lengths back into the
        // header. Left as they were, a short address or control length would cut off the next
        // datagram's address or stamp.
        h = msghdr{};
        h.msg_name = &s.addrs[i];
        h.msg_namelen = sizeof(sockaddr_storage);
        h.msg_iov = &s.iovs[i];
        h.msg_iovlen = 1;
        h.msg_control = s.controls[i].bytes;
        h.msg_controllen = sizeof s.controls[i].bytes;
        s.headers[i].msg_len = 0;
    }
    for (;;) {
        // Taken before the call: if the call leaves the queue empty, whatever the next one returns
        // cannot have arrived before this moment. A time taken afterwards could be later than a
        // datagram that came in between.
        const int64_t began = mono_now_nanos();
        const int n = ::recvmmsg(fd_, s.headers.data(), static_cast<unsigned>(batch.count_), 0, nullptr);
        if (n >= 0) {
            s.read = mono_now_nanos();
            s.realtime_offset = realtime_nanos() - s.read;
            // Must come before `emptied` is updated: these datagrams are bounded by the earlier
            // emptying of the queue, not by the one this receive may have caused.
            s.earliest = s.emptied;
            // A full batch may have left datagrams waiting, so the bound stays. With 8 slots, 5
            // received moves it to the start of this call and 8 received does not.
            if (static_cast<std::size_t>(n) < batch.count_) s.emptied = began;
            batch.filled_ = static_cast<std::size_t>(n);
            return batch.filled_;
        }
        // Finding nothing also shows that the queue was empty, so the bound moves forward although
        // no datagram was read.
        if (errno == EAGAIN || errno == EWOULDBLOCK) s.emptied = began;
        if (errno != EINTR) return Err{io_error(errno, true)};
    }
}

// Returns what the kernel granted, which can differ from the request: Linux caps it at a system
// limit and doubles it for its own bookkeeping, so 65536 usually reads back as 131072.
Result<std::size_t, IoError> UdpSocket::set_recv_buffer_size(std::size_t bytes) {
    const int wanted = bytes > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(bytes);
    if (auto r = set_int_option(fd_, SOL_SOCKET, SO_RCVBUF, wanted); !r) return Err{std::move(r.error())};
    int granted = 0;
    socklen_t len = sizeof granted;
    if (::getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &granted, &len) != 0) return Err{IoError::from_errno(errno)};
    return static_cast<std::size_t>(granted);
}

// Affects what arrival() can report: with stamps off it falls back to the time of the read.
Result<void, IoError> UdpSocket::set_arrival_stamps(bool on) {
    return set_int_option(fd_, SOL_SOCKET, SO_TIMESTAMPNS, on ? 1 : 0);
}

}  // namespace corvane::platform
