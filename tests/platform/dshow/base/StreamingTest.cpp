// Streaming without a graph manager: a scripted source hand-wired to a
// recording renderer; allocators and samples.
#include <cstring>
#include <set>
#include <thread>

#include "tests/platform/dshow/DShowTest.h"

namespace qmdshow_test {
namespace {

using StreamingTest = DShowTest;

// Sample i runs from i * step to (i + 1) * step and is given the byte value 0x10 + i. With the
// default step, sample 2 runs from 800000 to 1200000 and carries 0x12. Tests tell samples apart by
// these starts and bytes, so changing either pattern breaks expectations further down.
std::vector<ScriptItem> Samples(int count, REFERENCE_TIME step = 400000, size_t length = 64) {
  std::vector<ScriptItem> script;
  for (int i = 0; i < count; ++i)
    script.push_back(ScriptItem::At(i * step, (i + 1) * step, static_cast<uint8_t>(0x10 + i), length));
  return script;
}

TEST_F(StreamingTest, AllocatorNegotiationHonoursCountSizeAlignmentAndPrefix) {
  // The values stand in the order of ALLOCATOR_PROPERTIES: count, size, alignment, prefix. Sizes
  // such as 1000 with alignment 64, or 100 with 128, are not multiples of their alignment, so
  // rounding the reported size up would show in the exact comparisons below.
  struct Row {
    ALLOCATOR_PROPERTIES wanted;
  } rows[] = {{{2, 4096, 1, 0}}, {{3, 1000, 64, 0}}, {{1, 333, 1, 16}}, {{4, 100, 128, 24}}, {{2, 829440, 16, 8}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.wanted.cBuffers << " x " << row.wanted.cbBuffer << " align "
                                    << row.wanted.cbAlign << " prefix " << row.wanted.cbPrefix);
    Bench bench({VideoType()}, row.wanted);
    // Three times as many samples as buffers makes the stream reuse the pool, and 50 bytes fit
    // into the smallest buffer, which has 100.
    bench.source->SetScript(Samples(3 * row.wanted.cBuffers, 400000, 50));
    ASSERT_EQ(bench.Connect(), S_OK);
    ALLOCATOR_PROPERTIES actual = bench.source->Actual();
    EXPECT_EQ(actual.cBuffers, row.wanted.cBuffers);
    EXPECT_EQ(actual.cbBuffer, row.wanted.cbBuffer);
    EXPECT_EQ(actual.cbAlign, row.wanted.cbAlign);
    EXPECT_EQ(actual.cbPrefix, row.wanted.cbPrefix);
    ALLOCATOR_PROPERTIES reported{};
    bench.source->Allocator()->GetProperties(&reported);
    EXPECT_EQ(std::memcmp(&reported, &actual, sizeof actual), 0);

    // Every buffer of the pool, as the samples bring them.
    std::set<BYTE*> buffers;
    // GetBuffer fails on an uncommitted pool, and the graph is not running yet, so the test
    // commits by hand.
    ASSERT_EQ(bench.source->Allocator()->Commit(), S_OK);
    std::vector<IMediaSample*> out;
    for (int i = 0; i < row.wanted.cBuffers; ++i) {
      IMediaSample* sample = nullptr;
      ASSERT_EQ(bench.source->Allocator()->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
      BYTE* data = nullptr;
      sample->GetPointer(&data);
      EXPECT_EQ(sample->GetSize(), row.wanted.cbBuffer);
      // An alignment below 16 is still checked as 16: the row asking for 1 must deliver 16, the
      // row asking for 128 must deliver 128. It is the data pointer that is aligned, not the
      // prefix; with prefix 24 the writable memory begins 24 bytes before the aligned address.
      size_t align = row.wanted.cbAlign > 16 ? static_cast<size_t>(row.wanted.cbAlign) : 16;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % align, 0u);
      // The prefix and the whole buffer are ours (ASan checks).
      std::memset(data - row.wanted.cbPrefix, 0x5A, static_cast<size_t>(row.wanted.cbPrefix + row.wanted.cbBuffer));
      buffers.insert(data);
      out.push_back(sample);
    }
    // The set drops duplicates, so a buffer handed out twice would make it smaller than the pool.
    EXPECT_EQ(buffers.size(), static_cast<size_t>(row.wanted.cBuffers));
    IMediaSample* extra = nullptr;
    // With the whole pool out, a plain GetBuffer would block this thread for good; AM_GBF_NOWAIT
    // turns the wait into an immediate error.
    EXPECT_EQ(bench.source->Allocator()->GetBuffer(&extra, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    // The samples must go back before the streaming part, which draws on the same pool and would
    // otherwise find it empty.
    for (IMediaSample* s : out) s->Release();
    bench.source->Allocator()->Decommit();

    // Streaming through the negotiated pool.
    ASSERT_EQ(bench.Run(), S_OK);
    ASSERT_TRUE(bench.renderer->WaitFor(Ev::Render, static_cast<size_t>(3 * row.wanted.cBuffers)));
    EXPECT_TRUE(bench.graph->WaitFor(EC_COMPLETE, 1));
  }
}

// Walks one allocator through its states: no size set, sized, committed, decommitted with a sample
// still out, and idle again. Each step relies on the state left by the one before, so the order
// matters.
TEST_F(StreamingTest, AllocatorRefusals) {
  HRESULT hr = S_OK;
  Ptr<IMemAllocator> allocator;
  // A new object starts without references. The non-delegating query takes the first one, which
  // the smart pointer then owns.
  static_cast<CMemAllocator*>(CMemAllocator::CreateInstance(nullptr, &hr))
      ->NonDelegatingQueryInterface(IID_IMemAllocator, allocator.outVoid());
  ASSERT_TRUE(allocator);
  IMediaSample* sample = nullptr;
  EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(allocator->Commit(), VFW_E_SIZENOTSET);
  ALLOCATOR_PROPERTIES actual{};
  // One buffer of 100 bytes with alignment 3, which is not a power of two. The accepted set below
  // differs in the alignment alone.
  ALLOCATOR_PROPERTIES badAlign{1, 100, 3, 0};
  EXPECT_EQ(allocator->SetProperties(&badAlign, &actual), VFW_E_BADALIGN);
  ALLOCATOR_PROPERTIES good{1, 100, 1, 0};
  EXPECT_EQ(allocator->SetProperties(&good, &actual), S_OK);
  EXPECT_EQ(allocator->Commit(), S_OK);
  // Even identical properties are refused while the pool is committed.
  EXPECT_EQ(allocator->SetProperties(&good, &actual), VFW_E_ALREADY_COMMITTED);
  ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  // The buffer holds 100 bytes, so 101 is one too many, while the exact size is allowed.
  EXPECT_EQ(sample->SetActualDataLength(101), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(sample->SetActualDataLength(100), S_OK);
  REFERENCE_TIME start = 5, end = 0;
  EXPECT_EQ(sample->GetTime(&start, &end), VFW_E_SAMPLE_TIME_NOT_SET);
  // A null stop pointer sets a start time alone. GetTime then succeeds with a code of its own,
  // which a plain comparison with S_OK would take for a failure.
  EXPECT_EQ(sample->SetTime(&start, nullptr), S_OK);
  EXPECT_EQ(sample->GetTime(&start, &end), VFW_S_NO_STOP_TIME);
  // The pointer starts as a non-null dummy, so the null check below proves that GetMediaType wrote
  // to it although it had no type to return.
  AM_MEDIA_TYPE* type = reinterpret_cast<AM_MEDIA_TYPE*>(1);
  EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);
  EXPECT_EQ(type, nullptr);
  // Decommit succeeds with a sample out, but that buffer is still in use, so new properties are
  // refused until the sample is released.
  allocator->Decommit();
  EXPECT_EQ(allocator->SetProperties(&good, &actual), VFW_E_BUFFERS_OUTSTANDING);
  sample->Release();
  EXPECT_EQ(allocator->SetProperties(&good, &actual), S_OK);
}

// Uses a pool of a single buffer: the test thread holds it, a second thread blocks waiting for it,
// and Decommit has to wake that thread without touching the sample still held.
TEST_F(StreamingTest, DecommitReleasesABlockedGetBufferAndFreesSamplesWhenTheyComeBack) {
  HRESULT hr = S_OK;
  Ptr<IMemAllocator> allocator;
  static_cast<CMemAllocator*>(CMemAllocator::CreateInstance(nullptr, &hr))
      ->NonDelegatingQueryInterface(IID_IMemAllocator, allocator.outVoid());
  ALLOCATOR_PROPERTIES props{1, 256, 1, 0}, actual{};
  ASSERT_EQ(allocator->SetProperties(&props, &actual), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  IMediaSample* held = nullptr;
  ASSERT_EQ(allocator->GetBuffer(&held, nullptr, nullptr, 0), S_OK);

  // Both values are shared with the waiter thread, hence atomic. The result starts as S_OK, so the
  // error expected later can come only from the blocked call.
  std::atomic<HRESULT> blocked{S_OK};
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    IMediaSample* sample = nullptr;
    blocked = allocator->GetBuffer(&sample, nullptr, nullptr, 0);
    if (sample) sample->Release();
    returned = true;
  });
  // Gives the waiter time to enter GetBuffer before the test looks at the flag.
  Sleep(20);
  EXPECT_FALSE(returned) << "GetBuffer waits while the pool is empty";
  // Taken while the sample is out, this count is the baseline: it must stay the same through
  // Decommit and through the loss of the test's allocator reference, and fall to zero with the
  // sample's release.
  LONG objectsWithSample = qmdshow::testing::ObjectCount();
  ASSERT_EQ(allocator->Decommit(), S_OK);
  // Joining before the checks ensures that the result has been stored, and that the thread has
  // finished with the locals it captured by reference.
  waiter.join();
  EXPECT_EQ(blocked.load(), VFW_E_NOT_COMMITTED);

  // The sample still out keeps its memory until it comes back.
  BYTE* data = nullptr;
  held->GetPointer(&data);
  // Writes the full 256 bytes after Decommit, so memory freed too early would be hit here.
  std::memset(data, 0x33, 256);
  EXPECT_EQ(qmdshow::testing::ObjectCount(), objectsWithSample);
  // The allocator lives on while its sample is out.
  allocator.Reset();
  EXPECT_EQ(qmdshow::testing::ObjectCount(), objectsWithSample);
  // This release ends the sample and, with it, the allocator it kept alive. The data pointer is
  // invalid from here on.
  held->Release();
  EXPECT_EQ(qmdshow::testing::ObjectCount(), 0);
}

// Holds the source halfway through the stream, seeks during the hold, then lets the stream finish.
// The renderer's recorded events show the order of flush, segment and end, and how the samples
// after the seek are stamped.
TEST_F(StreamingTest, EndOfStreamAndFlushPassThrough) {
  Bench bench({VideoType()});
  auto script = Samples(4);
  // The script becomes sample 0, sample 1, hold, sample 2, sample 3. The hold keeps the end of the
  // stream from arriving before the seek.
  script.insert(script.begin() + 2, ScriptItem::HoldHere());
  bench.source->SetScript(script);
  ASSERT_EQ(bench.Connect(), S_OK);
  ASSERT_EQ(bench.Run(), S_OK);
  ASSERT_TRUE(bench.source->WaitHeld());
  // That the source has reached its hold does not show that the renderer has finished with both
  // samples, so this is waited for separately.
  ASSERT_TRUE(bench.renderer->WaitFor(Ev::Render, 2));

  // A seek on the source's pin through the renderer's pass-through: flush and new segment.
  Ptr<IMediaSeeking> seeking;
  ASSERT_EQ(bench.renderer->Filter()->QueryInterface(IID_IMediaSeeking, seeking.outVoid()), S_OK);
  // This is the start of sample 2: 2 * 400000.
  LONGLONG position = 800000;
  ASSERT_EQ(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  // The script starts again at the hold before the sample at 800,000.
  ASSERT_TRUE(bench.source->WaitHeld());
  bench.source->ReleaseHold();
  ASSERT_TRUE(bench.graph->WaitFor(EC_COMPLETE, 1));
  // The position must reach the source unchanged, and once.
  EXPECT_EQ(bench.source->Seeks(), (std::vector<LONGLONG>{800000}));

  std::vector<Ev> order;
  std::vector<REFERENCE_TIME> starts;
  for (const Event& e : bench.renderer->Events()) {
    if (e.kind == Ev::BeginFlush || e.kind == Ev::EndFlush || e.kind == Ev::NewSegment || e.kind == Ev::EndOfStream)
      order.push_back(e.kind);
    if (e.kind == Ev::Render) starts.push_back(e.start);
  }
  // One entry of each kind means that the end of the stream was reported once, after the new
  // segment, and not for the part cut off by the seek.
  EXPECT_EQ(order, (std::vector<Ev>{Ev::BeginFlush, Ev::EndFlush, Ev::NewSegment, Ev::EndOfStream}));
  // Samples 0 and 1, then from the new start on, stamped from 0 again.
  ASSERT_GE(starts.size(), 4u);
  EXPECT_EQ(starts[0], 0);
  EXPECT_EQ(starts[1], 400000);
  // Times are relative to the seek position: sample 2 gives 800000 - 800000 = 0, sample 3 gives
  // 1200000 - 800000 = 400000. Counting from the back finds them however many samples were
  // rendered in between.
  EXPECT_EQ(starts[starts.size() - 2], 0);
  EXPECT_EQ(starts.back(), 400000);
  auto complete = bench.graph->Notifications();
  ASSERT_EQ(bench.graph->Count(EC_COMPLETE), 1u);
  for (auto& n : complete)
    if (n.code == EC_COMPLETE) {
      // The second parameter of EC_COMPLETE names the filter that finished.
      EXPECT_EQ(n.p2, reinterpret_cast<LONG_PTR>(bench.renderer->Filter()));
    }
}

// A type attached to a sample has to be applied before that sample is rendered, and afterwards be
// the type of the connection.
TEST_F(StreamingTest, InBandTypeArrivesWithItsSample) {
  Bench bench({VideoType(16, 4)});
  auto script = Samples(3);
  script[1].type = VideoType(32, 8);
  // The other samples carry 0x10 and 0x12, so 0x99 identifies the one that brings the new type.
  script[1].payload.assign(64, 0x99);
  bench.source->SetScript(script);
  ASSERT_EQ(bench.Connect(), S_OK);
  ASSERT_EQ(bench.Run(), S_OK);
  ASSERT_TRUE(bench.graph->WaitFor(EC_COMPLETE, 1));
  auto events = bench.renderer->Events();
  int setTypes = 0;
  bool typeBeforeItsSample = false;
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].kind == Ev::SetType) ++setTypes;
    // Two types must have been set when the marked sample is rendered. A count of 1 would mean
    // that its type came late, and if the sample is missing the flag stays false.
    if (events[i].kind == Ev::Render && events[i].firstByte == 0x99) typeBeforeItsSample = setTypes == 2;
  }
  EXPECT_EQ(setTypes, 2) << "the connection's type, then the in-band one";
  EXPECT_TRUE(typeBeforeItsSample);
  AM_MEDIA_TYPE now;
  ASSERT_EQ(bench.renderer->Pin()->ConnectionMediaType(&now), S_OK);
  EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(now.pbFormat)->bmiHeader.biWidth, 32);
  // ConnectionMediaType fills in a copy whose format block belongs to the caller.
  FreeMediaType(now);
}

