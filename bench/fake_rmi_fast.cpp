// A small, fast RMI responder for the RMI benchmark: the connect exchange and immediate answers on loopback.
//
//   g++ -O2 -std=c++20 -pthread -o fake_rmi_fast bench/fake_rmi_fast.cpp
//   fake_rmi_fast HOST [--connect-port N] [--packet-port N] [--major V] [--minor V]
//
// HOST must be a 127.0.0.0/8 address. Prints "ready CONNECT_PORT PACKET_PORT" once both listeners
// are bound (the connect port defaults to 16001, the packet port to an ephemeral one) and serves
// until killed. Each connect exchange gets its own thread: the request is read up to its CR LF and
// answered with FRC_Connect naming the packet port. Each packet connection gets its own thread that
// answers every complete line at once, all the answers of one read in one write, so one fake
// thread serves far more lines per second than one client connection sends:
//   FRC_GetStatus, FRC_ReadCartesianPosition        their fields, from a fixed model
//   FRC_Abort, FRC_Pause, FRC_Continue, FRC_Reset, FRC_Initialize, FRC_SetOverRide, FRC_WriteDOUT,
//   FRC_WritePositionRegister                       "ErrorID" 0 only
//   other commands                                  "ErrorID" 2556941 (not served by this fake)
//   the sixteen instructions                        "ErrorID" 0 and the request's "SequenceID"
//   FRC_Disconnect                                  "ErrorID" 0, then the connection is closed
// When a packet connection closes, one line goes to standard output:
//   "closed conn=C lines=L commands=K instructions=I seq_first=F seq_last=S seq_errors=E bad=B"
// where seq_errors counts instructions whose SequenceID was not the previous one plus 1 (the first
// due is 1) and bad counts lines that were not a JSON object naming a packet.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace {

constexpr uint32_t kInvalidCommand = 2556941;
constexpr std::size_t kMaxLine = 1 << 20;  // a longer line is dropped and counted as bad

int g_major = 7;
int g_minor = 0;
uint16_t g_packet_port = 0;
std::atomic<int> g_conn_numbers{0};
std::mutex g_stdout;
const auto g_start = std::chrono::steady_clock::now();

constexpr std::string_view kInstructions[] = {
    "FRC_WaitDIN",        "FRC_SetUFrame",        "FRC_SetUTool",         "FRC_WaitTime",
    "FRC_SetPayLoad",     "FRC_Call",             "FRC_LinearMotion",     "FRC_LinearRelative",
    "FRC_LinearRelativeJRep", "FRC_JointMotion",  "FRC_JointRelative",    "FRC_CircularMotion",
    "FRC_CircularRelative", "FRC_JointMotionJRep", "FRC_JointRelativeJRep", "FRC_LinearMotionJRep"};
constexpr std::string_view kErrorOnlyCommands[] = {
    "FRC_Abort",      "FRC_Pause",       "FRC_Continue",  "FRC_Reset",
    "FRC_Initialize", "FRC_SetOverRide", "FRC_WriteDOUT", "FRC_WritePositionRegister"};

template <std::size_t N>
bool one_of(std::string_view s, const std::string_view (&names)[N]) {
    for (auto n : names)
        if (n == s) return true;
    return false;
}

// ---- reading the top level of one request object --------------------------------------------

struct Request {
    std::string_view family;  // "Communication", "Command" or "Instruction"
    std::string_view name;
    bool has_seq = false;
    uint64_t seq = 0;         // 0 for null
};

struct Scanner {
    const char* p;
    const char* end;

    void ws() {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
    }
    // A string's raw contents (escapes left as they stand); false when unterminated.
    bool string(std::string_view& out) {
        if (p >= end || *p != '"') return false;
        const char* start = ++p;
        while (p < end && *p != '"') p += (*p == '\\') ? 2 : 1;
        if (p >= end) return false;
        out = std::string_view(start, static_cast<std::size_t>(p - start));
        ++p;
        return true;
    }
    // Skips any one value, nested ones included.
    bool skip_value() {
        ws();
        if (p >= end) return false;
        if (*p == '"') {
            std::string_view s;
            return string(s);
        }
        if (*p == '{' || *p == '[') {
            int depth = 0;
            while (p < end) {
                if (*p == '"') {
                    std::string_view s;
                    if (!string(s)) return false;
                    continue;
                }
                if (*p == '{' || *p == '[') ++depth;
                if (*p == '}' || *p == ']') --depth;
                ++p;
                if (depth == 0) return true;
            }
            return false;
        }
        const char* start = p;
        while (p < end && *p != ',' && *p != '}' && *p != ']' && *p != ' ' && *p != '\t' && *p != '\r' &&
               *p != '\n')
            ++p;
        return p > start;
    }
};

