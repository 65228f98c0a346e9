// The FFmpeg encoder's library loading against Debian's FFmpeg, its failures,
// its buffers and release, and its settings.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win/Windows.h"
#include "sdk/ts/FFmpegApi.h"
#include "sdk/ts/FFmpegEncoderPro.h"

namespace {

// Collects the message boxes of library code.
class MessageBoxes {
 public:
  // The handler captures this, so the object has to stay at one address while it is installed, and
  // a second instance would replace the handler of the first. Answering IDOK lets the library code
  // go on as if the user had closed the box.
  MessageBoxes() {
    qmwin::SetMessageBoxHandler([this](HWND, const std::string& text, const std::string&, UINT) {
      texts.push_back(text);
      return IDOK;
    });
  }
  ~MessageBoxes() { qmwin::SetMessageBoxHandler(nullptr); }
  std::vector<std::string> texts;
};

// Passes the Windows names in the order format, codec, utility. The platform layer maps them to
// the Debian libraries, as the module paths checked in the first test show.
int LoadStandard(CFFmpegEncoderPro& encoder) {
  return encoder.LoadLibraries(L"avformat.dll", L"avcodec.dll", L"avutil.dll");
}

// Walks one encoder through its whole life: constructed, loaded, checked entry by entry, released
// twice and loaded again. The checks that guard a later dereference use ASSERT, so a failed load
// ends the test instead of crashing it.
TEST(FFmpegEncoderProTest, LoadsDebiansLibrariesAndEveryEntryPoint) {
  CFFmpegEncoderPro encoder(nullptr);
  EXPECT_EQ(encoder.Api(), nullptr);
  // The encoder counts as stopped from construction on, before any Start.
  EXPECT_EQ(encoder.m_bStop, 1);
  MessageBoxes boxes;
  ASSERT_EQ(LoadStandard(encoder), 1);
  EXPECT_TRUE(boxes.texts.empty());
  ASSERT_NE(encoder.Api(), nullptr);
  ASSERT_NE(encoder.m_hFormatLibrary, nullptr);
  ASSERT_NE(encoder.m_hCodecLibrary, nullptr);
  ASSERT_NE(encoder.m_hUtilityLibrary, nullptr);
  // The major versions in these file names match the ones the version functions report further
  // down: 59, 59 and 57.
  EXPECT_NE(qmwin::ModulePath(encoder.m_hFormatLibrary).find("libavformat.so.59"), std::string::npos);
  EXPECT_NE(qmwin::ModulePath(encoder.m_hCodecLibrary).find("libavcodec.so.59"), std::string::npos);
  EXPECT_NE(qmwin::ModulePath(encoder.m_hUtilityLibrary).find("libavutil.so.57"), std::string::npos);

  // Every entry point is the library's own symbol of that name.
  int count = 0;
  const FFmpegEntryPoint* entries = FFmpegEntryPoints(&count);
  // The lower bound keeps an empty or truncated table from letting the loop below pass without
  // checking much.
  ASSERT_GT(count, 30);
  // The order must match nLibrary in the table, which is used as the index here: 0 format, 1
  // codec, 2 utility.
  HMODULE libraries[3] = {encoder.m_hFormatLibrary, encoder.m_hCodecLibrary, encoder.m_hUtilityLibrary};
  for (int i = 0; i < count; ++i) {
    // The HMODULE goes straight to dlsym, which works because the platform layer's module handles
    // are the dynamic loader's own.
    void* symbol = dlsym(libraries[entries[i].nLibrary], entries[i].pszName);
    ASSERT_NE(symbol, nullptr) << entries[i].pszName;
  }
  const FFmpegApi& api = *encoder.Api();
  // The loop shows that the names exist in their libraries. These two comparisons show that the
  // loader also put the addresses into the matching members of the table of functions.
  EXPECT_EQ(reinterpret_cast<void*>(api.avcodec_open2), dlsym(libraries[1], "avcodec_open2"));
  EXPECT_EQ(reinterpret_cast<void*>(api.av_interleaved_write_frame),
            dlsym(libraries[0], "av_interleaved_write_frame"));
  // FFmpeg packs a version as major << 16 | minor << 8 | micro, so the shift leaves the major
  // number and minor updates do not break the test.
  EXPECT_EQ(api.avformat_version() >> 16, 59u);
  EXPECT_EQ(api.avcodec_version() >> 16, 59u);
  EXPECT_EQ(api.avutil_version() >> 16, 57u);
  // The entry points work: the muxers and the encoders the outputs use are there.
  EXPECT_NE(api.av_guess_format(nullptr, "placeholder.ts", nullptr), nullptr);
  EXPECT_NE(api.av_guess_format("dvd", nullptr, nullptr), nullptr);
  EXPECT_NE(api.avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO), nullptr);
  EXPECT_NE(api.avcodec_find_encoder(AV_CODEC_ID_MP2), nullptr);
  // 255 limits both numerator and denominator. The double nearest to 4/3 is not exactly 4/3, yet
  // the best fraction within that limit is 4/3 itself.
  AVRational q = api.av_d2q(4.0 / 3.0, 255);
  EXPECT_EQ(q.num, 4);
  EXPECT_EQ(q.den, 3);

