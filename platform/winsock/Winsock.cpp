// Winsock calls over BSD sockets (see Winsock.h).
#include "platform/winsock/Winsock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

namespace qmwinsock {
namespace {

// Successful calls leave this as it was, so it means something only right after a call has
// reported failure.
thread_local int t_lastError = 0;
std::atomic<int> g_startups{0};

// Guards only the pointer g_hook: it is held while the pointer is copied or replaced, not while a
// hook runs.
std::mutex g_hookLock;
std::shared_ptr<const testing::CallHook> g_hook;  // null when none

// Codes without a case of their own come out as WSAEINVAL. A closed or invalid descriptor (EBADF)
// is reported as WSAENOTSOCK, the same as a descriptor that is no socket.
int ErrorFromErrno(int error) {
  switch (error) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAENOTSOCK;
    case ENOTSOCK: return WSAENOTSOCK;
    case EACCES: case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE: case ENFILE: return WSAEMFILE;
#if EAGAIN != EWOULDBLOCK
    case EWOULDBLOCK:
#endif
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ECONNRESET: return WSAECONNRESET;
    case ENOBUFS: case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSAEINVAL;
  }
}

// The failure value of a call after setting the thread's error from errno.
int FailFromErrno() {
  t_lastError = ErrorFromErrno(errno);
  return SOCKET_ERROR;
}

testing::Call MakeCall(const char* name, SOCKET s) {
  testing::Call call;
  call.name = name;
  call.socket = s;
  return call;
}

void SetAddress(testing::Call& call, const sockaddr* pAddress, int length) {
  // The length is checked before the family is read, so a short buffer is not read past its end.
  // Anything but a whole IPv4 address leaves call.address zeroed, and the hook then sees family 0.
  if (pAddress != nullptr && length >= static_cast<int>(sizeof(sockaddr_in)) && pAddress->sa_family == AF_INET) {
    std::memcpy(&call.address, pAddress, sizeof(sockaddr_in));
  }
}

// Offers the call to the hook; true when the hook answered it (*pResult set,
// and the thread's error set when the answer is a failure).
bool Hooked(const testing::Call& call, int* pResult) {
  // The hook runs on this copy with the lock released. It may thus call socket functions or
  // SetCallHook itself without a deadlock, and replacing the hook meanwhile does not destroy the
  // one still running.
  std::shared_ptr<const testing::CallHook> hook;
  {
    std::lock_guard<std::mutex> lock(g_hookLock);
    hook = g_hook;
  }
  if (!hook) return false;
  int result = 0;
  int error = 0;
  if (!(*hook)(call, &result, &error)) return false;
  *pResult = result;
  if (result == SOCKET_ERROR) t_lastError = error;
  return true;
}

// bind and connect: one address in, offered to the hook first.
int AddressCall(const char* name, int (*system)(int, const sockaddr*, socklen_t), SOCKET s, const sockaddr* pAddress,
                int length) {
  testing::Call call = MakeCall(name, s);
  SetAddress(call, pAddress, length);
  int result = 0;
  if (Hooked(call, &result)) return result;
  // Checked after the hook, so a test also sees calls with bad arguments. A negative length would
  // become a huge socklen_t.
  if (pAddress == nullptr || length < 0) {
    t_lastError = WSAEFAULT;
    return SOCKET_ERROR;
  }
  return system(s, pAddress, static_cast<socklen_t>(length)) == 0 ? 0 : FailFromErrno();
}

}  // namespace

