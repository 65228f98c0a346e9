// The media-file player over recording filters: the filters an AVI file is
// built from are registered under the CLSIDs the player's own graphs create
// (see GraphHarness.h), so that OpenNext opens "files" that need not exist,
// with a frame length and a duration of the test's choice.
//
// A tap in front of a graph's card renderer configuration interfaces writes
// the calls of the switching protocol into the journal under the graph's
// channel ("ch0.Video.SetRenderSuspended(1)", "ch1.Audio.GetRendering()=0"),
// keeps the mosaic rectangles handed on, and answers a rendering flag the
// test sets.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/media/MediaFilePlayer.h"
#include "tests/filters/common/PluginTestUtil.h"
#include "tests/sdk/media/filtergraph/GraphHarness.h"

namespace player_test {

using namespace filtergraph_test;

// Times are in units of 100 ns, so this is one second.
constexpr LONGLONG kSecond = 10000000;
// 40 ms per frame, 25 frames per second.
constexpr LONGLONG kPal = 400000;
// 1001/30000 of a second, rounded to whole units: 29.97 frames per second.
constexpr LONGLONG kNtsc = 333667;
constexpr LONGLONG kLongFile = 2LL * 3600 * kSecond;  // room for every position a test asks for

inline constexpr CLSID kAviSplitter = MakeGuid("{1B544C20-FD0B-11CE-8C63-00AA0044B51E}");
inline constexpr CLSID kDvDecoder = MakeGuid("{B1B77C00-C3E4-11CF-AF79-00AA00B67A42}");
inline constexpr CLSID kAc3Filter = MakeGuid("{A753A1EC-973E-4718-AF8E-A3F554D45C44}");
inline constexpr CLSID kElecardDemux = MakeGuid("{136DCBF5-3874-4B70-AE3E-15997D6334F7}");
inline constexpr CLSID kMpegSplitter = MakeGuid("{3AE86B20-7BE8-11D1-ABE6-00A0C905F375}");
inline constexpr CLSID kMpegDecoder420 = MakeGuid("{372A867A-36E5-423E-86DF-602268AD8926}");
inline constexpr CLSID kElecardAudio = MakeGuid("{F6C4C97D-FBFF-433F-B099-B96A12D32391}");
inline constexpr CLSID kVobDemux = MakeGuid("{C0F8205E-F70E-4760-B2DC-9BF5BEBC2654}");
// Not part of the AVI chain: a test registers it for a filter whose Run fails and adds it to a
// graph by hand.
inline constexpr CLSID kStuckFilter = MakeGuid("{5A0E0029-2222-4333-8444-000000000001}");
inline constexpr GUID kDvsd = FourccGuid(0x64737664);
inline constexpr GUID kAc3 = MakeGuid("{E06D802C-DB46-11CF-B4D1-00805F6CBBEA}");
inline constexpr GUID kMpegAudio = FourccGuid(0x0050);

inline CMediaType Picture(LONGLONG frameLength) {
  // Size and aspect are fixed and only the frame length varies. It travels in the decoder's output
  // type, and the tests expect to get it back as rtAvgTimePerFrame.
  return VideoInfo2Type(MEDIASUBTYPE_YUY2, 720, -576, frameLength, 4, 3, 5000000, 0x32595559);
}

inline FilterSpec Decoder(std::string label, const GUID& major, const CMediaType& out, bool pictureInterface = false) {
  // The input pin names a major type and leaves the subtype as GUID_NULL, so the decoder is not
  // tied to one compressed format.
  FilterSpec s = TransformSpec(std::move(label), {Out(out, L"Out")}, {PlainType(major, GUID_NULL)});
  if (pictureInterface) s.offers = kOffersDecoderConfig;
  return s;
}

inline FilterSpec Demux(std::string label, std::vector<PinSpec> outputs) {
  return TransformSpec(std::move(label), std::move(outputs), {PlainType(MEDIATYPE_Stream, GUID_NULL)});
}

// AVI files of this frame length and duration from now on (the newest
// registration wins, so a test may change them between two opens).
inline void RegisterAviWorld(GraphHarness& h, LONGLONG frameLength = kPal, LONGLONG duration = kLongFile) {
  // The duration goes to the two renderers and the frame length to the picture decoder, so a
  // file's timing is spread over three registrations. Calling the function again replaces all of
  // them together.
  h.Register(CLSID_CardVideoRenderer, VideoRendererSpec(duration));
  h.Register(CLSID_CardAudioRenderer, AudioRendererSpec(duration));
  h.Register(CLSID_AsyncReader, FileSourceSpec(GUID_NULL));
  // One picture and one sound output. Stream index 0 therefore exists for the sound, while index 1
  // is one the file lacks.
  h.Register(kAviSplitter, Demux("Avi Spliter", {VideoOut(kDvsd), AudioOut(kAc3)}));
  h.Register(kDvDecoder, Decoder("DV Video Decoder", MEDIATYPE_Video, Picture(frameLength)));
  h.Register(kAc3Filter, Decoder("AC3 Filter", MEDIATYPE_Audio, AudioType(MEDIASUBTYPE_PCM)));
}

// ---------------------------------------------------------------- taps

struct TapState {
  std::string prefix;                 // "ch0.Video", "ch1.Audio"
  // Atomic, as are the remaining polls, so a test may change it while another thread is polling.
  std::atomic<int> rendering{0};      // what GetRendering answers
  std::atomic<int> dropAfter{-1};     // >= 0: the flag drops to 0 after this many polls
  std::function<void()> onPoll;       // run at each poll, before it is journalled
  // Guards the rectangles and their count below. A test must not hold it while it makes a mosaic
  // call, because the tap locks it too.
  std::mutex lock;
  std::vector<MosaicRectangle> mosaic;  // the last rectangles handed on
  int mosaicCalls = 0;
};

// Stands in for the renderer's configuration and forwards to it. Besides forwarding, it journals
// render target, start time and suspension, and it keeps the mosaic rectangles. GetRendering is
// the exception: it is answered from the test's state and does not reach the renderer.
class VideoTap final : public ICardVideoRendererConfig {
 public:
  // Takes over the caller's reference to the inner interface without an AddRef; the last Release
  // gives it back.
  VideoTap(ICardVideoRendererConfig* inner, std::shared_ptr<TapState> state)
      : inner_(inner), state_(std::move(state)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    // Answered by the inner object, so an interface obtained this way bypasses the tap and its
    // reference is counted on the inner object.
    return inner_->QueryInterface(riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG r = --refs_;
    if (r == 0) {
      // The inner reference goes before the tap deletes itself. The destructor is private, so the
      // object has to live on the heap and end through Release.
      inner_->Release();
      delete this;
    }
    return r;
  }
  HRESULT STDMETHODCALLTYPE SetCardIndex(int v) override { return inner_->SetCardIndex(v); }
  HRESULT STDMETHODCALLTYPE SetOutputMode(int v) override { return inner_->SetOutputMode(v); }
  HRESULT STDMETHODCALLTYPE SetRenderTarget(int v) override {
    // Written before the call is passed on, so this entry stands ahead of anything the renderer
    // behind journals for the same call.
    Note(state_->prefix + ".SetRenderTarget(" + std::to_string(v) + ")");
    return inner_->SetRenderTarget(v);
  }
  HRESULT STDMETHODCALLTYPE SetFieldOrder(int v) override { return inner_->SetFieldOrder(v); }
  HRESULT STDMETHODCALLTYPE SetSourceRect(RECT r) override { return inner_->SetSourceRect(r); }
  HRESULT STDMETHODCALLTYPE SetTargetRect(int l, int t, int r, int b) override {
    return inner_->SetTargetRect(l, t, r, b);
  }
  HRESULT STDMETHODCALLTYPE SetStartTime(REFERENCE_TIME v) override {
    Note(state_->prefix + ".SetStartTime(" + std::to_string(v) + ")");
    return inner_->SetStartTime(v);
  }
  HRESULT STDMETHODCALLTYPE GetLastFrameTime(int* s, REFERENCE_TIME* t) override {
    return inner_->GetLastFrameTime(s, t);
  }
  HRESULT STDMETHODCALLTYPE GetMediaType(CMediaType* pmt) override { return inner_->GetMediaType(pmt); }
  HRESULT STDMETHODCALLTYPE SetSyncMode(int v) override { return inner_->SetSyncMode(v); }
  HRESULT STDMETHODCALLTYPE SetReservedValue1(int v) override { return inner_->SetReservedValue1(v); }
  HRESULT STDMETHODCALLTYPE SetReservedValue2(int v) override { return inner_->SetReservedValue2(v); }
  HRESULT STDMETHODCALLTYPE SetTimeWindow(REFERENCE_TIME a, REFERENCE_TIME b, REFERENCE_TIME c) override {
    return inner_->SetTimeWindow(a, b, c);
  }
  HRESULT STDMETHODCALLTYPE SetStopTime(REFERENCE_TIME v) override { return inner_->SetStopTime(v); }
  HRESULT STDMETHODCALLTYPE SetReservedFlag(int v) override { return inner_->SetReservedFlag(v); }
  HRESULT STDMETHODCALLTYPE SetAutoComplete(int v) override { return inner_->SetAutoComplete(v); }
  HRESULT STDMETHODCALLTYPE SetRenderSuspended(int v) override {
    Note(state_->prefix + ".SetRenderSuspended(" + std::to_string(v) + ")");
    return inner_->SetRenderSuspended(v);
  }
  HRESULT STDMETHODCALLTYPE GetRendering(int* p) override { return Poll(*state_, p); }
  HRESULT STDMETHODCALLTYPE SetFrameRate(float v) override { return inner_->SetFrameRate(v); }
  HRESULT STDMETHODCALLTYPE SetSourceKind(int v) override { return inner_->SetSourceKind(v); }
  HRESULT STDMETHODCALLTYPE SetMosaicRectangles(const MosaicRectangle* rects, unsigned n) override {
    {
      // The block ends before the call is forwarded, so the lock is not held inside the renderer.
      // The rectangles are copied, as the array belongs to the caller.
      std::lock_guard<std::mutex> lock(state_->lock);
      state_->mosaic.assign(rects, rects + n);
      ++state_->mosaicCalls;
    }
    return inner_->SetMosaicRectangles(rects, n);
  }
  HRESULT STDMETHODCALLTYPE SetTimestampMode(unsigned v) override { return inner_->SetTimestampMode(v); }
  HRESULT STDMETHODCALLTYPE EnableRateConversion(int v) override { return inner_->EnableRateConversion(v); }

  // Journals the poll with the flag it answers.
  static HRESULT Poll(TapState& state, int* p) {
    // Runs before the flag is read, so a callback may still change the answer of this very poll.
    if (state.onPoll) state.onPoll();
    int flag = state.rendering.load();
    const int left = state.dropAfter.load();
    // With dropAfter 2 the polls go: left 2, answer 1; left 1, answer 1; left 0, answer 0. The 0
    // is stored too, so the flag stays down until a test sets both values again. A negative count
    // leaves the flag as the test set it.
    if (left == 0) {
      state.rendering = flag = 0;
    } else if (left > 0) {
      state.dropAfter = left - 1;
    }
    Note(state.prefix + ".GetRendering()=" + std::to_string(flag));
    if (p) *p = flag;
    // S_FALSE is a success code, so SUCCEEDED accepts it but a comparison with S_OK does not. The
    // answer itself is in the flag.
    return S_FALSE;
  }

 private:
  ~VideoTap() = default;
  // Starts at 1 for the pointer in the graph that the tap replaces.
  std::atomic<ULONG> refs_{1};
  ICardVideoRendererConfig* inner_;
  // Shared with the test, which can still read the state after the graph has released the tap.
  std::shared_ptr<TapState> state_;
};

// The sound counterpart, with the same ownership rules as VideoTap. It journals the level as well,
// which is how the tests see a volume handed on.
class AudioTap final : public ICardAudioRendererConfig {
 public:
  AudioTap(ICardAudioRendererConfig* inner, std::shared_ptr<TapState> state)
      : inner_(inner), state_(std::move(state)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return inner_->QueryInterface(riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG r = --refs_;
    if (r == 0) {
      inner_->Release();
      delete this;
    }
    return r;
  }
  HRESULT STDMETHODCALLTYPE SetRenderTarget(int v) override {
    Note(state_->prefix + ".SetRenderTarget(" + std::to_string(v) + ")");
    return inner_->SetRenderTarget(v);
  }
  HRESULT STDMETHODCALLTYPE SetCardIndex(int v) override { return inner_->SetCardIndex(v); }
  HRESULT STDMETHODCALLTYPE SetOutputMode(int v) override { return inner_->SetOutputMode(v); }
  HRESULT STDMETHODCALLTYPE SetLevel(unsigned v) override {
    Note(state_->prefix + ".SetLevel(" + std::to_string(v) + ")");
    return inner_->SetLevel(v);
  }
  HRESULT STDMETHODCALLTYPE SetChannelMode(int v) override { return inner_->SetChannelMode(v); }
  HRESULT STDMETHODCALLTYPE SetStartTime(REFERENCE_TIME v) override {
    Note(state_->prefix + ".SetStartTime(" + std::to_string(v) + ")");
    return inner_->SetStartTime(v);
  }
  HRESULT STDMETHODCALLTYPE SetSyncMode(int v) override { return inner_->SetSyncMode(v); }
  HRESULT STDMETHODCALLTYPE SetTimeWindow(REFERENCE_TIME a, REFERENCE_TIME b, REFERENCE_TIME c) override {
    return inner_->SetTimeWindow(a, b, c);
  }
  HRESULT STDMETHODCALLTYPE SetAutoComplete(int v) override { return inner_->SetAutoComplete(v); }
  HRESULT STDMETHODCALLTYPE SetStopTime(REFERENCE_TIME v) override { return inner_->SetStopTime(v); }
  HRESULT STDMETHODCALLTYPE SetRenderSuspended(int v) override {
    Note(state_->prefix + ".SetRenderSuspended(" + std::to_string(v) + ")");
    return inner_->SetRenderSuspended(v);
  }
  // Uses the video tap's routine on its own state, so both renderers count down and journal their
  // polls in the same way.
  HRESULT STDMETHODCALLTYPE GetRendering(int* p) override { return VideoTap::Poll(*state_, p); }

 private:
  ~AudioTap() = default;
  std::atomic<ULONG> refs_{1};
  ICardAudioRendererConfig* inner_;
  std::shared_ptr<TapState> state_;
};

struct Taps {
  // Shared with the taps, so these stay valid when the graph closes and releases them.
  std::shared_ptr<TapState> video, audio;
};

// Puts taps in front of an opened graph's renderer configurations; the graph
// releases them with its renderers.
inline Taps Tap(CFilterGraph& graph, int channel) {
  // Both states are made even if a renderer is missing; the state without a tap then simply
  // records nothing.
  Taps t{std::make_shared<TapState>(), std::make_shared<TapState>()};
  t.video->prefix = "ch" + std::to_string(channel) + ".Video";
  t.audio->prefix = "ch" + std::to_string(channel) + ".Audio";
  // The graph's reference moves into the tap, and the new tap, with its count of 1, takes the
  // slot. The reference counts of the renderer stay untouched, and the graph's usual Release ends
  // both. A null configuration stays null.
  if (graph.m_pVideoConfig) graph.m_pVideoConfig = new VideoTap(graph.m_pVideoConfig, t.video);
  if (graph.m_pAudioConfig) graph.m_pAudioConfig = new AudioTap(graph.m_pAudioConfig, t.audio);
  return t;
}

// ---------------------------------------------------------------- the player

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before a file is opened, because the graphs create their filters from these
    // registrations.
    RegisterAviWorld(h_);
    player_ = std::make_unique<CMediaFilePlayer>();
    ASSERT_EQ(player_->Initialize(0, 0x5100), 1);
    // Drops whatever Initialize wrote, so a test starts with an empty journal.
    ClearJournal();
  }
  void TearDown() override {
    // Some tests destroy the player themselves in order to look at what is left behind.
    if (player_) {
      player_->CloseAll();
      player_.reset();
    }
  }

