// Loopback addresses for the native tests' peers: each process claims a region of 127.0.0.0/8 for its
// life, so that peers of tests running side by side (ctest's processes, and other runs on the machine)
// never meet. The regions and their lock files are those of the Python fakes (tests/fakes/loopback.py).
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "platform/socket.hpp"

namespace corvane::testing {

// A region holds 127.R.4q.2 .. 127.R.4q+3.254 (R = 1 + region / 64, q = region % 64).
inline constexpr uint32_t kRegionHosts = 4 * 253;
inline constexpr uint32_t kRegions = 16 * 64;
// Shared by every run on the machine, of every user: a region is claimed by holding its file's lock.
inline constexpr const char* kLockDir = "/tmp/corvane-loopback";

inline platform::IpAddr pool_host(uint32_t region, uint32_t n) {
    return platform::IpAddr::v4(127, static_cast<uint8_t>(1 + region / 64),
                                static_cast<uint8_t>(4 * (region % 64) + n / 253), static_cast<uint8_t>(2 + n % 253));
}

// This process's claim: its region and the place of its next address there.
struct RegionClaim {
    pid_t pid = 0;
    uint32_t region = 0;
    uint32_t next = 0;
};

// Claims a region: the first whose lock file it can lock, from a random one on (so that a region
// just given up is seldom claimed again at once). The descriptor stays open for the process's life.
inline uint32_t claim_region() {
    ::mkdir(kLockDir, 01777);
    ::chmod(kLockDir, 01777);   // fails harmlessly when another user made it, open to all
    const uint32_t start = std::random_device{}() % kRegions;
    for (uint32_t k = 0; k < kRegions; ++k) {
        const uint32_t region = (start + k) % kRegions;
        const std::string path = std::string(kLockDir) + "/region-" + std::to_string(region);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) break;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return region;
        ::close(fd);
    }
    std::fprintf(stderr, "no loopback region could be claimed in %s\n", kLockDir);
    std::abort();
}

// The next address of this process's region, claimed on first use (and again in a forked child, whose
// parent keeps its own); no other peer of this process is handed it until the region comes round again.
inline platform::IpAddr next_loopback() {
    static std::mutex mutex;
    static RegionClaim claim;
    const std::lock_guard lock(mutex);
    if (claim.pid != ::getpid()) claim = {::getpid(), claim_region(), 0};
    const uint32_t n = claim.next;
    claim.next = (n + 1) % kRegionHosts;
    return pool_host(claim.region, n);
}

// A TCP listener on `port` at a free address of this process's region; not open if 50 tries found none.
inline std::pair<platform::TcpListener, platform::IpAddr> tcp_listener_on_loopback(uint16_t port) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const platform::IpAddr ip = next_loopback();
        if (auto l = platform::TcpListener::bind(platform::SocketAddr(ip, port))) return {std::move(*l), ip};
    }
    return {};
}

// A UDP socket bound to `port` at a free address of this process's region; not open if 50 tries found none.
inline std::pair<platform::UdpSocket, platform::IpAddr> udp_socket_on_loopback(uint16_t port) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const platform::IpAddr ip = next_loopback();
        if (auto s = platform::UdpSocket::bind(platform::SocketAddr(ip, port))) return {std::move(*s), ip};
    }
    return {};
}

// An address of this process's region and a UDP port free there, for a socket that a test binds
// later (a broker's); no other process sends there.
inline std::optional<platform::SocketAddr> udp_endpoint_on_loopback() {
    auto [probe, ip] = udp_socket_on_loopback(0);
    if (!probe.is_open()) return std::nullopt;
    return platform::SocketAddr(ip, probe.local_addr()->port());
}

}  // namespace corvane::testing
