// Builds small MPEG-1 and MPEG-2 program streams byte by byte for the
// scanner's tests: packs with chosen stuffing, system headers, PES packets
// with chosen stream ids and PTS, and the video elementary-stream headers
// (sequence header and extension, picture header and coding extension).
// Files go to a temporary folder that is removed with its TempDir; large
// files are sparse (a length set by ftruncate plus a few written regions).
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace psb {

using Bytes = std::vector<uint8_t>;

constexpr int64_t kTicksPerSecond = 90000;
constexpr int64_t kTicksPerFrame25 = 3600;  // 40 ms

inline void Append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

// The five PTS bytes with the given top four bits (0010: PTS only, 0011: PTS
// followed by a DTS) and the marker bits set.
inline Bytes PtsBytes(int64_t pts, uint8_t prefix = 0x2) {
  uint64_t v = static_cast<uint64_t>(pts) & ((1ULL << 33) - 1);
  return {static_cast<uint8_t>((prefix << 4) | (((v >> 30) & 7) << 1) | 1),
          static_cast<uint8_t>(v >> 22),
          static_cast<uint8_t>((((v >> 15) & 0x7F) << 1) | 1),
          static_cast<uint8_t>(v >> 7),
          static_cast<uint8_t>(((v & 0x7F) << 1) | 1)};
}

// ---- video elementary-stream headers ----

// Sequence header (12 bytes); matrixFlags sets the low two bits of byte 11
// (the quantiser-matrix flags), each set bit adding 64 matrix bytes.
inline Bytes SequenceHeader(int frameRateCode, int width = 720, int height = 576, int matrixFlags = 0) {
  Bytes b = {0x00, 0x00, 0x01, 0xB3,
             static_cast<uint8_t>(width >> 4),
             static_cast<uint8_t>(((width & 0xF) << 4) | ((height >> 8) & 0xF)),
             static_cast<uint8_t>(height),
             static_cast<uint8_t>(0x30 | (frameRateCode & 0xF)),
             0x12, 0x34, 0x5C,
             static_cast<uint8_t>(0x20 | (matrixFlags & 3))};
  int matrices = ((matrixFlags & 1) ? 1 : 0) + ((matrixFlags & 2) ? 1 : 0);
  b.insert(b.end(), static_cast<size_t>(64 * matrices), 0x10);
  return b;
}

// Sequence extension (10 bytes): chroma format 1 = 4:2:0, 2 = 4:2:2, 3 = 4:4:4.
inline Bytes SequenceExtension(int chromaFormat = 1, bool progressiveSequence = false) {
  return {0x00, 0x00, 0x01, 0xB5, 0x14,
          static_cast<uint8_t>(0x80 | (progressiveSequence ? 0x08 : 0) | ((chromaFormat & 3) << 1)),
          0x00, 0x01, 0x00, 0x00};
}

inline Bytes GopHeader() { return {0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x00}; }

// Picture header (8 bytes): coding type 1 = I, 2 = P, 3 = B.
inline Bytes PictureHeader(int codingType, int temporalReference = 0) {
  return {0x00, 0x00, 0x01, 0x00,
          static_cast<uint8_t>(temporalReference >> 2),
          static_cast<uint8_t>(((temporalReference & 3) << 6) | ((codingType & 7) << 3) | 0x7),
          0xFF, 0xF8};
}

// Picture coding extension (9 bytes): structure 1 = top field, 2 = bottom
// field, 3 = frame.
inline Bytes PictureCodingExtension(int structure, bool topFieldFirst, bool repeatFirstField,
                                    bool progressiveFrame) {
  return {0x00, 0x00, 0x01, 0xB5, 0x8F, 0xFF,
          static_cast<uint8_t>(0xF0 | (structure & 3)),
          static_cast<uint8_t>((topFieldFirst ? 0x80 : 0) | (repeatFirstField ? 0x02 : 0)),
          static_cast<uint8_t>(progressiveFrame ? 0x80 : 0)};
}

// Slice start plus some coded-looking filler without start codes.
inline Bytes SliceData(size_t bytes = 16) {
  Bytes b = {0x00, 0x00, 0x01, 0x01};
  for (size_t i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(0x55 + (i % 7)));
  return b;
}

// One coded picture: header, (MPEG-2) coding extension, a slice.
struct Picture {
  int codingType = 1;
  int structure = 3;
  bool topFieldFirst = true;
  bool repeatFirstField = false;
  bool progressiveFrame = false;
  bool mpeg2 = true;
};

inline Bytes PictureBytes(const Picture& p, size_t sliceBytes = 16) {
  Bytes b = PictureHeader(p.codingType);
  if (p.mpeg2) Append(b, PictureCodingExtension(p.structure, p.topFieldFirst, p.repeatFirstField, p.progressiveFrame));
  Append(b, SliceData(sliceBytes));
  return b;
}

// ---- program stream ----
class PsBuilder {
 public:
  explicit PsBuilder(int version = 2) : version_(version) {}

  int Version() const { return version_; }
  size_t Size() const { return bytes_.size(); }
  const Bytes& Data() const { return bytes_; }
  Bytes& Data() { return bytes_; }

  // Pack header: MPEG-2 14 bytes plus stuffing (0 to 7 bytes of 0xFF),
  // MPEG-1 12 bytes (stuffing ignored). byte4 overrides pack byte 4 (the
  // version bits) when not negative.
  PsBuilder& Pack(int stuffing = 0, int byte4 = -1) {
    if (version_ == 2) {
      Bytes b = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3,
                 static_cast<uint8_t>(0xF8 | (stuffing & 7))};
      if (byte4 >= 0) b[4] = static_cast<uint8_t>(byte4);
      Append(bytes_, b);
      bytes_.insert(bytes_.end(), static_cast<size_t>(stuffing & 7), 0xFF);
    } else {
      Bytes b = {0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x1B, 0x83};
      if (byte4 >= 0) b[4] = static_cast<uint8_t>(byte4);
      Append(bytes_, b);
    }
    return *this;
  }

  // System header with contentLength bytes after its length field.
  PsBuilder& SystemHeader(int contentLength = 12) {
    Bytes b = {0x00, 0x00, 0x01, 0xBB, static_cast<uint8_t>(contentLength >> 8), static_cast<uint8_t>(contentLength)};
    for (int i = 0; i < contentLength; ++i) b.push_back(static_cast<uint8_t>(i == 0 ? 0x80 : 0xE1));
    Append(bytes_, b);
    return *this;
  }

  // PES packet. pts < 0: none. MPEG-2: PES header flags and header-data
  // length (5 with a PTS, else headerData); MPEG-1: `stuffing` 0xFF bytes, an
  // optional buffer-size field, then the PTS or 0x0F. lengthOverride >= 0
  // writes that packet length instead of the true one.
  PsBuilder& Pes(uint8_t streamId, int64_t pts, const Bytes& payload, int stuffing = 0, bool bufferSize = false,
                 int lengthOverride = -1, int headerData = 0) {
    Bytes h;
    if (version_ == 2) {
      h = {0x80, static_cast<uint8_t>(pts >= 0 ? 0x80 : 0x00), static_cast<uint8_t>(pts >= 0 ? 5 : headerData)};
      if (pts >= 0) Append(h, PtsBytes(pts));
      else h.insert(h.end(), static_cast<size_t>(headerData), 0xFF);
    } else {
      h.insert(h.end(), static_cast<size_t>(stuffing), 0xFF);
      if (bufferSize) Append(h, Bytes{0x60, 0xE8});
      if (pts >= 0) Append(h, PtsBytes(pts));
      else h.push_back(0x0F);
    }
    size_t len = h.size() + payload.size();
    if (lengthOverride >= 0) len = static_cast<size_t>(lengthOverride);
    Bytes b = {0x00, 0x00, 0x01, streamId, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
    Append(bytes_, b);
    Append(bytes_, h);
    Append(bytes_, payload);
    return *this;
  }

  // Padding stream (0xBE) of `total` bytes in all (at least 6).
  PsBuilder& Padding(size_t total) {
    size_t len = total >= 6 ? total - 6 : 0;
    Bytes b = {0x00, 0x00, 0x01, 0xBE, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
    Append(bytes_, b);
    bytes_.insert(bytes_.end(), len, 0xFF);
    return *this;
  }

  PsBuilder& Raw(const Bytes& b) {
    Append(bytes_, b);
    return *this;
  }
  PsBuilder& Fill(size_t count, uint8_t value) {
    bytes_.insert(bytes_.end(), count, value);
    return *this;
  }
  PsBuilder& ProgramEnd() { return Raw({0x00, 0x00, 0x01, 0xB9}); }

  // A pack with one video PES (stream 0xE0) and, when audioPts >= 0, one
  // audio PES (stream 0xC0), padded to about packBytes in all.
  PsBuilder& AvPack(int64_t videoPts, int64_t audioPts = -1, const Bytes& videoPayload = SliceData(),
                    size_t packBytes = 0) {
    size_t start = bytes_.size();
    Pack();
    Pes(0xE0, videoPts, videoPayload);
    if (audioPts >= 0) Pes(0xC0, audioPts, Bytes(32, 0x11));
    size_t used = bytes_.size() - start;
    if (packBytes > used + 6) Padding(packBytes - used);
    return *this;
  }

 private:
  int version_;
  Bytes bytes_;
};

// ---- files ----
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qm_mpegps_XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) path_ = buf.data();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline bool WriteFile(const std::string& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// A sparse file of `length` bytes (zeros) with the given regions written.
inline bool WriteSparseFile(const std::string& path, uint64_t length,
                            const std::vector<std::pair<uint64_t, Bytes>>& regions) {
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (fd < 0) return false;
  bool ok = ::ftruncate(fd, static_cast<off_t>(length)) == 0;
  for (const auto& r : regions) {
    size_t done = 0;
    while (ok && done < r.second.size()) {
      ssize_t n = ::pwrite(fd, r.second.data() + done, r.second.size() - done, static_cast<off_t>(r.first + done));
      if (n <= 0) ok = false;
      else done += static_cast<size_t>(n);
    }
  }
  return ::close(fd) == 0 && ok;
}

}  // namespace psb