// Failures come back as the return value; the thread's last error is not set and the startup is
// not counted.
int WSAStartup(uint16_t wVersionRequested, WSADATA* pData) {
  if (pData == nullptr) return WSAEFAULT;
  const uint8_t major = static_cast<uint8_t>(wVersionRequested & 0xFF);
  std::memset(pData, 0, sizeof(*pData));
  pData->wHighVersion = MakeWord(2, 2);
  if (major < 1) return WSAEINVAL;  // below any version offered
  // The low byte is the major version. A request for 3.0 (0x0003) gets 0x0202, while 1.1 (0x0101)
  // gets 0x0101 back.
  pData->wVersion = major >= 2 ? MakeWord(2, 2) : wVersionRequested;
  std::strncpy(pData->szDescription, "WinSock 2.0 over BSD sockets", sizeof(pData->szDescription) - 1);
  std::strncpy(pData->szSystemStatus, "Running", sizeof(pData->szSystemStatus) - 1);
  g_startups.fetch_add(1);
  return 0;
}

int WSACleanup() {
  int count = g_startups.load();
  // A failed exchange reloads count, so the loop decides again on the current value. With one
  // startup left and two threads cleaning up, one takes it from 1 to 0 and the other then sees 0
  // and fails.
  while (count > 0) {
    if (g_startups.compare_exchange_weak(count, count - 1)) return 0;
  }
  t_lastError = WSANOTINITIALISED;
  return SOCKET_ERROR;
}

int WSAGetLastError() { return t_lastError; }

void WSASetLastError(int error) { t_lastError = error; }

SOCKET socket(int af, int type, int protocol) {
  testing::Call call = MakeCall("socket", INVALID_SOCKET);
  call.level = af;
  call.option = type;
  int result = 0;
  if (Hooked(call, &result)) return result;
  // SOCK_CLOEXEC keeps the descriptor from being inherited by programs started with exec.
  const int s = ::socket(af, type | SOCK_CLOEXEC, protocol);
  if (s < 0) {
    FailFromErrno();
    return INVALID_SOCKET;
  }
  return s;
}

int closesocket(SOCKET s) {
  int result = 0;
  if (Hooked(MakeCall("closesocket", s), &result)) return result;
  if (s < 0) {
    t_lastError = WSAENOTSOCK;
    return SOCKET_ERROR;
  }
  return ::close(s) == 0 ? 0 : FailFromErrno();
}

int ioctlsocket(SOCKET s, long cmd, unsigned long* pArg) {
  testing::Call call = MakeCall("ioctlsocket", s);
  call.option = static_cast<int>(cmd);
  if (pArg != nullptr) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(pArg);
    call.value.assign(bytes, bytes + sizeof(*pArg));
  }
  int result = 0;
  if (Hooked(call, &result)) return result;
  if (pArg == nullptr) {
    t_lastError = WSAEFAULT;
    return SOCKET_ERROR;
  }
  if (cmd == static_cast<long>(FIONBIO)) {
    const int flags = ::fcntl(s, F_GETFL);
    if (flags < 0) return FailFromErrno();
    // Only the O_NONBLOCK bit changes; the other flags read above are written back, since F_SETFL
    // replaces the whole set of status flags. Any non-zero argument means non-blocking.
    const int wanted = *pArg != 0 ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(s, F_SETFL, wanted) == 0 ? 0 : FailFromErrno();
  }
  if (cmd == static_cast<long>(FIONREAD)) {
    // FIONREAD writes an int. Handing it pArg directly would fill only half of a 64-bit unsigned
    // long, so the count goes through a local.
    int count = 0;
    if (::ioctl(s, FIONREAD, &count) != 0) return FailFromErrno();
    *pArg = static_cast<unsigned long>(count);
    return 0;
  }
  t_lastError = WSAEINVAL;
  return SOCKET_ERROR;
}

int setsockopt(SOCKET s, int level, int name, const char* pValue, int length) {
  testing::Call call = MakeCall("setsockopt", s);
  call.level = level;
  call.option = name;
  if (pValue != nullptr && length > 0) call.value.assign(pValue, pValue + length);
  int result = 0;
  if (Hooked(call, &result)) return result;
  if (length < 0) {
    t_lastError = WSAEFAULT;
    return SOCKET_ERROR;
  }
  return ::setsockopt(s, level, name, pValue, static_cast<socklen_t>(length)) == 0 ? 0 : FailFromErrno();
}

