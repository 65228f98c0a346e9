// The transport-stream graph on card 0 of the simulated card, which this
// program owns. The engine's demultiplexer is replaced by a stand-in that
// serves, paced at the stream's own rate, the packets of transport streams
// made at test time with the ffmpeg command; "TS Source" reaches it through
// the feed the card library installs (TsCaptureGetFillBufferNum and
// TsCaptureReadPacketsFromBuffer). The card renderers are the real classes,
// registered in-process, so that they hand their frames to this program's
// engine through the ASI hand-over.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "filters/audio/CardAudioRenderer.h"
#include "filters/video/CardVideoRenderer.h"
#include "platform/com/Com.h"
#include "platform/dshow/Testing.h"
#include "platform/dshow/ff/TsFeed.h"
#include "sdk/api/CardTable.h"
#include "sdk/api/LogFile.h"
#include "sdk/api/Qm4400ruzplayCard.h"
#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "sdk/media/MediaFilePlayer.h"
#include "sdk/media/TSFilterGraph.h"
#include "sdk/ts/TsDemultiplexer.h"
#include "tests/filters/common/OwnerCard.h"
#include "tests/sdk/media/common/InProcessRendererClass.h"

namespace {

using qmtest::RendererClass;

using qmfilters_test::OwnerCard;

const int g_namespace = [] {
  OwnerCard::UseOwnNamespace("tsgraph");
  return 0;
}();

constexpr int kW = 720, kH = 576;
constexpr int kPacket = 188;

// ---------------------------------------------------------------- the streams

struct Stream {
  std::vector<uint8_t> packets;
  double seconds = 0;
  unsigned program = 0, videoPid = 0, audioPid = 0;
};

// MPEG-2 video (PAL test pattern) with a 1 kHz tone at the given PIDs and
// program number, as the card's ASI input would carry it.
Stream MakeStream(const char* audioCodec, unsigned program, unsigned firstPid, double seconds) {
  char duration[16];
  std::snprintf(duration, sizeof duration, "%g", seconds);
  Stream s;
  s.seconds = seconds;
  s.program = program;
  s.videoPid = firstPid;
  s.audioPid = firstPid + 1;
  s.packets = qmfilters_test::RunFfmpeg(
      {"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
       std::string("testsrc2=s=720x576:r=25:d=") + duration, "-f", "lavfi", "-i",
       std::string("sine=f=1000:r=48000:d=") + duration, "-threads", "1", "-c:v", "mpeg2video", "-b:v", "1500k",
       "-g", "12", "-c:a", audioCodec, "-b:a", "192k", "-f", "mpegts", "-mpegts_service_id", std::to_string(program),
       "-mpegts_pmt_start_pid", "4096", "-mpegts_start_pid", std::to_string(firstPid), "OUT"});
  return s;
}

const Stream& Mp2Stream() {
  static const Stream s = MakeStream("mp2", 1, 256, 10);
  return s;
}
const Stream& Ac3Stream() {
  static const Stream s = MakeStream("ac3", 7, 512, 10);
  return s;
}

// ---------------------------------------------------------------- the demultiplexer stand-in

// Serves the packets of one stream from the first count asked for, at the
// stream's own packet rate (so that stream time passes as on the ASI input),
// all or nothing per read as the engine's demultiplexer does.
class PacketServer : public CTsDemultiplexer {
 public:
  PacketServer() : CTsDemultiplexer(nullptr, 1, OwnerCard::kCard, nullptr) {}

  void Serve(const Stream& stream) {
    std::lock_guard<std::mutex> lock(mutex_);
    packets_ = stream.packets;
    count_ = packets_.size() / kPacket;
    rate_ = stream.seconds > 0 ? static_cast<double>(count_) / stream.seconds : 0;
    served_ = 0;
    started_ = false;
    reads_ = 0;
  }
  uint64_t Reads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_;
  }

  int GetFillPacketCount(DWORD* pdwCount) override {
    if (!pdwCount) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    *pdwCount = static_cast<DWORD>(std::min<uint64_t>(Due(), kMaxFillPackets));
    return 1;
  }
  int ReadPackets(BYTE* pBuffer, DWORD dwCount) override {
    if (!pBuffer) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    if (dwCount > Due()) return 0;
    std::copy_n(packets_.begin() + static_cast<long>(served_ * kPacket), dwCount * kPacket, pBuffer);
    served_ += dwCount;
    ++reads_;
    return 1;
  }