  CFilterGraph& Channel(int channel) const {
    // Picks by fixed channel number, whichever graph is current. Tests use it to follow one file
    // across a switch that changes its role.
    return channel ? *player_->m_pChannelGraph1 : *player_->m_pChannelGraph0;
  }
  // Opens a file in the next graph and taps its renderers.
  Taps OpenNext(const wchar_t* file = L"/media/clip.avi") {
    // Worked out from the player's pointers, because the next graph alternates between the
    // channels with every switch.
    const int channel = player_->m_pNextGraph == player_->m_pChannelGraph1 ? 1 : 0;
    // EXPECT and not ASSERT: a fatal assertion returns without a value and does not compile in a
    // function that returns Taps.
    EXPECT_EQ(player_->OpenNext(file), 1);
    // The taps can go in only now, since they replace the configuration pointers of the opened
    // graph. Calls made during the opening are thus not journalled under the channel's name.
    return Tap(*player_->m_pNextGraph, channel);
  }

  // The registry values Initialize writes go to a store of the test's own.
  qmfilters_test::TemporaryRegistry registry_;
  // Declared ahead of the player, so it is destroyed after it: members go in reverse order, and
  // the player's filters are released while the harness still exists.
  GraphHarness h_;
  std::unique_ptr<CMediaFilePlayer> player_;
};

}  // namespace player_test
