// Loopback sockets for the native tests' peers: a fixed port on a random 127.x.y.z, so that peers of
// tests running side by side (and of other suites on the machine) do not collide.
#pragma once

#include <cstdint>
#include <random>
#include <utility>

#include "platform/socket.hpp"

namespace corvane::testing {

// 127.100.0.2 .. 127.199.255.251: apart from the ranges the other suites use.
inline platform::IpAddr random_loopback() {
    static thread_local std::mt19937 rng{std::random_device{}()};
    return platform::IpAddr::v4(127, static_cast<uint8_t>(100 + rng() % 100), static_cast<uint8_t>(rng() % 256),
                                static_cast<uint8_t>(2 + rng() % 250));
}

// A TCP listener on `port` at a free random loopback address; not open if 50 tries found none.
inline std::pair<platform::TcpListener, platform::IpAddr> tcp_listener_on_loopback(uint16_t port) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const platform::IpAddr ip = random_loopback();
        if (auto l = platform::TcpListener::bind(platform::SocketAddr(ip, port))) return {std::move(*l), ip};
    }
    return {};
}

// A UDP socket bound to `port` at a free random loopback address; not open if 50 tries found none.
inline std::pair<platform::UdpSocket, platform::IpAddr> udp_socket_on_loopback(uint16_t port) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const platform::IpAddr ip = random_loopback();
        if (auto s = platform::UdpSocket::bind(platform::SocketAddr(ip, port))) return {std::move(*s), ip};
    }
    return {};
}

}  // namespace corvane::testing