int getsockopt(SOCKET s, int level, int name, char* pValue, int* pLength) {
  testing::Call call = MakeCall("getsockopt", s);
  call.level = level;
  call.option = name;
  int result = 0;
  // The call carries no buffer, so a hook that answers can give only the result and the error;
  // *pValue and *pLength keep what the caller put there.
  if (Hooked(call, &result)) return result;
  if (pLength == nullptr || *pLength < 0) {
    t_lastError = WSAEFAULT;
    return SOCKET_ERROR;
  }
  // The length goes in as the buffer's size and comes out as the size of the value. The caller's
  // *pLength changes only on success.
  socklen_t length = static_cast<socklen_t>(*pLength);
  if (::getsockopt(s, level, name, pValue, &length) != 0) return FailFromErrno();
  *pLength = static_cast<int>(length);
  return 0;
}

int bind(SOCKET s, const sockaddr* pAddress, int length) { return AddressCall("bind", ::bind, s, pAddress, length); }

int getsockname(SOCKET s, sockaddr* pAddress, int* pLength) {
  int result = 0;
  if (Hooked(MakeCall("getsockname", s), &result)) return result;
  if (pAddress == nullptr || pLength == nullptr || *pLength < 0) {
    t_lastError = WSAEFAULT;
    return SOCKET_ERROR;
  }
  socklen_t length = static_cast<socklen_t>(*pLength);
  if (::getsockname(s, pAddress, &length) != 0) return FailFromErrno();
  *pLength = static_cast<int>(length);
  return 0;
}

int connect(SOCKET s, const sockaddr* pAddress, int length) {
  return AddressCall("connect", ::connect, s, pAddress, length);
}

int select(int /*ignored*/, fd_set* pRead, fd_set* pWrite, fd_set* pError, const timeval* pTimeout) {
  int result = 0;
  if (Hooked(MakeCall("select", INVALID_SOCKET), &result)) return result;
  // With no socket in any set this stays -1, and select then gets 0 descriptors and just waits for
  // the time-out.
  int highest = -1;
  for (fd_set* set : {pRead, pWrite, pError}) {
    if (set == nullptr) continue;
    // Each set is searched from the top down to the highest found so far. With 5 in the read set
    // and 9 in the write set, highest goes to 5, then to 9, and select is given 10.
    for (int fd = FD_SETSIZE - 1; fd > highest; --fd) {
      if (FD_ISSET(fd, set)) {
        highest = fd;
        break;
      }
    }
  }
  // Linux may change the time-out it is given; the caller's stays as it was.
  timeval timeout{};
  timeval* pWait = nullptr;
  if (pTimeout != nullptr) {
    timeout = *pTimeout;
    pWait = &timeout;
  }
  const int ready = ::select(highest + 1, pRead, pWrite, pError, pWait);
  return ready >= 0 ? ready : FailFromErrno();
}

int send(SOCKET s, const char* pData, int length, int flags) {
  testing::Call call = MakeCall("send", s);
  if (pData != nullptr && length > 0) call.value.assign(pData, pData + length);
  int result = 0;
  if (Hooked(call, &result)) return result;
  if (length < 0 || (pData == nullptr && length > 0)) {
    t_lastError = WSAEFAULT;
    return SOCKET_ERROR;
  }
  // MSG_NOSIGNAL makes a send on a connection closed by the peer fail with an error; without it
  // SIGPIPE would by default end the process. A stream socket may take fewer bytes than asked, and
  // that smaller count is returned.
  ssize_t sent = ::send(s, pData, static_cast<size_t>(length), flags | MSG_NOSIGNAL);
  // Linux hands a datagram socket's send the port-unreachable report of an
  // earlier datagram and drops this one; Winsock's send does not fail for
  // it. The report is taken with the failed call, so the second try sends.
  if (sent < 0 && errno == ECONNREFUSED) sent = ::send(s, pData, static_cast<size_t>(length), flags | MSG_NOSIGNAL);
  return sent >= 0 ? static_cast<int>(sent) : FailFromErrno();
}

