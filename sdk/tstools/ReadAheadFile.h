// Reads a large file sequentially at disk speed: a prefetch thread of its own
// reads the file ahead in big aligned blocks into two buffers (unbuffered,
// O_DIRECT, where the file system allows it, else through the page cache),
// while the caller copies bytes out of whichever buffer holds its position.
//
// Init starts the thread, Release (or the destructor) ends it; in between a
// file can be opened, read, positioned and closed any number of times. The
// caller's operations must all come from one thread; the prefetch thread is
// the only other one.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/win/Kernel.h"
#include "sdk/tstools/InputFileList.h"

// What the reader allocates its buffers with and opens and reads files with;
// a field left null takes malloc, free, open(2) or pread(2).
struct ReadAheadFileHooks {
  void* (*allocate)(size_t bytes);
  void (*release)(void* block);
  int (*open)(const char* path, int flags);
  ssize_t (*pread)(int fd, void* data, size_t bytes, off_t offset);
};

class CReadAheadFile {
 public:
  explicit CReadAheadFile(const ReadAheadFileHooks* pHooks = nullptr);
  ~CReadAheadFile();  // Release
  CReadAheadFile(const CReadAheadFile&) = delete;
  CReadAheadFile& operator=(const CReadAheadFile&) = delete;

  // Two buffers of llCapacity bytes aligned to llAlignment (a power of two; the
  // capacity a multiple of it), and the prefetch thread. False, with nothing
  // kept, when the arguments do not fit, the reader is set up already, a
  // buffer cannot be allocated or the thread cannot start.
  bool Init(int64_t llCapacity, int64_t llAlignment);
  // Closes the file, tells the thread to stop, waits until it has ended and
  // frees the buffers. Nothing when not set up.
  void Release();

  // False when a file is open already (that file stays as it is), when the
  // reader is not set up, or when the file cannot be opened.
  bool Open(const char* pszPath);
  void Close();
  bool IsOpen() const;
  // The next Read starts at the position; the prefetch starts over at the
  // aligned offset below it. The position given; -1 (nothing changed) for a
  // negative one.
  int64_t Seek(int64_t llPosition);
  // Bytes copied: n, or fewer when the end of the file or a read error came
  // first; 0 at the end of the file; -1 without a file or once a read error
  // is reached. Waits while the prefetch thread reads the block it needs.
  int32_t Read(void* pDestination, int32_t n);
  // The last block read came short of what the file should hold.
  bool HasError() const;
  // Whether the open file is read unbuffered (O_DIRECT).
  bool IsUnbuffered() const;

 private:
  struct Buffer {
    uint8_t* pRaw;   // capacity + 3 x alignment bytes
    uint8_t* pData;  // pRaw rounded up to the alignment
    int64_t llValid;
    int64_t llFileOffset;  // of the first valid byte
    bool bFull;
  };

  static DWORD ThreadEntry(LPVOID self);
  void PrefetchThread();
  // The bytes read into pData from the offset (an aligned offset and size),
  // up to the file's end; negative on a failure. Leaves O_DIRECT for
  // buffered reads where it is refused (bDirect cleared).
  int64_t ReadBlock(int fd, bool& bDirect, uint8_t* pData, int64_t llBytes, int64_t llOffset, int64_t llFileSize);
  // Under the lock: both buffers empty, none current, the flags clear.
  void ResetBuffersLocked();
  // Under the lock: until no block is being read.
  void WaitForFillLocked(std::unique_lock<std::mutex>& hold);
  void CloseLocked(std::unique_lock<std::mutex>& hold);

  ReadAheadFileHooks hooks_;
  mutable std::mutex lock_;        // guards everything below but the data of a buffer being read into or copied from
  std::condition_variable changed_;  // a block was read, a buffer was freed, the file or the position changed, stop
  bool bStop_ = false;
  HANDLE hThread_ = nullptr;
  int fd_ = -1;
  bool bDirect_ = false;
  int64_t llReadPosition_ = 0;
  int64_t llPrefetchPosition_ = 0;
  int64_t llFileSize_ = 0;
  int64_t llCapacity_ = 0;
  int64_t llAlignment_ = 0;
  bool bError_ = false;
  bool bEnd_ = false;
  Buffer buffers_[2] = {};
  int current_ = -1;  // the buffer the caller copies from, which the thread leaves alone
  int filling_ = -1;  // the buffer the thread reads into, outside the lock
};

// The read-ahead reader as the input of a list walk.
class ReadAheadWalkInput final : public InputListWalkInput {
 public:
  explicit ReadAheadWalkInput(CReadAheadFile& file) : file_(file) {}
  bool Open(const char* pszPath) override { return file_.Open(pszPath); }
  bool IsOpen() const override { return file_.IsOpen(); }
  void Seek(int64_t llFileOffset) override { file_.Seek(llFileOffset); }
  int32_t Read(uint8_t* pDestination, int32_t n) override { return file_.Read(pDestination, n); }
  bool HasError() const override { return file_.HasError(); }
  void Close() override { file_.Close(); }

 private:
  CReadAheadFile& file_;
};
