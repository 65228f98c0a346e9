// The playback graph's MPEG probes: the chroma format a demultiplexer's free
// video pin announces, the program-stream check by extension and depth, and
// the duration query with its time code.
#include <gtest/gtest.h>

#include <cstring>

#include "sdk/media/FilterGraph.h"
#include "tests/platform/dshow/DShowTest.h"
#include "tests/sdk/media/mpegprobe/ProbeStreams.h"

namespace {

using namespace probes;
using qmdshow_test::Ptr;
using qmdshow_test::ScriptedSource;

// An MPEG-2 video type whose MPEG2VIDEOINFO stores the sequence bytes;
// `declared` overrides cbSequenceHeader.
CMediaType Mpeg2Type(const Bytes& seq, int64_t declared = -1) {
  CMediaType mt(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
  mt.SetFormatType(&FORMAT_MPEG2Video);
  // SIZE_MPEG2VIDEOINFO adds the sequence length to the offset of dwSequenceHeader, so an empty
  // sequence would give less than the struct itself. The maximum keeps the whole struct inside the
  // block.
  const ULONG size = std::max<ULONG>(SIZE_MPEG2VIDEOINFO(static_cast<uint32_t>(seq.size())), sizeof(MPEG2VIDEOINFO));
  BYTE* block = mt.AllocFormatBuffer(size);
  auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(block);
  // Only the stated length follows `declared`; the block is still sized from `seq`, so the two can
  // disagree on purpose. Any negative value means the real size, which leaves 0 usable as an
  // override.
  info->cbSequenceHeader = declared >= 0 ? static_cast<uint32_t>(declared) : static_cast<uint32_t>(seq.size());
  // An empty vector may return a null data(), which memcpy must not be given even for zero bytes.
  if (!seq.empty()) std::memcpy(block + offsetof(MPEG2VIDEOINFO, dwSequenceHeader), seq.data(), seq.size());
  return mt;
}

// A negative chroma leaves the sequence extension out altogether, which differs from an extension
// with some chroma value in it.
Bytes Sequence(int chroma = -1) {
  Bytes b = psb::SequenceHeader(3);
  if (chroma >= 0) psb::Append(b, psb::SequenceExtension(chroma));
  return b;
}

class MpegProbesTest : public qmdshow_test::DShowTest {};

// The HRESULT carries two things: a chroma number from 1 to 3, or 0 when no format is found, and a
// failure code when the type is refused. Each case gets a source of its own.
TEST_F(MpegProbesTest, ChromaFormatOfTheFreeVideoPin) {
  Bytes gopFirst = Sequence();
  psb::Append(gopFirst, psb::GopHeader());
  psb::Append(gopFirst, psb::SequenceExtension(2));
  // A complete 00 00 01 B3 does sit one byte in, and a 4:2:2 extension follows. The expected
  // refusal therefore shows that the header has to start at the first byte and is not searched
  // for.
  Bytes noPrefix = {0x00, 0x00, 0x00, 0x01, 0xB3};
  psb::Append(noPrefix, psb::SequenceExtension(2));
  Bytes cutExtension = Sequence();
  // The bytes stop right after the extension's start code, so there is no payload to read a chroma
  // format from, and the result is the same as without an extension.
  psb::Append(cutExtension, Bytes{0x00, 0x00, 0x01, 0xB5});
  struct Case {
    const char* name;
    std::vector<CMediaType> types;
    HRESULT result;
  };
  const Case cases[] = {
      {"NoExtension", {Mpeg2Type(Sequence())}, 0},
      {"Chroma420", {Mpeg2Type(Sequence(1))}, 1},
      {"Chroma422", {Mpeg2Type(Sequence(2))}, 2},
      {"Chroma444", {Mpeg2Type(Sequence(3))}, 3},
      {"ExtensionBehindAGroup", {Mpeg2Type(gopFirst)}, 2},
      {"NoStartCodePrefix", {Mpeg2Type(noPrefix)}, VFW_E_TYPE_NOT_ACCEPTED},
      {"NoSequenceHeader", {Mpeg2Type({})}, 0},
      // A stored length beyond the format block reads only the block.
      {"LengthBeyondTheBlock", {Mpeg2Type(Sequence(2), 100000)}, 2},
      {"ExtensionCutShort", {Mpeg2Type(cutExtension)}, 0},
      // Only the first video type counts; other major types are passed over.
      {"FirstVideoTypeDecides", {qmdshow_test::VideoType(), Mpeg2Type(Sequence(2))}, 0},
      {"AudioTypesPassedOver", {qmdshow_test::AudioType(), Mpeg2Type(Sequence(2))}, 2},
  };
  for (const Case& c : cases) {
    Ptr<ScriptedSource> source(ScriptedSource::Create(c.types));
    EXPECT_EQ(CFilterGraph::GetMpeg2ChromaFormat(source->Filter()), c.result) << c.name;
  }
}

TEST_F(MpegProbesTest, StartCodeSearchOfTheGraph) {
  const BYTE data[] = {0x12, 0x00, 0x00, 0x01, 0xB5, 0x00, 0x01, 0xB3};
  CBitReader reader(data, sizeof data);
  BYTE code = 0;
  EXPECT_EQ(CFilterGraph::FindStartCode(reader, code, sizeof data), 1);
  EXPECT_EQ(code, 0xB5);
  // The first search consumed everything up to and including B5. What remains is 00 01 B3, with
  // one zero too few for a prefix, so the search runs to the end of the data.
  EXPECT_EQ(CFilterGraph::FindStartCode(reader, code, sizeof data), 0);
}

TEST_F(MpegProbesTest, ChromaFormatSkipsConnectedPins) {
  qmdshow_test::Bench bench({Mpeg2Type(Sequence(2))});
  EXPECT_EQ(CFilterGraph::GetMpeg2ChromaFormat(bench.source->Filter()), 2);
  ASSERT_EQ(bench.Connect(), S_OK);
  // The same filter answered 2 before the connection. Its video pin is no longer free, so nothing
  // is left to inspect, and that counts as 0 and not as an error.
  EXPECT_EQ(CFilterGraph::GetMpeg2ChromaFormat(bench.source->Filter()), 0);
}

// A filter whose pins cannot be enumerated.
class NoPinsFilter : public CBaseFilter {
 public:
  explicit NoPinsFilter(HRESULT* phr) : CBaseFilter(L"No pins", nullptr, &lock_, GUID_NULL, phr) {}
  // With no pins, the base class would still hand out an empty enumerator, so the failure has to
  // come from this override. The test expects this very code back from the probe.
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins**) override { return E_OUTOFMEMORY; }
  int GetPinCount() override { return 0; }
  CBasePin* GetPin(int) override { return nullptr; }

 private:
  CCritSec lock_;
};

TEST_F(MpegProbesTest, ChromaFormatReportsAFailedPinEnumeration) {
  HRESULT hr = S_OK;
  auto* filter = new NoPinsFilter(&hr);
  // A base-class filter starts with a count of zero and deletes itself on the last Release, so it
  // lives on the heap and needs this reference before anyone else takes and drops one.
  filter->AddRef();
  EXPECT_EQ(CFilterGraph::GetMpeg2ChromaFormat(filter), E_OUTOFMEMORY);
  EXPECT_EQ(CFilterGraph::GetMpeg2ChromaFormat(nullptr), E_POINTER);
  filter->Release();
}

// Since the files do not exist, 257 proves that the check got past extension and depth, and 0 that
// it stopped earlier. Depth 100 is still accepted and 101 is not, case is ignored, and only the
// last extension counts, as a.mpg.ts shows.
TEST(MpegProbesCheckTest, CheckProgramStreamByExtensionAndDepth) {
  psb::TempDir dir;
  struct Case {
    const char* name;
    unsigned depth;
    int code;  // on a file that does not exist: 257 once the check opens it
  };
  const Case cases[] = {
      {"missing.ts", 0, 0},   {"missing.mpg", 101, 0}, {"missing.vob", 1000, 0}, {"missing.mpg", 100, 257},
      {"missing.MPG", 0, 257}, {"missing.m2p", 50, 257}, {"missing.dat", 0, 257},  {"missing.vob", 0, 257},
      {"missing.mpeg", 0, 0}, {"missing.m2v", 0, 0},   {"missing", 0, 0},         {"a.mpg.ts", 0, 0},
  };
  for (const Case& c : cases) {
    LONGLONG duration = 7;
    const std::string path = dir.File(c.name);
    EXPECT_EQ(CFilterGraph::CheckProgramStream(CString(path.c_str()), c.depth, &duration), c.code) << c.name;
  }
  // A sound file: the video runs from its fourth PTS to its last.
  const std::string ok = dir.File("ok.mpg");
  ASSERT_TRUE(psb::WriteFile(ok, Regular(2, kTicks, 100).Data()));
  LONGLONG duration = 0;
  // Here 0 means that the stream passed, so the duration is what shows that it was read. Of 100
  // time stamps, the fourth has index 3 and the last index 99, which makes 96 frame steps.
  EXPECT_EQ(CFilterGraph::CheckProgramStream(CString(ok.c_str()), 100, &duration), 0);
  EXPECT_EQ(duration, 96 * kFrame25Ns);
  EXPECT_EQ(CFilterGraph::CheckProgramStream(nullptr, 0, &duration), 0);
}

TEST(MpegProbesCheckTest, DurationQueryFillsTheTimeCode) {
  struct Case {
    const char* name;
    int version;
    int rateCode;
    LONGLONG duration;
    uint32_t minutes, seconds, frames;
  };
  // 0.5 s to 60.5 s of PTS, then three frames behind the last one.
  const Case cases[] = {
      {"Mpeg2At25", 2, 3, 600000000 + 4 * kFrame25Ns, 1, 0, 4},
      {"Mpeg1At25", 1, 3, 600000000 + 4 * kFrame25Ns, 1, 0, 4},
      {"Mpeg2At2997", 2, 4, 600000000 + 4 * 333667, 1, 0, 4},
      {"Mpeg2At23976", 2, 1, 600000000 + 4 * 417083, 1, 0, 4},
  };
  for (const Case& c : cases) {
    // The time stamps stay 1/25 s apart whatever the rate code, so the span is 60 s in each case.
    // The code only sets the length of the frames added behind it: the one with the last PTS plus
    // the three below make 4.
    psb::PsBuilder ps = Regular(c.version, kTicks / 2, 1501, Frame(), c.rateCode);
    for (int i = 0; i < 3; ++i) VideoPack(ps, -1, {Frame(true, 3, c.version == 2)});
    psb::TempDir dir;
    const std::string path = dir.File("tc.mpg");
    ASSERT_TRUE(psb::WriteFile(path, ps.Data()));
    GraphFileInformation info;
    // The filler makes a field that the query leaves unwritten show up in the comparison below,
    // which covers the whole structure, nHours included.
    std::memset(&info, 0xAB, sizeof info);
    LONGLONG duration = 0;
    ASSERT_EQ(CFilterGraph::ScanProgramStreamDuration(CString(path.c_str()), &duration, &info), 1) << c.name;
    EXPECT_EQ(duration, c.duration) << c.name;
    GraphFileInformation want;
    std::memset(&want, 0, sizeof want);
    want.nMinutes = c.minutes;
    want.nSeconds = c.seconds;
    want.nFrames = c.frames;
    EXPECT_EQ(std::memcmp(&info, &want, sizeof info), 0) << c.name;
  }
}

TEST(MpegProbesCheckTest, DurationQueryFailures) {
  psb::TempDir dir;
  GraphFileInformation info;
  LONGLONG duration = 5;
  std::memset(&info, 0xAB, sizeof info);
  EXPECT_EQ(CFilterGraph::ScanProgramStreamDuration(CString(dir.File("missing.mpg").c_str()), &duration, &info), 0);
  EXPECT_EQ(info.nHours, 0xABABABABu);  // nothing written when the file cannot be opened
  EXPECT_EQ(duration, 5);
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"NoPack", Bytes(1000, 0x47)},
      {"NoFrameRate", Regular(2, kTicks, 100, Frame(), 0).Data()},
      {"RateCodeNine", Regular(2, kTicks, 100, Frame(), 9).Data()},
  };
  for (const auto& c : cases) {
    const std::string path = dir.File(std::string(c.name) + ".mpg");
    ASSERT_TRUE(psb::WriteFile(path, c.bytes));
    // Filled again for each file, or the zeros left by the previous one would satisfy the checks.
    std::memset(&info, 0xAB, sizeof info);
    EXPECT_EQ(CFilterGraph::ScanProgramStreamDuration(CString(path.c_str()), &duration, &info), 0) << c.name;
    EXPECT_EQ(info.nHours, 0u) << c.name;
    EXPECT_EQ(info.nMinutes, 0u) << c.name;
  }
}

}  // namespace