int sendto(SOCKET s, const char* pData, int length, int flags, const sockaddr* pTo, int toLength) {
  testing::Call call = MakeCall("sendto", s);
  SetAddress(call, pTo, toLength);
  if (pData != nullptr && length > 0) call.value.assign(pData, pData + length);
  int result = 0;
  if (Hooked(call, &result)) return result;
  if (length < 0 || toLength < 0 || (pData == nullptr && length > 0)) {
    t_lastError = WSAEFAULT;
    return SOCKET_ERROR;
  }
  ssize_t sent = -1;
  // A second refusal is not retried: the loop ends and the caller gets WSAECONNREFUSED.
  for (int attempt = 0; attempt < 2; ++attempt) {  // as in send: an earlier datagram's report
    sent = ::sendto(s, pData, static_cast<size_t>(length), flags | MSG_NOSIGNAL, pTo, static_cast<socklen_t>(toLength));
    if (sent >= 0 || errno != ECONNREFUSED) break;
  }
  return sent >= 0 ? static_cast<int>(sent) : FailFromErrno();
}

// Like Winsock, a datagram longer than the buffer fills the buffer, the rest
// is lost and the call fails with WSAEMSGSIZE.
int recvfrom(SOCKET s, char* pBuffer, int length, int flags, sockaddr* pFrom, int* pFromLength) {
  int result = 0;
  if (Hooked(MakeCall(pFrom != nullptr ? "recvfrom" : "recv", s), &result)) return result;
  if (length < 0 || (pBuffer == nullptr && length > 0) || (pFrom != nullptr && (pFromLength == nullptr || *pFromLength < 0))) {
    t_lastError = WSAEFAULT;
    return SOCKET_ERROR;
  }
  // recvmsg is used because it reports truncation in msg_flags. A 150-byte datagram read with
  // length 100 fills the 100 bytes, sets MSG_TRUNC and ends below as WSAEMSGSIZE.
  iovec part{pBuffer, static_cast<size_t>(length)};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  if (pFrom != nullptr) {
    message.msg_name = pFrom;
    message.msg_namelen = static_cast<socklen_t>(*pFromLength);
  }
  const ssize_t received = ::recvmsg(s, &message, flags);
  if (received < 0 && errno == ECONNREFUSED) {
    t_lastError = WSAECONNRESET;  // Winsock's name for a peer's port-unreachable report
    return SOCKET_ERROR;
  }
  if (received < 0) return FailFromErrno();
  // Set before the truncation test, so the sender's address is usable even when the call fails
  // with WSAEMSGSIZE.
  if (pFrom != nullptr) *pFromLength = static_cast<int>(message.msg_namelen);
  if ((message.msg_flags & MSG_TRUNC) != 0) {
    t_lastError = WSAEMSGSIZE;
    return SOCKET_ERROR;
  }
  return static_cast<int>(received);
}

int recv(SOCKET s, char* pBuffer, int length, int flags) { return recvfrom(s, pBuffer, length, flags, nullptr, nullptr); }

int gethostname(char* pName, int length) {
  int result = 0;
  if (Hooked(MakeCall("gethostname", INVALID_SOCKET), &result)) return result;
  if (pName == nullptr || length <= 0) {
    t_lastError = WSAEFAULT;
    return SOCKET_ERROR;
  }
  if (::gethostname(pName, static_cast<size_t>(length)) != 0) return FailFromErrno();
  // A name cut to fit may come without a terminator, so the last byte is forced to zero.
  pName[length - 1] = '\0';
  return 0;
}