bool parse_request(std::string_view line, Request& r) {
    Scanner s{line.data(), line.data() + line.size()};
    s.ws();
    if (s.p >= s.end || *s.p != '{') return false;
    ++s.p;
    s.ws();
    if (s.p < s.end && *s.p == '}') return false;
    while (true) {
        s.ws();
        std::string_view key;
        if (!s.string(key)) return false;
        s.ws();
        if (s.p >= s.end || *s.p != ':') return false;
        ++s.p;
        s.ws();
        if (key == "Communication" || key == "Command" || key == "Instruction") {
            std::string_view name;
            if (!r.family.empty() || !s.string(name)) return false;
            r.family = key;
            r.name = name;
        } else if (key == "SequenceID") {
            if (r.has_seq) return false;
            r.has_seq = true;
            if (s.end - s.p >= 4 && std::string_view(s.p, 4) == "null") {
                s.p += 4;
            } else {
                const char* start = s.p;
                uint64_t v = 0;
                while (s.p < s.end && *s.p >= '0' && *s.p <= '9' && v <= 0xFFFFFFFFull) v = v * 10 + (*s.p++ - '0');
                if (s.p == start || v > 0xFFFFFFFFull) return false;
                r.seq = v;
            }
        } else if (!s.skip_value()) {
            return false;
        }
        s.ws();
        if (s.p >= s.end) return false;
        if (*s.p == '}') {
            ++s.p;
            s.ws();
            return s.p == s.end && !r.family.empty();
        }
        if (*s.p != ',') return false;
        ++s.p;
    }
}

// ---- answers ----------------------------------------------------------------------------------

void append_u64(std::string& out, uint64_t v) {
    char buf[24];
    const int n = std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v));
    out.append(buf, static_cast<std::size_t>(n));
}

void answer_command(std::string& out, std::string_view name) {
    out += "{\"Command\":\"";
    out += name;
    if (name == "FRC_GetStatus") {
        out += "\",\"ErrorID\":0,\"ServoReady\":1,\"TPMode\":0,\"RMIMotionStatus\":0,\"ProgramStatus\":0,"
               "\"SingleStepMode\":0,\"NumberUTool\":1,\"NumberUFrame\":0}\r\n";
    } else if (name == "FRC_ReadCartesianPosition") {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_start);
        out += "\",\"ErrorID\":0,\"TimeTag\":";
        append_u64(out, static_cast<uint64_t>(ms.count()) & 0xFFFFFFFFull);
        out += ",\"Configuration\":{\"UToolNumber\":1,\"UFrameNumber\":0,\"Front\":1,\"Up\":1,\"Left\":0,\"Flip\":0,"
               "\"Turn4\":0,\"Turn5\":0,\"Turn6\":0},\"Position\":{\"X\":500.0,\"Y\":0.0,\"Z\":300.0,\"W\":180.0,"
               "\"P\":0.0,\"R\":0.0,\"Ext1\":0.0,\"Ext2\":0.0,\"Ext3\":0.0},\"Group\":1}\r\n";
    } else if (one_of(name, kErrorOnlyCommands)) {
        out += "\",\"ErrorID\":0}\r\n";
    } else {
        out += "\",\"ErrorID\":";
        append_u64(out, kInvalidCommand);
        out += "}\r\n";
    }
}

struct ConnStats {
    uint64_t lines = 0, commands = 0, instructions = 0, seq_first = 0, seq_last = 0, seq_errors = 0, bad = 0;
};

// Appends the answer to one line; false once the line was FRC_Disconnect.
bool answer_line(std::string_view line, std::string& out, ConnStats& st) {
    ++st.lines;
    Request r;
    if (!parse_request(line, r)) {
        ++st.bad;
        return true;
    }
    if (r.family == "Instruction") {
        ++st.instructions;
        const uint64_t due = st.instructions == 1 ? 1 : (st.seq_last % 0xFFFFFFFFull) + 1;
        if (r.seq != due) ++st.seq_errors;
        if (st.instructions == 1) st.seq_first = r.seq;
        st.seq_last = r.seq;
        out += "{\"Instruction\":\"";
        out += r.name;
        out += "\",\"ErrorID\":";
        out += one_of(r.name, kInstructions) ? "0" : "2556948";
        out += ",\"SequenceID\":";
        append_u64(out, r.seq);
        out += "}\r\n";
        return true;
    }
    if (r.family == "Command") {
        ++st.commands;
        answer_command(out, r.name);
        return true;
    }
    if (r.name == "FRC_Disconnect") {
        out += "{\"Communication\":\"FRC_Disconnect\",\"ErrorID\":0}\r\n";
        return false;
    }
    ++st.bad;  // FRC_Connect belongs on the connect port
    return true;
}

