// The splitters' pins right after the connection (or Load), per fixture.
#include <map>

#include "tests/platform/dshow/ff/splitter/SplitterBench.h"

namespace qmdshow_test {
namespace {

class SplitterPinsTest : public DShowTest {};

TEST_F(SplitterPinsTest, Dump) {
  struct R { const char* file; CLSID clsid; };
  const R rows[] = {{"ps2.mpg", CLSID_NorvaneMpegDemux}, {"ps1.mpg", CLSID_NorvaneMpegDemux}, {"vcd.dat", CLSID_NorvaneMpegDemux},
    {"dvd.vob", CLSID_ElecardMpegDemux}, {"lpcm.vob", CLSID_ElecardMpegDemux}, {"ts_mp2.ts", CLSID_ElecardMpegDemux},
    {"ts_ac3.ts", CLSID_ElecardMpegDemux}, {"es.mpv", CLSID_NorvaneMpegDemux}, {"clip.m2v", CLSID_NorvaneMpegDemux},
    {"es.mpa", CLSID_MainConceptParser}, {"clip.mpa", CLSID_Mpeg1StreamSplitter}, {"clip.mp3", CLSID_Mpeg1StreamSplitter},
    {"xvid_mp2.avi", CLSID_AviSpliter}, {"mjpeg_mp3.avi", CLSID_AviSpliter}, {"dv.avi", CLSID_AviSpliter}, {"raw_pcm24.avi", CLSID_AviSpliter},
    {"s16.wav", CLSID_WaveParser}, {"adpcm.wav", CLSID_WaveParser}, {"u8mono.wav", CLSID_WaveParser},
    {"clip.flv", CLSID_FlvSplitter}, {"h264.flv", CLSID_FlvSplitter}, {"clip.mxf", CLSID_MxfDemuxer},
    {"clip.rm", CLSID_RealMediaSplitter}, {"clip.rm", CLSID_RealMediaSource}, {"clip.wmv", CLSID_AsfReader},
    {"mp43.asf", CLSID_AsfReader}, {"mp4s.asf", CLSID_AsfReader}, {"h264_aac.mp4", CLSID_GenericSourceSplitter},
    {"mpeg4_ac3.mkv", CLSID_GenericSourceSplitter}, {"h264_vorbis.mkv", CLSID_GenericSourceSplitter}, {"hd.ts", CLSID_GenericSourceSplitter},
    {"clip.m2ts", CLSID_GenericSourceSplitter}, {"dvd.vob", CLSID_NorvaneVobDemux}, {"dvd.vob", CLSID_MpegSplitter}};
  for (const R& r : rows) {
    SplitterBench b;
    HRESULT hr = b.Open(r.file, r.clsid);
    std::printf("%s: hr %08X dur %lld\n", r.file, (unsigned)hr, 0LL);
    for (PinView& v : b.Pins()) {
      std::printf("   %ls %ls %s %s cb=%u tag/bi=%08X\n", v.name.c_str(), v.id.c_str(), GuidText(v.type.subtype).c_str(),
                  GuidText(v.type.formattype).c_str(), v.type.cbFormat,
                  v.type.formattype == FORMAT_WaveFormatEx ? reinterpret_cast<WAVEFORMATEX*>(v.type.pbFormat)->wFormatTag : 0u);
    }
  }
}

}  // namespace
}  // namespace qmdshow_test
