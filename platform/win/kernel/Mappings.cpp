/*
 * Implements file mappings and their views on top of mmap. An unnamed mapping owns a descriptor,
 * either a duplicate of the caller's file or a memfd; a named one goes through a Segment, whose
 * record says whether the data lies in the segment or in a file. CreateMappingImpl and
 * OpenMappingImpl build a MappingObject and put it in the handle table, and MapViewOfFile maps a
 * range of it. A view table, under its own mutex, ties each returned address to what munmap needs
 * and to a reference on the mapping, so views outlive the mapping's handle.
 */
#include "platform/win/kernel/Mappings.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/win/Internal.h"
#include "platform/win/Kernel.h"

namespace qmwin::internal {
namespace {

// The object area of a named mapping's segment.
struct MappingRecord {
  // Zero for a mapping without a file; the other fields are then zero as well, because the record
  // starts out cleared.
  uint32_t fileBacked;
  uint32_t writable;
  // Device and inode identify the file itself; the path alone could lead to a different file put
  // in its place.
  uint64_t device;
  uint64_t inode;
  uint64_t size;
  char path[1024];
};
// 4 + 4 + 3 * 8 + 1024 = 1056 bytes without padding. Processes read each other's records, so a
// changed layout would break those built with the old one.
static_assert(sizeof(MappingRecord) == 1056, "the mapping record is shared between processes");
static_assert(sizeof(MappingRecord) <= kObjectAreaSize, "the mapping record must fit the segment's object area");

MappingRecord* RecordOf(Segment* s) { return reinterpret_cast<MappingRecord*>(s->header()->object); }

void InitRecord(SegmentHeader* h, const void* context) {
  memcpy(h->object, context, sizeof(MappingRecord));
}

struct View {
  // The page-aligned start that mmap gave, which may lie before the address the caller holds;
  // length counts from here.
  void* base;
  size_t length;
  // Keeps the mapping, and with it the segment, alive after CloseHandle until the view is
  // unmapped.
  std::shared_ptr<MappingObject> mapping;
};

struct ViewTable {
  std::mutex mutex;
  std::map<uintptr_t, View> views;
};

ViewTable& Views() {
  static ViewTable* v = new ViewTable;
  return *v;
}

size_t PageSize() {
  static size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

std::string NameOf(const wchar_t* name) { return name ? qmwin::ToUtf8(name) : std::string(); }
std::string NameOf(const char* name) { return name ? std::string(name) : std::string(); }

// Fills the mapping object from a named segment: the data after the header
// page, or the recorded file (opened once per process and checked to be the
// same file). False with the last error set when the file is gone.
bool UseSegment(MappingObject* m, std::shared_ptr<Segment> segment) {
  MappingRecord* r = RecordOf(segment.get());
  if (!r->fileBacked) {
    // The descriptor is borrowed: the segment stays its owner and is kept in m, and ownFd stays
    // unset so that the destructor leaves it alone.
    m->fd = segment->fd();
    m->dataOffset = static_cast<off_t>(kHeaderSize);
    m->size = segment->header()->dataSize;
    m->segment = std::move(segment);
    return true;
  }
  int fd = segment->dataFile();
  if (fd < 0) {
    // The extra byte guarantees a terminator even if the shared record holds 1024 bytes without
    // one.
    char path[sizeof r->path + 1];
    memcpy(path, r->path, sizeof r->path);
    path[sizeof r->path] = 0;
    fd = open(path, (r->writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    struct stat st;
    // A file that was deleted and created again under the same path has another inode and is
    // refused.
    if (fd < 0 || fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_dev) != r->device ||
        static_cast<uint64_t>(st.st_ino) != r->inode) {
      OutputDebugString((std::string("qmwin: the file of a named mapping is gone: ") + path + "\n").c_str());
      if (fd >= 0) close(fd);
      SetLastError(ERROR_FILE_NOT_FOUND);
      return false;
    }
    fd = segment->AttachDataFile(fd);
  }
  m->fd = fd;
  m->dataOffset = 0;
  // The size recorded by the creator counts, not the one a later caller asked for.
  m->size = r->size;
  // Writable only if both this caller and the creator asked for it, since the file may have been
  // opened read-only.
  m->writable = m->writable && r->writable;
  m->segment = std::move(segment);
  return true;
}

HANDLE CreateMappingImpl(HANDLE file, DWORD protect, DWORD sizeHigh, DWORD sizeLow, const std::string& name) {
  // High 1 and low 0 give 4294967296 bytes, 4 GiB.
  uint64_t size = (static_cast<uint64_t>(sizeHigh) << 32) | sizeLow;
  auto m = std::make_shared<MappingObject>();
  m->writable = (protect & (PAGE_READWRITE | PAGE_EXECUTE_READWRITE)) != 0;
  bool existed = false;
  if (file != INVALID_HANDLE_VALUE && file != nullptr) {
    auto f = Lookup<FileObject>(file);
    if (!f) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    struct stat st;
    if (fstat(f->fd, &st) != 0) {
      SetLastError(ErrorFromErrno(errno));
      return nullptr;
    }
    // A size of 0 means the file's present length; an empty file then leaves nothing to map and is
    // refused.
    if (size == 0) size = static_cast<uint64_t>(st.st_size);
    if (size == 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    // A mapping larger than the file extends it first, since touching pages wholly beyond its end
    // would raise SIGBUS. A smaller one leaves the file's length alone.
    if (size > static_cast<uint64_t>(st.st_size) && ftruncate(f->fd, static_cast<off_t>(size)) != 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    if (name.empty()) {
      // A duplicate of its own lets the mapping outlive the caller's file handle.
      m->ownFd = m->fd = dup(f->fd);
      m->size = size;
    } else {
      MappingRecord record{};
      record.fileBacked = 1;
      record.writable = m->writable ? 1 : 0;
      record.device = static_cast<uint64_t>(st.st_dev);
      record.inode = static_cast<uint64_t>(st.st_ino);
      record.size = size;
      char link[64], real[PATH_MAX + 1];
      snprintf(link, sizeof link, "/proc/self/fd/%d", f->fd);
      ssize_t n = readlink(link, real, PATH_MAX);
      // Other processes need the whole path to open the file. 1023 bytes fit with a terminating
      // zero; 1024 are refused.
      if (n <= 0 || static_cast<size_t>(n) >= sizeof record.path) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
      }
      memcpy(record.path, real, static_cast<size_t>(n));
      DWORD error = 0;
      // The data size is 0 because the file holds the data and the segment only the record.
      auto segment = Segment::Open(kSegMapping, name, true, 0, InitRecord, &record, &existed, &error);
      if (!segment) {
        SetLastError(error);
        return nullptr;
      }
      // The creator already has the file open and hands over a duplicate instead of opening it by
      // path.
      if (!existed) segment->AttachDataFile(dup(f->fd));
      if (!UseSegment(m.get(), std::move(segment))) return nullptr;
    }
  } else {
    if (size == 0 && name.empty()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    if (name.empty()) {
      m->ownFd = m->fd = memfd_create("qmwin-mapping", MFD_CLOEXEC);
      if (m->fd < 0 || ftruncate(m->fd, static_cast<off_t>(size)) != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
      }
      m->size = size;
    } else {
      DWORD error = 0;
      MappingRecord record{};
      auto segment = Segment::Open(kSegMapping, name, size != 0, size, InitRecord, &record, &existed, &error);
      if (!segment) {
        // Size 0 can only join an existing mapping. If the name is not found, the missing size is
        // the caller's error, so ERROR_INVALID_PARAMETER is reported.
        SetLastError(size == 0 && error == ERROR_FILE_NOT_FOUND ? ERROR_INVALID_PARAMETER : error);
        return nullptr;
      }
      if (!UseSegment(m.get(), std::move(segment))) return nullptr;
    }
  }
  HANDLE h = AddHandle(m);
  // Set on success too: ERROR_ALREADY_EXISTS is how a caller learns that it joined an existing
  // mapping, and a stale value would mislead it.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

HANDLE OpenMappingImpl(const std::string& name) {
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto m = std::make_shared<MappingObject>();
  bool existed = false;
  DWORD error = 0;
  auto segment = Segment::Open(kSegMapping, name, false, 0, nullptr, nullptr, &existed, &error);
  if (!segment) {
    SetLastError(error);
    return nullptr;
  }
  if (!UseSegment(m.get(), std::move(segment))) return nullptr;
  SetLastError(ERROR_SUCCESS);
  return AddHandle(m);
}

}  // namespace

MappingObject::~MappingObject() {
  // Closes only a descriptor the mapping owns; one borrowed from a segment is in fd alone.
  if (ownFd >= 0) close(ownFd);
}

}  // namespace qmwin::internal

using namespace qmwin::internal;

HANDLE CreateFileMapping(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maximumSizeHigh,
                         DWORD maximumSizeLow, LPCWSTR name) {
  return CreateMappingImpl(file, protect, maximumSizeHigh, maximumSizeLow, NameOf(name));
}
HANDLE qmwin::detail::CreateFileMappingU8(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD sizeHigh,
                                          DWORD sizeLow, const char* name) {
  return CreateMappingImpl(file, protect, sizeHigh, sizeLow, NameOf(name));
}
HANDLE OpenFileMapping(DWORD, BOOL, LPCWSTR name) { return OpenMappingImpl(NameOf(name)); }
HANDLE qmwin::detail::OpenFileMappingU8(DWORD, BOOL, const char* name) { return OpenMappingImpl(NameOf(name)); }

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
  auto m = Lookup<MappingObject>(mapping);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
  // Comparing with m->size - offset avoids an overflow of offset + bytes. With a size of 8192,
  // offset 4096 and 8192 bytes fail with ERROR_ACCESS_DENIED, and offset 8192 fails with
  // ERROR_INVALID_PARAMETER.
  if (offset >= m->size || (bytes != 0 && bytes > m->size - offset)) {
    SetLastError(bytes != 0 && offset < m->size ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Zero bytes means everything from the offset to the end.
  size_t length = bytes ? bytes : static_cast<size_t>(m->size - offset);
  bool write = (access & FILE_MAP_WRITE) != 0 || access == FILE_MAP_ALL_ACCESS;
  if (write && !m->writable) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  size_t page = PageSize();
  uint64_t fileOffset = static_cast<uint64_t>(m->dataOffset) + offset;
  // mmap takes only page-aligned offsets, so the mapping starts earlier and the caller's address
  // is moved up by lead. With 4096-byte pages, file offset 5000 gives aligned 4096 and lead 904.
  uint64_t aligned = fileOffset / page * page;
  size_t lead = static_cast<size_t>(fileOffset - aligned);
  int prot = PROT_READ | (write ? PROT_WRITE : 0);
  // FILE_MAP_ALL_ACCESS is excluded by name, so it maps shared whatever bits it contains.
  int flags = (access & FILE_MAP_COPY) && access != FILE_MAP_ALL_ACCESS ? MAP_PRIVATE : MAP_SHARED;
  void* base = mmap(nullptr, length + lead, prot, flags, m->fd, static_cast<off_t>(aligned));
  if (base == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* address = static_cast<char*>(base) + lead;
  ViewTable& v = Views();
  std::lock_guard<std::mutex> lock(v.mutex);
  // The key is the address handed out, not base, because that is what the caller passes to unmap
  // or flush.
  v.views[reinterpret_cast<uintptr_t>(address)] = View{base, length + lead, m};
  return address;
}

BOOL UnmapViewOfFile(LPCVOID address) {
  View view{};
  {
    ViewTable& v = Views();
    std::lock_guard<std::mutex> lock(v.mutex);
    auto it = v.views.find(reinterpret_cast<uintptr_t>(address));
    if (it == v.views.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    view = std::move(it->second);
    // The entry goes before munmap. In the other order, another thread could be given the freed
    // address by mmap and have its new entry erased here.
    v.views.erase(it);
  }
  munmap(view.base, view.length);
  // This may be the last reference to the mapping, so its destructor runs outside the table lock.
  view.mapping.reset();
  return TRUE;
}

// Ignores the size and writes back the whole view; the address must be exactly the one
// MapViewOfFile returned. The lock is held during msync so that the view cannot be unmapped
// meanwhile.
BOOL FlushViewOfFile(LPCVOID address, SIZE_T) {
  ViewTable& v = Views();
  std::lock_guard<std::mutex> lock(v.mutex);
  auto it = v.views.find(reinterpret_cast<uintptr_t>(address));
  if (it == v.views.end()) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  msync(it->second.base, it->second.length, MS_SYNC);
  return TRUE;
}

namespace qmwin {
size_t MappedViewCount() {
  ViewTable& v = Views();
  std::lock_guard<std::mutex> lock(v.mutex);
  return v.views.size();
}
}  // namespace qmwin
