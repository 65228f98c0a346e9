// TEMPORARY branch-local stand-ins until the writer branch is merged; removed before finishing.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "sdk/ts/BufferedFile.h"
#include "sdk/ts/PsWriter.h"

// Writes the opening of an MPEG program stream through a small buffered writer over a file
// descriptor. Header fields are packed into a Bits buffer and handed to BufferedFileWrite, which
// collects them until the buffer is full and a flush moves them to the file. The handle owns its
// buffer, so a buf passed in must come from malloc; when the open fails it stays with the caller.
// Append takes effect only together with keep.
BufferedFile* BufferedFileOpen(const char* path, const char* mode, uint32_t cb, bool append, bool keep, uint8_t* buf) {
  if (mode[0] == 'r') return nullptr;
  int flags = O_WRONLY | O_CREAT | (keep ? 0 : O_TRUNC) | (keep && append ? O_APPEND : 0);
  int fd = open(path, flags, 0666);
  if (fd < 0) return nullptr;
  auto* f = static_cast<BufferedFile*>(calloc(1, sizeof(BufferedFile)));
  f->fd = fd;
  f->pBuffer = buf ? buf : static_cast<uint8_t*>(malloc(cb));
  f->cbBuffer = cb;
  f->qwFileSize = keep && append ? lseek(fd, 0, SEEK_END) : 0;
  f->qwBufferOffset = f->qwFileSize;
  return f;
}
int64_t BufferedFileTell(const BufferedFile* f) { return f->qwBufferOffset + f->nPosition; }
bool BufferedFileFlush(BufferedFile* f) {
  // Only a complete write empties the buffer and moves the offsets on, so BufferedFileTell gives
  // the same position before and after a flush.
  if (f->nValid && write(f->fd, f->pBuffer, f->nValid) != static_cast<ssize_t>(f->nValid)) return false;
  f->qwBufferOffset += f->nValid;
  f->qwFileSize += f->nValid;
  f->nValid = f->nPosition = 0;
  return true;
}
size_t BufferedFileWrite(const void* src, long size, size_t count, BufferedFile* f) {
  size_t n = static_cast<size_t>(size < 0 ? 0 : size) * (count < 2 ? 1 : count);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  size_t done = 0;
  while (done < n) {
    size_t room = f->cbBuffer - f->nPosition;
    if (!room) {
      if (!BufferedFileFlush(f)) break;
      continue;
    }
    size_t k = n - done < room ? n - done : room;
    memcpy(f->pBuffer + f->nPosition, s + done, k);
    f->nPosition += k;
    f->nValid = f->nPosition;
    done += k;
  }
  return count == 1 ? (done == n ? 1 : 0) : done / (size ? size : 1);
}
void BufferedFileClose(BufferedFile* f) {
  if (!f) return;
  BufferedFileFlush(f);
  close(f->fd);
  free(f->pBuffer);
  free(f);
}

namespace {
struct Bits {
  uint8_t b[64] = {};
  int pos = 0;
  // Only sets bits, so the array has to start at zero. Values go in high bit first, cut to their
  // low n bits.
  void Put(uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i, ++pos)
      if ((v >> i) & 1) b[pos / 8] |= static_cast<uint8_t>(0x80 >> (pos % 8));
  }
};
}  // namespace

bool WritePackHeader(BufferedFile* f, uint64_t clock) {
  Bits w;
  // base counts 90 kHz ticks and ext the 27 MHz ticks left over: clock 27000301 gives 90001 and 1.
  // All fields add up to 112 bits, the 14 bytes written below.
  uint64_t base = clock / 300, ext = clock % 300;
  w.Put(0x1BA, 32); w.Put(1, 2); w.Put(base >> 30, 3); w.Put(1, 1); w.Put(base >> 15, 15); w.Put(1, 1);
  w.Put(base, 15); w.Put(1, 1); w.Put(ext, 9); w.Put(1, 1); w.Put(kPsMuxRate, 22); w.Put(3, 2); w.Put(31, 5);
  w.Put(0, 3);
  return BufferedFileWrite(w.b, 14, 1, f) == 1;
}
bool WriteSystemHeader(BufferedFile* f, int id1, int sc1, int sz1, int id2, int sc2, int sz2) {
  Bits w;
  int n = (id1 != 0) + (id2 != 0);
  // The length field leaves out the six bytes up to its own end: two streams give 12, for an
  // 18-byte header.
  w.Put(0x1BB, 32); w.Put(6 + 3 * n, 16); w.Put(1, 1); w.Put(kPsMuxRate, 22); w.Put(1, 1); w.Put(1, 6);
  w.Put(0, 1); w.Put(0, 1); w.Put(1, 1); w.Put(1, 1); w.Put(1, 1); w.Put(1, 5); w.Put(0, 1); w.Put(0x7F, 7);
  if (id1) { w.Put(id1, 8); w.Put(3, 2); w.Put(sc1, 1); w.Put(sz1, 13); }
  if (id2) { w.Put(id2, 8); w.Put(3, 2); w.Put(sc2, 1); w.Put(sz2, 13); }
  return BufferedFileWrite(w.b, w.pos / 8, 1, f) == 1;
}
bool WritePadding(BufferedFile* f, int n) {
  // n is the size of the whole packet with this six-byte header, so it must be at least 6.
  uint8_t h[6] = {0, 0, 1, 0xBE, static_cast<uint8_t>((n - 6) >> 8), static_cast<uint8_t>(n - 6)};
  if (BufferedFileWrite(h, 6, 1, f) != 1) return false;
  uint8_t ff = 0xFF;
  for (int i = 6; i < n; ++i)
    if (BufferedFileWrite(&ff, 1, 1, f) != 1) return false;
  return true;
}
int WritePesHeader(uint8_t* b, int id, int len, uint64_t, uint64_t) {
  memset(b, 0, 9);
  b[2] = 1; b[3] = static_cast<uint8_t>(id); b[4] = static_cast<uint8_t>(len >> 8); b[5] = static_cast<uint8_t>(len);
  b[6] = 0x88;
  return 9;
}
bool WritePackStart(BufferedFile* f, int vid, int aid, int, int apid, uint64_t clock) {
  if (!WritePackHeader(f, clock)) return false;
  if (!WriteSystemHeader(f, vid, 1, 4096, apid == -1 ? 0 : aid, 0, 58)) return false;
  // Counts on the pack starting at offset 0 of the file: 14 + 18 header bytes leave 2016 to pad.
  return WritePadding(f, static_cast<int>(2048 - BufferedFileTell(f)));
}
