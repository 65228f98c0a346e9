// A binary file read or written through a buffer of its own, with 64-bit
// positions, and the search for the transport-packet sync. One thread uses a
// file at a time.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

struct BufferedFile {
  int fd;
  bool bReading;
  uint8_t* pBuffer;  // owned by the file (also a caller's buffer, which must come from malloc)
  uint32_t cbBuffer;
  uint32_t nPosition;       // within the buffer
  uint32_t nValid;          // valid bytes in the buffer
  int64_t qwBufferOffset;   // file offset of the buffer's first byte
  int64_t qwFileSize;
  struct stat status;       // taken at open
};

// The system error number of the last failed open for reading (EEXIST, 17,
// means that the file exists).
int BufferedFileLastOpenError();

// pszMode beginning with 'r': an existing file for reading. Any other mode:
// for writing, created when missing, truncated unless bKeep, appending when
// bKeep and bAppend. pBuffer: the caller's (malloc'd) buffer or null for a new
// one of cbBuffer bytes. Null on failure.
BufferedFile* BufferedFileOpen(const char* pszPath, const char* pszMode, uint32_t cbBuffer, bool bAppend, bool bKeep,
                               uint8_t* pBuffer);
int64_t BufferedFileTell(const BufferedFile* pFile);
int64_t BufferedFileSeek(BufferedFile* pFile, int64_t qwPosition, int nIgnored);
int64_t BufferedFileGetSize(const BufferedFile* pFile);
// With count 1: 1 when all size bytes arrived; with size 1: the bytes copied;
// else the bytes copied / size.
size_t BufferedFileRead(void* pDestination, size_t size, size_t count, BufferedFile* pFile);
// With count 1: 1 when all bytes were taken; else the bytes taken / size;
// bytes are flushed as often as needed. A negative size writes nothing (0).
size_t BufferedFileWrite(const void* pSource, long size, size_t count, BufferedFile* pFile);
bool BufferedFileRefill(BufferedFile* pFile);
// Writes the valid bytes; false (nothing changed) on a short write.
bool BufferedFileFlush(BufferedFile* pFile);
// Flushes when writing, closes, frees the buffer and the record.
void BufferedFileClose(BufferedFile* pFile);

// The smallest offset 0..187 at which every byte at offset + k x 188 below
// cbLength is 0x47, 0x72 or 0x29; 188 when none is.
int FindPacketSyncOffset(const uint8_t* pData, size_t cbLength);
// Moves the file to the packet sync found in the next 3760 bytes; the offset (0 when none).
int BufferedFileSyncToPacket(BufferedFile* pFile);