  // The ring is zeroed, the auxiliary buffer holds the fill word, both
  // readers stand at their starts.
  ASSERT_NE(encoder.m_pTsRing, nullptr);
  // 19491840 bytes are 103680 packets of 188 bytes, so a packet never straddles the end of the
  // ring.
  EXPECT_EQ(encoder.m_pTsRingEnd - encoder.m_pTsRing, 19491840);
  EXPECT_EQ(encoder.m_pTsReadPosition, encoder.m_pTsRing);
  std::vector<uint8_t> zeros(CFFmpegEncoderPro::kRingBytes, 0);
  EXPECT_EQ(memcmp(encoder.m_pTsRing, zeros.data(), zeros.size()), 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(encoder.m_pTsRing) % 16, 0u);
  ASSERT_NE(encoder.m_pAuxBuffer, nullptr);
  // 38352 bytes are 204 packets of 188 bytes.
  EXPECT_EQ(encoder.m_pAuxBufferEnd - encoder.m_pAuxBuffer, 38352);
  EXPECT_EQ(encoder.m_pAuxReadPosition, encoder.m_pAuxBuffer);
  const uint32_t* words = reinterpret_cast<const uint32_t*>(encoder.m_pAuxBuffer);
  // The buffer is compared as 9588 words of 32 bits. ASSERT stops at the first wrong word, so a
  // bad fill gives one message with its index and not thousands.
  for (size_t i = 0; i < CFFmpegEncoderPro::kAuxBytes / 4; ++i) ASSERT_EQ(words[i], 0x001296FFu) << i;
  // Reader and writer at the same position mean an empty ring, not a full one.
  EXPECT_EQ(encoder.GetReadablePacketCount(), 0);

  // Release frees and unloads; a second release and a reload work.
  EXPECT_EQ(encoder.Release(), 1);
  EXPECT_EQ(encoder.Api(), nullptr);
  EXPECT_EQ(encoder.m_hFormatLibrary, nullptr);
  EXPECT_EQ(encoder.m_hCodecLibrary, nullptr);
  EXPECT_EQ(encoder.m_hUtilityLibrary, nullptr);
  EXPECT_EQ(encoder.m_pTsRing, nullptr);
  EXPECT_EQ(encoder.m_pAuxBuffer, nullptr);
  // With the handles and buffers already null, Release has nothing left to free and still reports
  // success.
  EXPECT_EQ(encoder.Release(), 1);
  EXPECT_EQ(LoadStandard(encoder), 1);
  EXPECT_EQ(encoder.Release(), 1);
}

TEST(FFmpegEncoderProTest, AnEncoderThatNeverLoadedReleases) {
  // The recorder's encoder is built at construction and released at close.
  CFFmpegEncoderPro encoder(nullptr);
  EXPECT_EQ(encoder.Release(), 1);
  EXPECT_EQ(encoder.GetReadablePacketCount(), 0);
  // The address of the encoder merely serves as a pointer that is not null. Without a ring there
  // is no valid position, so it is refused.
  EXPECT_EQ(encoder.SetTsReadPointer(reinterpret_cast<uint8_t*>(&encoder)), 0);
}

