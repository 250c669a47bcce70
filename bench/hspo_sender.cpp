// A native HSPO sender for the benchmarks and the flood tests: variables packets from 1..N loopback sources.
//
//   g++ -O2 -std=c++20 -o hspo_sender bench/hspo_sender.cpp
//   hspo_sender TARGET_HOST PORT RATE SECONDS SOURCE...      prints the number of datagrams sent
//
// RATE is datagrams per second over all sources, which take turns; RATE 0 is a flood, as fast as
// the sender can for SECONDS. Each datagram carries its sequence number (per source in a flood) as
// `index` and the low 32 bits of CLOCK_MONOTONIC in microseconds as `clock`, so a receiver can tell
// losses and the time from send to visibility.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

uint64_t mono_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void put_u32(uint8_t* p, uint32_t v) {
    p[0] = v >> 24;
    p[1] = v >> 16;
    p[2] = v >> 8;
    p[3] = v;
}

constexpr int kBatch = 32;
constexpr int kSize = 54;

// kBatch variables datagrams to `to`, to be stamped before each send.
struct Batch {
    uint8_t bufs[kBatch][kSize];
    mmsghdr msgs[kBatch];
    iovec iov[kBatch];

    explicit Batch(sockaddr_in& to) {
        std::memset(bufs, 0, sizeof bufs);
        for (int i = 0; i < kBatch; ++i) {
            put_u32(bufs[i], 1);
            bufs[i][12] = 0;
            bufs[i][13] = 16;
            iov[i] = {bufs[i], kSize};
            msgs[i] = {};
            msgs[i].msg_hdr.msg_name = &to;
            msgs[i].msg_hdr.msg_namelen = sizeof to;
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
    }
    // Sends the first n, numbered from `first`; how many went out.
    int send(int fd, uint64_t first, int n) {
        const uint32_t clock = static_cast<uint32_t>(mono_ns() / 1000);
        for (int i = 0; i < n; ++i) {
            put_u32(bufs[i] + 4, static_cast<uint32_t>(first + i));
            put_u32(bufs[i] + 8, clock);
        }
        int done = 0;
        while (done < n) {
            const int r = sendmmsg(fd, msgs + done, static_cast<unsigned>(n - done), 0);
            if (r <= 0) break;
            done += r;
        }
        return done;
    }
};

// Flat out until `seconds` have passed, the sources taking turns batch by batch (so that each of
// them gets into a receiving socket that is full but for what its reader frees): the total sent.
uint64_t flood(sockaddr_in& to, const std::vector<int>& socks, double seconds) {
    const uint64_t end = mono_ns() + static_cast<uint64_t>(seconds * 1e9);
    Batch batch(to);
    std::vector<uint64_t> next(socks.size(), 0);
    uint64_t total = 0;
    for (std::size_t turn = 0; mono_ns() < end; turn = (turn + 1) % socks.size()) {
        const int done = batch.send(socks[turn], next[turn], kBatch);
        next[turn] += static_cast<uint64_t>(done);
        total += static_cast<uint64_t>(done);
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s TARGET_HOST PORT RATE SECONDS SOURCE...\n", argv[0]);
        return 2;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
    inet_pton(AF_INET, argv[1], &to.sin_addr);
    const double rate = std::atof(argv[3]);
    const double seconds = std::atof(argv[4]);
    std::vector<int> socks;
    for (int i = 5; i < argc; ++i) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, argv[i], &from.sin_addr);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            std::perror("bind");
            return 1;
        }
        socks.push_back(fd);
    }
    if (rate <= 0) {
        std::printf("%llu\n", static_cast<unsigned long long>(flood(to, socks, seconds)));
        return 0;
    }
    Batch batch(to);
    const uint64_t start = mono_ns();
    const uint64_t total = static_cast<uint64_t>(rate * seconds);
    uint64_t sent = 0;
    std::size_t turn = 0;
    while (sent < total) {
        const double elapsed = static_cast<double>(mono_ns() - start) / 1e9;
        const uint64_t due = std::min<uint64_t>(total, static_cast<uint64_t>(elapsed * rate) + 1);
        if (due <= sent) {
            const double ahead = static_cast<double>(sent) / rate - elapsed;
            if (ahead > 200e-6) usleep(static_cast<useconds_t>(ahead * 1e6 / 2));
            continue;
        }
        // One source per batch; batches are small, so the sources interleave finely.
        const int n = static_cast<int>(std::min<uint64_t>(kBatch, due - sent));
        const int done = batch.send(socks[turn++ % socks.size()], sent, n);
        sent += static_cast<uint64_t>(done);
    }
    std::printf("%llu\n", static_cast<unsigned long long>(sent));
    return 0;
}
