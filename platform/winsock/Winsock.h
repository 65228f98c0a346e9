// Winsock on Linux: the Winsock calls the system makes, over BSD sockets.
//
// The functions keep the Winsock names and argument conventions (a SOCKET
// handle, option values as const char*, SOCKET_ERROR (-1) on failure and the
// error code from WSAGetLastError). They live in namespace qmwinsock so that
// they never clash with the C library's functions of the same names; callers
// write qmwinsock::setsockopt(...) and so on.
//
// WSAStartup and WSACleanup count their calls (a cleanup without a startup
// fails with WSANOTINITIALISED); the socket calls work whether or not Winsock
// was started. Error codes are the Winsock numbers (WSAEWOULDBLOCK 10035, ...),
// mapped from errno.
//
// Test seam (qmwinsock::testing): a hook sees every call before it is made
// and may answer it in place of the system (for example to record the
// options and the group membership of a class-D socket without joining a
// group).
#pragma once

#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>  // FIONBIO, FIONREAD
#include <sys/select.h>
#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qmwinsock {

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;

struct WSADATA {
  uint16_t wVersion;
  uint16_t wHighVersion;
  char szDescription[257];
  char szSystemStatus[129];
};

constexpr uint16_t MakeWord(uint8_t low, uint8_t high) { return static_cast<uint16_t>(low | (high << 8)); }

int WSAStartup(uint16_t wVersionRequested, WSADATA* pData);  // 0 on success
int WSACleanup();  // 0, or SOCKET_ERROR without a matching startup
int WSAGetLastError();  // the calling thread's last error
void WSASetLastError(int error);

SOCKET socket(int af, int type, int protocol);
int closesocket(SOCKET s);
int ioctlsocket(SOCKET s, long cmd, unsigned long* pArg);  // FIONBIO
int setsockopt(SOCKET s, int level, int name, const char* pValue, int length);
int getsockopt(SOCKET s, int level, int name, char* pValue, int* pLength);
int bind(SOCKET s, const sockaddr* pAddress, int length);
int getsockname(SOCKET s, sockaddr* pAddress, int* pLength);
int connect(SOCKET s, const sockaddr* pAddress, int length);
// Winsock's select: the first argument is ignored; the sets hold sockets.
int select(int ignored, fd_set* pRead, fd_set* pWrite, fd_set* pError, const timeval* pTimeout);
int send(SOCKET s, const char* pData, int length, int flags);
int recv(SOCKET s, char* pBuffer, int length, int flags);
int sendto(SOCKET s, const char* pData, int length, int flags, const sockaddr* pTo, int toLength);
int recvfrom(SOCKET s, char* pBuffer, int length, int flags, sockaddr* pFrom, int* pFromLength);
int gethostname(char* pName, int length);
// IPv4 addresses of a host name or dotted text; null (WSAHOST_NOT_FOUND)
// when it has none. The result lives until the thread's next call.
::hostent* gethostbyname(const char* pName);
// INADDR_NONE (0xFFFFFFFF) for text that is not a dotted IPv4 address.
uint32_t inet_addr(const char* pText);
// Dotted text of an address; lives until the thread's next call.
const char* inet_ntoa(in_addr address);

namespace testing {

// One socket call as the hook sees it. `name` is the function's name
// ("setsockopt", "bind", "connect", ...). For option calls level/option and
// the value bytes are given; for calls with an address, the address.
struct Call {
  std::string name;
  SOCKET socket = INVALID_SOCKET;
  int level = 0;
  int option = 0;
  std::vector<uint8_t> value;
  sockaddr_in address{};
};

// Returns true to answer the call itself with *pResult (and *pError as the
// Winsock error when *pResult reports a failure); false lets the call go to
// the system. Null removes the hook. One hook for the process.
// The hook sees the socket calls, gethostname and gethostbyname (an answered
// gethostbyname fails with *pError), not inet_addr or inet_ntoa. recv and
// recvfrom are seen as "recv" and "recvfrom"; a failure answer is
// SOCKET_ERROR (INVALID_SOCKET for socket).
using CallHook = std::function<bool(const Call& call, int* pResult, int* pError)>;
void SetCallHook(CallHook hook);

}  // namespace testing
}  // namespace qmwinsock
