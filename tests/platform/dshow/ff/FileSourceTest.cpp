// The file source: the subtype sniffed from each fixture, GetCurFile, the
// errors of Load, and IAsyncReader's reads checked against the file itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/dshow/Outside.h"
#include "platform/dshow/ff/FileSource.h"
#include "platform/win/Kernel.h"
#include "tests/platform/dshow/DShowTest.h"

namespace {

using qmcom::ComPtr;

std::string Media(const std::string& name) { return std::string(QM_MEDIA_DIR) + "/" + name; }

// A file that cannot be opened gives an empty vector rather than an error, so callers that depend
// on the contents have to check the size.
std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Subtypes are compared as text so that a failed check prints readable GUIDs. The result is 38
// characters long: 32 digits, four hyphens and two braces.
std::string GuidText(const GUID& g) {
  char text[64];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

class FileSourceTest : public qmdshow_test::DShowTest {
 protected:
  // A new file source and its IFileSourceFilter.
  ComPtr<IFileSourceFilter> NewSource() {
    ComPtr<IFileSourceFilter> source;
    // ASSERT cannot be used in a function that returns a value, so a failure here still returns,
    // with a null pointer the caller has to check.
    EXPECT_EQ(CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IFileSourceFilter,
                               source.outVoid()),
              S_OK);
    return source;
  }
  // The output pin's IAsyncReader.
  static ComPtr<IAsyncReader> Reader(const ComPtr<IFileSourceFilter>& source, std::wstring* pinName = nullptr) {
    ComPtr<IBaseFilter> filter = source.As<IBaseFilter>(IID_IBaseFilter);
    ComPtr<IEnumPins> pins;
    ComPtr<IPin> pin;
    ComPtr<IAsyncReader> reader;
    // Every failure on the way gives back a null reader, which the tests check before using it.
    if (!filter || FAILED(filter->EnumPins(pins.out()))) return reader;
    ULONG fetched = 0;
    if (pins->Next(1, pin.out(), &fetched) != S_OK) return reader;
    PIN_INFO info{};
    if (SUCCEEDED(pin->QueryPinInfo(&info))) {
      if (pinName) *pinName = info.achName;
      // QueryPinInfo hands over a reference to the owning filter; not releasing it would keep the
      // filter alive for good.
      if (info.pFilter) info.pFilter->Release();
    }
    return pin.As<IAsyncReader>(IID_IAsyncReader);
  }
};

struct SniffRow {
  const char* file;
  // GUID_NULL stands for a file whose first bytes match no known kind; such a file still loads as
  // a plain stream.
  GUID subtype;
};

// One row per fixture kind: what the first bytes of each give.
const SniffRow kSniffRows[] = {
    {"ps2.mpg", MEDIASUBTYPE_MPEG2_PROGRAM},   {"p422.mpg", MEDIASUBTYPE_MPEG2_PROGRAM},
    {"dvd.vob", MEDIASUBTYPE_MPEG2_PROGRAM},   {"ps1.mpg", MEDIASUBTYPE_MPEG1System},
    {"vcd.mpg", MEDIASUBTYPE_MPEG1System},     {"vcd.dat", MEDIASUBTYPE_MPEG1VideoCD},
    {"clip.m2v", MEDIASUBTYPE_MPEG1Video},     {"es.mpv", MEDIASUBTYPE_MPEG1Video},
    {"dv.avi", MEDIASUBTYPE_Avi},              {"xvid_mp2.avi", MEDIASUBTYPE_Avi},
    {"s16.wav", MEDIASUBTYPE_WAVE},            {"adpcm.wav", MEDIASUBTYPE_WAVE},
    {"clip.wmv", MEDIASUBTYPE_Asf},            {"clip.wma", MEDIASUBTYPE_Asf},
    {"ts_mp2.ts", MEDIASUBTYPE_MPEG2_TRANSPORT}, {"hd.ts", MEDIASUBTYPE_MPEG2_TRANSPORT},
    {"h264_aac.mp4", MEDIASUBTYPE_Container},  {"seek.mp4", MEDIASUBTYPE_Container},
    {"mpeg4_ac3.mkv", MEDIASUBTYPE_Container}, {"h264_vorbis.mkv", MEDIASUBTYPE_Container},
    {"clip.m2ts", GUID_NULL},                  {"clip.flv", GUID_NULL},
    {"clip.mxf", GUID_NULL},                   {"clip.rm", GUID_NULL},
    {"clip.mp3", GUID_NULL},                   {"es.mpa", GUID_NULL},
};

TEST_F(FileSourceTest, EachFixtureLoadsWithItsSubtypeAndReadsAsTheFile) {
  for (const SniffRow& row : kSniffRows) {
    SCOPED_TRACE(row.file);
    std::string path = Media(row.file);
    std::vector<uint8_t> bytes = FileBytes(path);
    // Keeps the last offset below, total - 4000, from going negative.
    ASSERT_GT(bytes.size(), 4096u);
    std::wstring wide = qmwin::FromUtf8(path);

    ComPtr<IFileSourceFilter> source = NewSource();
    ASSERT_TRUE(source);
    ASSERT_EQ(source->Load(wide.c_str(), nullptr), S_OK);

    // The caller owns what GetCurFile returns: the name goes back through CoTaskMemFree and the
    // type through FreeMediaType.
    LPOLESTR name = nullptr;
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(source->GetCurFile(&name, &mt), S_OK);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::wstring(name), wide);
    CoTaskMemFree(name);
    EXPECT_EQ(mt.majortype, MEDIATYPE_Stream);
    EXPECT_EQ(GuidText(mt.subtype), GuidText(row.subtype));
    EXPECT_EQ(mt.formattype, FORMAT_None);
    EXPECT_EQ(mt.cbFormat, 0u);
    EXPECT_EQ(mt.pUnk, nullptr);
    FreeMediaType(mt);

    // The pin offers the same type, and its reads are the file's bytes.
    std::wstring pinName;
    ComPtr<IAsyncReader> reader = Reader(source, &pinName);
    ASSERT_TRUE(reader);
    EXPECT_EQ(pinName, L"Output");
    LONGLONG total = 0, available = 0;
    ASSERT_EQ(reader->Length(&total, &available), S_OK);
    EXPECT_EQ(total, static_cast<LONGLONG>(bytes.size()));
    // A local file is all there at once, so nothing is still to come.
    EXPECT_EQ(available, total);
    // The start, an odd offset, one byte short of a 2352-byte sector, the middle, and the last
    // 4000 bytes. The last read ends exactly at the end of the file and so must still give S_OK.
    const LONGLONG offsets[] = {0, 1, 2351, total / 2, total - 4000};
    for (LONGLONG at : offsets) {
      // The 0xEE filling shows up any byte the read did not write.
      std::vector<uint8_t> got(4000, 0xEE);
      ASSERT_EQ(reader->SyncRead(at, 4000, got.data()), S_OK) << at;
      EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + at)) << at;
    }
    // Past the end: what is there, the rest zero, S_FALSE.
    std::vector<uint8_t> tail(100, 0xEE);
    // Only 10 of the 100 bytes exist. Byte 10 is the first one past the end and would still be
    // 0xEE if the rest were not cleared.
    EXPECT_EQ(reader->SyncRead(total - 10, 100, tail.data()), S_FALSE);
    EXPECT_TRUE(std::equal(tail.begin(), tail.begin() + 10, bytes.end() - 10));
    EXPECT_EQ(tail[10], 0);
    EXPECT_EQ(reader->SyncRead(-1, 10, tail.data()), E_INVALIDARG);

    // A second Load is refused and changes nothing.
    std::wstring other = qmwin::FromUtf8(Media("ps2.mpg"));
    // In the row for ps2.mpg this is the file already loaded, so even loading the same file again
    // is refused.
    EXPECT_EQ(source->Load(other.c_str(), nullptr), E_UNEXPECTED);
    // The media type is optional: a null pointer in its place still gives the name.
    ASSERT_EQ(source->GetCurFile(&name, nullptr), S_OK);
    EXPECT_EQ(std::wstring(name), wide);
    CoTaskMemFree(name);
  }
}

