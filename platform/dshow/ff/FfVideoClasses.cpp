// The catalogue's video decoder rows, the colour converter and the private
// decoder that intelligent connect may use: one profile per CLSID, given to
// COM by the layer's provider list. Only the private decoder has merit.
#include "platform/dshow/ff/FfVideoDecoder.h"

namespace qmdshow::ff {
namespace {

std::vector<VideoDecoderProfile> MakeProfiles() {
  using P = VideoInputPolicy;
  return {
      // The MPEG video decoder, with the picture interface (also "Mpg Decoder",
      // "Mpeg Video Decoder" of MXF, "Video Decoder" of the TS graph).
      {MakeGuid("{372A867A-36E5-423E-86DF-602268AD8926}"), L"Norvane MPEG Video Decoder", P::Compressed, true, MERIT_DO_NOT_USE,
       true},
      // Its 4:2:2 / 4:4:4 twin, without the picture interface.
      {MakeGuid("{04FE9017-F873-410E-871E-AB91661A4EF7}"), L"Norvane MPEG Video Decoder", P::Compressed, false, MERIT_DO_NOT_USE,
       true},
      {MakeGuid("{B1B77C00-C3E4-11CF-AF79-00AA00B67A42}"), L"DV Video Decoder", P::DvOnly, false},
      {MakeGuid("{CF49D4E0-1115-11CE-B03A-0020AF0BA770}"), L"Avi Decompressor", P::CompressedOrRaw, false},
      {MakeGuid("{194BF9E2-3566-43C0-AA21-EEC7278EA7D8}"), L"CanopusDv Video Decoder", P::Compressed, false},
      {MakeGuid("{238D0F23-5DC9-45A6-9BE2-666160C324DD}"), L"RealVideo Decoder", P::Compressed, false},
      {MakeGuid("{6F513D27-97C3-453C-87FE-B24AE50B1601}"), L"H264 Decoder", P::Compressed, false},
      {CLSID_FfmpegVideoDecoder, L"FFmpeg Video Decoder", P::Compressed, false, MERIT_NORMAL},
      {CLSID_YuvTransform, L"YUV Transform", P::RawOnly, false},
  };
}

template <size_t N>
HRESULT CreateRow(const FfApi& api, IUnknown* outer, REFIID riid, void** ppv) {
  if (ppv) *ppv = nullptr;
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  return CreateVideoDecoder(api, VideoDecoderProfiles().at(N), outer, riid, ppv);
}

constexpr FfCreate kCreators[] = {&CreateRow<0>, &CreateRow<1>, &CreateRow<2>, &CreateRow<3>, &CreateRow<4>,
                                  &CreateRow<5>, &CreateRow<6>, &CreateRow<7>, &CreateRow<8>};

}  // namespace

const std::vector<VideoDecoderProfile>& VideoDecoderProfiles() {
  static const std::vector<VideoDecoderProfile> profiles = MakeProfiles();
  return profiles;
}

const VideoDecoderProfile* FindVideoDecoderProfile(REFCLSID clsid) {
  for (const VideoDecoderProfile& profile : VideoDecoderProfiles())
    if (profile.clsid == clsid) return &profile;
  return nullptr;
}

void VideoDecoderClasses(std::vector<qmcom::BuiltinClass>& classes) {
  const std::vector<VideoDecoderProfile>& profiles = VideoDecoderProfiles();
  static_assert(sizeof(kCreators) / sizeof(kCreators[0]) == 9, "one creator per profile");
  for (size_t i = 0; i < profiles.size() && i < sizeof(kCreators) / sizeof(kCreators[0]); ++i) {
    const VideoDecoderProfile& p = profiles[i];
    const GUID inSubtype = p.policy == VideoInputPolicy::DvOnly ? MEDIASUBTYPE_dvsd : GUID_NULL;
    qmcom::BuiltinClass c = FfBackedClass(p.clsid, p.name, kCreators[i], p.merit, {{MEDIATYPE_Video, inSubtype}},
                                          {{MEDIATYPE_Video, MEDIASUBTYPE_YUY2}});
    c.category = CLSID_LegacyAmFilterCategory;
    classes.push_back(std::move(c));
  }
}

}  // namespace qmdshow::ff