 private:
  uint64_t Due() {
    const auto now = std::chrono::steady_clock::now();
    if (!started_) {
      started_ = true;
      start_ = now;
    }
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const uint64_t due = std::min<uint64_t>(static_cast<uint64_t>(seconds * rate_) + 1, count_);
    return due > served_ ? due - served_ : 0;
  }

  std::mutex mutex_;
  std::vector<uint8_t> packets_;
  uint64_t count_ = 0;
  double rate_ = 0;
  uint64_t served_ = 0;
  bool started_ = false;
  std::chrono::steady_clock::time_point start_;
  uint64_t reads_ = 0;
};


// ---------------------------------------------------------------- pictures and sound

std::vector<double> BlockMeans(const uint8_t* yuy2, int width, int height) {
  constexpr int kBlock = 16;
  const int bx = width / kBlock, by = height / kBlock;
  std::vector<double> means(static_cast<size_t>(bx * by), 0.0);
  for (int y = 0; y < by * kBlock; ++y)
    for (int x = 0; x < bx * kBlock; ++x) means[(y / kBlock) * bx + x / kBlock] += yuy2[(y * width + x) * 2];
  for (double& m : means) m /= kBlock * kBlock;
  return means;
}

double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
  const size_t n = std::min(a.size(), b.size());
  if (n == 0) return 0;
  double ma = 0, mb = 0;
  for (size_t i = 0; i < n; ++i) ma += a[i], mb += b[i];
  ma /= static_cast<double>(n);
  mb /= static_cast<double>(n);
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < n; ++i) {
    ab += (a[i] - ma) * (b[i] - mb);
    aa += (a[i] - ma) * (a[i] - ma);
    bb += (b[i] - mb) * (b[i] - mb);
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// Every picture of the stream as ffmpeg decodes it, as the means of its
// 16 x 16 luma blocks.
std::vector<std::vector<double>> ReferencePictures(const Stream& stream) {
  char dir[] = "/tmp/qmtsref-XXXXXX";
  if (!mkdtemp(dir)) return {};
  const std::string ts = std::string(dir) + "/in.ts";
  {
    std::ofstream out(ts, std::ios::binary);
    out.write(reinterpret_cast<const char*>(stream.packets.data()), static_cast<std::streamsize>(stream.packets.size()));
  }
  char filter[96];
  std::snprintf(filter, sizeof filter, "format=yuv422p,extractplanes=y,scale=%d:%d:flags=area", kW / 16, kH / 16);
  const std::vector<uint8_t> raw = qmfilters_test::RunFfmpeg(
      {"-v", "error", "-y", "-i", ts, "-map", "0:v:0", "-vf", filter, "-f", "rawvideo", "OUT"});
  std::remove(ts.c_str());
  rmdir(dir);
  std::vector<std::vector<double>> pictures;
  const size_t bytes = static_cast<size_t>(kW / 16) * (kH / 16);
  for (size_t at = 0; at + bytes <= raw.size(); at += bytes)
    pictures.emplace_back(raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + bytes));
  return pictures;
}

double BestCorrelation(const std::vector<double>& picture, const std::vector<std::vector<double>>& references) {
  double best = 0;
  for (const auto& r : references) best = std::max(best, Correlation(picture, r));
  return best;
}

