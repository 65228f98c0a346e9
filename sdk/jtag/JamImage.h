// Reading a Jam STAPL byte-code image (format versions 1 and 2): bounded
// big-endian reads, the header, strings and the CRC. Every read checks that
// it lies inside the image.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win/WinTypes.h"

// Images of this many bytes or fewer are unreadable.
inline constexpr int64_t kJamMinimumImageBytes = 53;
inline constexpr uint32_t kJamSignatureVersion1 = 0x4A414D00;
inline constexpr uint32_t kJamSignatureVersion2 = 0x4A414D01;

class JamImage {
 public:
  JamImage(const BYTE* data, int64_t length) : data_(data), length_(data != nullptr && length > 0 ? length : 0) {
    // A text ends inside the image exactly when it starts at or before the
    // image's last NUL, so finding that NUL once makes every String() check
    // constant time (a crafted image cannot make name lookups scan it again
    // and again).
    for (int64_t i = length_ - 1; i >= 0; --i) {
      if (data_[i] == 0) {
        lastNul_ = i;
        break;
      }
    }
  }

  const BYTE* Data() const { return data_; }
  int64_t Length() const { return length_; }
  // Whether bytes [offset, offset + count) lie inside the image.
  bool Holds(int64_t offset, int64_t count) const {
    return offset >= 0 && count >= 0 && offset <= length_ && count <= length_ - offset;
  }
  bool Byte(int64_t offset, uint8_t* value) const {
    if (!Holds(offset, 1)) return false;
    *value = data_[offset];
    return true;
  }
  bool Word16(int64_t offset, uint32_t* value) const {
    if (!Holds(offset, 2)) return false;
    *value = (static_cast<uint32_t>(data_[offset]) << 8) | data_[offset + 1];
    return true;
  }
  bool Word32(int64_t offset, uint32_t* value) const {
    if (!Holds(offset, 4)) return false;
    const BYTE* p = data_ + offset;
    *value = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
             (static_cast<uint32_t>(p[2]) << 8) | p[3];
    return true;
  }
  // The NUL-terminated text at offset, or null when it does not start and
  // end inside the image.
  const char* String(int64_t offset) const {
    return offset >= 0 && offset <= lastNul_ ? reinterpret_cast<const char*>(data_ + offset) : nullptr;
  }

 private:
  const BYTE* data_;
  int64_t length_;
  int64_t lastNul_ = -1;
};

// The header fields of both versions, offsets as stored (relative to the
// start of the image).
struct JamHeader {
  int version = 0;  // 1 or 2
  uint32_t actionTable = 0;     // version 2
  uint32_t procedureTable = 0;  // version 2
  uint32_t stringTable = 0;
  uint32_t noteStrings = 0;
  uint32_t noteTable = 0;
  uint32_t symbolTable = 0;
  uint32_t dataSection = 0;
  uint32_t codeSection = 0;
  uint32_t debugSection = 0;  // the end of the code section
  uint32_t crcOffset = 0;
  uint32_t actionCount = 0;     // version 2
  uint32_t procedureCount = 0;  // version 2
  uint32_t noteCount = 0;
  uint32_t symbolCount = 0;
};

// Reads the header: 0, or 2 for an image of 52 bytes or fewer, a signature
// of neither version, or a header longer than the image. The format version
// (1 + bit 0 of byte 3) goes to *version (when not null) whenever the image
// is longer than 52 bytes.
int ReadJamHeader(const JamImage& image, JamHeader* header, int* version);

// Version 2: whether the action and procedure tables, at the counts the
// header gives, lie inside the image (so neither count can exceed what the
// image holds). Always true for version 1.
bool JamTablesInside(const JamImage& image, const JamHeader& header);

// CRC-16/X-25: initial value 0xFFFF, reflected polynomial 0x8408, result
// complemented.
uint16_t JamCrc16(const BYTE* data, size_t length);

// ASCII letters compared without regard to case; a is length bytes long, b
// NUL-terminated.
bool JamSameNameNoCase(const char* a, size_t length, const char* b);
