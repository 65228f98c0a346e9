// Program streams for the duration and picture-probe tests, built on the
// scanner's test builder: one video PES per pack, each carrying the coded
// pictures it is given, with or without a PTS.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sdk/media/MpegPsFile.h"
#include "tests/sdk/media/mpegps/PsBuilder.h"

namespace probes {

using psb::Bytes;
using psb::Picture;

constexpr int64_t kTicks = 90000;         // per second
constexpr int64_t kFrame25 = 3600;        // ticks of one 25 fps frame
constexpr LONGLONG kFrame25Ns = 400000;   // the same in 100-ns units
constexpr int64_t kWrap = 1LL << 33;

inline Picture Frame(bool tff = true, int type = 1, bool mpeg2 = true) {
  Picture p;
  p.codingType = type;
  p.topFieldFirst = tff;
  p.mpeg2 = mpeg2;
  return p;
}
inline Picture Field(bool top) {
  Picture p;
  p.structure = top ? 1 : 2;
  return p;
}
inline Picture Film(bool repeat, bool tff = true) {
  Picture p;
  p.progressiveFrame = true;
  p.repeatFirstField = repeat;
  p.topFieldFirst = tff;
  return p;
}

// The elementary-stream bytes of a sequence start (header and, for MPEG-2,
// its extension).
inline Bytes SequenceStart(bool mpeg2, bool progressiveSequence = false, int frameRateCode = 3) {
  Bytes b = psb::SequenceHeader(frameRateCode, 720, 576);
  if (mpeg2) psb::Append(b, psb::SequenceExtension(1, progressiveSequence));
  return b;
}

// Appends one pack holding one video PES with the pictures (and a leading
// sequence start when asked); pts < 0 writes none.
inline void VideoPack(psb::PsBuilder& ps, int64_t pts, const std::vector<Picture>& pictures,
                      const Bytes& prefix = {}, int64_t audioPts = -1) {
  Bytes payload = prefix;
  for (const Picture& p : pictures) psb::Append(payload, psb::PictureBytes(p));
  ps.Pack();
  ps.Pes(0xE0, pts >= 0 ? pts & (kWrap - 1) : -1, payload);
  if (audioPts >= 0) ps.Pes(0xC0, audioPts & (kWrap - 1), Bytes(24, 0x11));
}

// A stream of `frames` one-picture packs at 25 fps from firstPts, the first
// with a sequence start; every pack carries a PTS and an audio PES.
inline psb::PsBuilder Regular(int version, int64_t firstPts, int frames, const Picture& picture = Frame(),
                               int frameRateCode = 3) {
  psb::PsBuilder ps(version);
  for (int i = 0; i < frames; ++i) {
    Picture p = picture;
    p.mpeg2 = version == 2;
    p.codingType = i % 12 == 0 ? 1 : 2;
    VideoPack(ps, firstPts + i * kFrame25, {p}, i == 0 ? SequenceStart(version == 2, false, frameRateCode) : Bytes{},
              firstPts + i * kFrame25);
  }
  return ps;
}

// An opened scanner on a file written from the bytes.
class OpenScanner {
 public:
  OpenScanner(const psb::TempDir& dir, const std::string& name, const Bytes& bytes) : path_(dir.File(name)) {
    ok_ = psb::WriteFile(path_, bytes) && Open();
  }
  OpenScanner(const psb::TempDir& dir, const std::string& name, uint64_t length,
              const std::vector<std::pair<uint64_t, Bytes>>& regions)
      : path_(dir.File(name)) {
    ok_ = psb::WriteSparseFile(path_, length, regions) && Open();
  }
  bool Ok() const { return ok_; }
  CMpegPsFile& operator*() { return *file_; }
  CMpegPsFile* operator->() { return file_.get(); }
  const std::string& Path() const { return path_; }

 private:
  bool Open() {
    file_ = std::make_unique<CMpegPsFile>(CString(path_.c_str()));
    return file_->Open() == 1;
  }
  std::string path_;
  std::unique_ptr<CMpegPsFile> file_;
  bool ok_ = false;
};

}  // namespace probes