// Zero crossings per second of the left channel of a 48-kHz stereo frame.
double CrossingsPerSecond(const uint8_t* data, size_t bytes) {
  const auto* s = reinterpret_cast<const int16_t*>(data);
  const size_t samples = bytes / 4;
  int crossings = 0;
  for (size_t k = 1; k < samples; ++k)
    if ((s[2 * k] >= 0) != (s[2 * (k - 1)] >= 0)) ++crossings;
  return samples ? crossings * 48000.0 / static_cast<double>(samples) : 0;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// ---------------------------------------------------------------- the fixture

class TsGraphCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Mp2Stream().packets.empty()) << "ffmpeg made no MP2 stream";
    ASSERT_FALSE(Ac3Stream().packets.empty()) << "ffmpeg made no AC-3 stream";
    ASSERT_TRUE(card_.Open());
    // The player's own graphs are made by now; the transport-stream graph
    // that the first start makes keeps the objects of a bare graph object.
    {
      CTSFilterGraph bare(0, 0);
      objectsBefore_ = qmdshow::testing::ObjectCount();
    }
    managersBefore_ = qmdshow::testing::GraphManagerCount();
    engine_ = qm::api::FindCard(OwnerCard::kCard)->m_pMainFunc;
    ASSERT_NE(engine_, nullptr);
    player_ = engine_->m_pMediaFilePlayer;
    ASSERT_NE(player_, nullptr);
    // The stand-in serves the engine from now on; the engine's own stays
    // alive (its threads may still be inside a call) and is put back before
    // the card closes.
    original_ = __atomic_exchange_n(&engine_->m_pTsDemultiplexer, static_cast<CTsDemultiplexer*>(&server_),
                                    __ATOMIC_ACQ_REL);
    char name[64];
    std::snprintf(name, sizeof name, "tsgraph_%d", static_cast<int>(getpid()));
    log_.SetFileName(CString(name));
    logPath_ = log_.GetFileName().ToUtf8();
  }
  void TearDown() override {
    if (engine_) {
      engine_->StopTsPlaybackGraph();
      // The graph object stays with the player until the card closes; the
      // test's log ends here.
      if (player_ && player_->m_pTsGraph) player_->m_pTsGraph->m_pLog = nullptr;
      __atomic_store_n(&engine_->m_pTsDemultiplexer, original_, __ATOMIC_RELEASE);
    }
    if (!logPath_.empty()) std::remove(logPath_.c_str());
  }
  std::string Log() const { return ReadFile(logPath_); }

  // The engine's TS start with the stream's program, then its start request,
  // which a write-to-card thread answers by making the graph active.
  int StartProgram(const Stream& stream, CLogFile* log, DWORD audioPid = 0) {
    server_.Serve(stream);
    const int started = engine_->StartTsPlaybackGraph(stream.videoPid, audioPid ? audioPid : stream.audioPid, 3,
                                                      stream.program, kPacket, 1, log);
    if (started) {
      InterlockedExchange(&engine_->m_lTsStartRequest, 1);
      EXPECT_TRUE(WaitStepping([&] { return __atomic_load_n(&engine_->m_lTsGraphActive, __ATOMIC_ACQUIRE) != 0; }));
    }
    return started;
  }
  // Steps the card clock while waiting.
  template <typename Condition>
  bool WaitStepping(Condition condition, int ms = 10000) {
    return OwnerCard::WaitFor(
        [&] {
          if (condition()) return true;
          card_.Step(20);
          return false;
        },
        ms);
  }

  // The first frame waiting in a ready queue of the ASI hand-over.
  static bool Waiting(CKvQueue<MediaFrame>& ready, MediaFrame* frame) { return ready.Front(frame, 0) != 0; }

  CTSFilterGraph* Graph() const { return player_->m_pTsGraph; }
  // The filter upstream of the graph's audio renderer's input.
  static std::string UpstreamName(IBaseFilter* filter) {
    IEnumPins* pins = nullptr;
    std::string name;
    if (!filter || FAILED(filter->EnumPins(&pins))) return name;
    IPin* pin = nullptr;
    while (name.empty() && pins->Next(1, &pin, nullptr) == S_OK) {
      IPin* peer = nullptr;
      if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
        PIN_INFO info{};
        peer->QueryPinInfo(&info);
        if (info.pFilter) {
          FILTER_INFO fi{};
          info.pFilter->QueryFilterInfo(&fi);
          if (fi.pGraph) fi.pGraph->Release();
          name = qmwin::ToUtf8(fi.achName);
          info.pFilter->Release();
        }
        peer->Release();
      }
      pin->Release();
    }
    pins->Release();
    return name;
  }

  RendererClass video_{CLSID_CardVideoRenderer, &CCardVideoRenderer::CreateInstance};
  RendererClass audio_{CLSID_CardAudioRenderer, &CCardAudioRenderer::CreateInstance};
  // The stand-in and the log outlive the card's engine, whose graph keeps
  // the log it was given until the card closes.
  PacketServer server_;
  CLogFile log_;
  std::string logPath_;
  OwnerCard card_;
  CQm4400ruzplayMainFunc* engine_ = nullptr;
  CMediaFilePlayer* player_ = nullptr;
  CTsDemultiplexer* original_ = nullptr;
  LONG objectsBefore_ = 0;
  LONG managersBefore_ = 0;
};

// ---------------------------------------------------------------- the tests

