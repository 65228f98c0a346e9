/*
 * Reads or writes a file through one buffer per BufferedFile record, in the one direction chosen
 * at open. nPosition is the cursor in the buffer, nValid ends its meaningful bytes and
 * qwBufferOffset is the file offset of its start, so the logical position can differ from the
 * descriptor's. Reads drain the buffer and refill it; writes fill it and flush it when more room
 * is needed, on a seek out of it and at close. The packet search reads a window, looks for a
 * repeating sync byte and seeks back to it.
 */
#include "sdk/ts/BufferedFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/win/Kernel.h"

namespace {

// Set only by failed opens for reading. A later success leaves the old value, so it means
// something only right after a null result.
std::atomic<int> g_lastOpenError{0};

// Gives every candidate offset 20 probes: the largest, 187, ends at 187 + 19 x 188 = 3759, the
// last byte of the window.
constexpr int kSyncWindow = 3760;  // 20 packets of 188 bytes
constexpr size_t kPacketBytes = 188;

bool IsSyncByte(uint8_t b) { return b == 0x47 || b == 0x72 || b == 0x29; }

// The bytes of one request: size x count; a count of 0 (or a size of 0) asks
// for nothing. False when the product does not fit.
bool RequestBytes(size_t size, size_t count, size_t* pBytes) {
  if (count == 0 || size == 0) {
    *pBytes = 0;
    return true;
  }
  // Dividing instead of multiplying keeps the test itself from overflowing; the early return above
  // rules out a count of 0.
  if (size > std::numeric_limits<size_t>::max() / count) return false;
  *pBytes = size * count;
  return true;
}

// Turns bytes moved into items. 1000 bytes of 10 items of 188 give 5; the 60 bytes of the
// unfinished sixth were moved all the same, and the position stands behind them.
size_t ItemsResult(size_t bytes, size_t wanted, size_t size, size_t count) {
  // Tested before the zero size, so one item of size 0 counts as complete (0 == 0) and gives 1.
  if (count == 1) return bytes == wanted ? 1 : 0;
  if (size == 0) return 0;
  return bytes / size;
}

// Writes every byte unless the system refuses; returns the bytes written.
size_t WriteAll(int fd, const uint8_t* pData, size_t cb) {
  size_t done = 0;
  while (done < cb) {
    const ssize_t n = write(fd, pData + done, cb - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace

int BufferedFileLastOpenError() { return g_lastOpenError.load(); }

BufferedFile* BufferedFileOpen(const char* pszPath, const char* pszMode, uint32_t cbBuffer, bool bAppend, bool bKeep,
                               uint8_t* pBuffer) {
  // Only the first character counts, so "rb" and "r+" both open read-only.
  const bool bReading = pszMode != nullptr && pszMode[0] == 'r';
  if (pszPath == nullptr || pszMode == nullptr || cbBuffer == 0) {
    OutputDebugString("\n BufferedFileOpen: a path, a mode and a buffer size above 0 are needed");
    if (bReading) g_lastOpenError.store(EINVAL);
    return nullptr;
  }

  int fd;
  if (bReading) {
    fd = open(pszPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      g_lastOpenError.store(errno);
      return nullptr;
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  } else {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    if (!bKeep) flags |= O_TRUNC;
    // Appending needs bKeep too: without it the file is truncated and bAppend has no effect. bKeep
    // alone overwrites from offset 0.
    if (bKeep && bAppend) flags |= O_APPEND;
    fd = open(pszPath, flags, 0666);
    if (fd < 0) return nullptr;
  }

  uint8_t* buffer = pBuffer != nullptr ? pBuffer : static_cast<uint8_t*>(std::malloc(cbBuffer));
  auto* file = static_cast<BufferedFile*>(std::calloc(1, sizeof(BufferedFile)));
  if (buffer == nullptr || file == nullptr) {
    OutputDebugString("\n BufferedFileOpen: out of memory");
    // After a failure the caller's buffer still belongs to the caller; only one allocated here is
    // freed.
    if (pBuffer == nullptr) std::free(buffer);
    std::free(file);
    close(fd);
    if (bReading) g_lastOpenError.store(ENOMEM);
    return nullptr;
  }

  file->fd = fd;
  file->bReading = bReading;
  file->pBuffer = buffer;
  file->cbBuffer = cbBuffer;
  file->nPosition = 0;
  file->nValid = 0;
  file->qwBufferOffset = 0;
  file->qwFileSize = 0;
  const bool bHaveStatus = fstat(fd, &file->status) == 0;
  if (bReading && bHaveStatus && S_ISDIR(file->status.st_mode)) {
    // A folder opens for reading but gives no bytes.
    g_lastOpenError.store(EISDIR);
    if (pBuffer == nullptr) std::free(buffer);
    std::free(file);
    close(fd);
    return nullptr;
  }
  if (bReading) {
    if (bHaveStatus) {
      file->qwFileSize = file->status.st_size;
    } else {
      // Without a status the size comes from seeking to the end. The descriptor must return to 0,
      // or the first refill would find nothing.
      const off_t end = lseek(fd, 0, SEEK_END);
      file->qwFileSize = end > 0 ? end : 0;
      lseek(fd, 0, SEEK_SET);
    }
  } else if (bKeep && bAppend) {
    // The existing length is also what a partly written flush in append mode cuts the file back
    // to.
    const off_t end = lseek(fd, 0, SEEK_END);
    file->qwFileSize = end > 0 ? end : 0;
  }
  return file;
}

int64_t BufferedFileTell(const BufferedFile* pFile) {
  if (pFile == nullptr) return -1;
  return pFile->qwBufferOffset + pFile->nPosition;
}

int64_t BufferedFileSeek(BufferedFile* pFile, int64_t qwPosition, int /*nIgnored*/) {
  if (pFile == nullptr || qwPosition < 0) {
    OutputDebugString("\n BufferedFileSeek: no file or a negative position");
    return -1;
  }
  // A target among the valid bytes only moves the cursor. With offset 4096 and 1000 valid bytes,
  // 4096 to 5095 qualify; 5096 takes the path below.
  if (qwPosition >= pFile->qwBufferOffset && qwPosition < pFile->qwBufferOffset + pFile->nValid) {
    pFile->nPosition = static_cast<uint32_t>(qwPosition - pFile->qwBufferOffset);
    return qwPosition;
  }
  // Bytes waiting to be written go out first: emptying the buffer must not
  // drop them.
  if (!pFile->bReading && pFile->nValid > 0 && !BufferedFileFlush(pFile)) {
    OutputDebugString("\n BufferedFileSeek: the buffered bytes could not be written");
    return -1;
  }
  if (lseek(pFile->fd, static_cast<off_t>(qwPosition), SEEK_SET) < 0) {
    OutputDebugString("\n BufferedFileSeek: the file cannot be positioned");
    return -1;
  }
  // Changed only after lseek succeeded, so a failed seek keeps the old position. With nValid at 0,
  // the next refill takes the buffer to begin at this offset.
  pFile->qwBufferOffset = qwPosition;
  pFile->nPosition = 0;
  pFile->nValid = 0;
  return qwPosition;
}

int64_t BufferedFileGetSize(const BufferedFile* pFile) { return pFile != nullptr ? pFile->qwFileSize : -1; }

bool BufferedFileRefill(BufferedFile* pFile) {
  if (pFile == nullptr || !pFile->bReading) return false;
  // The old contents end where the next bytes begin. After a seek nValid is 0, so the offset stays
  // at the target.
  pFile->qwBufferOffset += pFile->nValid;
  pFile->nPosition = 0;
  pFile->nValid = 0;
  // One read may return less than asked, so the loop goes on until the buffer is full; end of file
  // or an error leaves what has arrived.
  while (pFile->nValid < pFile->cbBuffer) {
    const ssize_t n = read(pFile->fd, pFile->pBuffer + pFile->nValid, pFile->cbBuffer - pFile->nValid);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    pFile->nValid += static_cast<uint32_t>(n);
  }
  return pFile->nValid > 0;
}

size_t BufferedFileRead(void* pDestination, size_t size, size_t count, BufferedFile* pFile) {
  size_t wanted = 0;
  if (pFile == nullptr || !pFile->bReading || (pDestination == nullptr && size != 0 && count != 0) ||
      !RequestBytes(size, count, &wanted)) {
    OutputDebugString("\n BufferedFileRead: no file open for reading, no destination or too many bytes");
    return 0;
  }
  auto* out = static_cast<uint8_t*>(pDestination);
  size_t copied = 0;
  while (copied < wanted) {
    // Refilling discards the contents, so it waits until they are used up. Its failure gives a
    // short count, for end of file and error alike.
    if (pFile->nPosition >= pFile->nValid && !BufferedFileRefill(pFile)) break;
    const size_t available = pFile->nValid - pFile->nPosition;
    const size_t n = available < wanted - copied ? available : wanted - copied;
    std::memcpy(out + copied, pFile->pBuffer + pFile->nPosition, n);
    pFile->nPosition += static_cast<uint32_t>(n);
    copied += n;
  }
  return ItemsResult(copied, wanted, size, count);
}

size_t BufferedFileWrite(const void* pSource, long size, size_t count, BufferedFile* pFile) {
  if (size < 0) {
    // Nothing is written for a negative size, and that is not a success.
    OutputDebugString("\n BufferedFileWrite: a negative item size");
    return 0;
  }
  const size_t itemSize = static_cast<size_t>(size);
  size_t wanted = 0;
  if (pFile == nullptr || pFile->bReading || (pSource == nullptr && itemSize != 0 && count != 0) ||
      !RequestBytes(itemSize, count, &wanted)) {
    OutputDebugString("\n BufferedFileWrite: no file open for writing, no source or too many bytes");
    return 0;
  }
  const auto* in = static_cast<const uint8_t*>(pSource);
  size_t taken = 0;
  while (taken < wanted) {
    // An exactly filled buffer stays unwritten until another byte needs room, or a seek or close
    // flushes it.
    if (pFile->nPosition >= pFile->cbBuffer && !BufferedFileFlush(pFile)) break;
    const size_t room = pFile->cbBuffer - pFile->nPosition;
    const size_t n = room < wanted - taken ? room : wanted - taken;
    std::memcpy(pFile->pBuffer + pFile->nPosition, in + taken, n);
    pFile->nPosition += static_cast<uint32_t>(n);
    // After a seek back inside the buffer the bytes behind the position stay.
    if (pFile->nValid < pFile->nPosition) pFile->nValid = pFile->nPosition;
    taken += n;
  }
  return ItemsResult(taken, wanted, itemSize, count);
}

bool BufferedFileFlush(BufferedFile* pFile) {
  if (pFile == nullptr || pFile->bReading) return false;
  if (pFile->nValid == 0) {
    pFile->nPosition = 0;
    return true;
  }
  // Writes up to nValid, not nPosition, so bytes behind the cursor after a seek back are kept.
  const size_t written = WriteAll(pFile->fd, pFile->pBuffer, pFile->nValid);
  if (written != pFile->nValid) {
    // Take back what part of the buffer did reach the file, so that a later
    // flush writes the whole buffer once, where it belongs.
    if (written > 0) {
      // With O_APPEND a write lands at the end wherever lseek points, so the file is shortened
      // instead. Otherwise moving back is enough: from 5096 to 4096 after 1000 bytes of a buffer
      // at 4096.
      const int flags = fcntl(pFile->fd, F_GETFL);
      if (flags >= 0 && (flags & O_APPEND) != 0) {
        if (ftruncate(pFile->fd, static_cast<off_t>(pFile->qwFileSize)) != 0) {
          OutputDebugString("\n BufferedFileFlush: a partly written buffer could not be taken back");
        }
      } else if (lseek(pFile->fd, static_cast<off_t>(pFile->qwBufferOffset), SEEK_SET) < 0) {
        OutputDebugString("\n BufferedFileFlush: a partly written buffer could not be taken back");
      }
    }
    OutputDebugString("\n BufferedFileFlush: the buffer could not be written");
    return false;
  }
  pFile->qwBufferOffset += pFile->nValid;
  pFile->qwFileSize += pFile->nValid;
  pFile->nValid = 0;
  pFile->nPosition = 0;
  return true;
}

void BufferedFileClose(BufferedFile* pFile) {
  if (pFile == nullptr) return;
  // The flush needs the descriptor, so it precedes close. If it fails, everything is released
  // anyway and the unwritten bytes are gone.
  if (!pFile->bReading && !BufferedFileFlush(pFile)) {
    OutputDebugString("\n BufferedFileClose: the last buffered bytes were not written");
  }
  close(pFile->fd);
  std::free(pFile->pBuffer);
  std::free(pFile);
}

int FindPacketSyncOffset(const uint8_t* pData, size_t cbLength) {
  if (pData == nullptr && cbLength > 0) return static_cast<int>(kPacketBytes);
  for (size_t offset = 0; offset < kPacketBytes; ++offset) {
    bool bAll = true;
    // Packets starting at 5 put sync bytes at 5, 193, 381 and so on; a smaller offset is dropped
    // at its first probe that misses.
    for (size_t i = offset; i < cbLength; i += kPacketBytes) {
      if (!IsSyncByte(pData[i])) {
        bAll = false;
        break;
      }
    }
    if (bAll) return static_cast<int>(offset);
  }
  return static_cast<int>(kPacketBytes);
}

int BufferedFileSyncToPacket(BufferedFile* pFile) {
  if (pFile == nullptr || !pFile->bReading) return 0;
  const int64_t start = BufferedFileTell(pFile);
  uint8_t window[kSyncWindow];
  // Size 1 makes the result a byte count, so a file shorter than the window is searched over what
  // it has.
  const size_t got = BufferedFileRead(window, 1, sizeof window, pFile);
  int offset = 0;
  if (got > 0) {
    offset = FindPacketSyncOffset(window, got);
    if (offset == static_cast<int>(kPacketBytes)) offset = 0;
  }
  BufferedFileSeek(pFile, start + offset, 0);
  return offset;
}