// Libraries load in the order format, codec, utility, and loading stops at the first failure with
// one message box. What was loaded before stays loaded until Release, while the function table and
// the ring are not handed out.
TEST(FFmpegEncoderProTest, LoadingFailsWhenALibraryOrAnEntryPointIsMissing) {
  // The messages name the library with the full path of the program's folder, so the expected
  // texts are built at run time.
  const std::string folder = qmwin::HostProgramFolder();
  struct Case {
    const char* name;
    const wchar_t* format;
    const wchar_t* codec;
    const wchar_t* utility;
    std::string message;
    // Follows from the load order: a missing codec library leaves 1, a missing utility library 2.
    // A missing entry point leaves 3, since symbols are looked up after all three libraries are
    // open.
    int loadedBefore;  // libraries that stay loaded until Release
  } cases[] = {
      {"format library", L"qm_missing_format.dll", L"avcodec.dll", L"avutil.dll",
       folder + "qm_missing_format.dll failed!", 0},
      {"codec library", L"avformat.dll", L"qm_missing_codec.dll", L"avutil.dll",
       folder + "qm_missing_codec.dll failed!", 1},
      {"utility library", L"avformat.dll", L"avcodec.dll", L"qm_missing_util.dll",
       folder + "qm_missing_util.dll failed!", 2},
      // The utility library in the format library's place has none of its entry points.
      {"entry point", L"avutil.dll", L"avcodec.dll", L"avutil.dll", folder + "avutil.dll: avformat_version failed!",
       3},
  };
  for (const Case& c : cases) {
    CFFmpegEncoderPro encoder(nullptr);
    MessageBoxes boxes;
    EXPECT_EQ(encoder.LoadLibraries(c.format, c.codec, c.utility), 0) << c.name;
    // Exactly one box shows that a failure is reported once and that the later libraries or entry
    // points are not tried and reported too.
    ASSERT_EQ(boxes.texts.size(), 1u) << c.name;
    EXPECT_EQ(boxes.texts[0], c.message) << c.name;
    EXPECT_EQ(encoder.Api(), nullptr) << c.name;
    EXPECT_EQ(encoder.m_pTsRing, nullptr) << c.name;
    int loaded = (encoder.m_hFormatLibrary != nullptr) + (encoder.m_hCodecLibrary != nullptr) +
                 (encoder.m_hUtilityLibrary != nullptr);
    EXPECT_EQ(loaded, c.loadedBefore) << c.name;
    // Release also has to clean up after a partial load, when some handles are set and others are
    // null.
    EXPECT_EQ(encoder.Release(), 1);
    EXPECT_EQ(encoder.m_hFormatLibrary, nullptr);
  }
}

TEST(FFmpegEncoderProTest, TheEnginesNamesFailWhenTheLibrariesAreMadeMissing) {
  // The capitals in the last name check that the match ignores case, because LoadStandard asks for
  // avutil.dll in lower case.
  for (const char* missing : {"avformat.dll", "avcodec.dll", "AVUTIL.DLL"}) {
    // The variable must be set before LoadStandard runs and removed before the second attempt,
    // which uses the same encoder without a Release in between.
    setenv("QM_LOADLIBRARY_FAIL", missing, 1);
    CFFmpegEncoderPro encoder(nullptr);
    MessageBoxes boxes;
    EXPECT_EQ(LoadStandard(encoder), 0) << missing;
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find(" failed!"), std::string::npos);
    unsetenv("QM_LOADLIBRARY_FAIL");
    EXPECT_EQ(LoadStandard(encoder), 1) << missing;  // the same encoder loads once they are back
    encoder.Release();
  }
}