// The feed the card library installed: the capture's counts and reads of a
// card, failures as failures.
TEST_F(TsGraphCardTest, TheLibrarysFeedReadsTheCardsCapture) {
  const qmdshow::TsFeed feed = qmdshow::CurrentTsFeed();
  ASSERT_NE(feed.tsFillCount, nullptr);
  ASSERT_NE(feed.tsRead, nullptr);
  server_.Serve(Mp2Stream());
  int waiting = -1;
  ASSERT_EQ(feed.tsFillCount(OwnerCard::kCard, &waiting), 0);
  ASSERT_GE(waiting, 1);
  std::vector<uint8_t> packets(static_cast<size_t>(waiting + 1000) * kPacket);
  EXPECT_EQ(feed.tsRead(OwnerCard::kCard, packets.data(), 1), 1);
  EXPECT_EQ(packets[0], 0x47);
  EXPECT_TRUE(std::equal(packets.begin(), packets.begin() + kPacket, Mp2Stream().packets.begin()));
  // More than waits: the capture refuses the read as a whole.
  EXPECT_LT(feed.tsRead(OwnerCard::kCard, packets.data(), waiting + 1000), 0);
  EXPECT_EQ(feed.tsRead(OwnerCard::kCard, packets.data(), 0), 0);
  // A card that is not open.
  waiting = -1;
  EXPECT_NE(feed.tsFillCount(5, &waiting), 0);
  EXPECT_EQ(waiting, 0);
  EXPECT_LT(feed.tsRead(5, packets.data(), 1), 0);
  EXPECT_NE(feed.tsFillCount(-1, &waiting), 0);
}

TEST_F(TsGraphCardTest, AProgramsPicturesAndSoundReachTheAsiHandOver) {
  const Stream& stream = Mp2Stream();
  ASSERT_EQ(StartProgram(stream, &log_), 1) << Log();
  ASSERT_NE(Graph(), nullptr);
  // The demultiplexer named the program's pins; the decoders hang on them.
  ASSERT_NE(Graph()->m_TsGB, nullptr);
  const std::vector<IPin*> video = Graph()->m_TsGB->GetVideoPins();
  const std::vector<IPin*> audio = Graph()->m_TsGB->GetAudioPins();
  ASSERT_EQ(video.size(), 1u);
  ASSERT_EQ(audio.size(), 1u);
  auto nameOf = [](IPin* pin) {
    PIN_INFO info{};
    pin->QueryPinInfo(&info);
    if (info.pFilter) info.pFilter->Release();
    return qmwin::ToUtf8(info.achName);
  };
  EXPECT_EQ(nameOf(video[0]), "PID 256 @ Prog# 1");
  EXPECT_EQ(nameOf(audio[0]), "PID 257 @ Prog# 1");
  EXPECT_EQ(UpstreamName(Graph()->m_pAudioRenderer), "Audio Decoder");
  EXPECT_GT(server_.Reads(), 0u) << "TS Source read nothing through the card library's feed";

  // Pictures of the stream's own content and its tone.
  const auto references = ReferencePictures(stream);
  ASSERT_FALSE(references.empty());
  MediaFrame picture{}, sound{};
  ASSERT_TRUE(WaitStepping([&] { return Waiting(engine_->m_qAsiVideoReady, &picture); })) << Log();
  ASSERT_TRUE(WaitStepping([&] { return Waiting(engine_->m_qAsiAudioReady, &sound); })) << Log();
  EXPECT_EQ(picture.nWidth, kW);
  EXPECT_EQ(picture.nHeight, kH);
  EXPECT_GT(BestCorrelation(BlockMeans(static_cast<const uint8_t*>(picture.pBuffer), kW, kH), references), 0.9);
  EXPECT_EQ(sound.ulLength, 7680u);
  EXPECT_NEAR(CrossingsPerSecond(static_cast<const uint8_t*>(sound.pBuffer), sound.ulLength), 2000, 100);

  const std::string log = Log();
  for (const char* line : {"ConnectFilter Successed!!", "Filter Run!!"}) EXPECT_EQ(Count(log, line), 1u) << line;
}

TEST_F(TsGraphCardTest, Ac3SoundGoesThroughTheFallBackDecoder) {
  const Stream& stream = Ac3Stream();
  ASSERT_EQ(StartProgram(stream, &log_), 1) << Log();
  ASSERT_NE(Graph()->m_pAudioDecoder, nullptr);
  FILTER_INFO info{};
  ASSERT_EQ(Graph()->m_pAudioDecoder->QueryFilterInfo(&info), S_OK);
  if (info.pGraph) info.pGraph->Release();
  EXPECT_EQ(qmwin::ToUtf8(info.achName), "Audio Decoder");
  CLSID clsid{};
  IPersist* persist = nullptr;
  ASSERT_EQ(Graph()->m_pAudioDecoder->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)), S_OK);
  persist->GetClassID(&clsid);
  persist->Release();
  EXPECT_TRUE(clsid == MakeGuid("{A753A1EC-973E-4718-AF8E-A3F554D45C44}")) << "not \"AC3 Filter\"";
  MediaFrame sound{};
  ASSERT_TRUE(WaitStepping([&] { return Waiting(engine_->m_qAsiAudioReady, &sound); })) << Log();
  EXPECT_NEAR(CrossingsPerSecond(static_cast<const uint8_t*>(sound.pBuffer), sound.ulLength), 2000, 100);
}

