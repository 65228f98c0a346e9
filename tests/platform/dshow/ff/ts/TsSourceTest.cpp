// "TS Source" on a fake feed: the 188/204 cut, samples of at most 348 packets
// without times, the status bits, StopCapture, and GetState while paused.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/dshow/Outside.h"
#include "platform/dshow/ff/TsCaptureSource.h"
#include "tests/common/WaitFor.h"
#include "tests/platform/dshow/DShowTest.h"
#include "tests/platform/dshow/ff/PinSearch.h"
#include "tests/platform/dshow/ff/ts/TsFakeFeed.h"

namespace qmdshow_test {
namespace {

using qmcom::ComPtr;

std::string Media(const std::string& name) { return std::string(QM_MEDIA_DIR) + "/" + name; }

// An unopenable file gives an empty vector, the same as an empty file; there is no separate error.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> data;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return data;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.insert(data.end(), buffer, buffer + n);
  std::fclose(f);
  return data;
}

// A renderer that keeps the bytes of every sample it renders.
class ByteSink : public RecordingRenderer {
 public:
  // Takes the caller's one reference on the new sink; TearDown gives it back through
  // Filter()->Release().
  static ByteSink* Make() {
    HRESULT hr = S_OK;
    auto* sink = new ByteSink(&hr);
    sink->NonDelegatingAddRef();
    return sink;
  }
  // Stores the bytes before calling the base class, so a test woken by the base class's record of
  // this sample already finds its data here. The lock ends before that call, so m_mutex is not
  // held while the base class works.
  HRESULT DoRenderSample(IMediaSample* sample) override {
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    REFERENCE_TIME start = 0, end = 0;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_bytes.insert(m_bytes.end(), data, data + sample->GetActualDataLength());
      m_lengths.push_back(sample->GetActualDataLength());
      // Sticky: one sample with a time marks the whole run. Any result other than "not set"
      // counts, including a start time without a stop time.
      if (sample->GetTime(&start, &end) != VFW_E_SAMPLE_TIME_NOT_SET) m_timed = true;
    }
    return RecordingRenderer::DoRenderSample(sample);
  }
  // Takes m_mutex itself, so it must not be called by a thread that already holds it; the tests
  // poll it while samples are still arriving.
  size_t Bytes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes.size();
  }
  // m_mutex guards these three; the streaming thread writes them while the test thread reads.
  std::vector<uint8_t> m_bytes;
  std::vector<LONG> m_lengths;
  bool m_timed = false;
  std::mutex m_mutex;

 private:
  explicit ByteSink(HRESULT* phr) : RecordingRenderer(L"Byte Sink", nullptr, phr) {}
};

class TsSourceTest : public DShowTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.outVoid()),
              S_OK);
    ASSERT_EQ(CoCreateInstance(qmdshow::ff::CLSID_TsCaptureSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               source.outVoid()),
              S_OK);
    config = source.As<ITsSourceConfig>(IID_ITsSourceConfig);
    ASSERT_TRUE(config);
    sink = ByteSink::Make();
    ASSERT_EQ(graph->AddFilter(source.get(), L"TS Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(sink->Filter(), L"Sink"), S_OK);
    // A direct connection puts no other filter between source and sink, so the sink sees the
    // source's samples exactly as sent. The null type leaves the media type to the two pins.
    ASSERT_EQ(graph->ConnectDirect(FindPin(source.get(), PINDIR_OUTPUT).get(), sink->Pin(), nullptr), S_OK);
    control = graph.As<IMediaControl>(IID_IMediaControl);
  }
  // Stops the graph before taking it apart, and removes the feed only after the fixture's
  // references to the source are gone.
  void TearDown() override {
    if (control) control->Stop();
    control.Reset();
    config.Reset();
    if (graph) {
      graph->RemoveFilter(sink->Filter());
      graph->RemoveFilter(source.get());
    }
    sink->Filter()->Release();
    source.Reset();
    graph.Reset();
    TsFakeFeed::Remove();
    DShowTest::TearDown();
  }
  // Starts at -1, so a call that succeeds without writing a status is not mistaken for 0.
  int32_t Status() {
    int32_t status = -1;
    EXPECT_EQ(config->GetStatus(&status), S_OK);
    return status;
  }

  ComPtr<IGraphBuilder> graph;
  ComPtr<IBaseFilter> source;
  ComPtr<ITsSourceConfig> config;
  ComPtr<IMediaControl> control;
  ByteSink* sink = nullptr;
};

// The parameter is the feed's packet length. With 204, the source has to leave out 204 - 188 = 16
// bytes of each packet, or the sink's total would exceed the file's size.
class TsSourceCutTest : public TsSourceTest, public ::testing::WithParamInterface<int> {};