// These defaults are what an output gets when no setter is called, and the refused cases of the
// next test compare against several of them.
TEST(FFmpegEncoderProTest, DefaultsAndVideoSettings) {
  CFFmpegEncoderPro encoder(nullptr);
  EXPECT_EQ(encoder.m_nWidth, 720);
  EXPECT_EQ(encoder.m_nHeight, 576);
  EXPECT_EQ(encoder.m_dwTsMuxRate, 9000000u);
  EXPECT_EQ(encoder.m_dwTsVideoRate, 4300000u);
  EXPECT_EQ(encoder.m_dwAudioRate, 224000u);
  EXPECT_EQ(encoder.m_dwPmtPid, 4096u);
  EXPECT_EQ(encoder.m_dwVideoPid, 256u);
  EXPECT_EQ(encoder.m_dwAudioPid, 257u);
  EXPECT_EQ(encoder.m_dwStreamId[1], 4097u);
  EXPECT_STREQ(encoder.m_szProviderName, "NorVane");
  EXPECT_STREQ(encoder.m_szServiceName, "测试-1");
  EXPECT_EQ(encoder.m_nOutputMode, 1);

  struct Size {
    int width, height, result;
  } sizes[] = {{720, 576, 1}, {352, 288, 1}, {721, 576, 0}, {720, 577, 0}};
  // The order matters: the accepted 352x288 comes before the two refused sizes, so the width check
  // after the loop also shows that a refusal stores nothing. 720 and 576 are themselves allowed;
  // one more in either direction is not.
  for (const Size& s : sizes) EXPECT_EQ(encoder.SetVideoSize(s.width, s.height), s.result) << s.width << "x" << s.height;
  EXPECT_EQ(encoder.m_nWidth, 352);

  EXPECT_EQ(encoder.SetVideoParameters(nullptr), 0);
  VideoEncoderSettings video{6000000, 4, 16.0f, 9.0f};
  EXPECT_EQ(encoder.SetVideoParameters(&video), 1);
  // These values land in the file output's members. The transport stream has its own rate, pixel
  // format and aspect, set through SetTsParameters.
  EXPECT_EQ(encoder.m_nFileVideoRate, 6000000);
  EXPECT_EQ(encoder.m_nFilePixelFormat, 4);
  EXPECT_EQ(encoder.m_fFileAspectWidth, 16.0f);

  // The integer just lends a non-null address to stand in for a queue. It must not be used as one,
  // so no output is opened and no thread started here.
  int queue = 0;
  auto* q = reinterpret_cast<CKvQueue<MediaFrame>*>(&queue);
  // A pair of queues is accepted when both pointers are given; one null on either side refuses the
  // call.
  EXPECT_EQ(encoder.SetVideoQueues(q, nullptr), 0);
  EXPECT_EQ(encoder.SetAudioQueues(nullptr, q), 0);
  EXPECT_EQ(encoder.SetVideoQueues(q, q), 1);
  EXPECT_EQ(encoder.SetAudioQueues(q, q), 1);
  EXPECT_EQ(encoder.m_pAudioFreeQueue, q);
}

