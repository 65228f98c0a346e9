/*
 * Hands blocks of a file from a prefetch thread to a reading caller through two buffers, each of
 * which goes from empty to filling to full and back to empty. The thread picks an empty buffer,
 * reads into it with the mutex released, then publishes its offset and length under the mutex;
 * Read finds the block covering its position, copies from it and marks it empty once used up. One
 * condition variable carries the wake-ups in both directions. Open works only after Init has
 * started the thread. Seek, closing and Release first wait until no read is in flight, because a
 * read uses the descriptor and a buffer outside the mutex.
 */
#include "sdk/tstools/ReadAheadFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/win/ThreadName.h"
#include "sdk/ts/ThreadEnd.h"

namespace {

// open is variadic, so its address does not fit the two-argument hook; this wrapper does.
int OpenFile(const char* path, int flags) { return ::open(path, flags); }

// A wait of the caller that looks again at least this often, so that no
// missed wake-up can hold it.
constexpr auto kWaitRound = std::chrono::milliseconds(100);

}  // namespace

CReadAheadFile::CReadAheadFile(const ReadAheadFileHooks* pHooks)
    : hooks_{std::malloc, std::free, OpenFile, ::pread} {
  if (pHooks == nullptr) return;
  if (pHooks->allocate != nullptr) hooks_.allocate = pHooks->allocate;
  if (pHooks->release != nullptr) hooks_.release = pHooks->release;
  if (pHooks->open != nullptr) hooks_.open = pHooks->open;
  if (pHooks->pread != nullptr) hooks_.pread = pHooks->pread;
}

CReadAheadFile::~CReadAheadFile() { Release(); }

// A non-null hThread_ marks the reader as set up: Open and Release test it too, so each failing
// path leaves it null and the buffers freed.
bool CReadAheadFile::Init(int64_t llCapacity, int64_t llAlignment) {
  if (hThread_ != nullptr) return false;
  if (llCapacity <= 0 || llAlignment <= 0 || (llAlignment & (llAlignment - 1)) != 0 || llCapacity % llAlignment != 0) {
    return false;
  }
  if (llCapacity > std::numeric_limits<int32_t>::max() || llAlignment > (int64_t{1} << 24)) return false;
  // Rounding the start up costs at most llAlignment - 1 bytes, so an aligned block of llCapacity
  // bytes always fits.
  const size_t rawBytes = static_cast<size_t>(llCapacity + 3 * llAlignment);
  for (Buffer& b : buffers_) {
    b = Buffer{};
    b.pRaw = static_cast<uint8_t*>(hooks_.allocate(rawBytes));
    if (b.pRaw == nullptr) {
      for (Buffer& other : buffers_) {
        if (other.pRaw != nullptr) hooks_.release(other.pRaw);
        other = Buffer{};
      }
      return false;
    }
    const uintptr_t address = reinterpret_cast<uintptr_t>(b.pRaw);
    const uintptr_t mask = static_cast<uintptr_t>(llAlignment) - 1;
    // With an alignment of 0x1000, a block at 0x1010 gives pData = pRaw + 0xFF0, which is address
    // 0x2000. pRaw is kept because it is the pointer that must be released.
    b.pData = b.pRaw + (((address + mask) & ~mask) - address);
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    llCapacity_ = llCapacity;
    llAlignment_ = llAlignment;
    bStop_ = false;
    fd_ = -1;
    ResetBuffersLocked();
  }
  // Started last, so that the thread finds the buffers and limits in place; with fd_ at -1 it goes
  // straight to waiting.
  hThread_ = CreateThread(nullptr, 0, ThreadEntry, this, 0, nullptr);
  if (hThread_ == nullptr) {
    for (Buffer& b : buffers_) {
      hooks_.release(b.pRaw);
      b = Buffer{};
    }
    return false;
  }
  return true;
}

void CReadAheadFile::Release() {
  if (hThread_ == nullptr) return;
  {
    std::unique_lock<std::mutex> hold(lock_);
    CloseLocked(hold);
    bStop_ = true;
  }
  // The mutex is free again here: the thread needs it to leave its wait and see bStop_. The
  // buffers may go only after the thread has ended.
  changed_.notify_all();
  WaitThreadEnd(&hThread_);
  for (Buffer& b : buffers_) {
    hooks_.release(b.pRaw);
    b = Buffer{};
  }
}

DWORD CReadAheadFile::ThreadEntry(LPVOID self) {
  qmwin::NameCurrentThread("qm read ahead");
  static_cast<CReadAheadFile*>(self)->PrefetchThread();
  return 0;
}

