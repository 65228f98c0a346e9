// A playback graph on recording filters for the MPEG family: the renderers,
// the file source reporting a chosen subtype, the three MPEG demultiplexers
// (one pin layout for all), both MPEG video decoders, the VOB demultiplexer
// and every audio decoder of the audio branch, each under the CLSID the
// builders create. Files named by a test live in a fresh folder of its own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/sdk/media/filtergraph/GraphHarness.h"

namespace mpeg_graph_test {

using namespace filtergraph_test;

inline constexpr CLSID kNorvaneDemux = MakeGuid("{B4951392-7D41-4E7A-AA60-CEAD5615E672}");
inline constexpr CLSID kElecardDemux = MakeGuid("{136DCBF5-3874-4B70-AE3E-15997D6334F7}");
inline constexpr CLSID kMpegSplitter = MakeGuid("{3AE86B20-7BE8-11D1-ABE6-00A0C905F375}");
inline constexpr CLSID kDecoder420 = MakeGuid("{372A867A-36E5-423E-86DF-602268AD8926}");
inline constexpr CLSID kDecoder422 = MakeGuid("{04FE9017-F873-410E-871E-AB91661A4EF7}");
inline constexpr CLSID kVobDemux = MakeGuid("{C0F8205E-F70E-4760-B2DC-9BF5BEBC2654}");
inline constexpr CLSID kMainConceptParser = MakeGuid("{DEE56715-7081-4D57-91A7-984AE2712268}");
inline constexpr CLSID kWaveParser = MakeGuid("{D51BD5A1-7548-11CF-A520-0080C77EF58A}");
inline constexpr CLSID kAc3Filter = MakeGuid("{A753A1EC-973E-4718-AF8E-A3F554D45C44}");
inline constexpr CLSID kElecardAudio = MakeGuid("{F6C4C97D-FBFF-433F-B099-B96A12D32391}");
inline constexpr CLSID kCoreAac = MakeGuid("{6AC7C19E-8CA0-4E3D-9A9F-2881DE29E0AC}");
inline constexpr CLSID kRmAudio = MakeGuid("{941A4793-A705-4312-8DFC-C11CA05F397E}");
inline constexpr CLSID kFfdsAudio = MakeGuid("{0F40E1E5-4F79-4988-B1A9-CC98794E6B55}");
inline constexpr CLSID kSystemAudioRenderer = MakeGuid("{E30629D1-27E5-11CE-875D-00608CB78066}");

inline std::string Utf8(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) s.push_back(static_cast<char>(c));  // the tests' names are ASCII
  return s;
}

// A DVD sub-picture stream (major type video).
inline PinSpec SubpictureOut(std::wstring id) { return VideoOut(MEDIASUBTYPE_DVD_SUBPICTURE, std::move(id)); }

inline FilterSpec DemuxSpec(std::vector<PinSpec> outputs, std::string label = "demux") {
  return TransformSpec(std::move(label), std::move(outputs));
}

// An MPEG video decoder: the picture interface, an input for the stream and
// one for a sub-picture stream, YUY2 out.
inline FilterSpec DecoderSpec(std::string label = "decoder") {
  FilterSpec s;
  s.label = std::move(label);
  s.pins = {In(L"In", {PlainType(MEDIATYPE_Video, GUID_NULL)}), In(L"SubIn", {PlainType(MEDIATYPE_Video, GUID_NULL)}),
            VideoOut(MEDIASUBTYPE_YUY2, L"Out")};
  s.offers = kOffersDecoderConfig;
  return s;
}

inline FilterSpec AudioDecoderSpec(std::string label) {
  return TransformSpec(std::move(label), {AudioOut(MEDIASUBTYPE_PCM, L"Out")}, {PlainType(MEDIATYPE_Audio, GUID_NULL)});
}

class MpegGraphFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qm_mpeg_graph_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    harness_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  GraphHarness& h() { return *harness_; }

  // A fresh harness (journal and creation counts cleared) with every class
  // of the MPEG family registered; the three demultiplexers get demuxPins.
  void Register(const GUID& sourceSubtype, std::vector<PinSpec> demuxPins) {
    harness_.reset();
    harness_ = std::make_unique<GraphHarness>();
    h().Register(CLSID_CardVideoRenderer, VideoRendererSpec());
    h().Register(CLSID_CardAudioRenderer, AudioRendererSpec());
    h().Register(kSystemAudioRenderer, SystemAudioRendererSpec());
    h().Register(CLSID_AsyncReader, FileSourceSpec(sourceSubtype));
    for (const CLSID& c : {kNorvaneDemux, kElecardDemux, kMpegSplitter}) h().Register(c, DemuxSpec(demuxPins));
    h().Register(kDecoder420, DecoderSpec());
    h().Register(kDecoder422, DecoderSpec("decoder422"));
    h().Register(kVobDemux, DemuxSpec({}, "vobdemux"));
    h().Register(kMainConceptParser, DemuxSpec({AudioOut(MEDIASUBTYPE_MPEG1AudioPayload, L"Audio")}, "mcparser"));
    h().Register(kWaveParser, DemuxSpec({AudioOut(MEDIASUBTYPE_PCM, L"Audio")}, "waveparser"));
    h().Register(kAc3Filter, AudioDecoderSpec("ac3"));
    h().Register(kElecardAudio, AudioDecoderSpec("elecard"));
    h().Register(kCoreAac, AudioDecoderSpec("coreaac"));
    h().Register(kRmAudio, AudioDecoderSpec("rmaudio"));
    h().Register(kFfdsAudio, AudioDecoderSpec("ffds"));
  }

  std::wstring Path(const std::wstring& name) const {
    const std::string narrow = folder_ + "/" + Utf8(name);
    return std::wstring(narrow.begin(), narrow.end());
  }
  void Touch(const std::wstring& name) const { std::ofstream(Utf8(Path(name))) << "x"; }

  static std::vector<std::string> SourceKinds() { return Journal("VideoRenderer.SetSourceKind"); }

 private:
  std::string folder_;
  std::unique_ptr<GraphHarness> harness_;
};

}  // namespace mpeg_graph_test