TEST_F(FileSourceTest, LoadFailsForWhatIsNotAReadableRegularFile) {
  // The process id keeps test runs going on at the same time out of each other's directory.
  std::string dir = testing::TempDir() + "/qm_filesource_" + std::to_string(getpid());
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  std::string fifo = dir + "/fifo.mpg";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A file that does not exist, a directory, a FIFO and an empty path.
  const std::string cases[] = {dir + "/missing.mpg", dir, fifo, ""};
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    ComPtr<IFileSourceFilter> source = NewSource();
    ASSERT_TRUE(source);
    std::wstring wide = qmwin::FromUtf8(path);
    EXPECT_EQ(source->Load(wide.c_str(), nullptr), E_FAIL);  // a FIFO must not block here
    // Starts as a non-null dummy, so the null check below proves that the failing call cleared it.
    // It must not be read or freed.
    LPOLESTR name = reinterpret_cast<LPOLESTR>(1);
    EXPECT_EQ(source->GetCurFile(&name, nullptr), E_FAIL);
    EXPECT_EQ(name, nullptr);
    // A failed Load leaves the source free for a good one.
    std::wstring good = qmwin::FromUtf8(Media("ps1.mpg"));
    EXPECT_EQ(source->Load(good.c_str(), nullptr), S_OK);
  }
  ComPtr<IFileSourceFilter> source = NewSource();
  EXPECT_EQ(source->Load(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(source->GetCurFile(nullptr, nullptr), E_POINTER);
  // rmdir removes only an empty directory, so the FIFO has to go first.
  unlink(fifo.c_str());
  rmdir(dir.c_str());
}

TEST_F(FileSourceTest, RequestsComeBackInOrderAndFlushFailsThem) {
  std::string path = Media("vcd.dat");
  std::vector<uint8_t> bytes = FileBytes(path);
  ComPtr<IFileSourceFilter> source = NewSource();
  std::wstring wide = qmwin::FromUtf8(path);
  ASSERT_EQ(source->Load(wide.c_str(), nullptr), S_OK);
  ComPtr<IAsyncReader> reader = Reader(source);
  ASSERT_TRUE(reader);

  // Three buffers of 2352 bytes, with alignment 1 and no prefix. Three requests can be under way;
  // GetBuffer for a fourth would wait until a sample is released, so each result below has to be
  // released before more is asked for.
  ALLOCATOR_PROPERTIES want{3, 2352, 1, 0};
  ComPtr<IMemAllocator> allocator;
  ASSERT_EQ(reader->RequestAllocator(nullptr, &want, allocator.out()), S_OK);
  ASSERT_TRUE(allocator);
  // GetBuffer fails on an allocator that has not been committed.
  ASSERT_EQ(allocator->Commit(), S_OK);

  auto request = [&](LONGLONG at, LONG length, DWORD_PTR user) {
    IMediaSample* sample = nullptr;
    EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    // A sample's times carry the byte range, multiplied by UNITS (10,000,000). Offset 44 with
    // length 2352 gives start 440,000,000 and stop 23,960,000,000, for bytes 44 up to 2396.
    REFERENCE_TIME start = at * UNITS, stop = (at + length) * UNITS;
    sample->SetTime(&start, &stop);
    HRESULT hr = reader->Request(sample, user);
    sample->Release();  // the reader holds its own reference while queued
    return hr;
  };
  ASSERT_EQ(request(0, 2352, 10), S_OK);
  ASSERT_EQ(request(44, 2352, 11), S_OK);
  LONGLONG total = static_cast<LONGLONG>(bytes.size());
  ASSERT_EQ(request(total - 100, 2352, 12), S_OK);  // short at the end

  const struct {
    LONGLONG at;
    LONG length;
    DWORD_PTR user;
    // The third request asks for 2352 bytes with only 100 left, so it comes back with S_FALSE and
    // a length of 100.
    HRESULT hr;
  } expected[] = {{0, 2352, 10, S_OK}, {44, 2352, 11, S_OK}, {total - 100, 100, 12, S_FALSE}};
  for (const auto& e : expected) {
    IMediaSample* sample = nullptr;
    DWORD_PTR user = 0;
    // The timeout of zero demands that each result is there without waiting, in the order of the
    // requests.
    ASSERT_EQ(reader->WaitForNext(0, &sample, &user), e.hr);
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(user, e.user);
    EXPECT_EQ(sample->GetActualDataLength(), e.length);
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    EXPECT_TRUE(std::equal(data, data + e.length, bytes.begin() + e.at));
    // Puts the buffer back into the pool; the requests further down could not get one otherwise.
    sample->Release();
  }
  IMediaSample* none = nullptr;
  DWORD_PTR user = 0;
  EXPECT_EQ(reader->WaitForNext(0, &none, &user), VFW_E_TIMEOUT);

  // Oversized and negative requests are refused outright.
  EXPECT_EQ(request(0, 5000, 1), E_INVALIDARG);
  EXPECT_EQ(request(-1, 10, 1), E_INVALIDARG);

  // Flushing: what is queued comes back failed, new requests are refused,
  // and WaitForNext does not wait; EndFlush restores everything.
  ASSERT_EQ(request(0, 100, 20), S_OK);
  ASSERT_EQ(reader->BeginFlush(), S_OK);
  EXPECT_EQ(request(0, 100, 21), VFW_E_WRONG_STATE);
  IMediaSample* flushed = nullptr;
  // The wait is INFINITE on purpose: if flushing did not end it, the test would hang here. The
  // sample comes back along with the error, and the caller still has to release it.
  EXPECT_EQ(reader->WaitForNext(INFINITE, &flushed, &user), VFW_E_WRONG_STATE);
  ASSERT_NE(flushed, nullptr);
  EXPECT_EQ(user, 20u);
  flushed->Release();
  // With the queue empty as well, the flush must end the wait at once and give no sample.
  EXPECT_EQ(reader->WaitForNext(INFINITE, &none, &user), VFW_E_WRONG_STATE);
  EXPECT_EQ(none, nullptr);
  ASSERT_EQ(reader->EndFlush(), S_OK);
  ASSERT_EQ(request(0, 100, 22), S_OK);
  // Success here shows that the reader again both takes requests and completes them.
  ASSERT_EQ(reader->WaitForNext(INFINITE, &flushed, &user), S_OK);
  EXPECT_EQ(user, 22u);
  flushed->Release();

  // SyncReadAligned reads the range a sample's times give.
  IMediaSample* sample = nullptr;
  ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  // Bytes 2352 up to 4704, which fill the buffer exactly. This read does not go through the
  // request queue, so no WaitForNext follows.
  REFERENCE_TIME start = 2352 * UNITS, stop = 2 * 2352 * UNITS;
  sample->SetTime(&start, &stop);
  EXPECT_EQ(reader->SyncReadAligned(sample), S_OK);
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  EXPECT_TRUE(std::equal(data, data + 2352, bytes.begin() + 2352));
  sample->Release();
  allocator->Decommit();
}

TEST_F(FileSourceTest, NotLoadedItOffersNoTypeAndNoReads) {
  ComPtr<IFileSourceFilter> source = NewSource();
  ComPtr<IBaseFilter> filter = source.As<IBaseFilter>(IID_IBaseFilter);
  ComPtr<IPin> pin;
  // The output pin exists before a file is loaded; it merely has no type to offer.
  ASSERT_EQ(filter->FindPin(L"Output", pin.out()), S_OK);
  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(pin->EnumMediaTypes(types.out()), S_OK);
  AM_MEDIA_TYPE* mt = nullptr;
  ULONG fetched = 0;
  // S_FALSE with nothing fetched is the normal end of an enumeration, so the list is empty rather
  // than broken.
  EXPECT_EQ(types->Next(1, &mt, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  ComPtr<IAsyncReader> reader = pin.As<IAsyncReader>(IID_IAsyncReader);
  ASSERT_TRUE(reader);
  BYTE b[4];
  LONGLONG total = 0;
  EXPECT_EQ(reader->SyncRead(0, 4, b), E_UNEXPECTED);
  EXPECT_EQ(reader->Length(&total, nullptr), E_UNEXPECTED);
  CLSID clsid{};
  ASSERT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_AsyncReader);
}

// Reads from several threads at once (a splitter's reader thread and the
// graph's threads share one source), and a request queue fed on one thread
// and emptied on another.
TEST_F(FileSourceTest, ReadsFromSeveralThreadsAtOnce) {
  std::string path = Media("ps2.mpg");
  std::vector<uint8_t> bytes = FileBytes(path);
  ComPtr<IFileSourceFilter> source = NewSource();
  std::wstring wide = qmwin::FromUtf8(path);
  ASSERT_EQ(source->Load(wide.c_str(), nullptr), S_OK);
  ComPtr<IAsyncReader> reader = Reader(source);
  ASSERT_TRUE(reader);
  const LONGLONG total = static_cast<LONGLONG>(bytes.size());
  // The threads only count what goes wrong; the main thread checks the sum once all of them are
  // joined.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it while the thread starts.
    threads.emplace_back([&, t] {
      std::vector<uint8_t> got(1000);
      // The threads start at 0, 997, 1994 and 2991, so neighbouring 1000-byte reads overlap by
      // three bytes while the offsets all differ. A file position shared without care would hand
      // one thread another's bytes.
      for (LONGLONG at = t * 997; at + 1000 <= total; at += 50021) {
        if (reader->SyncRead(at, 1000, got.data()) != S_OK || !std::equal(got.begin(), got.end(), bytes.begin() + at))
          ++mismatches;
      }
    });
  }
  // With four buffers for 64 requests the producer soon runs out and has to wait for the consumer,
  // so samples pass round the pool many times.
  ALLOCATOR_PROPERTIES want{4, 2048, 1, 0};
  ComPtr<IMemAllocator> allocator;
  ASSERT_EQ(reader->RequestAllocator(nullptr, &want, allocator.out()), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  // 64 requests of 2048 bytes cover the first 131,072 bytes of the file.
  constexpr int kRequests = 64;
  std::thread consumer([&] {
    for (int i = 0; i < kRequests; ++i) {
      IMediaSample* sample = nullptr;
      DWORD_PTR user = 0;
      if (reader->WaitForNext(INFINITE, &sample, &user) != S_OK || !sample) {
        ++mismatches;
        // A failed wait still uses up its turn, so the consumer stops after 64 rounds whatever
        // happens.
        continue;
      }
      BYTE* data = nullptr;
      sample->GetPointer(&data);
      // The user value is the request's index, which gives its offset: request 5 starts at byte
      // 10,240. Comparing it with i checks the order as well.
      LONGLONG at = static_cast<LONGLONG>(user) * 2048;
      if (user != static_cast<DWORD_PTR>(i) || !std::equal(data, data + 2048, bytes.begin() + at)) ++mismatches;
      sample->Release();  // back to the pool for the producer
    }
  });
  for (int i = 0; i < kRequests; ++i) {
    IMediaSample* sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);  // waits for the consumer
    // Request 3 covers bytes 6144 up to 8192, each bound multiplied by UNITS.
    REFERENCE_TIME start = LONGLONG{i} * 2048 * UNITS, stop = (LONGLONG{i} + 1) * 2048 * UNITS;
    sample->SetTime(&start, &stop);
    EXPECT_EQ(reader->Request(sample, static_cast<DWORD_PTR>(i)), S_OK);
    sample->Release();
  }
  // The threads use this function's locals, so they have to be joined before the count is read,
  // the allocator decommitted and the locals destroyed.
  consumer.join();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
  allocator->Decommit();
}

// A filter with one input pin that pulls, as a splitter does: it takes the
// reader in CompleteConnect and reads the first bytes there.
class PullSink final : public CBaseFilter {
 public:
  PullSink() : CBaseFilter(L"Pull sink", nullptr, &m_Lock, GUID_NULL), m_Pin(this, &m_Lock) {}
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_Pin : nullptr; }
  // Adds no reference, so the pointer is good only while the sink is held.
  IPin* Pin() { return &m_Pin; }
  const std::vector<uint8_t>& FirstBytes() const { return m_Pin.first; }

 private:
  class PullPin final : public CBasePin {
   public:
    PullPin(CBaseFilter* filter, CCritSec* lock) : CBasePin(L"Pull pin", filter, lock, &m_hr, L"Input", PINDIR_INPUT) {}
    HRESULT CheckMediaType(const CMediaType* pmt) override {
      // Any stream subtype will do, so which subtype gets connected is up to the source.
      return pmt->majortype == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // The result decides the connection: a peer without IAsyncReader, or a failed first read,
    // refuses it.
    HRESULT CompleteConnect(IPin* peer) override {
      ComPtr<IAsyncReader> reader;
      HRESULT hr = peer->QueryInterface(IID_IAsyncReader, reader.outVoid());
      if (FAILED(hr)) return hr;
      // Sized before the read, since SyncRead writes 16 bytes straight into the vector.
      first.assign(16, 0);
      return reader->SyncRead(0, 16, first.data());
    }
    // CBasePin leaves flushing to its derived classes; this pin has no queue, so there is nothing
    // to do.
    HRESULT STDMETHODCALLTYPE BeginFlush() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EndFlush() override { return S_OK; }
    std::vector<uint8_t> first;

   private:
    HRESULT m_hr = S_OK;
  };
  // Declared before m_Pin, which is given its address: members are destroyed in reverse order, so
  // the lock outlives the pin.
  CCritSec m_Lock;
  PullPin m_Pin;
};

TEST_F(FileSourceTest, APullPinConnectsOnceLoadedAndReadsThroughTheConnection) {
  ComPtr<IFileSourceFilter> source = NewSource();
  ComPtr<IBaseFilter> filter = source.As<IBaseFilter>(IID_IBaseFilter);
  ComPtr<IPin> out;
  ASSERT_EQ(filter->FindPin(L"Output", out.out()), S_OK);
  // A new base-class filter starts with a reference count of zero. The AddRef makes the test an
  // owner; without it, the first AddRef and Release pair during Connect would delete the sink.
  auto* sink = new PullSink;
  sink->AddRef();
  EXPECT_TRUE(FAILED(out->Connect(sink->Pin(), nullptr))) << "connected with no file";

  std::string path = Media("ps2.mpg");
  std::wstring wide = qmwin::FromUtf8(path);
  ASSERT_EQ(source->Load(wide.c_str(), nullptr), S_OK);
  // The same two pins as in the refused attempt, so this also shows that the failure left neither
  // of them half connected.
  ASSERT_EQ(out->Connect(sink->Pin(), nullptr), S_OK);
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(out->ConnectionMediaType(&mt), S_OK);
  EXPECT_EQ(mt.majortype, MEDIATYPE_Stream);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_MPEG2_PROGRAM);
  FreeMediaType(mt);
  std::vector<uint8_t> bytes = FileBytes(path);
  // Before a completed connection the vector is empty; 16 bytes mean that CompleteConnect ran and
  // read.
  ASSERT_EQ(sink->FirstBytes().size(), 16u);
  EXPECT_TRUE(std::equal(sink->FirstBytes().begin(), sink->FirstBytes().end(), bytes.begin()));

  // A type the file does not have is refused.
  CMediaType other;
  other.SetType(&MEDIATYPE_Stream);
  other.SetSubtype(&MEDIASUBTYPE_Avi);
  // QueryAccept answers no with S_FALSE, which is a success code, so testing with FAILED would
  // miss the refusal.
  EXPECT_EQ(out->QueryAccept(&other), S_FALSE);

  // Disconnect clears only the pin it is called on, so each end needs its own call before the sink
  // is released.
  EXPECT_EQ(out->Disconnect(), S_OK);
  EXPECT_EQ(sink->Pin()->Disconnect(), S_OK);
  sink->Release();
}