bool send_all(int fd, const char* data, std::size_t len) {
    std::size_t done = 0;
    while (done < len) {
        const ssize_t n = ::send(fd, data + done, len - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void set_nodelay(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void set_recv_timeout(int fd, int seconds) {
    timeval tv{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

void serve_packets(int fd) {
    const int number = ++g_conn_numbers;
    set_nodelay(fd);
    ConnStats st;
    std::string in, out;
    std::string buf(1 << 16, '\0');
    bool open = true;
    while (open) {
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        in.append(buf.data(), static_cast<std::size_t>(n));
        out.clear();
        std::size_t off = 0;
        while (open) {
            const std::size_t eol = in.find("\r\n", off);
            if (eol == std::string::npos) break;
            open = answer_line(std::string_view(in).substr(off, eol - off), out, st);
            off = eol + 2;
        }
        in.erase(0, off);
        if (in.size() > kMaxLine) {
            ++st.bad;
            in.clear();
        }
        if (!out.empty() && !send_all(fd, out.data(), out.size())) break;
    }
    ::close(fd);
    std::lock_guard<std::mutex> lock(g_stdout);
    std::printf("closed conn=%d lines=%llu commands=%llu instructions=%llu seq_first=%llu seq_last=%llu "
                "seq_errors=%llu bad=%llu\n",
                number, static_cast<unsigned long long>(st.lines), static_cast<unsigned long long>(st.commands),
                static_cast<unsigned long long>(st.instructions), static_cast<unsigned long long>(st.seq_first),
                static_cast<unsigned long long>(st.seq_last), static_cast<unsigned long long>(st.seq_errors),
                static_cast<unsigned long long>(st.bad));
    std::fflush(stdout);
}

// The connect exchange: read the request up to CR LF (at most 4096 bytes, 5 s), answer, then keep
// the socket until the client closes it, so that the packet connection opens first.
void serve_connect(int fd) {
    set_nodelay(fd);
    set_recv_timeout(fd, 5);
    std::string req;
    char buf[4096];
    while (req.find("\r\n") == std::string::npos && req.size() < sizeof buf) {
        const ssize_t n = ::recv(fd, buf, sizeof buf - req.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return;
        }
        req.append(buf, static_cast<std::size_t>(n));
    }
    std::string reply = "{\"Communication\":\"FRC_Connect\",\"ErrorID\":0,\"PortNumber\":";
    append_u64(reply, g_packet_port);
    reply += ",\"MajorVersion\":";
    append_u64(reply, static_cast<uint64_t>(g_major));
    reply += ",\"MinorVersion\":";
    append_u64(reply, static_cast<uint64_t>(g_minor));
    reply += "}\r\n";
    if (req.rfind("{\"Communication\":\"FRC_Connect\"}\r\n", 0) == 0 && send_all(fd, reply.data(), reply.size())) {
        while (true) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
        }
    }
    ::close(fd);
}

int listen_on(const in_addr& host, uint16_t port) {
    const int ls = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr = host;
    if (::bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || ::listen(ls, 64) < 0) {
        std::perror("bind/listen");
        std::exit(1);
    }
    return ls;
}

uint16_t bound_port(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

int int_arg(int argc, char** argv, int& i) {
    if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", argv[i]);
        std::exit(2);
    }
    return std::atoi(argv[++i]);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s HOST [--connect-port N] [--packet-port N] [--major V] [--minor V]\n", argv[0]);
        return 2;
    }
    in_addr host{};
    if (::inet_pton(AF_INET, argv[1], &host) != 1 || (ntohl(host.s_addr) >> 24) != 127) {
        std::fprintf(stderr, "HOST must be an IPv4 loopback address (127.0.0.0/8), not %s\n", argv[1]);
        return 2;
    }
    int connect_port = 16001, packet_port = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--connect-port") connect_port = int_arg(argc, argv, i);
        else if (a == "--packet-port") packet_port = int_arg(argc, argv, i);
        else if (a == "--major") g_major = int_arg(argc, argv, i);
        else if (a == "--minor") g_minor = int_arg(argc, argv, i);
        else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    const int connect_ls = listen_on(host, static_cast<uint16_t>(connect_port));
    const int packet_ls = listen_on(host, static_cast<uint16_t>(packet_port));
    g_packet_port = bound_port(packet_ls);
    std::printf("ready %u %u\n", bound_port(connect_ls), g_packet_port);
    std::fflush(stdout);
    pollfd fds[2] = {{connect_ls, POLLIN, 0}, {packet_ls, POLLIN, 0}};
    while (true) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            std::perror("poll");
            return 1;
        }
        for (int k = 0; k < 2; ++k) {
            if (!(fds[k].revents & POLLIN)) continue;
            const int fd = ::accept(fds[k].fd, nullptr, nullptr);
            if (fd < 0) continue;
            std::thread(k == 0 ? serve_connect : serve_packets, fd).detach();
        }
    }
}
