// The test side of the IP receiver's tests: a sender on plain BSD sockets
// (not the library's socket layer) that sends datagrams to 127.0.0.1, bare
// or behind an RTP header it builds itself, and the cutting of a stream into
// datagrams of seven packets.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace iptest {

// A UDP port on 127.0.0.1 that nothing is bound to just now, kept from the
// other test programs for the rest of this one. The receiver under test binds
// its port with address reuse, so two programs that drew the same free port
// at once would both bind it and take each other's datagrams; every port
// handed out is therefore also locked (one byte per port of a lock file of
// this user's, held until the process ends, however it ends), and a port
// that another program holds is drawn again.
// FreePort with the locks in `lockFile` (an open file; without one, no locks).
inline int FreePortLockedIn(int lockFile) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
      port = ntohs(a.sin_port);
    if (fd >= 0) ::close(fd);
    if (port == 0 || lockFile < 0) return port;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = port;
    lock.l_len = 1;
    if (::fcntl(lockFile, F_SETLK, &lock) == 0) return port;
  }
  return 0;
}

inline int FreePort() {
  static const int lockFile = ::open(("/tmp/qm-test-udp-ports-" + std::to_string(::getuid()) + ".lock").c_str(),
                                     O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  return FreePortLockedIn(lockFile);
}

using Datagram = std::vector<uint8_t>;

// The stream in datagrams of seven packets; the last one holds the rest.
inline std::vector<Datagram> Datagrams(const std::vector<uint8_t>& stream, int length, int perDatagram = 7) {
  std::vector<Datagram> out;
  const size_t step = static_cast<size_t>(length) * perDatagram;
  for (size_t at = 0; at < stream.size(); at += step) {
    const size_t n = std::min(step, stream.size() - at);
    out.emplace_back(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + n));
  }
  return out;
}

class LoopbackSender {
 public:
  explicit LoopbackSender(int port, bool rtp = false) : rtp_(rtp) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    to_.sin_family = AF_INET;
    to_.sin_port = htons(static_cast<uint16_t>(port));
    to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  ~LoopbackSender() {
    if (fd_ >= 0) ::close(fd_);
  }
  LoopbackSender(const LoopbackSender&) = delete;
  LoopbackSender& operator=(const LoopbackSender&) = delete;

  // The bytes as they stand, whatever the RTP setting.
  bool SendRaw(const Datagram& bytes) {
    return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_) ==
           static_cast<ssize_t>(bytes.size());
  }
  // A payload: with RTP behind a header of version 2, payload type 33, the
  // next sequence number, a time stamp and SSRC 0.
  bool Send(const Datagram& payload) { return SendRaw(rtp_ ? WithRtpHeader(payload) : payload); }

  Datagram WithRtpHeader(const Datagram& payload, uint8_t first = 0x80) {
    Datagram d(12 + payload.size());
    d[0] = first;
    d[1] = 33;
    d[2] = static_cast<uint8_t>(sequence_ >> 8);
    d[3] = static_cast<uint8_t>(sequence_);
    ++sequence_;
    const uint32_t stamp = sequence_ * 90u;
    d[4] = static_cast<uint8_t>(stamp >> 24);
    d[5] = static_cast<uint8_t>(stamp >> 16);
    d[6] = static_cast<uint8_t>(stamp >> 8);
    d[7] = static_cast<uint8_t>(stamp);
    std::copy(payload.begin(), payload.end(), d.begin() + 12);
    return d;
  }

 private:
  int fd_ = -1;
  bool rtp_;
  sockaddr_in to_{};
  uint16_t sequence_ = 0;
};

}  // namespace iptest