// What reaches the sink is the file's packets, 188 bytes each, whatever the
// packet length of the feed; samples hold whole packets, at most 348, untimed.
TEST_P(TsSourceCutTest, DeliversTheFilesPacketsIn188Bytes) {
  const int length = GetParam();
  // Without looping the feed runs dry after the file's last packet, which makes an exact
  // comparison possible. Its clock starts at the first request, so no packets fall due before Run.
  ASSERT_TRUE(TsFakeFeed::Load(Media("ts_mp2.ts"), 40000, static_cast<unsigned>(length), false));
  TsFakeFeed::Install();
  ASSERT_EQ(config->SetCardIndex(0), S_OK);
  ASSERT_EQ(config->SetPacketLength(length), S_OK);
  EXPECT_EQ(Status(), 0);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  std::vector<uint8_t> file = ReadAll(Media("ts_mp2.ts"));
  ASSERT_TRUE(qmtest::WaitFor([&] { return sink->Bytes() >= file.size(); }, 10000));
  EXPECT_EQ(Status(), qmdshow::ff::kTsStatusCapturing | qmdshow::ff::kTsStatusData);
  // Stop comes before the lock: a sample still being delivered needs m_mutex to finish, and Stop
  // may wait for it.
  control->Stop();
  std::lock_guard<std::mutex> lock(sink->m_mutex);
  ASSERT_EQ(sink->m_bytes.size(), file.size());
  EXPECT_TRUE(sink->m_bytes == file) << "the packets differ from the file's";
  for (LONG n : sink->m_lengths) {
    EXPECT_EQ(n % 188, 0);
    // 348 * 188 is 65424 bytes, the most whole packets that fit in 64 KiB; 349 would take 65612.
    EXPECT_LE(n, 348 * 188);
  }
  EXPECT_FALSE(sink->m_timed);
}

INSTANTIATE_TEST_SUITE_P(Lengths, TsSourceCutTest, ::testing::Values(188, 204));

TEST_F(TsSourceTest, AnUnsupportedPacketLengthIsTakenAs188) {
  ASSERT_TRUE(TsFakeFeed::Load(Media("ts_mp2.ts"), 40000, 188, false));
  TsFakeFeed::Install();
  // The call reports success even for 100; only the intact 188-byte packets below show which
  // length was used.
  EXPECT_EQ(config->SetPacketLength(100), S_OK);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  std::vector<uint8_t> file = ReadAll(Media("ts_mp2.ts"));
  ASSERT_TRUE(qmtest::WaitFor([&] { return sink->Bytes() >= file.size(); }, 10000));
  control->Stop();
  std::lock_guard<std::mutex> lock(sink->m_mutex);
  EXPECT_TRUE(sink->m_bytes == file);
}

// Status bit 0 while capturing, bit 1 only once data came since Run;
// StopCapture ends the reading for good, across Stop and Run.
TEST_F(TsSourceTest, StatusBitsAndStopCapture) {
  // Looping keeps packets coming, so a read count that stands still later means reading ended, not
  // that the feed ran out.
  ASSERT_TRUE(TsFakeFeed::Load(Media("ts_mp2.ts"), 2000, 188, true));
  TsFakeFeed::Install();
  ASSERT_EQ(config->SetCardIndex(1), S_OK);  // the feed serves card 0 only
  EXPECT_EQ(Status(), 0);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  // For a card it does not serve, the feed reports success with zero packets, so capture runs but
  // the data bit stays clear.
  EXPECT_EQ(Status(), qmdshow::ff::kTsStatusCapturing);
  control->Stop();
  EXPECT_EQ(Status(), 0);
  EXPECT_EQ(sink->Bytes(), 0u);

  ASSERT_EQ(config->SetCardIndex(0), S_OK);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  // 3 is both bits together, capturing (1) and data (2).
  ASSERT_TRUE(qmtest::WaitFor([&] { return Status() == 3; }));
  ASSERT_EQ(config->StopCapture(), S_OK);
  EXPECT_EQ(Status() & qmdshow::ff::kTsStatusCapturing, 0);
  // A read already under way may still finish; none starts after it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The feed counts only reads that delivered packets. At 2000 packets a second some 100 fall due
  // in the next 50 ms, so continued reading would raise the count.
  uint64_t reads = TsFakeFeed::Reads();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(TsFakeFeed::Reads(), reads);
  control->Stop();
  // Run itself still succeeds after StopCapture; only the reading and the status bits stay off.
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(TsFakeFeed::Reads(), reads);
  EXPECT_EQ(Status(), 0);
}

// Unlike a feed that has no packets for the card, no feed at all leaves even the capturing bit
// clear, though Run succeeds.
TEST_F(TsSourceTest, WithoutAFeedNothingComesAndTheStatusIsZero) {
  TsFakeFeed::Remove();
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(Status(), 0);
  EXPECT_EQ(sink->Bytes(), 0u);
}

TEST_F(TsSourceTest, PausedItIsALiveSourceThatCannotCue) {
  FILTER_STATE state = State_Stopped;
  ASSERT_EQ(source->Pause(), S_OK);
  // VFW_S_CANT_CUE is a success code: the filter is paused but will deliver no sample until it
  // runs, so nobody should wait for one. The state is filled in all the same.
  EXPECT_EQ(source->GetState(0, &state), VFW_S_CANT_CUE);
  EXPECT_EQ(state, State_Paused);
  ASSERT_EQ(source->Stop(), S_OK);
  EXPECT_EQ(source->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
}

TEST_F(TsSourceTest, ReservedSlotIsNotImplemented) { EXPECT_EQ(config->Reserved4(), E_NOTIMPL); }

}  // namespace
}  // namespace qmdshow_test