// Changes the type of a connection in the middle of a stream by breaking and remaking it while
// both filters run. The source's hold keeps samples from being sent in between.
TEST_F(StreamingTest, PinThatAllowsItIsReconnectedWhileRunning) {
  Bench bench({VideoType(16, 4), VideoType(16, 4, 400000, MEDIASUBTYPE_UYVY)});
  bench.renderer->SetReconnectWhenActive(true);
  auto script = Samples(4);
  script.insert(script.begin() + 2, ScriptItem::HoldHere());
  bench.source->SetScript(script);
  ASSERT_EQ(bench.Connect(), S_OK);
  ASSERT_EQ(bench.Run(), S_OK);
  ASSERT_TRUE(bench.source->WaitHeld());
  ASSERT_TRUE(bench.renderer->WaitFor(Ev::Render, 2));

  CMediaType uyvy = VideoType(16, 4, 400000, MEDIASUBTYPE_UYVY);
  // Each end is disconnected by itself; a pin still connected would refuse the new connection.
  ASSERT_EQ(bench.source->Pin()->Disconnect(), S_OK);
  ASSERT_EQ(bench.renderer->Pin()->Disconnect(), S_OK);
  ASSERT_EQ(bench.Connect(&uyvy), S_OK);
  bench.source->ReleaseHold();
  ASSERT_TRUE(bench.graph->WaitFor(EC_COMPLETE, 1));
  // Samples 0 and 1 were rendered before the reconnection, 2 and 3 after it, so none is lost or
  // repeated.
  EXPECT_EQ(bench.renderer->Count(Ev::Render), 4u);
  auto types = bench.renderer->Events(Ev::SetType);
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(types[1].subtype, MEDIASUBTYPE_UYVY);
}