// The PID cases probe both edges of the accepted range: 32 passes and 31 fails, 8186 passes and
// 8187 fails. The last two cases add the default audio rate of 224000: 7776000 + 224000 equals the
// multiplex rate of 8000000 and is refused, 7775999 + 224000 is one below it and passes.
TEST(FFmpegEncoderProTest, TransportStreamSettingsAreCheckedWholeBeforeAnyIsStored) {
  struct Case {
    const char* name;
    uint32_t pmt, video, audio;
    uint32_t id1, id2, id3;
    uint32_t mux, rate;
    int result;
  } cases[] = {
      {"lowest PIDs", 32, 33, 34, 2, 3, 4, 8000000, 3000000, 1},
      {"highest PIDs", 8186, 8185, 8184, 2, 3, 4, 8000000, 3000000, 1},
      {"largest identifiers", 4096, 256, 257, 65535, 65535, 65535, 8000000, 3000000, 1},
      {"PMT on the null packet's PID", 8191, 256, 257, 2, 3, 4, 8000000, 3000000, 0},
      {"PMT on a table PID", 17, 256, 257, 2, 3, 4, 8000000, 3000000, 0},
      {"PMT just below", 31, 256, 257, 2, 3, 4, 8000000, 3000000, 0},
      {"video PID reserved", 4096, 8187, 257, 2, 3, 4, 8000000, 3000000, 0},
      {"audio PID below 16", 4096, 256, 15, 2, 3, 4, 8000000, 3000000, 0},
      {"PMT and video equal", 256, 256, 257, 2, 3, 4, 8000000, 3000000, 0},
      {"PMT and audio equal", 257, 256, 257, 2, 3, 4, 8000000, 3000000, 0},
      {"video and audio equal", 4096, 257, 257, 2, 3, 4, 8000000, 3000000, 0},
      {"identifier 0", 4096, 256, 257, 0, 3, 4, 8000000, 3000000, 0},
      {"identifier above 16 bits", 4096, 256, 257, 2, 65536, 4, 8000000, 3000000, 0},
      {"no video rate", 4096, 256, 257, 2, 3, 4, 8000000, 0, 0},
      {"video and audio over the multiplex", 4096, 256, 257, 2, 3, 4, 8000000, 7776000, 0},
      {"video and audio just under", 4096, 256, 257, 2, 3, 4, 8000000, 7775999, 1},
  };
  for (const Case& c : cases) {
    // A new encoder per case keeps the settings of an accepted case from hiding what a refused one
    // changed.
    CFFmpegEncoderPro encoder(nullptr);
    TsEncoderSettings s{};
    s.dwMuxRate = c.mux;
    s.dwVideoRate = c.rate;
    // Differs from the default 0, so the checks below can tell a stored value from an untouched
    // one.
    s.nReserved = 5;
    s.dwStreamId1 = c.id1, s.dwStreamId2 = c.id2, s.dwStreamId3 = c.id3;
    s.dwPmtPid = c.pmt, s.dwVideoPid = c.video, s.dwAudioPid = c.audio;
    strcpy(s.szProviderName, "Provider");
    strcpy(s.szServiceName, "Service");
    s.nPixelFormat = 4;
    s.fAspectWidth = 16.0f, s.fAspectHeight = 9.0f;
    EXPECT_EQ(encoder.SetTsParameters(&s), c.result) << c.name;
    if (c.result) {
      EXPECT_EQ(encoder.m_dwTsMuxRate, c.mux) << c.name;
      EXPECT_EQ(encoder.m_dwTsVideoRate, c.rate) << c.name;
      EXPECT_EQ(encoder.m_nReserved, 5) << c.name;
      EXPECT_EQ(encoder.m_dwStreamId[0], c.id1) << c.name;
      EXPECT_EQ(encoder.m_dwStreamId[2], c.id3) << c.name;
      EXPECT_EQ(encoder.m_dwPmtPid, c.pmt) << c.name;
      EXPECT_EQ(encoder.m_dwAudioPid, c.audio) << c.name;
      EXPECT_STREQ(encoder.m_szServiceName, "Service") << c.name;
      EXPECT_EQ(encoder.m_nTsPixelFormat, 4) << c.name;
      EXPECT_EQ(encoder.m_fTsAspectHeight, 9.0f) << c.name;
    } else {
      // A refused set leaves every setting as it was.
      EXPECT_EQ(encoder.m_dwTsMuxRate, 9000000u) << c.name;
      EXPECT_EQ(encoder.m_dwTsVideoRate, 4300000u) << c.name;
      EXPECT_EQ(encoder.m_nReserved, 0) << c.name;
      EXPECT_EQ(encoder.m_dwStreamId[0], 1u) << c.name;
      EXPECT_EQ(encoder.m_dwStreamId[1], 4097u) << c.name;
      EXPECT_EQ(encoder.m_dwPmtPid, 4096u) << c.name;
      EXPECT_EQ(encoder.m_dwVideoPid, 256u) << c.name;
      EXPECT_EQ(encoder.m_dwAudioPid, 257u) << c.name;
      EXPECT_STREQ(encoder.m_szProviderName, "NorVane") << c.name;
      EXPECT_EQ(encoder.m_nTsPixelFormat, 0) << c.name;
      EXPECT_EQ(encoder.m_fTsAspectWidth, 4.0f) << c.name;
    }
  }
  CFFmpegEncoderPro encoder(nullptr);
  EXPECT_EQ(encoder.SetTsParameters(nullptr), 0);
  // A name without a terminator is cut at 127 bytes.
  TsEncoderSettings s{};
  s.dwMuxRate = 9000000, s.dwVideoRate = 4300000;
  s.dwStreamId1 = 1, s.dwStreamId2 = 4097, s.dwStreamId3 = 1;
  s.dwPmtPid = 4096, s.dwVideoPid = 256, s.dwAudioPid = 257;
  // Fills the whole array, leaving no zero byte for a string copy to stop at.
  memset(s.szProviderName, 'p', sizeof s.szProviderName);
  EXPECT_EQ(encoder.SetTsParameters(&s), 1);
  EXPECT_EQ(strlen(encoder.m_szProviderName), 127u);
}

