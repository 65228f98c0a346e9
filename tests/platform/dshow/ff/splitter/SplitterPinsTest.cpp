// The splitters' pins right after the connection (or Load), per fixture: names,
// identifiers, subtypes and format blocks, the codec parameters behind each
// type, and the MPEG-2 sequence header that the chroma probe reads.
#include <algorithm>
#include <cstring>

#include "tests/platform/dshow/ff/splitter/SplitterBench.h"

namespace qmdshow_test {
namespace {

// Checks what a splitter's output pins offer before anything plays. The parameterized test opens a
// row's fixture through the row's splitter class, compares the pins by position with the expected
// ones, then checks each format block against the codec parameters reached through the type's
// pUnk. The remaining tests build their own benches for behaviour that a table cannot show:
// refusals, failed opens, reconnection and a forced absence of ffmpeg. That last switch lives
// outside the bench, so the test that sets it must also clear it. The chroma probe is shared by
// the probe test and the reconnection test.
constexpr int kAnyTag = -1;

// Matched with the pin at the same index, so the order within a row is part of the expectation.
// Leave the tag at its default for video pins and for audio whose tag is not to be checked.
struct ExpectedPin {
  const wchar_t* name;
  const wchar_t* id;
  GUID subtype;
  GUID formattype;
  int tag = kAnyTag;  // the WAVEFORMATEX tag of audio pins
};

// An empty pin list is itself an expectation: the open must succeed and give no pins. The frame
// time is in 100 ns units, so 400000 is 40 ms (25 frames a second) and 333667 is 29.97 frames a
// second; 0 skips the check.
struct PinsRow {
  const char* file;
  CLSID clsid;
  std::vector<ExpectedPin> pins;
  REFERENCE_TIME avgTimePerFrame = 0;  // of the video pin, when checked
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of PinsRow.
// It prints the file alone, so rows that open one file through different classes print alike.
void PrintTo(const PinsRow& row, std::ostream* os) { *os << row.file; }

// The array reference of 5 accepts exactly four characters and the terminator, so a code of the
// wrong length does not compile. Case counts: "dvsd" and "DVSD" give different values. The first
// character goes into the low byte, so "XVID" becomes 0x44495658.
constexpr GUID Fcc(const char (&s)[5]) { return FourccGuid(MAKEFOURCC(s[0], s[1], s[2], s[3])); }

// These must stay above kRows: the table copies them while it is initialised, and objects in one
// file are initialised in the order of their definitions.
const GUID kVi2 = FORMAT_VideoInfo2, kWfx = FORMAT_WaveFormatEx, kMp2v = FORMAT_MPEG2Video;

// MPEG first (program streams, the VCD in CDXA, DVD VOBs, transport streams,
// elementary streams), then the other containers.
const PinsRow kRows[] = {
    {"ps2.mpg", CLSID_NorvaneMpegDemux,
     {{L"Video", L"V01E0", MEDIASUBTYPE_MPEG2_VIDEO, kMp2v}, {L"Audio", L"A01C0", MEDIASUBTYPE_MPEG2_AUDIO, kWfx, 0x50}},
     400000},
    {"p422.mpg", CLSID_NorvaneMpegDemux,
     {{L"Video", L"V01E0", MEDIASUBTYPE_MPEG2_VIDEO, kMp2v}, {L"Audio", L"A01C0", MEDIASUBTYPE_MPEG2_AUDIO, kWfx, 0x50}},
     400000},
    {"ntsc.mpg", CLSID_NorvaneMpegDemux,
     {{L"Video", L"V01E0", MEDIASUBTYPE_MPEG2_VIDEO, kMp2v}, {L"Audio", L"A01C0", MEDIASUBTYPE_MPEG2_AUDIO, kWfx, 0x50}},
     333667},
    {"film.mpg", CLSID_NorvaneMpegDemux,
     {{L"Video", L"V01E0", MEDIASUBTYPE_MPEG2_VIDEO, kMp2v}, {L"Audio", L"A01C0", MEDIASUBTYPE_MPEG2_AUDIO, kWfx, 0x50}},
     417082},
    {"ps1.mpg", CLSID_NorvaneMpegDemux,
     {{L"Video", L"V01E0", MEDIASUBTYPE_MPEG1Payload, FORMAT_MPEGVideo},
      {L"Audio", L"A01C0", MEDIASUBTYPE_MPEG1AudioPayload, kWfx, 0x50}},
     400000},
    {"vcd.dat", CLSID_NorvaneMpegDemux,
     {{L"Video", L"V01E0", MEDIASUBTYPE_MPEG1Payload, FORMAT_MPEGVideo},
      {L"Audio", L"A01C0", MEDIASUBTYPE_MPEG1AudioPayload, kWfx, 0x50}},
     400000},
    {"es.mpv", CLSID_NorvaneMpegDemux, {{L"Video", L"V0000", MEDIASUBTYPE_MPEG1Payload, FORMAT_MPEGVideo}}, 400000},
    {"clip.m2v", CLSID_NorvaneMpegDemux, {{L"Video", L"V0000", MEDIASUBTYPE_MPEG2_VIDEO, kMp2v}}, 400000},
    {"ps2.mpg", CLSID_ElecardMpegDemux,
     {{L"Video", L"V01E0", MEDIASUBTYPE_MPEG2_VIDEO, kMp2v}, {L"Audio", L"A01C0", MEDIASUBTYPE_MPEG2_AUDIO, kWfx, 0x50}}},
    {"dvd.vob", CLSID_ElecardMpegDemux,
     {{L"Video", L"V01E0", MEDIASUBTYPE_MPEG2_VIDEO, kMp2v},
      {L"Audio", L"A0080", MEDIASUBTYPE_DOLBY_AC3, kWfx, 0x2000},
      {L"Audio 2", L"A01C0", MEDIASUBTYPE_MPEG2_AUDIO, kWfx, 0x50}}},
    {"lpcm.vob", CLSID_ElecardMpegDemux,
     {{L"Video", L"V01E0", MEDIASUBTYPE_MPEG2_VIDEO, kMp2v}, {L"Audio", L"A00A0", MEDIASUBTYPE_DVD_LPCM_AUDIO, kWfx, 0}}},
    {"dvd.vob", CLSID_MpegSplitter,
     {{L"Video", L"V01E0", MEDIASUBTYPE_MPEG2_VIDEO, kMp2v},
      {L"Audio", L"A0080", MEDIASUBTYPE_DOLBY_AC3, kWfx, 0x2000},
      {L"Audio 2", L"A01C0", MEDIASUBTYPE_MPEG2_AUDIO, kWfx, 0x50}}},
    {"dvd.vob", CLSID_NorvaneVobDemux, {}},  // sub-pictures only, and the file has none
    {"ts_mp2.ts", CLSID_ElecardMpegDemux,
     {{L"Video", L"V0100", MEDIASUBTYPE_MPEG2_VIDEO, kMp2v}, {L"Audio", L"A0101", MEDIASUBTYPE_MPEG2_AUDIO, kWfx, 0x50}}},
    {"ts_ac3.ts", CLSID_ElecardMpegDemux,
     {{L"Video", L"V0100", MEDIASUBTYPE_MPEG2_VIDEO, kMp2v}, {L"Audio", L"A0101", MEDIASUBTYPE_DOLBY_AC3, kWfx, 0x2000}}},
    {"ts_mp2.ts", CLSID_MpegSplitter,
     {{L"Video", L"V0100", MEDIASUBTYPE_MPEG2_VIDEO, kMp2v}, {L"Audio", L"A0101", MEDIASUBTYPE_MPEG2_AUDIO, kWfx, 0x50}}},
    // The audio branch's companion parsers and the audio files.
    {"es.mpa", CLSID_MainConceptParser, {{L"Audio", L"A0000", MEDIASUBTYPE_MPEG1Audio, kWfx, 0x50}}},
    {"clip.mpa", CLSID_MainConceptParser, {{L"Audio", L"A0000", MEDIASUBTYPE_MPEG1Audio, kWfx, 0x50}}},
    {"clip.mpa", CLSID_Mpeg1StreamSplitter, {{L"Audio", L"A0000", MEDIASUBTYPE_MPEG1AudioPayload, kWfx, 0x50}}},
    {"clip.mp3", CLSID_Mpeg1StreamSplitter, {{L"Audio", L"A0000", MEDIASUBTYPE_MP3, kWfx, 0x55}}},
    {"s16.wav", CLSID_WaveParser, {{L"Audio", L"A0000", MEDIASUBTYPE_PCM, kWfx, 1}}},
    {"u8mono.wav", CLSID_WaveParser, {{L"Audio", L"A0000", MEDIASUBTYPE_PCM, kWfx, 1}}},
    {"adpcm.wav", CLSID_WaveParser, {{L"Audio", L"A0000", FourccGuid(2), kWfx, 2}}},
    // AVI
    {"xvid_mp2.avi", CLSID_AviSpliter,
     {{L"Video", L"V0000", Fcc("XVID"), kVi2}, {L"Audio", L"A0001", MEDIASUBTYPE_MPEG1AudioPayload, kWfx, 0x50}},
     400000},
    {"mjpeg_mp3.avi", CLSID_AviSpliter,
     {{L"Video", L"V0000", Fcc("MJPG"), kVi2}, {L"Audio", L"A0001", MEDIASUBTYPE_MP3, kWfx, 0x55}}},
    {"dv.avi", CLSID_AviSpliter, {{L"Video", L"V0000", Fcc("dvsd"), kVi2}, {L"Audio", L"A0001", MEDIASUBTYPE_PCM, kWfx, 1}}},
    {"raw_pcm24.avi", CLSID_AviSpliter,
     {{L"Video", L"V0000", MEDIASUBTYPE_YUY2, FORMAT_VideoInfo}, {L"Audio", L"A0001", MEDIASUBTYPE_PCM, kWfx, 1}}},
    // FLV (audio first in the file, the video pin first), MXF, RealMedia
    {"clip.flv", CLSID_FlvSplitter, {{L"Video", L"V0001", Fcc("FLV1"), kVi2}, {L"Audio", L"A0000", MEDIASUBTYPE_MP3, kWfx, 0x55}}},
    {"h264.flv", CLSID_FlvSplitter,
     {{L"Video", L"V0000", Fcc("AVC1"), kVi2}, {L"Audio", L"A0001", MEDIASUBTYPE_RAW_AAC1, kWfx, 0xFF}}},
    {"clip.mxf", CLSID_MxfDemuxer,
     {{L"Video", L"V0000", MEDIASUBTYPE_MPEG2_VIDEO, kMp2v}, {L"Audio", L"A0001", MEDIASUBTYPE_PCM, kWfx, 1}}},
    {"tracks2.mxf", CLSID_MxfDemuxer,
     {{L"Video", L"V0000", MEDIASUBTYPE_MPEG2_VIDEO, kMp2v},
      {L"Audio", L"A0001", MEDIASUBTYPE_PCM, kWfx, 1},
      {L"Audio 2", L"A0002", MEDIASUBTYPE_PCM, kWfx, 1}}},
    {"clip.rm", CLSID_RealMediaSplitter, {{L"Video", L"V0000", Fcc("RV10"), kVi2}, {L"Audio", L"A0001", Fcc("DNET"), kWfx}}},
    {"clip.rm", CLSID_RealMediaSource, {{L"Video", L"V0000", Fcc("RV10"), kVi2}, {L"Audio", L"A0001", Fcc("DNET"), kWfx}}},
    // ASF through the ASF Reader, the video pin first
    {"clip.wmv", CLSID_AsfReader, {{L"Video", L"V0000", Fcc("WMV2"), kVi2}, {L"Audio", L"A0001", FourccGuid(0x161), kWfx, 0x161}}},
    {"mp43.asf", CLSID_AsfReader, {{L"Video", L"V0000", Fcc("MP43"), kVi2}, {L"Audio", L"A0001", FourccGuid(0x161), kWfx, 0x161}}},
    {"mp42.asf", CLSID_AsfReader, {{L"Video", L"V0000", Fcc("MP42"), kVi2}, {L"Audio", L"A0001", FourccGuid(0x161), kWfx, 0x161}}},
    {"mp4s.asf", CLSID_AsfReader, {{L"Video", L"V0000", Fcc("MP4S"), kVi2}, {L"Audio", L"A0001", FourccGuid(0x161), kWfx, 0x161}}},
    {"noaudio.wmv", CLSID_AsfReader, {{L"Video", L"V0000", Fcc("WMV2"), kVi2}}},
    {"clip.wma", CLSID_AsfReader, {{L"Audio", L"A0000", FourccGuid(0x161), kWfx, 0x161}}},
    // The generic source-splitter
    {"h264_aac.mp4", CLSID_GenericSourceSplitter,
     {{L"Video", L"V0000", Fcc("AVC1"), kVi2}, {L"Audio", L"A0001", MEDIASUBTYPE_RAW_AAC1, kWfx, 0xFF}}},
    {"hd.mp4", CLSID_GenericSourceSplitter,
     {{L"Video", L"V0000", Fcc("AVC1"), kVi2}, {L"Audio", L"A0001", MEDIASUBTYPE_RAW_AAC1, kWfx, 0xFF}},
     333667},
    {"mpeg4_ac3.mkv", CLSID_GenericSourceSplitter,
     {{L"Video", L"V0000", Fcc("MP4V"), kVi2}, {L"Audio", L"A0001", MEDIASUBTYPE_DOLBY_AC3, kWfx, 0x2000}}},
    {"h264_vorbis.mkv", CLSID_GenericSourceSplitter,
     {{L"Video", L"V0000", Fcc("AVC1"), kVi2}, {L"Audio", L"A0001", FourccGuid(0x566F), kWfx, 0x566F}}},
    {"hd.ts", CLSID_GenericSourceSplitter,
     {{L"Video", L"V0100", Fcc("H264"), kVi2}, {L"Audio", L"A0101", MEDIASUBTYPE_ADTS, kWfx}}},
    {"clip.m2ts", CLSID_GenericSourceSplitter,
     {{L"Video", L"V1011", MEDIASUBTYPE_MPEG2_VIDEO, kMp2v}, {L"Audio", L"A1100", MEDIASUBTYPE_MPEG2_AUDIO, kWfx, 0x50}}},
    {"clip.flv", CLSID_GenericSourceSplitter,
     {{L"Video", L"V0001", Fcc("FLV1"), kVi2}, {L"Audio", L"A0000", MEDIASUBTYPE_MP3, kWfx, 0x55}}},
};

// The chroma probe the MPEG builder runs on a demultiplexer's free pins: the
// chroma_format of the sequence extension in the MPEG2VIDEOINFO (0 when none).
int ChromaFormat(const std::vector<PinView>& pins) {
  int result = 0;
  for (const PinView& pin : pins) {
    // The format type says which structure pbFormat points to, so it has to be checked before the
    // cast below.
    if (pin.type.majortype != MEDIATYPE_Video || pin.type.formattype != FORMAT_MPEG2Video) continue;
    const auto* info = reinterpret_cast<const MPEG2VIDEOINFO*>(pin.type.pbFormat);
    const uint8_t* seq = MPEG2_SEQUENCE_INFO(info);
    for (uint32_t i = 0; i + 6 <= info->cbSequenceHeader; ++i) {
      // 00 00 01 B5 is the MPEG-2 extension start code; the fields read below begin right after
      // it.
      if (seq[i] == 0 && seq[i + 1] == 0 && seq[i + 2] == 1 && seq[i + 3] == 0xB5) {
        // 4 bits id, 1 + 3 + 4 bits profile and level, 1 bit progressive, then 2 bits chroma.
        uint32_t bits = (static_cast<uint32_t>(seq[i + 4]) << 16) | (seq[i + 5] << 8) | seq[i + 6];
        // The three bytes form a 24-bit number and the shift is 9, which leaves the chroma bits
        // lowest. For 14 8A 00 the number is 0x148A00; shifted it is 0xA45, and its low two bits
        // give 1, which is 4:2:0.
        result = static_cast<int>((bits >> (24 - 4 - 8 - 1 - 2)) & 3);
        // Ends the byte scan of this pin but not the loop over pins, so a later MPEG-2 pin with an
        // extension replaces the result.
        break;
      }
    }
  }
  return result;
}

class SplitterPinsTest : public DShowTest, public ::testing::WithParamInterface<PinsRow> {};

// A failed ASSERT ends the whole row, later pins included, and is used where the following code
// would dereference or index; a failed EXPECT lets the remaining checks report too.
TEST_P(SplitterPinsTest, PinsRightAfterTheConnectionHaveTheirNamesIdsAndTypes) {
  const PinsRow& row = GetParam();
  SplitterBench bench;
  ASSERT_EQ(bench.Open(row.file, row.clsid), S_OK);
  std::vector<PinView> pins = bench.Pins();
  // Has to stop the test on a mismatch, because the loop indexes row.pins with the count of the
  // pins found.
  ASSERT_EQ(pins.size(), row.pins.size());
  for (size_t i = 0; i < pins.size(); ++i) {
    const PinView& got = pins[i];
    const ExpectedPin& want = row.pins[i];
    SCOPED_TRACE(testing::Message() << "pin " << i);
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(GuidText(got.type.subtype), GuidText(want.subtype));
    EXPECT_EQ(GuidText(got.type.formattype), GuidText(want.formattype));
    ASSERT_NE(got.type.pbFormat, nullptr);
    // The codec parameters behind the type.
    ASSERT_NE(got.type.pUnk, nullptr);
    ComPtr<IFfCodecParams> params;
    ASSERT_EQ(got.type.pUnk->QueryInterface(IID_IFfCodecParams, params.outVoid()), S_OK);
    // The pointer is borrowed: nothing here frees it, and params stays in scope for as long as it
    // is read.
    const AVCodecParameters* par = nullptr;
    // Starts at 0/0 so that a call which succeeds without filling it in fails the check on the
    // denominator.
    AVRational tb{0, 0};
    ASSERT_EQ(params->GetParameters(&par, &tb), S_OK);
    ASSERT_NE(par, nullptr);
    EXPECT_GT(tb.den, 0);
    if (got.type.majortype == MEDIATYPE_Audio) {
      EXPECT_EQ(par->codec_type, AVMEDIA_TYPE_AUDIO);
      // The block must hold the whole structure before its fields are read.
      ASSERT_GE(got.type.cbFormat, sizeof(WAVEFORMATEX));
      const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(got.type.pbFormat);
      // The wFormatTag field is 16 bits and unsigned, so it can never equal -1 and the marker
      // cannot hide a real tag.
      if (want.tag != kAnyTag) {
        EXPECT_EQ(wfx->wFormatTag, want.tag);
      }
      EXPECT_EQ(wfx->nChannels, par->ch_layout.nb_channels);
      EXPECT_EQ(wfx->nSamplesPerSec, static_cast<uint32_t>(par->sample_rate));
      // The codec's extradata follows the structure and cbSize counts it: with 2 bytes of
      // extradata the block is 2 bytes longer than WAVEFORMATEX.
      EXPECT_EQ(got.type.cbFormat, sizeof(WAVEFORMATEX) + wfx->cbSize);
      EXPECT_EQ(static_cast<int>(wfx->cbSize), par->extradata_size);
      // DVD LPCM is recognised by its subtype because its expected tag is 0, not WAVE_FORMAT_PCM.
      // In both cases a block is one sample of all channels: two channels of 16 bits give 2 * 16 /
      // 8 = 4 bytes. Compressed audio is not held to this.
      if (wfx->wFormatTag == WAVE_FORMAT_PCM || got.type.subtype == MEDIASUBTYPE_DVD_LPCM_AUDIO) {
        EXPECT_GT(wfx->wBitsPerSample, 0);
        EXPECT_EQ(wfx->nBlockAlign, wfx->nChannels * wfx->wBitsPerSample / 8);
      }
    } else {
      EXPECT_EQ(par->codec_type, AVMEDIA_TYPE_VIDEO);
      // Both are filled from whichever header layout the pin has, so that the size and frame time
      // checks below are written once.
      const BITMAPINFOHEADER* bih = nullptr;
      REFERENCE_TIME avg = 0;
      // MPEG2VIDEOINFO begins with a VIDEOINFOHEADER2, so one cast serves both format types.
      if (got.type.formattype == FORMAT_VideoInfo2 || got.type.formattype == FORMAT_MPEG2Video) {
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER2*>(got.type.pbFormat);
        bih = &vih->bmiHeader;
        avg = vih->AvgTimePerFrame;
        EXPECT_GT(vih->dwPictAspectRatioX, 0u);
        if (got.type.formattype == FORMAT_VideoInfo2) {
          // In this format the extradata follows the bitmap header and is counted in biSize as
          // well: 30 bytes of extradata make biSize 70. MPEG-2 blocks are left out because they
          // carry their sequence header in a field of their own.
          EXPECT_EQ(got.type.cbFormat, sizeof(VIDEOINFOHEADER2) + par->extradata_size);
          EXPECT_EQ(bih->biSize, 40u + par->extradata_size);
        }
      } else {
        // MPEG1VIDEOINFO begins with a VIDEOINFOHEADER, so MPEG-1 pins are read here together with
        // plain VideoInfo ones. This header has no aspect ratio fields to check.
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(got.type.pbFormat);
        bih = &vih->bmiHeader;
        avg = vih->AvgTimePerFrame;
      }
      EXPECT_EQ(bih->biWidth, par->width);
      // The comparison is signed, so a negative height, which marks a top-down picture, would
      // fail.
      EXPECT_EQ(bih->biHeight, par->height);
      if (row.avgTimePerFrame) {
        EXPECT_EQ(avg, row.avgTimePerFrame);
      }
      if (got.type.formattype == FORMAT_MPEG2Video || got.type.formattype == FORMAT_MPEGVideo) {
        // The sequence header, for MPEG-2 with its extension.
        uint32_t cb = 0;
        const uint8_t* seq = nullptr;
        if (got.type.formattype == FORMAT_MPEG2Video) {
          const auto* info = reinterpret_cast<const MPEG2VIDEOINFO*>(got.type.pbFormat);
          cb = info->cbSequenceHeader;
          seq = MPEG2_SEQUENCE_INFO(info);
          // A lower bound: the block must have room for cb bytes of sequence header, and a longer
          // one also passes.
          EXPECT_GE(got.type.cbFormat, SIZE_MPEG2VIDEOINFO(cb));
          EXPECT_GT(info->dwProfile, 0u);
          EXPECT_GT(info->dwLevel, 0u);
          const uint8_t ext[] = {0, 0, 1, 0xB5};
          // std::search returns the end of the range when nothing matches. Without this check a
          // bare sequence header would pass, and ChromaFormat would find nothing to read in it.
          EXPECT_NE(std::search(seq, seq + cb, ext, ext + 4), seq + cb) << "no sequence extension";
        } else {
          const auto* info = reinterpret_cast<const MPEG1VIDEOINFO*>(got.type.pbFormat);
          cb = info->cbSequenceHeader;
          seq = info->bSequenceHeader;
        }
        // The 4-byte start code and the 8 bytes of fixed fields make 12, the shortest sequence
        // header. It is an ASSERT because the first four bytes are read next.
        ASSERT_GE(cb, 12u);
        EXPECT_EQ(seq[0], 0);
        EXPECT_EQ(seq[1], 0);
        EXPECT_EQ(seq[2], 1);
        // Completes 00 00 01 B3, the sequence header start code, so the stored header must begin
        // exactly at the start code.
        EXPECT_EQ(seq[3], 0xB3);
      }
    }
  }
}

// Makes one test for each row, named by its index, so a row inserted in the middle renumbers the
// tests after it.
INSTANTIATE_TEST_SUITE_P(Fixtures, SplitterPinsTest, ::testing::ValuesIn(kRows));

// For tests that need no table row. Despite the name, the source splitter test on ASF files uses
// it too.
class SplitterMpegTest : public DShowTest {};

TEST_F(SplitterMpegTest, TheChromaProbeReadsTheSequenceExtensionStraightAfterTheConnection) {
  const struct {
    const char* file;
    // The chroma_format value: 1 is 4:2:0 and 2 is 4:2:2. No row expects 0, so a probe that finds
    // no extension fails in all of them.
    int chroma;
  } rows[] = {{"ps2.mpg", 1}, {"p422.mpg", 2}, {"dvd.vob", 1}, {"clip.mxf", 2}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    SplitterBench bench;
    ASSERT_EQ(bench.Open(row.file, std::string(row.file).find(".mxf") != std::string::npos ? CLSID_MxfDemuxer
                                                                                            : CLSID_NorvaneMpegDemux),
              S_OK);
    EXPECT_EQ(ChromaFormat(bench.Pins()), row.chroma);
  }
}

TEST_F(SplitterMpegTest, IdentifiersSortIntoDvdOrder) {
  SplitterBench bench;
  ASSERT_EQ(bench.Open("dvd.vob", CLSID_ElecardMpegDemux), S_OK);
  std::vector<std::wstring> ids;
  for (const PinView& pin : bench.Pins()) {
    if (pin.type.majortype == MEDIATYPE_Audio) ids.push_back(pin.id);
  }
  ids.push_back(L"A00A0");  // LPCM 0, as lpcm.vob names it
  // Plain text order is enough because the identifiers are zero-padded to one width. "A01C0" goes
  // last on its third character, and "A0080" comes before "A00A0" because '8' sorts before 'A'.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::wstring>{L"A0080", L"A00A0", L"A01C0"}));
}

TEST_F(SplitterMpegTest, EveryClassGivesEFailWithoutFfmpegAndWorksAgainAfter) {
  // Stays in force until it is cleared, so the loop uses EXPECT only: an ASSERT that returned
  // early would leave ffmpeg missing for later tests in the same process.
  qmdshow::testing::ForceFfmpegMissing(true);
  for (const qmdshow::ff::SplitterProfile& profile : qmdshow::ff::SplitterProfiles()) {
    ComPtr<IBaseFilter> filter;
    EXPECT_EQ(CoCreateInstance(profile.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.outVoid()), E_FAIL)
        << GuidText(profile.clsid);
    EXPECT_FALSE(filter);
  }
  qmdshow::testing::ForceFfmpegMissing(false);
  SplitterBench bench;
  EXPECT_EQ(bench.Open("ps2.mpg", CLSID_NorvaneMpegDemux), S_OK);
}

TEST_F(SplitterMpegTest, AStreamTheProfileCannotReadRefusesTheConnection) {
  // The MPEG demultiplexer takes MPEG subtypes only; the Wave Parser's demuxer
  // cannot read a program stream, so the connection fails and no pin is left.
  {
    SplitterBench bench;
    EXPECT_TRUE(FAILED(bench.Open("s16.wav", CLSID_NorvaneMpegDemux)));
  }
  {
    SplitterBench bench;
    EXPECT_TRUE(FAILED(bench.Open("ps2.mpg", CLSID_WaveParser)));
    EXPECT_TRUE(bench.outputs.empty());
    ComPtr<IPin> peer;
    // The failure has to undo the connection as well: the input pin must not go on reporting a
    // peer.
    EXPECT_EQ(bench.splitterIn->ConnectedTo(peer.out()), VFW_E_NOT_CONNECTED);
  }
}

TEST_F(SplitterMpegTest, APullSplitterRemovesItsPinsWhenItsInputDisconnectsAndMakesThemAgain) {
  SplitterBench bench;
  ASSERT_EQ(bench.Open("ps2.mpg", CLSID_NorvaneMpegDemux), S_OK);
  ASSERT_EQ(bench.outputs.size(), 2u);
  ASSERT_EQ(bench.ConnectRenderers({0}), S_OK);
  ComPtr<IPin> peer;
  // Shows that the renderer really was connected; otherwise the later check that it is
  // disconnected would prove nothing.
  ASSERT_EQ(bench.outputs[0]->ConnectedTo(peer.out()), S_OK);
  // Gives back the reference to the renderer's pin before the disconnection and leaves the pointer
  // empty for its next use.
  peer.Reset();

  // Disconnect on the graph breaks one end of a connection, so the input pin and the source's pin
  // each need a call.
  ASSERT_EQ(bench.graph->Disconnect(bench.splitterIn.get()), S_OK);
  ASSERT_EQ(bench.graph->Disconnect(bench.sourceOut.get()), S_OK);
  // Keeps references to the old pins across the refresh, so the splitter must drop them from its
  // list even while a client still holds them.
  std::vector<ComPtr<IPin>> old = bench.outputs;
  bench.RefreshOutputs();
  EXPECT_TRUE(bench.outputs.empty());
  // The downstream side was disconnected first.
  EXPECT_EQ(bench.renderers[0]->Pin()->ConnectedTo(peer.out()), VFW_E_NOT_CONNECTED);
  EXPECT_GE(bench.renderers[0]->Count(Ev::BreakConnect), 1u);
  old.clear();

  ASSERT_EQ(bench.graph->ConnectDirect(bench.sourceOut.get(), bench.splitterIn.get(), nullptr), S_OK);
  bench.RefreshOutputs();
  std::vector<PinView> pins = bench.Pins();
  ASSERT_EQ(pins.size(), 2u);
  EXPECT_EQ(pins[0].name, L"Video");
  EXPECT_EQ(pins[1].name, L"Audio");
  EXPECT_EQ(ChromaFormat(pins), 1);
}

TEST_F(SplitterMpegTest, ASecondLoadOfASourceSplitterIsRefusedAndAMissingFileFails) {
  SplitterBench bench;
  ASSERT_EQ(bench.Open("clip.wmv", CLSID_AsfReader), S_OK);
  ComPtr<IFileSourceFilter> load = bench.splitter.As<IFileSourceFilter>(IID_IFileSourceFilter);
  std::wstring other = qmwin::FromUtf8(Media("clip.wma"));
  // The refusal must leave the first file in place, which GetCurFile confirms below.
  EXPECT_EQ(load->Load(other.c_str(), nullptr), E_UNEXPECTED);
  LPOLESTR name = nullptr;
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(load->GetCurFile(&name, &mt), S_OK);
  EXPECT_EQ(std::wstring(name), qmwin::FromUtf8(Media("clip.wmv")));
  // The caller owns what GetCurFile returns: the name is freed here, and FreeMediaType below frees
  // what the media type holds, not the structure, which is on the stack.
  CoTaskMemFree(name);
  EXPECT_EQ(mt.majortype, MEDIATYPE_Stream);
  FreeMediaType(mt);

  // Needs a bench of its own, since the first one already has a file loaded.
  SplitterBench missing;
  EXPECT_EQ(missing.Open("no-such-file.wmv", CLSID_AsfReader), E_FAIL);
  EXPECT_TRUE(missing.outputs.empty());
}

}  // namespace
}  // namespace qmdshow_test