TEST_F(TsGraphCardTest, AnAudioPidThatNeverAppearsFailsAfterTheWait) {
  const Stream& stream = Mp2Stream();
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(StartProgram(stream, &log_, 300), 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  EXPECT_GE(seconds, 5.0);
  EXPECT_LT(seconds, 9.0);
  const std::string log = Log();
  EXPECT_EQ(Count(log, "Create OutputPIN  Failed!!"), 1u) << log;
  EXPECT_EQ(Count(log, "ConnectFilter Successed!!"), 0u);
  // The failed build does not go on taking the card's packets.
  EXPECT_EQ(player_->QueryTsSourceStatus() & 1, 0);
}

TEST_F(TsGraphCardTest, ABlockWithoutStreamsFailsAtOnce) {
  CTSFilterGraph graph(0, 0);
  graph.Initialize(OwnerCard::kCard, 0, nullptr);
  TsGraphParameters parameters{};
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(graph.BuildGraph(parameters, kPacket, &log_), 0);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(), 1.0);
  EXPECT_EQ(Count(Log(), "Connect Source  Failed!!"), 1u) << Log();
  EXPECT_EQ(graph.Stop(), 0) << "nothing was built";
}

TEST_F(TsGraphCardTest, WithoutALogObjectNothingIsWrittenAndTheBuildIsTheSame) {
  // The process log, which the engine's own lines go to, and the test's log:
  // neither gets a line of the graph.
  char name[64];
  std::snprintf(name, sizeof name, "tsgraph_process_%d", static_cast<int>(getpid()));
  g_LogFile.SetFileName(CString(name));
  const std::string processLog = g_LogFile.GetFileName().ToUtf8();
  ASSERT_EQ(StartProgram(Mp2Stream(), nullptr), 1);
  MediaFrame picture{};
  EXPECT_TRUE(WaitStepping([&] { return Waiting(engine_->m_qAsiVideoReady, &picture); }));
  EXPECT_EQ(player_->StopTsPlayback(), 1);
  for (const std::string& text : {ReadFile(processLog), Log()})
    for (const char* line : {"Successed!!", "Filter Run!!", "StopCapture!!", "Failed!!"})
      EXPECT_EQ(Count(text, line), 0u) << line;
  std::remove(processLog.c_str());
}

TEST_F(TsGraphCardTest, ANewProgramReopensAndTheStopReleasesEverything) {
  ASSERT_EQ(StartProgram(Mp2Stream(), &log_), 1) << Log();
  // Another program while the graph exists: built anew on its own PIDs.
  const Stream& next = Ac3Stream();
  server_.Serve(next);
  ASSERT_EQ(player_->StartTsPlayback(next.videoPid, next.audioPid, 0x81, next.program, kPacket, 1, &log_), 1)
      << Log();
  const std::vector<IPin*> video = Graph()->m_TsGB->GetVideoPins();
  ASSERT_EQ(video.size(), 1u);
  PIN_INFO info{};
  video[0]->QueryPinInfo(&info);
  if (info.pFilter) info.pFilter->Release();
  EXPECT_EQ(qmwin::ToUtf8(info.achName), "PID 512 @ Prog# 7");
  EXPECT_EQ(Graph()->m_TsGB->GetVideoDecoders().size(), 1u) << "the first build's filters were not given up";
  EXPECT_NE(player_->QueryTsSourceStatus() & 1, 0) << "the source is not capturing";

  EXPECT_EQ(player_->StopTsPlayback(), 1);
  EXPECT_EQ(Graph()->m_TsGB, nullptr);
  EXPECT_EQ(Graph()->GetGraph(), nullptr);
  EXPECT_EQ(Graph()->m_pVideoConfig, nullptr);
  EXPECT_EQ(player_->QueryTsSourceStatus(), 0);
  EXPECT_EQ(qmdshow::testing::ObjectCount(), objectsBefore_) << "filters of the graph are still alive";
  EXPECT_EQ(qmdshow::testing::GraphManagerCount(), managersBefore_);
  const std::string log = Log();
  EXPECT_EQ(Count(log, "Stop Successed!!"), 1u) << log;
  EXPECT_GE(Count(log, "m_pGraph Successed!!"), 2u);
  // A second stop finds nothing to stop.
  EXPECT_EQ(player_->StopTsPlayback(), 0);
}

}  // namespace
