// A minimal native Stream Motion controller for the latency benchmark: status out, answer timed on arrival.
//
//   fake_stmo_fast HOST lockstep COUNT      next status as soon as the answer arrives (1 ms: missing)
//   fake_stmo_fast HOST periodic SECONDS PERIOD_US
// The fake spins while an answer is due, so its own wake-up never counts in the figures. Waits for a
// start packet, answers the version request with version 3, streams, sends a stop-marker
// datagram of type 99, then prints one line: "n median_us p99_us p999_us max_us late_1ms missing".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void put_u32(uint8_t* p, uint32_t v) {
    v = htonl(v);
    std::memcpy(p, &v, 4);
}

uint32_t get_u32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return ntohl(v);
}

struct Fake {
    int fd = -1;
    sockaddr_in peer{};
    socklen_t peer_len = sizeof peer;
    uint32_t seq = 1;
    std::vector<int64_t> sent_at;   // by seq - 1; 0 once answered
    std::vector<double> service_us;

    void send_status() {
        uint8_t b[132] = {};
        put_u32(b, 0);
        put_u32(b + 4, 3);
        put_u32(b + 8, seq);
        b[12] = 0x03;   // ready for commands, command received: the client answers with a hold
        sent_at.push_back(now_ns());
        sendto(fd, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&peer), peer_len);
        ++seq;
    }

    // Takes one queued answer, if any, and times it on arrival; true when it answered `want`.
    bool take(uint32_t want) {
        uint8_t b[2048];
        const ssize_t n = recv(fd, b, sizeof b, MSG_DONTWAIT);
        const int64_t t = now_ns();
        if (n < 12) return false;
        const uint32_t type = get_u32(b);
        if (type != 1 && type != 5) return false;
        const uint32_t s = get_u32(b + 8);
        if (s == 0 || s > sent_at.size() || sent_at[s - 1] == 0) return false;
        service_us.push_back(double(t - sent_at[s - 1]) / 1000.0);
        sent_at[s - 1] = 0;
        return s == want;
    }

    // Spins (so that the fake's own wake-up never counts) until the answer to the last status
    // arrives or `until` passes; true when it arrived.
    bool spin_for_answer(int64_t until) {
        const uint32_t want = seq - 1;
        while (now_ns() < until)
            if (take(want)) return true;
        return false;
    }

    // Blocks until `until` (reading stragglers meanwhile).
    void idle_until(int64_t until) {
        for (int64_t t = now_ns(); t < until; t = now_ns()) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, int((until - t) / 1000000)) > 0) (void)take(0);
            else if (until - now_ns() < 1000000) break;
        }
        while (now_ns() < until) (void)take(0);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s HOST lockstep COUNT | HOST periodic SECONDS PERIOD_US\n", argv[0]);
        return 2;
    }
    Fake f;
    f.fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_port = htons(60015);
    inet_pton(AF_INET, argv[1], &me.sin_addr);
    if (bind(f.fd, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) {
        std::perror("bind");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    // Start packet, then the version request.
    for (bool versioned = false; !versioned;) {
        uint8_t b[2048];
        const ssize_t n = recvfrom(f.fd, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&f.peer), &f.peer_len);
        if (n >= 8 && get_u32(b) == 6) {
            uint8_t r[8];
            put_u32(r, 6);
            put_u32(r + 4, 3);
            sendto(f.fd, r, sizeof r, 0, reinterpret_cast<sockaddr*>(&f.peer), f.peer_len);
            versioned = true;
        }
    }
    usleep(300000);   // the client's start() waits out its time-out
    const std::string mode = argv[2];
    if (mode == "lockstep") {
        const long count = std::atol(argv[3]);
        for (long i = 0; i < count; ++i) {
            f.send_status();
            (void)f.spin_for_answer(now_ns() + 5000000);   // not answered in 5 ms: missing
        }
    } else {
        const double seconds = std::atof(argv[3]);
        const int64_t period = int64_t(std::atol(argv[4])) * 1000;
        const int64_t end = now_ns() + int64_t(seconds * 1e9);
        int64_t due = now_ns();
        while (due < end) {
            f.send_status();
            const int64_t sent = now_ns();
            due += period;
            (void)f.spin_for_answer(std::min(due, sent + std::min<int64_t>(period * 3 / 4, 2000000)));
            f.idle_until(due);
        }
        f.idle_until(now_ns() + 5000000);
    }
    uint8_t stop[8];
    put_u32(stop, 99);
    put_u32(stop + 4, 0);
    sendto(f.fd, stop, sizeof stop, 0, reinterpret_cast<sockaddr*>(&f.peer), f.peer_len);
    std::vector<double>& v = f.service_us;
    const std::size_t missing = f.sent_at.size() - v.size();
    std::sort(v.begin(), v.end());
    const auto q = [&](double p) { return v.empty() ? 0.0 : v[std::min(v.size() - 1, std::size_t(p * v.size()))]; };
    const long late = std::count_if(v.begin(), v.end(), [](double x) { return x > 1000.0; });
    std::printf("%zu %.1f %.1f %.1f %.1f %ld %zu\n", f.sent_at.size(), q(0.5), q(0.99), q(0.999),
                v.empty() ? 0.0 : v.back(), late, missing);
    return 0;
}