// Without the reconnect setting, the pin accepts neither a connection nor a disconnection unless
// its filter is stopped. The same calls are tried in both states, so the state alone explains the
// refusal.
TEST_F(StreamingTest, PinThatDoesNotAllowItRefusesConnectionsWhileActive) {
  Bench bench({VideoType()});
  ASSERT_EQ(bench.renderer->Filter()->Pause(), S_OK);
  EXPECT_EQ(bench.Connect(), VFW_E_NOT_STOPPED);
  bench.renderer->Filter()->Stop();
  ASSERT_EQ(bench.Connect(), S_OK);
  // The filter is stopped here, so the refusal comes from the existing connection.
  EXPECT_EQ(bench.Connect(), VFW_E_ALREADY_CONNECTED);
  ASSERT_EQ(bench.renderer->Filter()->Pause(), S_OK);
  EXPECT_EQ(bench.renderer->Pin()->Disconnect(), VFW_E_NOT_STOPPED);
  bench.renderer->Filter()->Stop();
}

TEST_F(StreamingTest, ConnectionChecks) {
  Bench bench({VideoType()});
  // The source offers video alone and the renderer takes audio alone, so no offered type can
  // succeed.
  bench.renderer->AcceptOnly({AudioType()});
  EXPECT_EQ(bench.Connect(), VFW_E_NO_ACCEPTABLE_TYPES);
  // A non-null dummy again: the call must clear the pointer even though it fails.
  IPin* peer = reinterpret_cast<IPin*>(1);
  EXPECT_EQ(bench.source->Pin()->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(peer, nullptr);
  CMediaType video = VideoType();
  EXPECT_EQ(bench.renderer->Pin()->QueryAccept(&video), S_FALSE);
  // Output to output.
  ScriptedSource* other = ScriptedSource::Create({VideoType()});
  // Both pins are outputs, so the direction is refused even though the type is one that both
  // offer.
  EXPECT_EQ(other->Pin()->ReceiveConnection(bench.source->Pin(), &video), VFW_E_INVALID_DIRECTION);
  other->Filter()->Release();
}

}  // namespace
}  // namespace qmdshow_test
