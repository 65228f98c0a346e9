// Media types: CheckMediaType and SetMediaType as one table, and the
// connection of the scripted source with an accepted and a refused type.
#include "tests/filters/audio/AudioTestUtil.h"

namespace qmfilters_test {
namespace {

using AudioRendererConnectionTest = AudioRendererTest;

// Each row goes through both methods, which must agree. An accepted type sets the step to rate /
// 48,000, so 44,100 Hz gives 0.91875 input frames per output pair and 192,000 Hz gives 4. A
// refused type must change nothing.
TEST_F(AudioRendererConnectionTest, CheckAndSetMediaTypeAcceptOnlyPcmTheResamplerCanRead) {
  struct Case {
    const char* name;
    CMediaType mt;
    HRESULT expected;
    double step;  // after SetMediaType, when accepted
  };
  CMediaType noFormat = PcmType(44100);
  noFormat.ResetFormatBuffer();
  CMediaType shortFormat = PcmType(44100);
  // Only the stated length shrinks; the buffer behind it still holds a valid 16. The refusal
  // therefore shows that the length is checked before the field at offset 14 is read.
  shortFormat.cbFormat = 14;  // ends before wBitsPerSample
  CMediaType pcmWaveFormat = PcmType(44100);
  // 16 bytes end just after wBitsPerSample, which is all the filter needs, so this one is
  // accepted.
  pcmWaveFormat.cbFormat = 16;  // a PCMWAVEFORMAT: no cbSize
  CMediaType video = qmdshow_test::VideoType();
  CMediaType otherFormatType = PcmType(44100);
  otherFormatType.SetFormatType(&FORMAT_VideoInfo);
  // Without an explicit alignment PcmType computes channels x bits / 8, so 16-bit stereo gets 4
  // and the rows with 0, 2 and 8 differ from a good type in that value alone. Likewise 24-bit
  // stereo carries a matching 6 and is refused for its bits, not its alignment.
  const Case cases[] = {
      {"16-bit stereo 44,100 Hz", PcmType(44100), S_OK, 0.91875},
      {"16-bit stereo 48,000 Hz", PcmType(48000), S_OK, 1.0},
      {"8-bit mono 22,050 Hz", PcmType(22050, 1, 8), S_OK, 0.459375},
      {"8-bit stereo 8,000 Hz", PcmType(8000, 2, 8), S_OK, 8000 / 48000.0},
      {"16-bit mono 1 Hz", PcmType(1, 1, 16), S_OK, 1 / 48000.0},
      {"16-bit stereo 192,000 Hz", PcmType(192000), S_OK, 4.0},
      {"a PCMWAVEFORMAT block", pcmWaveFormat, S_OK, 0.91875},
      {"IEEE float", PcmType(44100, 2, 32, -1, WAVE_FORMAT_IEEE_FLOAT), E_INVALIDARG, 0},
      {"extensible", PcmType(44100, 2, 16, -1, WAVE_FORMAT_EXTENSIBLE), E_INVALIDARG, 0},
      {"null format block", noFormat, E_INVALIDARG, 0},
      {"short format block", shortFormat, E_INVALIDARG, 0},
      {"video", video, E_INVALIDARG, 0},
      {"another format type", otherFormatType, E_INVALIDARG, 0},
      {"block alignment 0", PcmType(44100, 2, 16, 0), E_INVALIDARG, 0},
      {"block alignment 2 for 16-bit stereo", PcmType(44100, 2, 16, 2), E_INVALIDARG, 0},
      {"block alignment 8 for 16-bit stereo", PcmType(44100, 2, 16, 8), E_INVALIDARG, 0},
      {"rate 0", PcmType(0), E_INVALIDARG, 0},
      {"rate 192,001", PcmType(192001), E_INVALIDARG, 0},
      {"24 bits", PcmType(48000, 2, 24), E_INVALIDARG, 0},
      {"32 bits", PcmType(48000, 2, 32), E_INVALIDARG, 0},
      {"0 bits", PcmType(48000, 2, 0, 0), E_INVALIDARG, 0},
      {"no channels", PcmType(48000, 0, 16, 0), E_INVALIDARG, 0},
      {"six channels", PcmType(48000, 6, 16), E_INVALIDARG, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new filter for each row, so that a refused type is compared with the starting values and
    // not with what an accepted row left behind.
    Ptr<CCardAudioRenderer> renderer(NewRendererOf<CCardAudioRenderer>());
    CardAudioRendererPeek peek(renderer.get());
    EXPECT_EQ(renderer->CheckMediaType(&c.mt), c.expected);
    EXPECT_EQ(renderer->SetMediaType(&c.mt), c.expected);
    if (c.expected == S_OK) {
      EXPECT_DOUBLE_EQ(peek.Step(), c.step);
    } else {
      // 1.0 and the alignment of 0 below are the values of a filter that has taken no type yet. An
      // accepted 48,000 Hz also gives a step of 1.0, so the alignment is what tells the two apart.
      EXPECT_EQ(peek.Step(), 1.0) << "a refused type leaves the resampler as it was";
      EXPECT_EQ(peek.Format().nBlockAlign, 0);
    }
  }
  Ptr<CCardAudioRenderer> renderer(NewRendererOf<CCardAudioRenderer>());
  EXPECT_EQ(renderer->CheckMediaType(nullptr), E_POINTER);
  EXPECT_EQ(renderer->SetMediaType(nullptr), E_POINTER);
}

// The same rules seen through a real connection: the type offered by the source's pin must reach
// the resampler's fields, and a refused type must leave the renderer's pin unconnected.
TEST_F(AudioRendererConnectionTest, TheSourceConnectsWithPcmAndIsRefusedWithABrokenType) {
  {
    AudioBench bench({PcmType(44100)});
    ASSERT_EQ(bench.Connect(), S_OK);
    EXPECT_DOUBLE_EQ(bench.peek.Step(), 0.91875);
    EXPECT_EQ(bench.peek.Format().nChannels, 2);
    EXPECT_EQ(bench.peek.Format().nSamplesPerSec, 44100);
    EXPECT_EQ(bench.peek.Format().wBitsPerSample, 16);
    EXPECT_EQ(bench.peek.Format().nBlockAlign, 4);
  }
  {
    AudioBench bench({PcmType(44100, 2, 16, 0)});
    // Any failure code will do here, as the connection may report another one than the filter's
    // E_INVALIDARG.
    EXPECT_TRUE(FAILED(bench.Connect())) << "a block alignment of 0";
    // A non-null marker that is never dereferenced; the test relies on the return code alone.
    IPin* peer = reinterpret_cast<IPin*>(1);
    EXPECT_EQ(bench.Pin()->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  }
}

}  // namespace
}  // namespace qmfilters_test