// Holds the mutex except while waiting and during ReadBlock, and looks at the whole state afresh
// on every round, so a spurious wake-up does no harm.
void CReadAheadFile::PrefetchThread() {
  std::unique_lock<std::mutex> hold(lock_);
  while (!bStop_) {
    int chosen = -1;
    if (fd_ >= 0 && !bEnd_ && !bError_) {
      for (int i = 0; i < 2 && chosen < 0; ++i) {
        if (i != current_ && !buffers_[i].bFull) chosen = i;
      }
    }
    if (chosen < 0) {  // no file, the end or an error reached, or both buffers taken
      changed_.wait(hold);
      continue;
    }
    // For a 10000-byte file with capacity 8192 and alignment 4096, the first block wants 8192
    // bytes and the second 1808, read as a request for 4096. Rounding never passes the buffer,
    // since the capacity is a multiple of the alignment.
    const int64_t wanted = std::min(llCapacity_, llFileSize_ - llPrefetchPosition_);
    if (wanted < 1) {
      bEnd_ = true;
      changed_.notify_all();
      continue;
    }
    // The read ends on an alignment boundary; the position is one already.
    const int64_t offset = llPrefetchPosition_;
    const int64_t bytes = (wanted + llAlignment_ - 1) & ~(llAlignment_ - 1);
    const int fd = fd_;
    const int64_t size = llFileSize_;
    bool direct = bDirect_;
    uint8_t* data = buffers_[chosen].pData;
    filling_ = chosen;
    hold.unlock();
    const int64_t got = ReadBlock(fd, direct, data, bytes, offset, size);
    hold.lock();
    filling_ = -1;
    bDirect_ = direct;
    // A failure (-1) counts as no bytes, and bytes beyond the size taken at Open, which the
    // rounded-up request can return if the file has grown, are cut off.
    const int64_t valid = std::clamp<int64_t>(got, 0, wanted);
    if (valid > 0) {
      Buffer& b = buffers_[chosen];
      b.bFull = true;
      b.llFileOffset = offset;
      b.llValid = valid;
      llPrefetchPosition_ += valid;
    }
    // A short block is still published, so its good bytes reach the caller before the error does.
    // Either flag keeps the thread idle until the buffers are reset.
    bError_ = valid < wanted;
    bEnd_ = bError_ || llPrefetchPosition_ >= llFileSize_;
    changed_.notify_all();
  }
}

// Repeats pread because one call may return less than asked. It stops at llFileSize, as the
// rounded-up tail of the last block can't be filled; a failure after some bytes returns those
// bytes, which the thread sees as a short block.
int64_t CReadAheadFile::ReadBlock(int fd, bool& bDirect, uint8_t* pData, int64_t llBytes, int64_t llOffset,
                                  int64_t llFileSize) {
  int64_t done = 0;
  while (done < llBytes && llOffset + done < llFileSize) {
    const ssize_t r = hooks_.pread(fd, pData + done, static_cast<size_t>(llBytes - done), static_cast<off_t>(llOffset + done));
    if (r > 0) {
      done += r;
    } else if (r == 0) {
      break;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EINVAL && bDirect) {
      // The file system takes O_DIRECT at open but not these reads: go on buffered.
      const int flags = fcntl(fd, F_GETFL);
      if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_DIRECT) == -1) return done > 0 ? done : -1;
      // The next round repeats the same offset. The thread stores the cleared flag in bDirect_, so
      // later blocks start out buffered.
      bDirect = false;
    } else {
      return done > 0 ? done : -1;
    }
  }
  return done;
}

void CReadAheadFile::ResetBuffersLocked() {
  for (Buffer& b : buffers_) {
    b.bFull = false;
    b.llValid = 0;
    b.llFileOffset = 0;
  }
  current_ = -1;
  bError_ = false;
  bEnd_ = false;
}

// The thread may start on the other buffer before the waiter gets the mutex, but the wait still
// ends: the caller frees no buffer meanwhile, so the thread soon runs out of empty ones.
void CReadAheadFile::WaitForFillLocked(std::unique_lock<std::mutex>& hold) {
  changed_.wait(hold, [this] { return filling_ < 0; });
}

// The mutex stays held from the end of the wait until fd_ is -1, so the thread can't begin another
// read on the closed descriptor.
void CReadAheadFile::CloseLocked(std::unique_lock<std::mutex>& hold) {
  if (fd_ < 0) return;
  WaitForFillLocked(hold);  // the thread reads with the descriptor outside the lock
  ::close(fd_);
  fd_ = -1;
  ResetBuffersLocked();
}

