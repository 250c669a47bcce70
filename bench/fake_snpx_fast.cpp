// A minimal, fast SNPX responder for the HMI benchmarks: answers INIT, reads and writes on loopback.
//
//   g++ -O2 -std=c++20 -pthread -o fake_snpx_fast bench/fake_snpx_fast.cpp
//   fake_snpx_fast 127.0.0.9 [port]        prints "ready" once listening; serves until killed
//
// One thread per connection (the plain client's threaded runs open several). Registers (segment 8)
// are kept in memory; every other segment reads as zeros and ignores writes. Every reply that the
// request's data fit into six bytes is a Resp, a longer one an ExtResp, as a controller answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// Answers binary request frames over TCP, one detached thread per accepted connection. The serve
// loop collects received bytes, cuts them into whole frames and passes each to answer, which
// appends one reply to a shared output buffer. That buffer goes out in a single send per receive,
// so replies keep the order of the requests. The register array is the only data the connections
// share, so a value written on one can be read on another.
constexpr std::size_t kHeader = 42;
constexpr std::size_t kFrame = 56;
constexpr uint8_t kInit = 0x00, kExtReq = 0x80, kReq = 0xC0, kResp = 0xD4, kExtResp = 0x94;
constexpr uint8_t kRead = 0x04, kWrite = 0x07, kRegisters = 8;

// Each register is atomic alone: a read spanning several can mix old and new values while another
// connection writes. Static storage starts them at zero.
std::atomic<uint16_t> registers[65536];

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Up to 6 data bytes travel inside the 56-byte frame, longer data follows it. Three registers (6
// bytes) land at offset 44 and the length field stays 0; four (8 bytes) give length 8 and a
// 64-byte reply. With len 0, data may be null, as neither copy runs.
void reply(std::vector<uint8_t>& out, const uint8_t* req, const uint8_t* data, std::size_t len) {
    const bool ext = len > 6;
    const std::size_t at = out.size();
    out.resize(at + kFrame + (ext ? len : 0), 0);
    // Taken after the resize, which may move the buffer and the replies already in it.
    uint8_t* m = out.data() + at;
    put16(m + 0, 3);                         // Receive
    std::memcpy(m + 2, req + 2, 2);          // seq1
    put16(m + 4, static_cast<uint16_t>(ext ? len : 0));
    std::memcpy(m + 8, req + 8, 4);          // operation1
    std::memcpy(m + 16, req + 8, 4);         // operation2
    m[30] = req[30];                         // seq2
    m[31] = ext ? kExtResp : kResp;
    put32(m + 32, 0x0E10);
    m[40] = m[41] = 1;
    if (ext) {
        m[48] = m[49] = 1;
        std::memcpy(m + kFrame, data, len);
    } else if (len > 0) {
        std::memcpy(m + 44, data, len);
    }
}

void answer(std::vector<uint8_t>& out, const uint8_t* req) {
    const uint8_t msg_type = req[31];
    if (msg_type == kInit) {
        const std::size_t at = out.size();
        out.resize(at + kFrame, 0);
        out[at + 0] = 1;                     // InitRx
        out[at + 8] = 1;                     // InitFinish
        return;
    }
    uint8_t service = 0, segment = 0;
    uint16_t index = 0, size = 0;
    const uint8_t* payload = nullptr;
    if (msg_type == kReq) {
        service = req[42], segment = req[43], index = u16(req + 44), size = u16(req + 46), payload = req + 48;
    } else if (msg_type == kExtReq) {
        // The extended form holds the same fields 8 bytes further on, with its payload after the
        // fixed frame.
        service = req[50], segment = req[51], index = u16(req + 52), size = u16(req + 54), payload = req + kFrame;
    } else {
        reply(out, req, nullptr, 0);
        return;
    }
    // One buffer per thread, so connections cannot overwrite each other's data; it has room for
    // the largest 16-bit size at two bytes per item.
    static thread_local uint8_t data[2 * 65536];
    if (service == kRead && segment == kRegisters) {
        // The index wraps at the end of the array: index 65535 with size 2 reads registers 65535
        // and 0.
        for (uint32_t k = 0; k < size; ++k) put16(data + 2 * k, registers[(index + k) & 0xFFFF].load(std::memory_order_relaxed));
        reply(out, req, data, 2u * size);
    } else if (service == kRead) {
        // Segments 10 and 12 count in 16-bit words, the others in bits rounded up to whole bytes:
        // size 9 gives 2 bytes.
        const std::size_t n = segment == 10 || segment == 12 ? 2u * size : (size + 7u) / 8u;
        // The buffer may still hold values from an earlier register read on this thread.
        std::memset(data, 0, n);
        reply(out, req, data, n);
    } else {
        if (service == kWrite && segment == kRegisters)
            for (uint32_t k = 0; k < size; ++k) registers[(index + k) & 0xFFFF].store(u16(payload + 2 * k), std::memory_order_relaxed);
        reply(out, req, nullptr, 0);
    }
}

bool send_all(int fd, const std::vector<uint8_t>& out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return; SIGPIPE would by default end the
        // whole process.
        const ssize_t n = ::send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void serve(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    std::vector<uint8_t> buf(1 << 16);
    while (true) {
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        in.insert(in.end(), buf.begin(), buf.begin() + n);
        std::size_t off = 0;
        out.clear();
        while (in.size() - off >= kHeader) {
            // The length at bytes 4-5 counts what follows the fixed frame: 20 there means 76 bytes
            // in all.
            const std::size_t need = kFrame + u16(in.data() + off + 4);
            // An incomplete frame stays in the input buffer until a later receive completes it.
            if (in.size() - off < need) break;
            answer(out, in.data() + off);
            off += need;
        }
        in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(off));
        if (!out.empty() && !send_all(fd, out)) return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s HOST [PORT]\n", argv[0]);
        return 2;
    }
    const int port = argc > 2 ? std::atoi(argv[2]) : 60008;
    const int ls = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, argv[1], &addr.sin_addr) != 1) {
        std::fprintf(stderr, "bad address %s\n", argv[1]);
        return 2;
    }
    if (::bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || ::listen(ls, 8) < 0) {
        std::perror("bind/listen");
        return 1;
    }
    std::printf("ready\n");
    // Without the flush, a piped stdout could hold the line back from a process waiting for it.
    std::fflush(stdout);
    while (true) {
        const int fd = ::accept(ls, nullptr, nullptr);
        if (fd < 0) {
            if (errno == EINTR) continue;
            std::perror("accept");
            return 1;
        }
        std::thread([fd] {
            serve(fd);
            ::close(fd);
        }).detach();
    }
}
