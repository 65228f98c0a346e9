// The catalogue's source and splitter rows: one profile per CLSID, given to
// COM by the layer's provider list. Every row has MERIT_DO_NOT_USE: the
// system's graphs create these filters by CLSID only.
#include "platform/dshow/ff/FfSplitter.h"

namespace qmdshow::ff {

namespace {

// Holds the table of splitter rows and turns each row into a COM class. The table is built once,
// on first use, and stays unchanged for the life of the process. Registration and lookup by CLSID
// both read that one table. Each class factory keeps a pointer to its row, asks for FFmpeg only
// when an object is created, and lets the row decide between a file splitter and a pull splitter.
constexpr const char* kMpegFormats = "mpeg,mpegvideo";
constexpr const char* kMpegTsFormats = "mpeg,mpegts";

std::vector<SplitterProfile> MakeProfiles() {
  std::vector<SplitterProfile> p;
  // The returned reference points into the vector, so it holds only until the next row is added,
  // which may move the elements. Set extra fields at once, as the chained assignments below do.
  auto row = [&](const GUID& clsid, const wchar_t* name, std::vector<GUID> subtypes, const char* formats,
                 const char* whitelist) -> SplitterProfile& {
    SplitterProfile profile;
    profile.clsid = clsid;
    profile.name = name;
    profile.inputSubtypes = std::move(subtypes);
    profile.formats = formats;
    profile.formatWhitelist = whitelist;
    p.push_back(profile);
    return p.back();
  };
  // MPEG program and elementary streams. "mpegvideo" serves MPEG1Video (MPEG-1
  // and MPEG-2 elementary video); the Video CD's CDXA framing is taken off below
  // the demuxer.
  row(MakeGuid("{B4951392-7D41-4E7A-AA60-CEAD5615E672}"), L"Norvane MPEG Demultiplexer",
      {MEDIASUBTYPE_MPEG1System, MEDIASUBTYPE_MPEG1VideoCD, MEDIASUBTYPE_MPEG1Video, MEDIASUBTYPE_MPEG2_PROGRAM,
       GUID_NULL},
      "mpeg", kMpegFormats);
  row(MakeGuid("{136DCBF5-3874-4B70-AE3E-15997D6334F7}"), L"Elecard MPEG Demultiplexer", {}, "mpeg,mpegts", kMpegTsFormats)
      .subpicturePins = true;
  row(MakeGuid("{3AE86B20-7BE8-11D1-ABE6-00A0C905F375}"), L"MPEG-Splitter", {}, "mpeg,mpegts", kMpegTsFormats);
  {
    // Video and audio pins are on by default, so a row for subpictures alone must switch both off.
    SplitterProfile& vob = row(MakeGuid("{C0F8205E-F70E-4760-B2DC-9BF5BEBC2654}"), L"Norvane Vob Demux", {}, "mpeg", "mpeg");
    vob.videoPins = false;
    vob.audioPins = false;
    vob.subpicturePins = true;
  }
  // The other containers.
  row(MakeGuid("{1B544C20-FD0B-11CE-8C63-00AA0044B51E}"), L"Avi Spliter", {}, "avi", "avi");
  row(MakeGuid("{5E20C1E1-950D-4FE0-8AA9-E2251FB813A7}"), L"MXF Demuxer", {}, "mxf", "mxf");
  row(MakeGuid("{171252A0-8820-4AFE-9DF8-5C92B2D66B04}"), L"FLV Splitter", {}, "flv", "flv");
  row(MakeGuid("{336475D0-942A-11CE-A870-00AA002FEAB5}"), L"MPEG-1 Stream Splitter", {}, "mp3", "mp3");
  row(MakeGuid("{D51BD5A1-7548-11CF-A520-0080C77EF58A}"), L"Wave Parser", {}, "wav", "wav");
  row(MakeGuid("{DEE56715-7081-4D57-91A7-984AE2712268}"), L"MainConcept Stream Parser", {}, "mp3", "mp3").mpegAudio =
      MpegAudioNaming::Mpeg1Audio;
  row(MakeGuid("{E21BE468-5C18-43EB-B0CC-DB93A847D769}"), L"RealMedia Splitter", {}, "rm", "rm");
  // Same demuxer as the row above; fileSource alone makes the factory build the kind that loads a
  // file itself.
  row(MakeGuid("{765035B3-5944-4A94-806B-20EE3415F26F}"), L"RealMedia Source", {}, "rm", "rm").fileSource = true;
  row(MakeGuid("{187463A0-5BB7-11D3-ACBE-0080C75E246E}"), L"ASF Reader", {}, "asf", "asf").fileSource = true;
  row(MakeGuid("{55DA30FC-F16B-49FC-BAA5-AE59FC65F82D}"), L"AsyncReader", {}, "", kGenericFormatWhitelist).fileSource = true;
  return p;
}

}  // namespace

void SplitterClasses(std::vector<qmcom::BuiltinClass>& classes) {
  for (const SplitterProfile& profile : SplitterProfiles()) {
    // The factory outlives this loop, so it captures a pointer to the table's element, which never
    // moves once the table is built.
    const SplitterProfile* row = &profile;
    qmcom::BuiltinFactory create = [row](IUnknown* outer, REFIID riid, void** ppv) -> HRESULT {
      if (ppv) *ppv = nullptr;
      const FfApi* api = nullptr;
      HRESULT hr = RequireFfmpeg(&api);
      // The classes are listed even without FFmpeg; creation then fails with E_FAIL, whatever code
      // the loader gave.
      if (FAILED(hr) || !api) return E_FAIL;
      return row->fileSource ? CreateFileSplitter(*api, *row, outer, riid, ppv)
                             : CreatePullSplitter(*api, *row, outer, riid, ppv);
    };
    classes.push_back({profile.clsid, profile.name, create, MERIT_DO_NOT_USE, CLSID_LegacyAmFilterCategory, {}, {}});
  }
}

const std::vector<SplitterProfile>& SplitterProfiles() {
  // A function-local static is initialised once even when threads race here, and later calls
  // return the same vector.
  static const std::vector<SplitterProfile> profiles = MakeProfiles();
  return profiles;
}

const SplitterProfile* FindSplitterProfile(REFCLSID clsid) {
  for (const SplitterProfile& profile : SplitterProfiles()) {
    if (profile.clsid == clsid) return &profile;
  }
  return nullptr;
}

}  // namespace qmdshow::ff