bool CReadAheadFile::Open(const char* pszPath) {
  if (pszPath == nullptr || hThread_ == nullptr) return false;
  std::unique_lock<std::mutex> hold(lock_);
  if (fd_ >= 0) return false;
  bool direct = true;
  int fd = hooks_.open(pszPath, O_RDONLY | O_CLOEXEC | O_DIRECT);
  if (fd < 0 && errno == EINVAL) {  // a file system without unbuffered reads (tmpfs on older kernels)
    direct = false;
    fd = hooks_.open(pszPath, O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) return false;
  struct stat status;
  if (fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    ::close(fd);
    return false;
  }
  int64_t size = status.st_size;
  if (!S_ISREG(status.st_mode)) {  // a device: its size from its end
    const off_t end = lseek(fd, 0, SEEK_END);
    // Something that can't seek gets size 0 and reads as empty. Moving the file offset does no
    // harm, since pread takes its own.
    size = end > 0 ? end : 0;
  }
  WaitForFillLocked(hold);
  ResetBuffersLocked();
  fd_ = fd;
  bDirect_ = direct;
  llFileSize_ = size;
  llReadPosition_ = 0;
  llPrefetchPosition_ = 0;
  hold.unlock();
  changed_.notify_all();
  return true;
}

void CReadAheadFile::Close() {
  {
    std::unique_lock<std::mutex> hold(lock_);
    CloseLocked(hold);
  }
  changed_.notify_all();
}

bool CReadAheadFile::IsOpen() const {
  std::lock_guard<std::mutex> hold(lock_);
  return fd_ >= 0;
}

// Can be true while Read still has good bytes buffered ahead of the failure.
bool CReadAheadFile::HasError() const {
  std::lock_guard<std::mutex> hold(lock_);
  return bError_;
}

bool CReadAheadFile::IsUnbuffered() const {
  std::lock_guard<std::mutex> hold(lock_);
  return fd_ >= 0 && bDirect_;
}

// Drops both buffers even if they hold the target, and clears the error and end flags. With
// alignment 4096, position 10000 restarts the prefetch at 8192, and Read begins 1808 bytes into
// that block. A position past the end is accepted; Read then returns 0.
int64_t CReadAheadFile::Seek(int64_t llPosition) {
  if (llPosition < 0) return -1;
  {
    std::unique_lock<std::mutex> hold(lock_);
    WaitForFillLocked(hold);
    ResetBuffersLocked();
    llReadPosition_ = llPosition;
    llPrefetchPosition_ = llAlignment_ > 0 ? llPosition & ~(llAlignment_ - 1) : llPosition;
  }
  changed_.notify_all();
  return llPosition;
}

int32_t CReadAheadFile::Read(void* pDestination, int32_t n) {
  if (pDestination == nullptr || n < 0) return -1;
  std::unique_lock<std::mutex> hold(lock_);
  if (fd_ < 0) return -1;
  uint8_t* out = static_cast<uint8_t*>(pDestination);
  int32_t copied = 0;
  while (copied < n && llReadPosition_ < llFileSize_) {
    int found = -1;
    for (int i : {current_, 0, 1}) {
      if (i < 0 || i == filling_) continue;
      const Buffer& b = buffers_[i];
      if (b.bFull && b.llFileOffset <= llReadPosition_ && llReadPosition_ < b.llFileOffset + b.llValid) {
        found = i;
        break;
      }
    }
    if (found < 0) {
      // Tested only once no buffer holds the position, so everything read before the failure is
      // delivered first; a partial count is returned now and -1 by the next call.
      if (bError_) return copied > 0 ? copied : -1;
      if (bEnd_) break;
      // Full buffers that do not hold the position would keep the thread from
      // reading the block that does: start the prefetch over at the position.
      if (buffers_[0].bFull && buffers_[1].bFull) {
        // Two full buffers also mean that no read is in flight, so the reset can't pull a buffer
        // from under the thread.
        ResetBuffersLocked();
        llPrefetchPosition_ = llReadPosition_ & ~(llAlignment_ - 1);
        changed_.notify_all();
      }
      changed_.wait_for(hold, kWaitRound);  // the thread is reading the block
      continue;
    }
    current_ = found;
    Buffer& b = buffers_[found];
    const int64_t available = b.llFileOffset + b.llValid - llReadPosition_;
    const int32_t take = static_cast<int32_t>(std::min<int64_t>(n - copied, available));
    const uint8_t* from = b.pData + (llReadPosition_ - b.llFileOffset);
    // The thread leaves a full current buffer alone: copy without the lock.
    hold.unlock();
    std::memcpy(out + copied, from, static_cast<size_t>(take));
    hold.lock();
    copied += take;
    llReadPosition_ += take;
    // A partly used buffer stays full and current, so the next Read goes on in it.
    if (llReadPosition_ >= b.llFileOffset + b.llValid) {  // used up: free for the next block
      b.bFull = false;
      current_ = -1;
      changed_.notify_all();
    }
  }
  return copied;
}