namespace {

// The thread's result of gethostbyname.
struct HostEntry {
  // Its pointers lead into the other members, so those must stay unchanged while a caller uses the
  // result.
  hostent entry{};
  std::string name;
  std::vector<in_addr> addresses;
  std::vector<char*> addressList;
  char* aliases[1] = {nullptr};
};
thread_local HostEntry t_host;

// Text made only of digits and dots is no host name (no top-level domain is
// numeric); it is never sent to the resolver.
bool LooksNumeric(const char* pText) {
  for (const char* p = pText; *p != '\0'; ++p) {
    if ((*p < '0' || *p > '9') && *p != '.') return false;
  }
  return true;
}

}  // namespace

::hostent* gethostbyname(const char* pName) {
  int result = 0;
  if (Hooked(MakeCall("gethostbyname", INVALID_SOCKET), &result)) {
    // An answering hook can only make the lookup fail.
    if (result != SOCKET_ERROR) t_lastError = WSAHOST_NOT_FOUND;
    return nullptr;
  }
  if (pName == nullptr || *pName == '\0') {
    t_lastError = WSAHOST_NOT_FOUND;
    return nullptr;
  }
  std::vector<in_addr> found;
  in_addr dotted{};
  // Only the full four-part form passes here. "10.1" fails and, being numeric, is reported as not
  // found, although getaddrinfo would read it as 10.0.0.1.
  if (::inet_pton(AF_INET, pName, &dotted) == 1) {
    found.push_back(dotted);
  } else if (!LooksNumeric(pName)) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing each address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* pList = nullptr;
    if (::getaddrinfo(pName, nullptr, &hints, &pList) == 0) {
      for (const addrinfo* p = pList; p != nullptr; p = p->ai_next) {
        if (p->ai_family != AF_INET || p->ai_addr == nullptr) continue;
        const in_addr address = reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr;
        const bool seen = std::any_of(found.begin(), found.end(),
                                      [&](const in_addr& a) { return a.s_addr == address.s_addr; });
        if (!seen) found.push_back(address);
      }
      ::freeaddrinfo(pList);
    }
  }
  if (found.empty()) {
    t_lastError = WSAHOST_NOT_FOUND;
    return nullptr;
  }
  HostEntry& host = t_host;
  host.name = pName;
  host.addresses = std::move(found);
  host.addressList.clear();
  // The pointers are taken once the vector has its final content, as growth would move the
  // addresses and leave them dangling. The null added after the loop ends the list for callers.
  for (in_addr& address : host.addresses) host.addressList.push_back(reinterpret_cast<char*>(&address));
  host.addressList.push_back(nullptr);
  host.entry.h_name = host.name.data();
  host.entry.h_aliases = host.aliases;
  host.entry.h_addrtype = AF_INET;
  host.entry.h_length = sizeof(in_addr);
  host.entry.h_addr_list = host.addressList.data();
  return &host.entry;
}

uint32_t inet_addr(const char* pText) {
  in_addr address{};
  if (pText == nullptr || ::inet_pton(AF_INET, pText, &address) != 1) return INADDR_NONE;
  return address.s_addr;
}

const char* inet_ntoa(in_addr address) {
  // The 16 bytes hold the longest dotted text, 15 characters, and its zero. Two calls in one
  // expression share this buffer, so the later one overwrites the earlier.
  thread_local char text[INET_ADDRSTRLEN];
  if (::inet_ntop(AF_INET, &address, text, sizeof(text)) == nullptr) text[0] = '\0';
  return text;
}

namespace testing {

void SetCallHook(CallHook hook) {
  std::shared_ptr<const CallHook> installed;
  // An empty function installs null, which turns the hook off. Calls already running the old hook
  // finish on their own copy of the pointer.
  if (hook) installed = std::make_shared<const CallHook>(std::move(hook));
  std::lock_guard<std::mutex> lock(g_hookLock);
  g_hook = std::move(installed);
}

}  // namespace testing
}  // namespace qmwinsock
