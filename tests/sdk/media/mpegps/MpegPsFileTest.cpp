// The program-stream scanner on streams built byte by byte: version and
// frame-rate probes, the packet walkers and their time-stamp tracker, the
// check codes and sample windows (large files are sparse), and the
// read-ahead reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "sdk/media/MpegPsFile.h"
#include "tests/sdk/media/mpegps/PsBuilder.h"

using namespace psb;

namespace {

// A PTS has 33 bits, so it wraps at 2^33 ticks, about 95,444 s or 26.5 hours at 90,000 ticks a
// second. Expected values past a wrap are written as kWrap plus an offset, because the scanner
// reports time on a line that keeps counting.
constexpr int64_t kWrap = 1LL << 33;
constexpr int64_t kSecond = 90000;
constexpr int64_t kFrame = 3600;  // 40 ms

CString Wide(const std::string& s) { return CString(s); }

// The first video payload carries a sequence header so the frame-rate probe
// finds one; later ones a picture.
Bytes VideoPayload(int version, bool first, int rateCode = 3) {
  Bytes b;
  // Only the first payload gets the sequence header, and only MPEG-2 adds the extension after it.
  // A rate code of 9 passed through here leads the check to report that it has no frame rate.
  if (first) {
    Append(b, SequenceHeader(rateCode));
    if (version == 2) Append(b, SequenceExtension());
  }
  Picture p;
  p.mpeg2 = version == 2;
  Append(b, PictureBytes(p));
  return b;
}

// One pack per entry: a video PES with the given PTS (-1: none) and, when
// audio is given, an audio PES after it. Ends with the program end code.
Bytes Stream(int version, const std::vector<int64_t>& video, const std::vector<int64_t>& audio = {},
             int rateCode = 3, bool end = true) {
  // A video entry of -1 still writes its packet, just without a PTS. Audio may be shorter than
  // video: the packs beyond its end then hold video alone. The end code matters to callers that
  // cut or pad the data, so it can be switched off.
  PsBuilder b(version);
  for (size_t i = 0; i < video.size(); ++i) {
    b.Pack();
    if (i == 0) b.SystemHeader();
    b.Pes(0xE0, video[i], VideoPayload(version, i == 0, rateCode));
    if (i < audio.size()) b.Pes(0xC0, audio[i], Bytes(24, 0x11));
  }
  if (end) b.ProgramEnd();
  return b.Data();
}

// The double modulo brings negative starts into 0 to 2^33 - 1 as well: -3600 becomes 2^33 - 3600,
// where a single % would leave it negative. Ramp(kWrap - 5 * kFrame, kFrame, 12) therefore reaches
// 0 at its sixth entry.
std::vector<int64_t> Ramp(int64_t start, int64_t step, int count) {
  std::vector<int64_t> v;
  for (int i = 0; i < count; ++i) v.push_back(((start + step * i) % kWrap + kWrap) % kWrap);
  return v;
}

// The -7 starting values differ from a genuine time stamp of 0, which several rows expect. A code
// of -1 with all four at -7 is what Walk returns when the file could not be opened.
struct WalkResult {
  int code = -1;
  LONGLONG firstVideo = -7, lastVideo = -7, firstAudio = -7, lastAudio = -7;
};

// Runs one walker directly, so it has to open the scanner first; the walkers need the buffers that
// Open provides. The 0 after start sets no limit on the stretch read, unlike the 1000 passed in
// ReopenReadsTheFileAnew. Audio time stamps are asked for only when audio is 1.
WalkResult Walk(const std::string& path, int version, ULONGLONG start = 0, int audio = 0) {
  CMpegPsFile f(Wide(path));
  WalkResult r;
  if (!f.Open()) return r;
  if (version == 2)
    r.code = f.ScanMpeg2TimeStamps(&r.firstVideo, &r.lastVideo, &r.firstAudio, &r.lastAudio, start, 0, 0, 1, audio);
  else
    r.code = f.ScanMpeg1TimeStamps(&r.firstVideo, &r.lastVideo, &r.firstAudio, &r.lastAudio, start, 0, 0, 1, audio);
  f.Close();
  return r;
}

// No Open here, in contrast to Walk: CheckFile opens the file itself and reports a failure as
// kCheckOpenFailed. The extension chooses the rules, since m2v and mpv leave audio out and vob
// adds a minimum data rate.
int Check(const std::string& path, const wchar_t* ext, int depth, LONGLONG* duration) {
  CMpegPsFile f(Wide(path));
  return f.CheckFile(CString(ext), depth, duration);
}

// Each test gets its own temporary directory. Put writes over a file of the same name, so the rows
// of a table can share one name as long as each row is finished before the next is written.
class ScannerTest : public ::testing::Test {
 protected:
  std::string Put(const std::string& name, const Bytes& bytes) {
    std::string p = dir_.File(name);
    // EXPECT rather than ASSERT, because the fatal form returns without a value and cannot be used
    // in a function that returns a string.
    EXPECT_TRUE(WriteFile(p, bytes));
    return p;
  }
  TempDir dir_;
};

// ---------------------------------------------------------------- helpers
TEST(MpegPsHelpers, PtsStepIsTheDifferenceModulo2Pow33NearestZero) {
  // The result lies in -2^32 to 2^32 - 1. From kWrap - 1800 to 1800 the plain difference is 3600 -
  // 2^33, which reduces to 3600. Inputs may lie outside the 33-bit range, because the tracker's
  // side is already unwrapped: from -100 to kWrap - 50 is 2^33 + 50, so 50.
  struct Row {
    int64_t from, to, step;
  } rows[] = {
      {0, 3600, 3600},
      {3600, 0, -3600},
      {kWrap - 1800, 1800, 3600},             // forward across the wrap
      {1800, kWrap - 1800, -3600},            // backward across the wrap
      {0, (1LL << 32) - 1, (1LL << 32) - 1},  // largest forward step
      {0, 1LL << 32, -(1LL << 32)},           // half the range counts backwards
      {kWrap + 100, 200, 100},                // the 'from' side already unwrapped
      {-100, kWrap - 50, 50},
  };
  for (const Row& r : rows) EXPECT_EQ(CMpegPsFile::PtsStep(r.from, r.to), r.step) << r.from << " -> " << r.to;
}

TEST(MpegPsHelpers, ConversionsAndByteOrder) {
  // 3600 ticks times 10,000,000 / 90,000 is 400,000 units. 3003 ticks come to 333,666.67, and
  // truncation goes towards zero on both sides, so -3003 gives -333,666 and not -333,667.
  EXPECT_EQ(CMpegPsFile::PtsTo100ns(3600), 400000);
  EXPECT_EQ(CMpegPsFile::PtsTo100ns(3003), 333666);  // truncates
  EXPECT_EQ(CMpegPsFile::PtsTo100ns(-3003), -333666);
  EXPECT_EQ(CMpegPsFile::PtsTo100ns(kWrap - 1), (kWrap - 1) * 10000000 / 90000);
  // Writing and reading back must agree over the whole range; kWrap - 1 sets all 33 bits, so a bit
  // lost at one of the field's internal splits would show.
  for (int64_t pts : {int64_t{0}, int64_t{1}, int64_t{0x12345678}, kWrap - 1})
    EXPECT_EQ(CMpegPsFile::ReadPts(PtsBytes(pts).data()), pts);

  // Counts of 1 to 4 bytes are accepted. A count of 0 or 5 and a null pointer give -1, a value
  // that none of the valid reads here produces.
  const BYTE b[4] = {0x00, 0x00, 0x01, 0xBA};
  EXPECT_EQ(CMpegPsFile::ReadBigEndian(b, 4), 0x1BA);
  EXPECT_EQ(CMpegPsFile::ReadBigEndian(b, 3), 1);
  EXPECT_EQ(CMpegPsFile::ReadBigEndian(b + 2, 2), 0x01BA);
  EXPECT_EQ(CMpegPsFile::ReadBigEndian(b + 3, 1), 0xBA);
  EXPECT_EQ(CMpegPsFile::ReadBigEndian(b, 0), -1);
  EXPECT_EQ(CMpegPsFile::ReadBigEndian(b, 5), -1);
  EXPECT_EQ(CMpegPsFile::ReadBigEndian(nullptr, 2), -1);
}

// ---------------------------------------------------------------- probes
TEST_F(ScannerTest, VersionProbe) {
  // The top bits of the byte after the pack start code decide the version: 0x44 means MPEG-2, 0x21
  // MPEG-1. A pack with neither pattern ends the probe as unknown, even when a proper pack
  // follows. The probe covers 393,216 bytes, so a pack at 393,211 has its byte 4 at 393,215, the
  // last one inside; one byte further on it is missed.
  struct Row {
    const char* name;
    size_t offset;      // garbage before the pack start code
    int byte4;          // pack byte 4
    bool laterPack;     // a proper MPEG-2 pack follows
    size_t fileSize;    // 0: as built
    int result, version;
  } rows[] = {
      {"mpeg2 at 0", 0, 0x44, false, 0, 1, 2},
      {"mpeg1 at 0", 0, 0x21, false, 0, 1, 1},
      {"mpeg2 later", 1000, 0x44, false, 0, 1, 2},
      {"unknown bits although a later pack exists", 0, 0x00, true, 0, 0, 0},
      {"last offset tried", 393211, 0x44, false, 400000, 1, 2},
      {"byte 4 beyond the probe", 393212, 0x44, false, 400000, 0, 0},
      {"short file", 3, 0x21, false, 8, 1, 1},
  };
  for (const Row& r : rows) {
    Bytes b(r.offset, 0x55);
    Append(b, {0x00, 0x00, 0x01, 0xBA, static_cast<uint8_t>(r.byte4), 0x00, 0x04, 0x00, 0x04, 0x01});
    if (r.laterPack) Append(b, PsBuilder(2).Pack().Data());
    // Resizing either pads with 0x55, which can form no start code, or cuts. In the short row the
    // pack starts at 3 and the file is cut to 8 bytes, so byte 4 of the pack is the file's last
    // byte.
    if (r.fileSize) b.resize(r.fileSize, 0x55);
    std::string p = Put("v.mpg", b);
    CMpegPsFile f(Wide(p));
    ASSERT_TRUE(f.Open());
    // Starting from -1 and 99 shows that a failed probe still writes both outputs, as 0.
    int version = -1;
    ULONGLONG at = 99;
    EXPECT_EQ(f.DetectMpegVersion(&version, &at), r.result) << r.name;
    EXPECT_EQ(version, r.version) << r.name;
    EXPECT_EQ(at, r.result ? r.offset : 0u) << r.name;
  }
}

TEST_F(ScannerTest, FrameRateProbeByCode) {
  // Indexed by the frame-rate code. Codes 0 and 9 have no rate, yet the probes still return 1 with
  // a rate of 0, so a caller has to test the rate as well as the result.
  const float rates[] = {0.0f, 23.976f, 24.0f, 25.0f, 29.97f, 30.0f, 50.0f, 59.94f, 60.0f, 0.0f};
  for (int code = 0; code <= 9; ++code) {
    Bytes b(100, 0x00);
    Append(b, SequenceHeader(code));
    std::string p = Put("r.mpg", b);
    CMpegPsFile f(Wide(p));
    ASSERT_TRUE(f.Open());
    float r2 = -1, r1 = -1;
    EXPECT_EQ(f.GetMpeg2FrameRate(&r2), 1);
    EXPECT_EQ(f.GetMpeg1FrameRate(&r1), 1);
    EXPECT_EQ(r2, rates[code]) << code;
    EXPECT_EQ(r1, rates[code]) << code;
  }
}

TEST_F(ScannerTest, FrameRateProbeReadsOnlyTheFirstTwoMegabytes) {
  // The rate code sits in byte 7 of the sequence header. A header at 2,097,144 has that byte at
  // 2,097,151, the last of the 2 MB probe; a header one byte later has it just outside. Only the
  // empty file returns 0, while a header that is not found gives 1 and a rate of 0.
  struct Row {
    const char* name;
    size_t headerAt;  // SIZE_MAX: none
    size_t size;
    int result;
    float rate;
  } rows[] = {
      {"empty file", SIZE_MAX, 0, 0, 0.0f},
      {"no sequence header", SIZE_MAX, 5000, 1, 0.0f},
      {"header at the end of the probe", 2097152 - 8, 2097152, 1, 25.0f},
      {"header cut by the probe", 2097152 - 7, 2097160, 1, 0.0f},
      {"header beyond 2 MB", 2097152 + 10, 2097200, 1, 0.0f},
  };
  for (const Row& r : rows) {
    Bytes b(r.size, 0x00);
    if (r.headerAt != SIZE_MAX) {
      Bytes h = SequenceHeader(3);
      // Header bytes past the end of the file are dropped, so the row whose header starts 8 bytes
      // before the end keeps exactly the bytes up to the rate code.
      for (size_t i = 0; i < h.size() && r.headerAt + i < b.size(); ++i) b[r.headerAt + i] = h[i];
    }
    std::string p = Put("r.mpg", b);
    CMpegPsFile f(Wide(p));
    ASSERT_TRUE(f.Open());
    float rate = -1;
    EXPECT_EQ(f.GetMpeg2FrameRate(&rate), r.result) << r.name;
    EXPECT_EQ(rate, r.rate) << r.name;
  }
}

TEST_F(ScannerTest, FindNextStartCode) {
  // Offsets are relative to the start of the searched block, which is file position 50. In a block
  // of 100 bytes the last offset tried is 85, and a block that yields fewer than 14 bytes is
  // refused even with a prefix at its very start.
  struct Row {
    size_t prefixAt;  // SIZE_MAX: none
    size_t size;
    int result;
  } rows[] = {
      {10, 100, 1},
      {85, 100, 1},   // the last offset searched (n - 15)
      {86, 100, 0},   // too close to the end of the block
      {SIZE_MAX, 100, 0},
      {0, 13, 0},     // fewer than 14 bytes read
  };
  for (const Row& r : rows) {
    // The 50 bytes in front make file positions differ from block offsets, so an answer given
    // relative to the block would fail.
    Bytes b(r.size + 50, 0x55);
    if (r.prefixAt != SIZE_MAX) {
      b[50 + r.prefixAt] = 0;
      b[50 + r.prefixAt + 1] = 0;
      b[50 + r.prefixAt + 2] = 1;
      b[50 + r.prefixAt + 3] = 0xE0;
    }
    std::string p = Put("s.mpg", b);
    CMpegPsFile f(Wide(p));
    ASSERT_TRUE(f.Open());
    ULONGLONG pos = 50, filePos = 0;
    BYTE id = 0;
    EXPECT_EQ(f.FindNextStartCode(&pos, &filePos, &id, static_cast<UINT>(r.size)), r.result) << r.prefixAt;
    // On success the position moves to the prefix. On failure it stays where the search began and
    // the id is 0xFF.
    EXPECT_EQ(pos, r.result ? 50 + r.prefixAt : 50u);
    EXPECT_EQ(id, r.result ? 0xE0 : 0xFF);
  }
}

// ---------------------------------------------------------------- tracker and walkers
struct TrackerRow {
  // Each row feeds one PTS per pack and names the outcome. first and last are compared only when
  // code is 0, and they may exceed 2^33 or be negative, since they are not folded back into 33
  // bits.
  const char* name;
  std::vector<int64_t> video;
  int code;
  int64_t first, last;  // expected on the unwrapped line
};

// The vector is taken by value, so the ramp handed in stays as it was. The index must lie inside
// it.
std::vector<int64_t> WithAt(std::vector<int64_t> v, size_t i, int64_t value) {
  v[i] = value;
  return v;
}

std::vector<TrackerRow> TrackerRows() {
  // The rules behind the rows: three acceptable steps in a row settle the stream, and the fourth
  // PTS becomes the first one reported. The last one reported is the largest PTS accepted from
  // then on. Once settled, a jump is skipped, but three jumps in succession fail the stream.
  const int64_t base = 10 * kSecond;
  std::vector<TrackerRow> rows;
  rows.push_back({"settles at the fourth PTS of 40-ms steps", Ramp(base, kFrame, 10), 0, base + 3 * kFrame,
                  base + 9 * kFrame});
  // One PTS 5 s off is ignored; the next regular one is measured against the
  // last good one.
  rows.push_back({"single jump ignored", WithAt(Ramp(base, kFrame, 10), 6, base + 6 * kFrame + 5 * kSecond), 0,
                  base + 3 * kFrame, base + 9 * kFrame});
  {
    auto v = Ramp(base, kFrame, 10);
    v[9] = base + 5 * kSecond;  // a jump at the very end does not become the last
    rows.push_back({"jump at the end not taken", v, 0, base + 3 * kFrame, base + 8 * kFrame});
  }
  {
    // The jumps lie 5, 6 and 7 s after the last good PTS but only 1 s from one another. They count
    // as three jumps because each is measured against the last good PTS and not against its
    // predecessor.
    auto v = Ramp(base, kFrame, 6);
    for (int i = 0; i < 3; ++i) v.push_back(base + 5 * kFrame + (5 + i) * kSecond);
    rows.push_back({"three successive jumps", v, CMpegPsFile::kCheckVideoTimeStamps, 0, 0});
    // Replacing the third jump with the next regular PTS clears the count, so the stream passes
    // and that PTS is the last.
    v.pop_back();
    v.push_back(base + 6 * kFrame);
    rows.push_back({"two jumps then a regular step", v, 0, base + 3 * kFrame, base + 6 * kFrame});
  }
  // A step of exactly 2 s counts for settling but never becomes the last.
  rows.push_back({"2-s step settles without a last", {0, kFrame, 2 * kFrame, 2 * kFrame + 2 * kSecond},
                  CMpegPsFile::kCheckVideoTimeStamps, 0, 0});
  // The same four time stamps as in the row before, plus one regular step. That step supplies the
  // missing last PTS, so the result turns from an error into a span of one frame.
  rows.push_back({"2-s step settles, next one is the last",
                  {0, kFrame, 2 * kFrame, 2 * kFrame + 2 * kSecond, 3 * kFrame + 2 * kSecond}, 0,
                  2 * kFrame + 2 * kSecond, 3 * kFrame + 2 * kSecond});
  {
    // Before settling a jump restarts the run with a new base.
    std::vector<int64_t> v = {base, base + kFrame};
    // The 60 s jump comes after only one good step. The first PTS behind it becomes the new base,
    // and settling needs three more steps from there, hence 60 s plus three frames.
    for (int64_t p : Ramp(base + 60 * kSecond, kFrame, 5)) v.push_back(p);
    rows.push_back({"jump before settling restarts", v, 0, base + 60 * kSecond + 3 * kFrame,
                    base + 60 * kSecond + 4 * kFrame});
  }
  // The raw PTS falls back to 0 at the sixth entry, but the reported last one is kWrap - 5 frames
  // + 11 frames = kWrap + 6 frames.
  rows.push_back({"across the 33-bit wrap", Ramp(kWrap - 5 * kFrame, kFrame, 12), 0, kWrap - 2 * kFrame,
                  kWrap + 6 * kFrame});
  // The settling PTS is exactly 0: a real time stamp, not "none yet".
  rows.push_back({"settles on PTS 0 after the wrap", Ramp(kWrap - 3 * kFrame, kFrame, 4), 0, kWrap, kWrap});
  // Settled and last on a time stamp of exactly 0 (steps backwards).
  rows.push_back({"first and last exactly 0", {3 * kFrame, 2 * kFrame, kFrame, 0}, 0, 0, 0});
  {
    // Frames reordered around the wrap (B-frame order).
    std::vector<int64_t> v;
    // The fourth value in file order has d = 2, which gives kWrap - 2 frames as the first. The
    // file ends on d = 8, yet the last reported is d = 9, because the largest PTS counts and not
    // the final one.
    for (int64_t d : {0, 3, 1, 2, 6, 4, 5, 9, 7, 8}) v.push_back((kWrap - 4 * kFrame + d * kFrame) % kWrap);
    rows.push_back({"reordered across the wrap", v, 0, kWrap - 2 * kFrame, kWrap + 5 * kFrame});
  }
  {
    // A backwards wrap is a jump like any other (here before settling).
    std::vector<int64_t> v = {5 * kFrame, 6 * kFrame};
    // From 6 frames to 2^33 - 40 s the shortest way is backwards, a step of more than 40 s. The
    // new base is therefore -40 s on the unwrapped line, and the first PTS three frames above it.
    for (int64_t p : Ramp(kWrap - 40 * kSecond, kFrame, 5)) v.push_back(p);
    // The line continues below the first PTS seen.
    rows.push_back({"backwards across the wrap restarts", v, 0, -40 * kSecond + 3 * kFrame,
                    -40 * kSecond + 4 * kFrame});
  }
  // Packets without a PTS must not be taken for a PTS of 0 or of -1. With nothing to settle on,
  // the result is the video time-stamp error.
  rows.push_back({"no video time stamps", {-1, -1, -1, -1, -1}, CMpegPsFile::kCheckVideoTimeStamps, 0, 0});
  return rows;
}

class TrackerTest : public ScannerTest, public ::testing::WithParamInterface<int> {};

TEST_P(TrackerTest, VideoTimeStampsThroughTheWalker) {
  const int version = GetParam();
  for (const TrackerRow& r : TrackerRows()) {
    // Both versions run through the same table, because the two walkers parse different headers
    // but must track time stamps alike.
    std::string p = Put("t.mpg", Stream(version, r.video));
    WalkResult w = Walk(p, version);
    EXPECT_EQ(w.code, r.code) << r.name;
    if (r.code == 0 && w.code == 0) {
      EXPECT_EQ(w.firstVideo, r.first) << r.name;
      EXPECT_EQ(w.lastVideo, r.last) << r.name;
    }
    // The check reports the span between them in 100 ns.
    LONGLONG duration = -1;
    // These files are far below 20 MB, so depth 0 still reads them whole and the check must agree
    // with the direct walk.
    EXPECT_EQ(Check(p, L"m2v", 0, &duration), r.code) << r.name;
    if (r.code == 0) {
      EXPECT_EQ(duration, CMpegPsFile::PtsTo100ns(r.last - r.first)) << r.name;
    }
  }
}

TEST_P(TrackerTest, AudioTimeStamps) {
  const int version = GetParam();
  // Video runs from its fourth to its twelfth PTS, 8 frames or 0.32 s. Audio steps of 171,000
  // ticks (1.9 s) give 15.2 s, 14.88 s more than video, and fail with the video code. Steps of
  // 112,500 ticks (1.25 s) give 10 s, only 9.68 s more, and pass. Both steps stay under the 2 s
  // limit, so the tracker itself raises no objection.
  const auto video = Ramp(kSecond, kFrame, 12);
  struct Row {
    const char* name;
    std::vector<int64_t> audio;
    const wchar_t* ext;
    int code;
  } rows[] = {
      {"regular audio", Ramp(kSecond, kFrame, 12), L"mpg", 0},
      {"three audio jumps",
       {kSecond, kSecond + kFrame, kSecond + 2 * kFrame, kSecond + 3 * kFrame, kSecond + 4 * kFrame,
        20 * kSecond, 30 * kSecond, 40 * kSecond, kSecond + 5 * kFrame},
       L"mpg", CMpegPsFile::kCheckAudioTimeStamps},
      {"three audio jumps in a video-only check", {kSecond, kSecond + kFrame, kSecond + 2 * kFrame,
        kSecond + 3 * kFrame, kSecond + 4 * kFrame, 20 * kSecond, 30 * kSecond, 40 * kSecond}, L"mpv", 0},
      // Audio PTS after the first pack that never settle.
      {"audio never usable", {kSecond, 10 * kSecond, 20 * kSecond, 30 * kSecond, 40 * kSecond}, L"mpg",
       CMpegPsFile::kCheckAudioTimeStamps},
      // Video spans 0.32 s, audio 15.2 s: more than 10 s apart.
      {"audio and video durations apart", Ramp(kSecond, 171000, 12), L"mpg", CMpegPsFile::kCheckVideoTimeStamps},
      {"same in a video-only check", Ramp(kSecond, 171000, 12), L"m2v", 0},
      {"audio under 10 s longer", Ramp(kSecond, 112500, 12), L"mpg", 0},
  };
  for (const Row& r : rows) {
    std::string p = Put("a.mpg", Stream(version, video, r.audio));
    LONGLONG duration = -1;
    EXPECT_EQ(Check(p, r.ext, 0, &duration), r.code) << r.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, TrackerTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& i) { return "Mpeg" + std::to_string(i.param); });

TEST_F(ScannerTest, WalkerCodesWithoutACheck) {
  // Later blocks write a file of another name, so this one is still intact when the short-read
  // cases open it.
  std::string p = Put("w.mpg", Stream(2, Ramp(kSecond, kFrame, 8)));
  LONGLONG a = 0, b = 0, c = 0, d = 0;
  {
    CMpegPsFile f(Wide(p));  // not opened: no buffers
    EXPECT_EQ(f.ScanMpeg2TimeStamps(&a, &b, &c, &d, 0, 0, 0, 1, 1), CMpegPsFile::kCheckNoBuffers);
    EXPECT_EQ(f.ScanMpeg1TimeStamps(&a, &b, &c, &d, 0, 0, 0, 1, 1), CMpegPsFile::kCheckNoBuffers);
  }
  {
    CMpegPsFile f(Wide(Put("empty.mpg", {})));
    ASSERT_TRUE(f.Open());
    EXPECT_EQ(f.ScanMpeg2TimeStamps(&a, &b, &c, &d, 0, 0, 0, 1, 1), CMpegPsFile::kCheckEmptyFile);
  }
  {
    CMpegPsFile f(Wide(p));
    ASSERT_TRUE(f.Open());
    // Building the same stream again gives the file's length. Starting 13 bytes before the end
    // leaves less than the 14 bytes of an MPEG-2 pack header; for the MPEG-1 walker, 15 remaining
    // bytes are too few as well.
    ULONGLONG size = Stream(2, Ramp(kSecond, kFrame, 8)).size();
    EXPECT_EQ(f.ScanMpeg2TimeStamps(&a, &b, &c, &d, size - 13, 0, 0, 1, 1), CMpegPsFile::kCheckShortRead);
    EXPECT_EQ(f.ScanMpeg1TimeStamps(&a, &b, &c, &d, size - 15, 0, 0, 1, 1), CMpegPsFile::kCheckShortRead);
  }
}

// Stream shapes around the pack layer that the walkers must get through.
TEST_F(ScannerTest, PackLayerShapes) {
  // Every shape that passes must still report the fourth and the tenth of these time stamps, so a
  // walk that loses its place at either of them is noticed.
  const auto pts = Ramp(kSecond, kFrame, 10);
  struct Row {
    const char* name;
    int version;
    std::function<Bytes()> build;
    int code;
  } rows[] = {
      {"pack stuffing 0 to 7", 2,
       [&] {
         // Ten packs take the stuffing lengths 0 to 7 and then 0 and 1, so the walker has to read
         // the length from each pack header.
         PsBuilder b(2);
         for (size_t i = 0; i < pts.size(); ++i) b.Pack(static_cast<int>(i % 8)).Pes(0xE0, pts[i], VideoPayload(2, i == 0));
         return b.ProgramEnd().Data();
       },
       0},
      {"packets without PTS between", 2,
       [&] {
         PsBuilder b(2);
         for (size_t i = 0; i < pts.size(); ++i)
           b.Pack().Pes(0xE0, pts[i], VideoPayload(2, i == 0)).Pes(0xE0, -1, SliceData(40), 0, false, -1, 3).Padding(30);
         return b.ProgramEnd().Data();
       },
       0},
      {"private stream 1 and subpicture ids", 2,
       [&] {
         // The 0xBF packet stands in front of the video and the 0xBD packet behind it, so the
         // walker has to step over both kinds to reach each video PTS.
         PsBuilder b(2);
         for (size_t i = 0; i < pts.size(); ++i)
           b.Pack().Pes(0xBF, -1, Bytes(20, 1)).Pes(0xE0, pts[i], VideoPayload(2, i == 0)).Pes(0xBD, pts[i], Bytes(20, 2));
         return b.ProgramEnd().Data();
       },
       0},
      // A pack that holds no packet is followed by the next pack directly.
      {"empty pack between packs", 2,
       [&] {
         PsBuilder b(2);
         for (size_t i = 0; i < pts.size(); ++i) {
           b.Pack().Pes(0xE0, pts[i], VideoPayload(2, i == 0));
           if (i == 4) b.Pack();
         }
         return b.ProgramEnd().Data();
       },
       0},
      {"garbage inside a pack is resynchronised", 2,
       [&] {
         // The filler follows a complete packet and contains no start code, so the walker has to
         // search ahead for the next one.
         PsBuilder b(2);
         for (size_t i = 0; i < pts.size(); ++i) {
           b.Pack().Pes(0xE0, pts[i], VideoPayload(2, i == 0));
           if (i == 3) b.Fill(100, 0x42);
         }
         return b.ProgramEnd().Data();
       },
       0},
      {"no pack after garbage behind a pack", 2,
       [&] {
         // Six good time stamps have settled the stream by now, but a pack followed by 20,000
         // bytes without a start code still ends the walk as lost sync. The next row differs in
         // having only 300 such bytes before a new pack.
         PsBuilder b(2);
         for (size_t i = 0; i < 6; ++i) b.Pack().Pes(0xE0, pts[i], VideoPayload(2, i == 0));
         b.Pack().Fill(20000, 0x42);
         return b.Data();
       },
       CMpegPsFile::kCheckLostSync},
      {"pack found again after garbage behind a pack", 2,
       [&] {
         PsBuilder b(2);
         for (size_t i = 0; i < pts.size(); ++i) {
           b.Pack().Pes(0xE0, pts[i], VideoPayload(2, i == 0));
           if (i == 3) b.Pack().Fill(300, 0x42);
         }
         return b.ProgramEnd().Data();
       },
       0},
      {"mpeg1 stuffing 63", 1,
       [&] {
         PsBuilder b(1);
         for (size_t i = 0; i < pts.size(); ++i) b.Pack().Pes(0xE0, pts[i], VideoPayload(1, i == 0), 63, true);
         return b.ProgramEnd().Data();
       },
       0},
      {"mpeg1 stuffing 64", 1,
       [&] {
         // Only the sixth packet has 64 stuffing bytes, one more than the row above. It fails the
         // whole walk, although the stream has settled before it.
         PsBuilder b(1);
         for (size_t i = 0; i < pts.size(); ++i) b.Pack().Pes(0xE0, pts[i], VideoPayload(1, i == 0), i == 5 ? 64 : 0);
         return b.ProgramEnd().Data();
       },
       CMpegPsFile::kCheckMpeg1Stuffing},
      {"mpeg1 PTS with DTS and buffer size", 1,
       [&] {
         PsBuilder b(1);
         for (size_t i = 0; i < pts.size(); ++i) {
           // Written by hand in the order of an MPEG-1 packet header: two buffer-size bytes, then
           // the PTS marked 0x3, then the DTS marked 0x1. The walker has to skip the buffer field
           // before it looks for the PTS.
           Bytes hdr = {0x60, 0xE8};
           Append(hdr, PtsBytes(pts[i], 0x3));
           Append(hdr, PtsBytes(pts[i], 0x1));
           Append(hdr, VideoPayload(1, i == 0));
           // The packet length counts everything after the length field, header fields included,
           // and is stored high byte first.
           b.Pack().Raw({0x00, 0x00, 0x01, 0xE0, static_cast<uint8_t>(hdr.size() >> 8), static_cast<uint8_t>(hdr.size())})
               .Raw(hdr);
         }
         return b.ProgramEnd().Data();
       },
       0},
      {"truncated last packet", 2,
       [&] {
         // The end code is left off so that the cut falls in the last video packet. Its PTS is
         // near the front of the packet and is still read, so the tenth time stamp remains the
         // last.
         Bytes b = Stream(2, pts, {}, 3, false);
         b.erase(b.end() - 10, b.end());
         return b;
       },
       0},
  };
  for (const Row& r : rows) {
    std::string p = Put("shape.mpg", r.build());
    WalkResult w = Walk(p, r.version);
    EXPECT_EQ(w.code, r.code) << r.name;
    if (r.code == 0) {
      EXPECT_EQ(w.firstVideo, pts[3]) << r.name;
      EXPECT_EQ(w.lastVideo, pts[9]) << r.name;
    }
  }
}

// ---------------------------------------------------------------- the check
TEST_F(ScannerTest, CheckCodes) {
  const auto pts = Ramp(kSecond, kFrame, 12);
  // Each row writes its file from a function when its turn comes. Four of the rows share the name
  // c.mpg, so writing them while the table is built would leave only the last one's contents.
  struct Row {
    const char* name;
    std::function<std::string()> file;
    int code;
    LONGLONG duration;  // -1: left untouched
  } rows[] = {
      {"missing file", [&] { return dir_.File("missing.mpg"); }, CMpegPsFile::kCheckOpenFailed, -1},
      {"no pack header in the first 393,216 bytes",
       [&] {
         // 400,000 zero bytes push the first pack beyond the version probe; the valid stream
         // behind them does not help.
         Bytes b(400000, 0x00);
         Append(b, Stream(2, pts));
         return Put("c.mpg", b);
       },
       CMpegPsFile::kCheckNoPackHeader, 0},
      {"no sequence header",
       [&] {
         PsBuilder b(2);
         // The time stamps are good but no payload has a sequence header, so the missing frame
         // rate alone fails the check.
         for (int64_t p : pts) b.Pack().Pes(0xE0, p, SliceData());
         return Put("c.mpg", b.ProgramEnd().Data());
       },
       CMpegPsFile::kCheckNoFrameRate, 0},
      {"frame-rate code 9", [&] { return Put("c.mpg", Stream(2, pts, {}, 9)); }, CMpegPsFile::kCheckNoFrameRate, 0},
      {"sound file", [&] { return Put("c.mpg", Stream(2, pts, pts)); }, 0, 8 * 400000},
      {"video only", [&] { return Put("c.mpg", Stream(2, pts)); }, 0, 8 * 400000},
  };
  for (const Row& r : rows) {
    // A file that cannot be opened leaves the duration untouched at -1, while the later failures
    // in this table set it to 0. Success gives 8 frames of 400,000 units, from the fourth to the
    // twelfth PTS.
    LONGLONG duration = -1;
    EXPECT_EQ(Check(r.file(), L"mpg", 0, &duration), r.code) << r.name;
    EXPECT_EQ(duration, r.duration) << r.name;
  }
}

// Sparse files with a short stream at every place the sampling should read,
// zeros elsewhere: a window at the wrong place finds no pack (lost sync).
struct WindowRow {
  const char* name;
  uint64_t length;
  int depth;
  uint64_t step;       // 0: the whole file is read
  int backwardsAt;     // window whose time stamps go back (-1: none)
  bool onlyAtStart;    // a stream at the start only
  int code;
};

// Without this, gtest would print a failing parameter as raw bytes.
void PrintTo(const WindowRow& r, std::ostream* os) { *os << r.name; }

class WindowTest : public ScannerTest, public ::testing::WithParamInterface<WindowRow> {};

TEST_P(WindowTest, SampleWindows) {
  const WindowRow& r = GetParam();
  std::vector<std::pair<uint64_t, Bytes>> regions;
  std::vector<uint64_t> at;
  if (r.step == 0 || r.onlyAtStart) {
    at.push_back(0);
  } else {
    // A window is placed at each step that leaves at least 3 MiB to the end of the file. For 100
    // MiB and a step of 25 MiB that gives 0, 25, 50 and 75 MiB.
    for (uint64_t k = 0; k <= r.length / r.step; ++k)
      if (k * r.step + 3145728 <= r.length) at.push_back(k * r.step);
    // The final 4 MiB are read too, unless a step already falls there. At 20 MiB with 4 MiB steps
    // the last step is at 16 MiB, which is the tail itself, and a second entry would shift the
    // expected times.
    if (at.back() != r.length - 4194304) at.push_back(r.length - 4194304);
  }
  int64_t firstPts = 0, lastPts = 0;
  for (size_t i = 0; i < at.size(); ++i) {
    // Windows lie 100 s apart, so each has to settle afresh instead of treating the gap as a jump.
    // The backwards window starts at 0.5 s, before the 1 s of the first window.
    int64_t base = kSecond + static_cast<int64_t>(i) * 100 * kSecond;
    if (static_cast<int>(i) == r.backwardsAt) base = kSecond / 2;
    auto pts = Ramp(base, kFrame, 8);
    if (i == 0) firstPts = pts[3];
    lastPts = pts[7];
    regions.push_back({at[i], Stream(2, pts)});
  }
  std::string p = dir_.File("big.mpg");
  ASSERT_TRUE(WriteSparseFile(p, r.length, regions));
  LONGLONG duration = -1;
  EXPECT_EQ(Check(p, L"m2v", r.depth, &duration), r.code);
  if (r.code == 0) {
    // The span runs from the fourth PTS of the first window to the eighth of the last: with five
    // windows, 400 s plus four frames.
    EXPECT_EQ(duration, CMpegPsFile::PtsTo100ns(lastPts - firstPts));
  }
}

// The first two rows differ by one byte in length. Below 20 MiB the single stream at the start is
// enough; from 20 MiB on, depth 0 samples further windows and finds only zeros there. Depth 100
// reads the same 20 MiB file whole and passes.
INSTANTIATE_TEST_SUITE_P(
    Steps, WindowTest,
    ::testing::Values(
        WindowRow{"whole_below_20MB", 20971519, 0, 0, -1, true, 0},
        WindowRow{"sampled_from_20MB", 20971520, 0, 9961472, -1, true, CMpegPsFile::kCheckLostSync},
        WindowRow{"depth0_20MB", 20971520, 0, 9961472, -1, false, 0},
        WindowRow{"depth100_reads_whole", 20971520, 100, 0, -1, true, 0},
        WindowRow{"depth90_lower_clamp", 20971520, 90, 4194304, -1, false, 0},
        WindowRow{"depth0_1GB_upper_clamp", 1073741824, 0, 52428800, -1, false, 0},
        WindowRow{"depth50_100MB", 104857600, 50, 26214400, -1, false, 0},
        WindowRow{"depth50_100MB_backwards", 104857600, 50, 26214400, 2, false, CMpegPsFile::kCheckVideoTimeStamps},
        WindowRow{"depth50_100MB_tail_backwards", 104857600, 50, 26214400, 4, false,
                  CMpegPsFile::kCheckVideoTimeStamps}),
    [](const ::testing::TestParamInfo<WindowRow>& i) { return std::string(i.param.name); });

TEST_F(ScannerTest, SampleWindowsAcrossTheWrap) {
  // 100 MB at depth 50: windows at 0, 25, 50 and 75 MiB and the tail; the
  // time stamps pass 2^33 between windows 1 and 2.
  const uint64_t length = 104857600, step = 26214400;
  std::vector<std::pair<uint64_t, Bytes>> regions;
  // The windows start 150 and 50 s before the wrap, then 50, 150 and 250 s after it. Raw time
  // stamps drop between the second and third, which must not be taken for time going backwards.
  const int64_t start = kWrap - 150 * kSecond;
  uint64_t at[] = {0, step, 2 * step, 3 * step, length - 4194304};
  for (int i = 0; i < 5; ++i) regions.push_back({at[i], Stream(2, Ramp(start + i * 100 * kSecond, kFrame, 8))});
  std::string p = dir_.File("wrap.mpg");
  ASSERT_TRUE(WriteSparseFile(p, length, regions));
  LONGLONG duration = -1;
  EXPECT_EQ(Check(p, L"m2v", 50, &duration), 0);
  EXPECT_EQ(duration, CMpegPsFile::PtsTo100ns(400 * kSecond + 4 * kFrame));
}

TEST_F(ScannerTest, VobRate) {
  // 104,857,600 bytes: 600 s is 174,762 bytes per second (passes), 601 s less.
  for (int seconds : {600, 601}) {
    // One-second steps stay under the 2 s limit. Settling uses up three of them, so seconds + 4
    // time stamps span exactly the wanted number of seconds.
    auto pts = Ramp(kSecond, kSecond, seconds + 4);
    std::string p = dir_.File("rate.vob");
    ASSERT_TRUE(WriteSparseFile(p, 104857600, {{0, Stream(2, pts)}}));
    LONGLONG duration = -1;
    // Only the vob extension applies the rate limit; the same file passes as mpg. Depth 100 is
    // needed because a sampled window would land in the zeros behind the stream. The duration is
    // reported even when the rate fails.
    EXPECT_EQ(Check(p, L"vob", 100, &duration), seconds == 600 ? 0 : CMpegPsFile::kCheckVobRate) << seconds;
    EXPECT_EQ(duration, seconds * 10000000LL);
    EXPECT_EQ(Check(p, L"mpg", 100, &duration), 0) << seconds;
  }
}

TEST_F(ScannerTest, WalkerBeyondFourGigabytes) {
  // Cut to 32 bits, this offset would be 512 MiB, which lies in the empty part of the file, so a
  // truncated position finds no pack.
  const uint64_t at = (9ULL << 29);  // 4.5 GiB
  auto pts = Ramp(kSecond, kFrame, 8);
  std::string p = dir_.File("far.mpg");
  ASSERT_TRUE(WriteSparseFile(p, at + 100000, {{at, Stream(2, pts)}}));
  WalkResult w = Walk(p, 2, at);
  EXPECT_EQ(w.code, 0);
  EXPECT_EQ(w.firstVideo, pts[3]);
  EXPECT_EQ(w.lastVideo, pts[7]);
}

// ---------------------------------------------------------------- read-ahead
Bytes Pattern(size_t n) {
  Bytes b(n);
  // The product alone would repeat every 256 bytes; the shifted index changes the sequence from
  // one 2048-byte run to the next.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 131) ^ (i >> 11));
  return b;
}

TEST_F(ScannerTest, ReadAtSequence) {
  const size_t size = 5000000;
  const Bytes data = Pattern(size);
  std::string p = Put("r.bin", data);
  CMpegPsFile f(Wide(p));
  ASSERT_TRUE(f.Open());
  // The steps depend on their order, since each starts with the window the previous one left. The
  // window is 2,097,152 bytes: a read of 300 at 2,097,052 takes 100 bytes from the old window and
  // 200 from the next. The last window holds 805,696 bytes, so a request for 900,000 gives 0,
  // while a smaller one crossing the end returns what is there.
  struct Step {
    const char* name;
    ULONGLONG pos;
    UINT count;
    UINT result;
    ULONGLONG windowStart;  // after the step
  } steps[] = {
      {"first read fills the window", 100, 1000, 1000, 0},
      {"within the window", 2097000, 152, 152, 0},
      {"straddles the window's end", 2097052, 300, 300, 2097152},
      {"before the window reads directly", 50, 200, 200, 2097152},
      {"count larger than the window", 2097152, 2097153, 0, 2097152},
      {"far position reads everything in between", 4500000, 10, 10, 4194304},
      {"larger than the last window", 4194304, 900000, 0, 4194304},
      {"the last bytes", size - 5, 5, 5, 4194304},
      {"past the end", size, 1, 0, 4194304},
      {"request crossing the end", size - 5, 10, 5, 4194304},
  };
  std::vector<BYTE> out;
  for (const Step& s : steps) {
    // Refilling with 0xEE keeps bytes from an earlier step from passing as newly read data.
    out.assign(s.count + 16, 0xEE);
    UINT n = f.ReadAt(&f.m_file, out.data(), s.pos, s.count);
    EXPECT_EQ(n, s.result) << s.name;
    for (UINT i = 0; i < n && i < s.count; ++i)
      if (out[i] != data[s.pos + i]) {
        ADD_FAILURE() << s.name << ": byte " << i;
        break;
      }
    EXPECT_EQ(f.m_nBufferStart, s.windowStart) << s.name;
  }
  EXPECT_EQ(f.ReadAt(nullptr, out.data(), 0, 1), 0u);
  EXPECT_EQ(f.ReadAt(&f.m_file, nullptr, 0, 1), 0u);
}

TEST_F(ScannerTest, ReadAtOnAFileThatShrank) {
  const Bytes data = Pattern(5000000);
  std::string p = Put("s.bin", data);
  for (int straddle = 0; straddle < 2; ++straddle) {
    // The file is written again for each case, because the previous round cut it short.
    ASSERT_TRUE(WriteFile(p, data));
    CMpegPsFile f(Wide(p));
    ASSERT_TRUE(f.Open());
    BYTE b[400];
    // A 16-byte read fills the whole 2 MiB window. In the straddling case the first 100 of the 300
    // bytes are thus still in memory, yet the failed refill makes the result 0 and not 100.
    ASSERT_EQ(f.ReadAt(&f.m_file, b, 0, 16), 16u);
    ASSERT_EQ(truncate(p.c_str(), 1000000), 0);
    // The refills read nothing before the length taken at the start.
    if (straddle) EXPECT_EQ(f.ReadAt(&f.m_file, b, 2097052, 300), 0u);
    else EXPECT_EQ(f.ReadAt(&f.m_file, b, 3000000, 300), 0u);
  }
}

TEST_F(ScannerTest, ReadAtWithNothingBuffered) {
  BYTE b[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  {
    CMpegPsFile f(Wide(Put("e.bin", {})));
    ASSERT_TRUE(f.Open());
    EXPECT_EQ(f.ReadAt(&f.m_file, b, 0, 1), 0u);
  }
  {
    CMpegPsFile f(Wide(Put("one.bin", {0x5A})));
    ASSERT_TRUE(f.Open());
    EXPECT_EQ(f.ReadAt(&f.m_file, b, 0, 1), 1u);
    EXPECT_EQ(b[0], 0x5A);
    // Asking for more than the window holds gives 0, not the one byte available.
    EXPECT_EQ(f.ReadAt(&f.m_file, b, 0, 2), 0u);
  }
  {
    CMpegPsFile f(Wide(Put("p.bin", Pattern(100))));
    ASSERT_TRUE(f.Open());
    // Moving the next read position to the end of the file makes the first refill find nothing.
    f.m_nNextReadPos = 100;  // nothing left to buffer
    EXPECT_EQ(f.ReadAt(&f.m_file, b, 0, 1), 0u);
  }
  {
    CMpegPsFile f(Wide(Put("p.bin", Pattern(100))));
    EXPECT_EQ(f.ReadAt(&f.m_file, b, 0, 1), 0u);  // not opened
  }
}

TEST_F(ScannerTest, ReopenStartsWithAnEmptyWindow) {
  const Bytes data = Pattern(3000000);
  std::string p = Put("o.bin", data);
  CMpegPsFile f(Wide(p));
  ASSERT_TRUE(f.Open());
  BYTE b[16];
  // The position lies in the second window, so the scanner has moved on from the start before it
  // is closed. The same read after reopening must fetch its data again, as both buffers were
  // released in between.
  ASSERT_EQ(f.ReadAt(&f.m_file, b, 2500000, 16), 16u);
  EXPECT_EQ(f.Close(), 1);
  EXPECT_EQ(f.m_pReadBuffer, nullptr);
  EXPECT_EQ(f.m_pWorkBuffer, nullptr);
  ASSERT_TRUE(f.Open());
  ASSERT_EQ(f.ReadAt(&f.m_file, b, 2500000, 16), 16u);
  EXPECT_EQ(0, memcmp(b, data.data() + 2500000, 16));
}

// Long walks whose packet headers, pack headers and searches fall across the
// edges of the scanner's read-ahead (a quarter megabyte) at every offset the
// packet sizes give: the walk must see every time stamp to the last, as it
// does reading each header from the file.
struct LongWalkRow {
  // payload is the base size of the video payloads; the test varies it a little from pack to pack.
  const char* name;
  int version;
  size_t payload;    // bytes of each video payload after the first
  size_t junkEvery;  // 0: none; else 37 bytes without a start code after every n-th pack
  size_t keep;       // 0: whole; else the file ends this many bytes into the last audio packet
};

class LongWalkTest : public ScannerTest, public ::testing::WithParamInterface<LongWalkRow> {};

TEST_P(LongWalkTest, EveryTimeStampToTheLast) {
  const LongWalkRow& r = GetParam();
  PsBuilder b(r.version);
  std::vector<int64_t> video, audio;
  size_t lastAudioAt = 0;
  // 1,400,000 bytes cross the quarter-megabyte edge five times. Payload sizes vary with i % 7 and
  // i % 5, so the headers fall at changing offsets to those edges.
  for (int i = 0; b.Data().size() < 1400000; ++i) {
    video.push_back(kSecond + i * kFrame);
    // The 100-tick offset makes audio and video time stamps differ, so a mix-up of the two streams
    // would show.
    audio.push_back(kSecond + i * kFrame + 100);
    b.Pack();
    if (i == 0) b.SystemHeader();
    b.Pes(0xE0, video.back(), i == 0 ? VideoPayload(r.version, true) : Bytes(r.payload + static_cast<size_t>(i % 7), 0x22));
    // Taken before the audio packet is added, so after the loop it points at the start code of the
    // last one.
    lastAudioAt = b.Data().size();
    b.Pes(0xC0, audio.back(), Bytes(24 + static_cast<size_t>(i % 5), 0x11));
    if (r.junkEvery != 0 && i % static_cast<int>(r.junkEvery) == 1) b.Fill(37, 0xAA);
  }
  Bytes data = b.ProgramEnd().Data();
  if (r.keep > 0) {
    // Keeping 10 bytes of an MPEG-2 packet leaves one byte of its PTS; 4 bytes of an MPEG-1 packet
    // leave only the start code. The walk must still end with code 0, and the audio PTS before it
    // becomes the expected last one.
    data.resize(lastAudioAt + r.keep);  // the last audio header left short
    audio.pop_back();
  }
  const std::string p = Put("long.mpg", data);
  const WalkResult w = Walk(p, r.version, 0, 1);
  EXPECT_EQ(w.code, 0);
  // The first time stamp a walker keeps is the one after three good steps.
  EXPECT_EQ(w.firstVideo, video[3]);
  EXPECT_EQ(w.lastVideo, video.back());
  EXPECT_EQ(w.firstAudio, audio[3]);
  EXPECT_EQ(w.lastAudio, audio.back());
  LONGLONG duration = -1;
  EXPECT_EQ(Check(p, L"mpg", 100, &duration), 0);
  EXPECT_EQ(duration, CMpegPsFile::PtsTo100ns(video.back() - video[3]));
}

INSTANTIATE_TEST_SUITE_P(
    ReadAhead, LongWalkTest,
    ::testing::Values(LongWalkRow{"mpeg2_small_packets", 2, 40, 0, 0}, LongWalkRow{"mpeg2_large_packets", 2, 2011, 0, 0},
                      LongWalkRow{"mpeg2_resynchronising", 2, 501, 3, 0},
                      LongWalkRow{"mpeg2_cut_in_a_header", 2, 301, 0, 10},
                      LongWalkRow{"mpeg1_small_packets", 1, 40, 0, 0}, LongWalkRow{"mpeg1_large_packets", 1, 2011, 0, 0},
                      LongWalkRow{"mpeg1_resynchronising", 1, 501, 3, 0},
                      LongWalkRow{"mpeg1_cut_in_a_header", 1, 301, 0, 4}),
    [](const ::testing::TestParamInfo<LongWalkRow>& i) { return std::string(i.param.name); });

// The file written anew between two opens of one scanner: the second walk
// reads the new bytes, nothing kept from the first.
TEST_F(ScannerTest, ReopenReadsTheFileAnew) {
  const std::string p = Put("again.mpg", Stream(2, Ramp(kSecond, kFrame, 50)));
  // One scanner object serves both walks, since the point is what it might keep between Close and
  // the next Open.
  CMpegPsFile f(Wide(p));
  LONGLONG first = -1, last = -1, a0 = -1, a1 = -1;
  ASSERT_TRUE(f.Open());
  // A window that stops short of the end, so that the file's first bytes are
  // the last ones read.
  ASSERT_EQ(f.ScanMpeg2TimeStamps(&first, &last, &a0, &a1, 0, 1000, 0, 1, 0), 0);
  EXPECT_LT(last, kSecond + 49 * kFrame);
  f.Close();
  ASSERT_TRUE(WriteFile(p, Stream(2, Ramp(5 * kSecond, kFrame, 50))));
  ASSERT_TRUE(f.Open());
  // Bytes kept from the first walk would show as a first PTS near 1 s instead of 5 s plus three
  // frames. With no limit this time, the walk reaches the fiftieth time stamp.
  ASSERT_EQ(f.ScanMpeg2TimeStamps(&first, &last, &a0, &a1, 0, 0, 0, 1, 0), 0);
  EXPECT_EQ(first, 5 * kSecond + 3 * kFrame);
  EXPECT_EQ(last, 5 * kSecond + 49 * kFrame);
  f.Close();
}

}  // namespace