// Moves the read pointers without any encoding, so the write position stays at the start of the
// ring and the packet counts follow from the reader alone.
TEST(FFmpegEncoderProTest, TheRingIsReadOnlyWhileAnOutputIsOpen) {
  CFFmpegEncoderPro encoder(nullptr);
  ASSERT_EQ(LoadStandard(encoder), 1);
  uint8_t destination[188 * 4];
  EXPECT_EQ(encoder.ReadTsPackets(destination, 4, 188), 0);
  EXPECT_EQ(encoder.SetTsReadPointer(nullptr), 0);
  EXPECT_EQ(encoder.SetTsReadPointer(encoder.m_pTsRingEnd + 1), 0);
  EXPECT_EQ(encoder.SetTsReadPointer(encoder.m_pTsRing - 1), 0);
  EXPECT_EQ(encoder.SetTsReadPointer(encoder.m_pTsRing + 188 * 10 + 1), 0);  // inside a packet
  EXPECT_EQ(encoder.SetTsReadPointer(encoder.m_pTsRingEnd), 1);              // the end is the start
  EXPECT_EQ(encoder.m_pTsReadPosition, encoder.m_pTsRing);
  // Five bytes in is no packet boundary; the auxiliary reader keeps the same rule as the main one.
  EXPECT_EQ(encoder.SetAuxTsReadPointer(encoder.m_pAuxBuffer + 5), 0);
  EXPECT_EQ(encoder.SetTsReadPointer(encoder.m_pTsRing + 188 * 10), 1);
  EXPECT_EQ(encoder.SetAuxTsReadPointer(encoder.m_pAuxBufferEnd + 1), 0);
  EXPECT_EQ(encoder.SetAuxTsReadPointer(encoder.m_pAuxBuffer), 1);
  // Writer at the start, reader 10 packets on: the unread region wraps.
  EXPECT_EQ(encoder.GetReadablePacketCount(), static_cast<int>(CFFmpegEncoderPro::kRingPackets) - 10);
  // The last argument picks the slot counting from 1, so 3 fills element 2. The return value is 0
  // although the values are stored, unlike the 1 of the base class.
  EXPECT_EQ(encoder.SetIndexedSetting(7, 0, 2.5, 3), 0);
  EXPECT_EQ(encoder.m_indexedSettings[2].nValue, 7);
  EXPECT_EQ(encoder.m_indexedSettings[2].dValue, 2.5);
  // A transport-stream open clears the indexed settings.
  EXPECT_EQ(encoder.OpenTsOutput(), 1);
  EXPECT_EQ(encoder.m_indexedSettings[2].nValue, 0);
  EXPECT_EQ(encoder.m_indexedSettings[2].dValue, 0.0);
  EXPECT_EQ(encoder.CloseTsOutput(), 1);
  // Closing a file output that was not opened counts as success.
  EXPECT_EQ(encoder.CloseFile(), 1);
  EXPECT_EQ(encoder.Stop(), 0);   // already stopped
  EXPECT_EQ(encoder.Start(), 0);  // no output open: no thread
  // The refused Start left the encoder stopped, so there is again nothing to stop.
  EXPECT_EQ(encoder.Stop(), 0);
  encoder.Release();
}

}  // namespace
