// What the sender tests share: numbered transport-stream packets and a plain
// BSD receiver socket on 127.0.0.1 (the independent end of the wire).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace ipsendtest {

// Packet n: sync byte, PID 0x100, continuity counter n % 16, n as four
// big-endian bytes at offset 4, then bytes that depend on n and the offset.
inline std::vector<uint8_t> Packet(uint32_t n, int length) {
  std::vector<uint8_t> p(static_cast<size_t>(length));
  p[0] = 0x47;
  p[1] = 0x01;
  p[2] = 0x00;
  p[3] = static_cast<uint8_t>(0x10 | (n & 0x0F));
  p[4] = static_cast<uint8_t>(n >> 24);
  p[5] = static_cast<uint8_t>(n >> 16);
  p[6] = static_cast<uint8_t>(n >> 8);
  p[7] = static_cast<uint8_t>(n);
  for (int i = 8; i < length; ++i) p[static_cast<size_t>(i)] = static_cast<uint8_t>(n * 7 + static_cast<uint32_t>(i));
  return p;
}

inline std::vector<uint8_t> Packets(uint32_t first, uint32_t count, int length) {
  std::vector<uint8_t> all;
  for (uint32_t n = first; n < first + count; ++n) {
    const std::vector<uint8_t> p = Packet(n, length);
    all.insert(all.end(), p.begin(), p.end());
  }
  return all;
}

inline uint32_t PacketNumber(const uint8_t* p) {
  return static_cast<uint32_t>(p[4]) << 24 | static_cast<uint32_t>(p[5]) << 16 | static_cast<uint32_t>(p[6]) << 8 |
         p[7];
}

// A UDP socket bound to 127.0.0.1 on a port the system picks.
class Receiver {
 public:
  Receiver() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    int size = 8 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
  }
  ~Receiver() { ::close(fd_); }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  int Port() const { return port_; }
  bool Ok() const { return fd_ >= 0 && port_ != 0; }

  // The next datagram, waiting at most `ms`; empty when none came.
  std::vector<uint8_t> Next(int ms = 5000) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) return {};
    std::vector<uint8_t> d(65536);
    const ssize_t n = ::recv(fd_, d.data(), d.size(), 0);
    d.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return d;
  }
  // Every datagram already waiting.
  std::vector<std::vector<uint8_t>> Drain() {
    std::vector<std::vector<uint8_t>> all;
    for (std::vector<uint8_t> d = Next(0); !d.empty(); d = Next(0)) all.push_back(std::move(d));
    return all;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace ipsendtest