// The sniffing rules at their edges, on made-up heads.
TEST(FileSourceSniffTest, HeadsGiveTheirSubtypes) {
  auto head = [](std::initializer_list<int> bytes, size_t size = 0) {
    // Pads with zeros up to size; when size is smaller than the list, the list's own length
    // counts.
    std::vector<uint8_t> h(std::max(size, bytes.size()), 0);
    size_t i = 0;
    for (int b : bytes) h[i++] = static_cast<uint8_t>(b);
    return h;
  };
  std::vector<uint8_t> ts(1024, 0);
  // Sync bytes at 0, 188, 376, 564 and 752: the starts of five packets.
  for (size_t at = 0; at <= 752; at += 188) ts[at] = 0x47;
  // Holds indexes 0 to 751, so it ends one byte short of the sync byte at 752.
  std::vector<uint8_t> tsShort(ts.begin(), ts.begin() + 752);  // the fifth sync byte missing
  std::vector<uint8_t> tsBroken = ts;
  // 564 is 3 * 188, the start of the fourth packet; the other four sync bytes stay in place.
  tsBroken[564] = 0;
  auto riff = [](const char* form) {
    // The size field stays zero, so the subtype has to come from the four-letter form after it.
    std::vector<uint8_t> h = {'R', 'I', 'F', 'F', 0, 0, 0, 0};
    h.insert(h.end(), form, form + 4);
    return h;
  };
  const struct {
    const char* what;
    std::vector<uint8_t> head;
    GUID subtype;
  } rows[] = {
      {"MPEG-2 pack", head({0, 0, 1, 0xBA, 0x44}), MEDIASUBTYPE_MPEG2_PROGRAM},
      {"MPEG-1 pack", head({0, 0, 1, 0xBA, 0x21}), MEDIASUBTYPE_MPEG1System},
      {"pack of neither kind", head({0, 0, 1, 0xBA, 0x00}), GUID_NULL},
      {"pack cut short", head({0, 0, 1, 0xBA}), GUID_NULL},
      {"sequence header", head({0, 0, 1, 0xB3}), MEDIASUBTYPE_MPEG1Video},
      {"CDXA", riff("CDXA"), MEDIASUBTYPE_MPEG1VideoCD},
      {"AVI", riff("AVI "), MEDIASUBTYPE_Avi},
      {"WAVE", riff("WAVE"), MEDIASUBTYPE_WAVE},
      {"other RIFF", riff("RMID"), GUID_NULL},
      {"ASF", head({0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}),
       MEDIASUBTYPE_Asf},
      {"ASF cut short", head({0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11}), GUID_NULL},
      {"TS", ts, MEDIASUBTYPE_MPEG2_TRANSPORT},
      {"TS shorter than five packets", tsShort, GUID_NULL},
      {"TS with a sync byte missing", tsBroken, GUID_NULL},
      {"ISO-BMFF", head({0, 0, 0, 0x20, 'f', 't', 'y', 'p'}), MEDIASUBTYPE_Container},
      {"EBML", head({0x1A, 0x45, 0xDF, 0xA3}), MEDIASUBTYPE_Container},
      {"empty", {}, GUID_NULL},
      {"text", head({'#', 'E', 'X', 'T', 'M', '3', 'U'}), GUID_NULL},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(GuidText(qmdshow::ff::SniffSubtype(row.head.data(), row.head.size())), GuidText(row.subtype))
        << row.what;
  }
  // A null pointer must give no subtype even with a non-zero size, without being read.
  EXPECT_EQ(qmdshow::ff::SniffSubtype(nullptr, 10), GUID_NULL);
}

}  // namespace
