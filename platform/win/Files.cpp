// Files, folders and devices behind CreateFile.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/win/Device.h"
#include "platform/win/Internal.h"
#include "platform/win/Kernel.h"

namespace qmwin {
namespace {
// Serves files, folders and simulated devices to callers of the Windows file functions, on top of
// POSIX calls. CreateFile turns a wide path into UTF-8 and sends it to a device provider or to
// open(); the result goes into the handle table as a FileObject or DeviceObject, and later calls
// look it up there by type. Provider claims share one mutex, while the fallback provider is a lone
// atomic pointer. Errno values become Windows error codes through OpenError, which also looks at
// the path, or through ErrorFromErrno.
std::atomic<IDeviceProvider*> g_provider{nullptr};

// One provider's claim. AddDeviceProvider keeps at most one of these per provider; the pointer is
// borrowed, so the entry has to go before the provider does.
struct ClaimedNames {
  std::string prefix;
  IDeviceProvider* provider;
};
// Held while a claiming provider is looked up and opens a device, so that a
// provider being removed is never called afterwards.
std::mutex g_claimsMutex;
std::vector<ClaimedNames> g_claims;
}  // namespace

void SetDeviceProvider(IDeviceProvider* provider) { g_provider.store(provider); }
IDeviceProvider* GetDeviceProvider() { return g_provider.load(); }

// A null provider is ignored. A provider already in the list only gets its prefix changed and
// keeps its place, which matters for ties between equal prefixes in OpenClaimedDevice.
void AddDeviceProvider(const std::string& namePrefix, IDeviceProvider* provider) {
  if (provider == nullptr) return;
  std::lock_guard<std::mutex> lock(g_claimsMutex);
  for (ClaimedNames& claim : g_claims) {
    if (claim.provider == provider) {
      claim.prefix = namePrefix;
      return;
    }
  }
  g_claims.push_back({namePrefix, provider});
}

// Takes the mutex that OpenClaimedDevice holds during Open, which is how it waits for an open
// under way. That mutex is not recursive, so a provider must not add or remove providers from
// inside its own Open.
void RemoveDeviceProvider(IDeviceProvider* provider) {
  std::lock_guard<std::mutex> lock(g_claimsMutex);
  std::erase_if(g_claims, [provider](const ClaimedNames& claim) { return claim.provider == provider; });
}

bool IsDevicePath(const std::string& path) { return path.rfind("\\\\.\\", 0) == 0; }

// Lends the descriptor: it still belongs to the FileObject, so it is good only while the handle
// stays open, and the caller must not close it. Gives -1 when the handle is not a file.
int FileDescriptorOf(HANDLE file) {
  auto f = internal::Lookup<internal::FileObject>(file);
  return f ? f->fd : -1;
}

}  // namespace qmwin

namespace qmwin::internal {

// Runs when the last reference goes, which may be a call still using the file after CloseHandle,
// so a descriptor is not closed under a running read.
FileObject::~FileObject() {
  if (fd >= 0) close(fd);
}

namespace {

// Asks the provider that claims the name, if one does: *claimed tells.
std::unique_ptr<IDeviceFile> OpenClaimedDevice(const std::string& path, DWORD* error, bool* claimed) {
  std::lock_guard<std::mutex> lock(g_claimsMutex);
  const ClaimedNames* best = nullptr;
  for (const ClaimedNames& claim : g_claims) {
    // A path shorter than the prefix compares unequal, and an empty prefix matches every path.
    if (path.compare(0, claim.prefix.size(), claim.prefix) != 0) continue;
    // Strictly longer wins, so among equal prefixes the earliest added claim is kept. With claims
    // on \\.\ALT and \\.\ALTLPT, the path \\.\ALTLPT1 goes to the second.
    if (best == nullptr || claim.prefix.size() > best->prefix.size()) best = &claim;
  }
  *claimed = best != nullptr;
  return best != nullptr ? best->provider->Open(path, error) : nullptr;
}

// Tries the claiming providers first and the general provider only when no prefix matched. A null
// device alone cannot tell "refused" from "unclaimed", hence the separate claimed flag.
HANDLE OpenDevice(const std::string& path) {
  DWORD error = ERROR_FILE_NOT_FOUND;
  bool claimed = false;
  std::unique_ptr<IDeviceFile> device = OpenClaimedDevice(path, &error, &claimed);
  if (!claimed) {
    IDeviceProvider* provider = GetDeviceProvider();
    if (!provider) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    device = provider->Open(path, &error);
  }
  if (!device) {
    // A provider may return null and clear the error; the caller must still see a failure code.
    SetLastError(error ? error : ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = AddHandle(std::make_shared<DeviceObject>(std::move(device)));
  SetLastError(ERROR_SUCCESS);
  return h;
}

// Missing folder on the way to the file: ERROR_PATH_NOT_FOUND, as Windows says.
DWORD OpenError(const std::string& path, int error) {
  if (error == ENOENT) {
    size_t slash = path.rfind('/');
    // A slash at position 0 means the parent is the root folder, which needs no check. For
    // /tmp/a/b.txt the folder tested is /tmp/a: if it is absent the answer is
    // ERROR_PATH_NOT_FOUND, otherwise ERROR_FILE_NOT_FOUND.
    if (slash != std::string::npos && slash > 0) {
      struct stat st;
      if (stat(path.substr(0, slash).c_str(), &st) != 0) return ERROR_PATH_NOT_FOUND;
    }
    return ERROR_FILE_NOT_FOUND;
  }
  // ErrorFromErrno would turn EEXIST into ERROR_ALREADY_EXISTS, but CREATE_NEW on an existing file
  // has its own code.
  if (error == EEXIST) return ERROR_FILE_EXISTS;
  if (error == EISDIR) return ERROR_ACCESS_DENIED;
  return ErrorFromErrno(error);
}

// Translates access and disposition into open() flags. Device paths leave before that, so the
// disposition is not looked at for them.
HANDLE OpenFileImpl(const std::string& path, DWORD access, DWORD disposition) {
  if (path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (qmwin::IsDevicePath(path)) return OpenDevice(path);
  int flags = O_CLOEXEC;
  bool read = (access & (GENERIC_READ | GENERIC_ALL)) != 0;
  bool write = (access & (GENERIC_WRITE | GENERIC_ALL)) != 0;
  if (read && write)
    flags |= O_RDWR;
  else if (write)
    flags |= O_WRONLY;
  else
    flags |= O_RDONLY;
  struct stat st;
  // Has to be asked before open(), which may create the file; the answer decides the last error of
  // a successful call below.
  bool existed = stat(path.c_str(), &st) == 0;
  switch (disposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING:
      // Truncation needs write access, so a read-only request is turned down before the file is
      // touched.
      if (!write) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      flags |= O_TRUNC;
      break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
  // open() would accept a folder for reading, so folders are refused here explicitly.
  if (existed && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  int fd = open(path.c_str(), flags, 0666);
  if (fd < 0) {
    SetLastError(OpenError(path, errno));
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = AddHandle(std::make_shared<FileObject>(fd, path));
  bool reportsExisting = disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
  // These two dispositions succeed either way and tell the caller through the last error whether
  // the file was there before.
  SetLastError(reportsExisting && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

std::shared_ptr<FileObject> FileOf(HANDLE h) {
  auto f = Lookup<FileObject>(h);
  if (!f) SetLastError(ERROR_INVALID_HANDLE);
  return f;
}

}  // namespace
}  // namespace qmwin::internal

using namespace qmwin::internal;

HANDLE CreateFile(LPCWSTR path, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD, HANDLE) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  return OpenFileImpl(qmwin::ToUtf8(path), access, disposition);
}

HANDLE CreateFile(LPCSTR path, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD, HANDLE) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  return OpenFileImpl(path, access, disposition);
}

// Repeats read() until the request is filled or the file ends. With 100 bytes left, a request for
// 4096 returns TRUE with 100 in readOut; at the end of the file it returns TRUE with 0.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD readOut, LPOVERLAPPED) {
  if (readOut) *readOut = 0;
  auto f = FileOf(file);
  if (!f) return FALSE;
  if (!buffer && toRead) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  size_t done = 0;
  while (done < toRead) {
    ssize_t n = read(f->fd, static_cast<char*>(buffer) + done, toRead - done);
    if (n < 0) {
      // A signal broke in before any byte moved; the same read is tried again.
      if (errno == EINTR) continue;
      SetLastError(ErrorFromErrno(errno));
      if (readOut) *readOut = static_cast<DWORD>(done);
      return FALSE;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  if (readOut) *readOut = static_cast<DWORD>(done);
  return TRUE;
}

// Repeats write() because one call may take only part of the buffer. On an error the count of
// bytes already written is still reported.
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED) {
  if (written) *written = 0;
  auto f = FileOf(file);
  if (!f) return FALSE;
  if (!buffer && toWrite) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  size_t done = 0;
  while (done < toWrite) {
    ssize_t n = write(f->fd, static_cast<const char*>(buffer) + done, toWrite - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastError(ErrorFromErrno(errno));
      if (written) *written = static_cast<DWORD>(done);
      return FALSE;
    }
    done += static_cast<size_t>(n);
  }
  if (written) *written = static_cast<DWORD>(done);
  return TRUE;
}

static int Whence(DWORD method) {
  switch (method) {
    case FILE_BEGIN: return SEEK_SET;
    case FILE_CURRENT: return SEEK_CUR;
    case FILE_END: return SEEK_END;
    default: return -1;
  }
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD method) {
  auto f = FileOf(file);
  if (!f) return FALSE;
  int whence = Whence(method);
  if (whence < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  off_t at = lseek(f->fd, static_cast<off_t>(distance.QuadPart), whence);
  if (at < 0) {
    // lseek answers EINVAL for a position before the start of the file, which Windows reports with
    // its own code.
    SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : ErrorFromErrno(errno));
    return FALSE;
  }
  if (newPosition) newPosition->QuadPart = at;
  return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distanceLow, PLONG distanceHigh, DWORD method) {
  LARGE_INTEGER d;
  // The low half is cast to unsigned so that its sign does not overwrite the high half: high 1 and
  // low 0 give 4294967296. Without a high half the low one is a signed distance, so -10 moves
  // back.
  if (distanceHigh)
    d.QuadPart = (static_cast<LONGLONG>(*distanceHigh) << 32) | static_cast<DWORD>(distanceLow);
  else
    d.QuadPart = distanceLow;
  LARGE_INTEGER at;
  if (!SetFilePointerEx(file, d, &at, method)) return INVALID_SET_FILE_POINTER;
  if (distanceHigh) *distanceHigh = static_cast<LONG>(at.QuadPart >> 32);
  // 0xFFFFFFFF is both the failure value and a possible low half of a position; a caller can tell
  // them apart only by this cleared last error.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(at.QuadPart & 0xFFFFFFFF);
}

BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) {
  auto f = FileOf(file);
  if (!f) return FALSE;
  struct stat st;
  if (fstat(f->fd, &st) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  if (size) size->QuadPart = st.st_size;
  return TRUE;
}

DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh) {
  LARGE_INTEGER s;
  if (!GetFileSizeEx(file, &s)) return INVALID_FILE_SIZE;
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(static_cast<ULONGLONG>(s.QuadPart) >> 32);
  // As in SetFilePointer, a size whose low half is 0xFFFFFFFF looks like a failure unless the last
  // error is cleared.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(s.QuadPart & 0xFFFFFFFF);
}

// Cuts or extends the file to the current position; bytes added by an extension read as zero.
BOOL SetEndOfFile(HANDLE file) {
  auto f = FileOf(file);
  if (!f) return FALSE;
  off_t at = lseek(f->fd, 0, SEEK_CUR);
  if (at < 0 || ftruncate(f->fd, at) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
  auto f = FileOf(file);
  if (!f) return FALSE;
  // EINVAL means the descriptor is of a kind that cannot be synchronised, so there is nothing to
  // flush and the call succeeds.
  if (fdatasync(f->fd) != 0 && errno != EINVAL) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

static BOOL DeleteFileImpl(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a link to a folder is removed as a link and not refused as a
  // folder.
  if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (unlink(path.c_str()) != 0) {
    SetLastError(OpenError(path, errno));
    return FALSE;
  }
  return TRUE;
}

BOOL DeleteFile(LPCWSTR path) { return path ? DeleteFileImpl(qmwin::ToUtf8(path)) : FALSE; }
BOOL DeleteFile(LPCSTR path) { return path ? DeleteFileImpl(path) : FALSE; }

static BOOL CreateDirectoryImpl(const std::string& path) {
  if (mkdir(path.c_str(), 0777) != 0) {
    // OpenError would say ERROR_FILE_EXISTS here, the answer meant for files.
    SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : OpenError(path, errno));
    return FALSE;
  }
  return TRUE;
}

BOOL CreateDirectory(LPCWSTR path, LPSECURITY_ATTRIBUTES) {
  return path ? CreateDirectoryImpl(qmwin::ToUtf8(path)) : FALSE;
}
BOOL CreateDirectory(LPCSTR path, LPSECURITY_ATTRIBUTES) { return path ? CreateDirectoryImpl(path) : FALSE; }

static BOOL RemoveDirectoryImpl(const std::string& path) {
  if (rmdir(path.c_str()) != 0) {
    SetLastError(OpenError(path, errno));
    return FALSE;
  }
  return TRUE;
}

BOOL RemoveDirectory(LPCWSTR path) { return path ? RemoveDirectoryImpl(qmwin::ToUtf8(path)) : FALSE; }
BOOL RemoveDirectory(LPCSTR path) { return path ? RemoveDirectoryImpl(path) : FALSE; }

static DWORD AttributesImpl(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    SetLastError(OpenError(path, errno));
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD a = 0;
  if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
  if (access(path.c_str(), W_OK) != 0) a |= FILE_ATTRIBUTE_READONLY;
  const char* slash = strrchr(path.c_str(), '/');
  const char* name = slash ? slash + 1 : path.c_str();
  // A leading dot marks a hidden name, as /home/u/.cfg does; "." and ".." are left out, and so is
  // the empty name after a trailing slash.
  if (name[0] == '.' && name[1] != 0 && strcmp(name, "..") != 0) a |= FILE_ATTRIBUTE_HIDDEN;
  // FILE_ATTRIBUTE_NORMAL stands alone: it is given only when no other attribute applies.
  return a ? a : FILE_ATTRIBUTE_NORMAL;
}

DWORD GetFileAttributes(LPCWSTR path) {
  return path ? AttributesImpl(qmwin::ToUtf8(path)) : INVALID_FILE_ATTRIBUTES;
}
DWORD GetFileAttributes(LPCSTR path) { return path ? AttributesImpl(path) : INVALID_FILE_ATTRIBUTES; }

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD returned, LPOVERLAPPED) {
  auto d = Lookup<DeviceObject>(device);
  if (!d) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Received in a local first, so the device has a place to write its count even when the caller
  // passes no pointer.
  DWORD got = 0;
  BOOL ok = d->device->IoControl(code, in, inSize, out, outSize, &got);
  if (returned) *returned = got;
  return ok;
}

// Creates each folder that is followed by a slash; what comes after the last slash is taken as a
// file name. /a/b/c.txt creates /a and /a/b, while /a/b creates only /a.
BOOL MakeSureDirectoryPathExists(const char* path) {
  if (!path || !*path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string p(path);
  for (size_t i = 1; i < p.size(); ++i) {
    if (p[i] != '/') continue;
    std::string folder = p.substr(0, i);
    if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
      SetLastError(ErrorFromErrno(errno));
      return FALSE;
    }
    struct stat st;
    // EEXIST above may come from a plain file with that name, so the path is checked to be a
    // folder.
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return FALSE;
    }
  }
  return TRUE;
}

BOOL MakeSureDirectoryPathExists(const wchar_t* path) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return MakeSureDirectoryPathExists(qmwin::ToUtf8(path).c_str());
}
