// The record graph's steps replayed through the real graph manager with the
// push sources on a fake feed: the files the writers leave, read back with
// ffprobe and decoded with ffmpeg; the writers' file handling; the push
// sources' stamps, retries and liveness; a prompt Stop.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dshow/Outside.h"
#include "platform/dshow/ff/FfAviMux.h"
#include "platform/dshow/ff/FfPsEncoderWriter.h"
#include "platform/dshow/ff/FileWriterFilter.h"
#include "platform/dshow/ff/RecorderPushSource.h"
#include "tests/common/CommandOutput.h"
#include "tests/common/ProcessTempFolder.h"
#include "tests/common/TimeBound.h"
#include "tests/common/WaitFor.h"
#include "tests/platform/dshow/DShowTest.h"
#include "tests/platform/dshow/ff/record/RecordFeedFake.h"

namespace qmdshow_test {
namespace {

using qmdshow::ff::CLSID_HonestTechMpegEncoder;
using qmdshow::ff::CLSID_MainConceptMpegEncoder;
using qmdshow::ff::CLSID_NorvaneAudioPushSource;
using qmdshow::ff::CLSID_NorvaneVideoPushSource;

// Records short films from a fake feed and checks what ends up on disk. RecordReplica builds the
// graph for either mode and the fixture installs the feed; RecordAll then runs the graph until
// both sources have asked past their last sample, and stops it, which finishes the file. Only
// after that do the helpers read it back: Probe for the container and stream properties,
// DecodedFrameNumbers and ToneShare for the content, HeaderBitRate for the declared rate. The
// feed's counters and picture size are static, so they carry over from one test to the next unless
// set again.
std::string TempDir() {
  static const qmtest::ProcessTempFolder dir("qm_record_");
  return dir.Path();
}

using qmtest::ShellQuoted;

// key=value lines of ffprobe, per stream type ("video.codec_name", "format.duration").
std::map<std::string, std::string> Probe(const std::string& path, std::string* warnings = nullptr) {
  // The flat format gives one line a field, such as streams.stream.0.codec_name="mp2". Messages go
  // to a file beside the recording, so they can't mix with the values.
  std::string out = qmtest::CommandOutput(
      "ffprobe -v warning -show_entries "
      "format=duration,format_name:stream=codec_type,codec_name,width,height,field_order,bit_rate,duration,"
      "pix_fmt,sample_rate,channels -of flat " +
      ShellQuoted(path) + " 2>" + ShellQuoted(path + ".probe.err"));
  std::map<std::string, std::string> values;
  std::istringstream lines(out);
  std::string line;
  std::map<std::string, std::string> typeOf;  // streams.stream.N -> video/audio
  // The fields wait here until the whole output is read, because a stream's codec_name may come
  // before the codec_type that decides its prefix in the result.
  std::vector<std::pair<std::string, std::string>> raw;
  while (std::getline(lines, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    // The flat format quotes strings but not numbers: "mp2" with its quotes is five characters,
    // and the middle three are kept.
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    raw.emplace_back(key, value);
    size_t dot = key.rfind('.');
    if (key.compare(dot + 1, std::string::npos, "codec_type") == 0) typeOf[key.substr(0, dot)] = value;
  }
  int streams = 0;
  for (auto& [key, value] : raw) {
    size_t dot = key.rfind('.');
    std::string prefix = key.substr(0, dot), field = key.substr(dot + 1);
    // The key format.duration splits at its last dot into format and duration; for a stream the
    // part before the last dot is its number, looked up in typeOf.
    if (prefix == "format") {
      values["format." + field] = value;
    } else if (typeOf.count(prefix)) {
      // Two streams of the same type would share these keys and the later one would win, which is
      // why the tests also check the stream count.
      values[typeOf[prefix] + "." + field] = value;
      if (field == "codec_type") ++streams;
    }
  }
  values["streams"] = std::to_string(streams);
  if (warnings) {
    std::FILE* f = std::fopen((path + ".probe.err").c_str(), "r");
    warnings->clear();
    if (f) {
      char buffer[512];
      while (size_t n = std::fread(buffer, 1, sizeof buffer, f)) warnings->append(buffer, n);
      std::fclose(f);
    }
  }
  return values;
}

// The frame numbers the decoded pictures carry.
std::vector<int> DecodedFrameNumbers(const std::string& path, int w, int h) {
  std::string raw = qmtest::CommandOutput("ffmpeg -v error -i " + ShellQuoted(path) + " -map 0:v:0 -f rawvideo -pix_fmt gray -");
  std::vector<int> numbers;
  // Gray output has one byte a pixel, so a picture is w * h bytes; an incomplete picture at the
  // end is not counted.
  const size_t frame = static_cast<size_t>(w) * h;
  for (size_t at = 0; at + frame <= raw.size(); at += frame) {
    int n = 0;
    for (int bit = 0; bit < 8; ++bit) {
      // The middle of each of the eight columns, as far as possible from the edges the codec
      // blurs. At a width of 720 the columns are 90 wide and the samples lie at 45, 135 and so on
      // up to 675.
      int x = (2 * bit + 1) * w / 16;
      // One line half-way down is enough, since the columns run the full height.
      auto v = static_cast<uint8_t>(raw[at + static_cast<size_t>(h / 2) * w + x]);
      // The leftmost column is the highest bit, so each step shifts the number up: columns
      // 00000101 read as 5. White was drawn as 235 and black as 16, and 128 lies well between them
      // after lossy coding.
      n = n * 2 + (v > 128 ? 1 : 0);
    }
    numbers.push_back(n);
  }
  return numbers;
}

// The share of the decoded audio's energy at 1 kHz, and its length in seconds.
double ToneShare(const std::string& path, double* seconds) {
  std::string raw = qmtest::CommandOutput("ffmpeg -v error -i " + ShellQuoted(path) + " -map 0:a:0 -f s16le -ac 1 -ar 48000 -");
  const auto* s = reinterpret_cast<const int16_t*>(raw.data());
  const size_t n = raw.size() / 2;
  *seconds = static_cast<double>(n) / 48000.0;
  // Under a tenth of a second there is too little to judge, so the share is 0; the length has been
  // stored by then.
  if (n < 4800) return 0;
  // Goertzel at 1 kHz over the middle second.
  const size_t from = n / 4, count = n / 2;
  // The filter's coefficient for one tone: 1000 Hz at 48000 samples a second is 7.5 degrees a
  // sample, which gives about 1.983.
  const double k = 2 * std::cos(2 * M_PI * 1000.0 / 48000.0);
  double s1 = 0, s2 = 0, energy = 0;
  // The loop runs the two-step recurrence and sums the plain energy over the same samples, so that
  // both can be compared below.
  for (size_t i = from; i < from + count; ++i) {
    double x = s[i];
    double s0 = x + k * s1 - s2;
    s2 = s1;
    s1 = s0;
    energy += x * x;
  }
  // The squared magnitude of the 1 kHz component, from the last two states alone.
  double power = s1 * s1 + s2 * s2 - k * s1 * s2;
  // Scaled so that a pure 1 kHz tone gives 1: with amplitude A over N samples the power is (A * N
  // / 2) squared and the energy N * A * A / 2. Silence has no energy and gives 0 instead of a
  // division by zero.
  return energy > 0 ? 2 * power / (static_cast<double>(count) * energy) : 0;
}

// The bit rate the MPEG-2 sequence header declares, as FFmpeg's header trace
// reads it (value and extension in units of 400 bit/s).
int64_t HeaderBitRate(const std::string& path) {
  // The stream is copied, not decoded, and the trace filter logs the header fields. FFmpeg logs to
  // stderr, hence the redirection into the captured output.
  std::string trace = qmtest::CommandOutput("ffmpeg -hide_banner -i " + ShellQuoted(path) +
                                            " -map 0:v:0 -c copy -bsf:v trace_headers -f null - 2>&1");
  // Finds the first line with the name and reads the number after its equals sign; -1 when either
  // is absent. The spaces around the names keep a longer field name from matching.
  auto field = [&](const char* name) -> int64_t {
    size_t at = trace.find(name);
    if (at == std::string::npos) return -1;
    size_t eq = trace.find("= ", at);
    return eq == std::string::npos ? -1 : std::atoll(trace.c_str() + eq + 2);
  };
  int64_t value = field(" bit_rate_value "), extension = field(" bit_rate_extension ");
  if (value < 0) return -1;
  // The extension holds the bits above the 18 of the value. 5 Mbit/s is 12500 units of 400 with an
  // extension of 0; a missing extension counts as 0 too.
  return ((extension > 0 ? extension : 0) << 18 | value) * 400;
}

// -1 means there is no such file, which the tests tell apart from a file that exists but is still
// empty.
off_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The record graph's build steps (modes 1 and 2), on the real manager.
class RecordReplica {
 public:
  RecordReplica() {
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.outVoid()),
              S_OK);
  }
  // Stops the graph first, so that nothing streams while the references go. The private interfaces
  // are dropped before the filters they came from, and the graph goes last.
  ~RecordReplica() {
    if (graph) {
      Ptr<IMediaControl> control = graph.As<IMediaControl>(IID_IMediaControl);
      if (control) control->Stop();
    }
    videoConfig.Reset();
    audioConfig.Reset();
    for (Ptr<IBaseFilter>* slot : {&videoSource, &audioSource, &recordFilter, &fileWriter}) slot->Reset();
    graph.Reset();
  }

  // The slot is emptied first and filled only when the filter has been both created and added, so
  // a filled slot stands for a filter in the graph.
  HRESULT AddFilterByClsid(REFCLSID clsid, const wchar_t* name, Ptr<IBaseFilter>& slot) {
    slot.Reset();
    Ptr<IBaseFilter> f;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.outVoid());
    if (FAILED(hr)) return hr;
    hr = graph->AddFilter(f.get(), name);
    if (FAILED(hr)) return hr;
    slot = std::move(f);
    return S_OK;
  }
  // Lists the unconnected pins of one direction, in the filter's own order. With a major type
  // given, a pin counts only if at least one of the types it offers has it; a null major type
  // takes them all.
  static std::vector<Ptr<IPin>> FreePins(IBaseFilter* f, PIN_DIRECTION dir, const GUID* major) {
    std::vector<Ptr<IPin>> pins;
    Ptr<IEnumPins> e;
    if (!f || FAILED(f->EnumPins(e.out()))) return pins;
    IPin* pin = nullptr;
    ULONG got = 0;
    while (e->Next(1, &pin, &got) == S_OK && pin) {
      Ptr<IPin> p(pin);
      pin = nullptr;
      PIN_DIRECTION d;
      p->QueryDirection(&d);
      Ptr<IPin> peer;
      // ConnectedTo returns S_OK only for a pin that has a peer, so connected pins are passed over
      // here.
      if (d != dir || p->ConnectedTo(peer.out()) == S_OK) continue;
      if (major) {
        bool found = false;
        Ptr<IEnumMediaTypes> types;
        if (SUCCEEDED(p->EnumMediaTypes(types.out()))) {
          AM_MEDIA_TYPE* mt = nullptr;
          while (types->Next(1, &mt, &got) == S_OK && mt) {
            // The loop goes on after a match, so that each type the enumerator hands out is also
            // freed.
            found = found || mt->majortype == *major;
            DeleteMediaType(mt);
            mt = nullptr;
          }
        }
        if (!found) continue;
      }
      pins.push_back(p);
    }
    return pins;
  }
  // Only the upstream side is chosen by type. The free inputs are tried in turn until one accepts,
  // so the audio goes to the next input that takes it once the video has its own.
  HRESULT ConnectFiltersByType(IBaseFilter* up, IBaseFilter* down, const GUID& major) {
    std::vector<Ptr<IPin>> out = FreePins(up, PINDIR_OUTPUT, &major);
    std::vector<Ptr<IPin>> in = FreePins(down, PINDIR_INPUT, nullptr);
    if (out.empty() || in.empty()) return E_FAIL;
    for (Ptr<IPin>& pin : in)
      if (SUCCEEDED(graph->Connect(out[0].get(), pin.get()))) return S_OK;
    return E_FAIL;
  }
  // For filters where the first free pin on each side is the right one, as between the multiplexer
  // and the file writer.
  HRESULT ConnectFilters(IBaseFilter* up, IBaseFilter* down) {
    std::vector<Ptr<IPin>> out = FreePins(up, PINDIR_OUTPUT, nullptr);
    std::vector<Ptr<IPin>> in = FreePins(down, PINDIR_INPUT, nullptr);
    if (out.empty() || in.empty()) return E_FAIL;
    return graph->Connect(out[0].get(), in[0].get());
  }
  static HRESULT SetFileName(IBaseFilter* f, const std::string& path) {
    Ptr<IFileSinkFilter> sink;
    HRESULT hr = f->QueryInterface(IID_IFileSinkFilter, sink.outVoid());
    if (FAILED(hr)) return hr;
    std::wstring wide = qmwin::FromUtf8(path);
    return sink->SetFileName(wide.c_str(), nullptr);
  }

  // Steps 2 and 3: the push sources and their private interfaces by position.
  bool AddSources(int width, int height) {
    if (FAILED(AddFilterByClsid(CLSID_NorvaneVideoPushSource, L"Video Push Source", videoSource))) return false;
    if (FAILED(videoSource->QueryInterface(IID_IVideoPushConfig, videoConfig.outVoid()))) return false;
    // The size has to agree with the fake feed's width and height: the feed gives no frame to a
    // buffer smaller than width * height * 2 bytes.
    if (videoConfig->SetGraphValue(1) != S_OK || videoConfig->SetCardIndex(0) != S_OK ||
        videoConfig->SetVideoSize(width, height) != S_OK)
      return false;
    if (FAILED(AddFilterByClsid(CLSID_NorvaneAudioPushSource, L"Audio Push Source", audioSource))) return false;
    if (FAILED(audioSource->QueryInterface(IID_IAudioPushConfig, audioConfig.outVoid()))) return false;
    return audioConfig->SetGraphValue(1) == S_OK && audioConfig->SetCardIndex(0) == S_OK;
  }
  // Mode 1: the MPEG encoder-writer.
  bool BuildMpeg(const std::string& path, int width, int height) {
    if (!AddSources(width, height)) return false;
    // 576 lines go to the first encoder; 720 lines and up go to the second.
    const CLSID& encoder = height < 720 ? CLSID_MainConceptMpegEncoder : CLSID_HonestTechMpegEncoder;
    if (FAILED(AddFilterByClsid(encoder, L"Mpeg Encoder", recordFilter))) return false;
    if (FAILED(SetFileName(recordFilter.get(), path))) return false;
    if (FAILED(ConnectFiltersByType(videoSource.get(), recordFilter.get(), MEDIATYPE_Video))) return false;
    if (FAILED(ConnectFiltersByType(audioSource.get(), recordFilter.get(), MEDIATYPE_Audio))) return false;
    // No property pages: the frame of a new encoder never shows.
    Ptr<IUnknown> pages;
    EXPECT_EQ(recordFilter->QueryInterface(IID_ISpecifyPropertyPages, pages.outVoid()), E_NOINTERFACE);
    return true;
  }
  // Mode 2: the AVI multiplexer and the file writer.
  bool BuildAvi(const std::string& path, int width, int height) {
    if (!AddSources(width, height)) return false;
    if (FAILED(AddFilterByClsid(qmdshow::ff::CLSID_AviMux, L"AVI Mux", recordFilter))) return false;
    if (FAILED(AddFilterByClsid(qmdshow::ff::CLSID_FileWriter, L"FileWriter", fileWriter))) return false;
    if (FAILED(SetFileName(fileWriter.get(), path))) return false;
    if (FAILED(ConnectFiltersByType(videoSource.get(), recordFilter.get(), MEDIATYPE_Video))) return false;
    if (FAILED(ConnectFiltersByType(audioSource.get(), recordFilter.get(), MEDIATYPE_Audio))) return false;
    // The file writer joins last, when the multiplexer already has both of its inputs.
    if (FAILED(ConnectFilters(recordFilter.get(), fileWriter.get()))) return false;
    Ptr<IConfigInterleaving> interleaving = recordFilter.As<IConfigInterleaving>(IID_IConfigInterleaving);
    // Set after the connections and read back below, so the test sees that the mode was kept and
    // not merely accepted.
    if (!interleaving || interleaving->put_Mode(INTERLEAVE_CAPTURE) != S_OK) return false;
    LONG mode = -1;
    EXPECT_EQ(interleaving->get_Mode(&mode), S_OK);
    EXPECT_EQ(mode, INTERLEAVE_CAPTURE);
    return true;
  }
  // The stream-format step: the bit rate in kbit/s through IAMStreamConfig.
  bool SetBitRate(uint32_t kbits) {
    Ptr<IAMStreamConfig> config;
    if (FAILED(recordFilter->QueryInterface(IID_IAMStreamConfig, config.outVoid()))) return false;
    AM_MEDIA_TYPE* mt = nullptr;
    if (FAILED(config->GetFormat(&mt)) || !mt) return false;
    // The format block is a VIDEOINFOHEADER only under this format type; with another one the cast
    // would misread it, so the block is left as it is.
    if (mt->formattype == FORMAT_VideoInfo) {
      auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
      // The header counts in bits: 5000 kbit/s become 5000000.
      vih->dwBitRate = kbits * 1000;
      // In units of 100 ns: 400000 are 40 ms, which is 25 frames a second.
      vih->AvgTimePerFrame = 400000;
    }
    config->SetFormat(mt);
    // GetFormat hands the type over to the caller, who has to free it together with its format
    // block.
    DeleteMediaType(mt);
    return true;
  }
  Ptr<IMediaControl> Control() { return graph.As<IMediaControl>(IID_IMediaControl); }

  Ptr<IGraphBuilder> graph;
  // A filter that the chosen mode doesn't use leaves its slot empty; fileWriter is filled in mode
  // 2 only.
  Ptr<IBaseFilter> videoSource, audioSource, recordFilter, fileWriter;
  Ptr<IVideoPushConfig> videoConfig;
  Ptr<IAudioPushConfig> audioConfig;
};

class RecordGraphTest : public DShowTest {
 protected:
  // 50 frames at 25 fps with 50 blocks of 40 ms make 2 s of picture and sound, the length the
  // tests expect.
  void SetUp() override { FakeRecorderFeed::Install(50); }
  void TearDown() override {
    FakeRecorderFeed::Remove();
    DShowTest::TearDown();
  }
  // Runs until both sources came back after their last frame, then stops.
  static void RecordAll(RecordReplica& r) {
    Ptr<IMediaControl> control = r.Control();
    ASSERT_TRUE(control);
    ASSERT_GE(control->Run(), 0);
    // Read from the feed, so a test that installs another number of frames needs no change here.
    const int frames = FakeRecorderFeed::frames;
    // Request 51 is the first left empty, and the wait ends at the 52nd on both sources. The last
    // samples have then been handed on, and Stop doesn't cut them off.
    EXPECT_TRUE(qmtest::WaitFor([&] {
      return FakeRecorderFeed::videoCalls > frames + 1 && FakeRecorderFeed::audioCalls > frames + 1;
    }, 20000));
    EXPECT_EQ(control->Stop(), S_OK);
  }
};

TEST_F(RecordGraphTest, MpegModeWritesInterlacedMpeg2AndMp2AtTheSetBitRate) {
  const std::string path = TempDir() + "/mode1.mpg";
  {
    // The scope ends the graph before the file is read, so the probes see a finished file that
    // nobody holds open.
    RecordReplica r;
    ASSERT_TRUE(r.BuildMpeg(path, 720, 576));
    ASSERT_TRUE(r.SetBitRate(5000));
    RecordAll(r);
  }
  std::map<std::string, std::string> p = Probe(path);
  EXPECT_EQ(p["streams"], "2");
  EXPECT_EQ(p["video.codec_name"], "mpeg2video");
  EXPECT_EQ(p["audio.codec_name"], "mp2");
  EXPECT_NE(p["format.format_name"].find("mpeg"), std::string::npos) << p["format.format_name"];
  EXPECT_EQ(p["video.width"], "720");
  EXPECT_EQ(p["video.height"], "576");
  EXPECT_EQ(p["video.field_order"], "tt");
  EXPECT_EQ(HeaderBitRate(path), 5000000);
  // Bits of the whole file over its 2 s, sound and container included, with a tenth to spare.
  EXPECT_LE(FileSize(path) * 8 / 2, 5000000 * 11 / 10) << "the stream keeps to its rate";
  // The tolerance of 0.08 s is two frames.
  EXPECT_NEAR(std::atof(p["format.duration"].c_str()), 2.0, 0.08);
  std::vector<int> numbers = DecodedFrameNumbers(path, 720, 576);
  // The count has to be fatal, because the loop below indexes 50 entries. Together they show that
  // no picture was lost, doubled or reordered.
  ASSERT_EQ(numbers.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(numbers[i], i) << "picture " << i;
  double seconds = 0;
  EXPECT_GT(ToneShare(path, &seconds), 0.9);
  EXPECT_NEAR(seconds, 2.0, 0.08);
}

// Mode 2: raw YUY2 and PCM in an AVI whose header was rewritten at the end.
TEST_F(RecordGraphTest, AviModeWritesRawVideoAndPcmThatProbesCleanly) {
  const std::string path = TempDir() + "/mode2.avi";
  {
    RecordReplica r;
    ASSERT_TRUE(r.BuildAvi(path, 720, 576));
    // Inputs "Input 01" and "Input 02" are taken; a third is free, but one
    // stream of each kind is all the multiplexer takes.
    Ptr<IPin> third;
    ASSERT_EQ(r.recordFilter->FindPin(L"Input 03", third.out()), S_OK);
    CMediaType pcm(&MEDIATYPE_Audio);
    pcm.SetSubtype(&MEDIASUBTYPE_PCM);
    EXPECT_EQ(third->QueryAccept(&pcm), S_FALSE);
    RecordAll(r);
  }
  std::string warnings;
  std::map<std::string, std::string> p = Probe(path, &warnings);
  // A header left unfinished would make ffprobe print a warning even where it can still read the
  // streams.
  EXPECT_EQ(warnings, "") << "ffprobe complained";
  EXPECT_EQ(p["streams"], "2");
  EXPECT_EQ(p["video.codec_name"], "rawvideo");
  EXPECT_EQ(p["video.pix_fmt"], "yuyv422");
  EXPECT_EQ(p["audio.codec_name"], "pcm_s16le");
  EXPECT_EQ(p["audio.sample_rate"], "48000");
  EXPECT_EQ(p["audio.channels"], "2");
  EXPECT_EQ(p["video.width"], "720");
  EXPECT_EQ(p["video.height"], "576");
  EXPECT_NEAR(std::atof(p["format.duration"].c_str()), 2.0, 0.08);
  // The stream's own length is checked beside the container's, as the two are separate values in
  // the probe.
  EXPECT_NEAR(std::atof(p["video.duration"].c_str()), 2.0, 0.08);
  std::vector<int> numbers = DecodedFrameNumbers(path, 720, 576);
  ASSERT_EQ(numbers.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(numbers[i], i) << "picture " << i;
  double seconds = 0;
  EXPECT_GT(ToneShare(path, &seconds), 0.9);
  EXPECT_NEAR(seconds, 2.0, 0.08);
}

TEST_F(RecordGraphTest, HeightsPickTheEncoderAndItsDefaultBitRate) {
  struct Row {
    // SetBitRate is never called here, so the rates in the table are those the encoders choose by
    // themselves.
    int width, height;
    int64_t bitRate;
  } rows[] = {{720, 576, 6000000}, {1280, 720, 15000000}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.height);
    FakeRecorderFeed::Install(5);
    // The feed has to draw the size the source is set to; Install resets the counters but not the
    // size.
    FakeRecorderFeed::width = row.width;
    FakeRecorderFeed::height = row.height;
    const std::string path = TempDir() + "/default" + std::to_string(row.height) + ".mpg";
    {
      RecordReplica r;
      ASSERT_TRUE(r.BuildMpeg(path, row.width, row.height));
      CLSID clsid{};
      Ptr<IPersist> persist = r.recordFilter.As<IPersist>(IID_IPersist);
      ASSERT_TRUE(persist);
      persist->GetClassID(&clsid);
      EXPECT_EQ(clsid, row.height < 720 ? CLSID_MainConceptMpegEncoder : CLSID_HonestTechMpegEncoder);
      RecordAll(r);
    }
    std::map<std::string, std::string> p = Probe(path);
    EXPECT_EQ(HeaderBitRate(path), row.bitRate);
    // Only the 576-line recording is interlaced, with the top field first; the 720-line one is
    // progressive.
    EXPECT_EQ(p["video.field_order"], row.height == 576 ? "tt" : "progressive");
  }
  // The size is static, and the tests after this one expect 720 x 576.
  FakeRecorderFeed::width = 720;
  FakeRecorderFeed::height = 576;
}

// The writer opens at the Pause from Stopped and finalises at Stop; a name
// that looks like an FFmpeg protocol is a local file of that name.
TEST_F(RecordGraphTest, WritersOpenAtPauseAndFinishAtStopUnderAnyLocalName) {
  struct Row {
    int mode;
    std::string name;
  } rows[] = {{1, "concat:x.mpg"}, {1, "http:"}, {2, "concat:y.avi"}, {2, "http:"}};
  for (const Row& row : rows) {
    const std::string name = row.name;
    SCOPED_TRACE(std::to_string(row.mode) + " " + name);
    FakeRecorderFeed::Install(5);
    std::string dir = TempDir() + "/names";
    mkdir(dir.c_str(), 0777);
    // The names are relative, so they only resolve to the files checked below while this is the
    // working directory.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // A bare "http:" is stretched into a path such as http:/h/x, with a different last letter for
    // each mode, so the second can't pass on the file the first one left.
    std::string local = name == "http:" ? (row.mode == 1 ? "http:/h/x" : "http:/h/y") : name;
    // The folders are made once; on the second such row mkdir finds them there, and its result
    // doesn't matter.
    if (local.find('/') != std::string::npos) mkdir((dir + "/http:").c_str(), 0777), mkdir((dir + "/http:/h").c_str(), 0777);
    {
      RecordReplica r;
      ASSERT_TRUE(row.mode == 1 ? r.BuildMpeg(local, 720, 576) : r.BuildAvi(local, 720, 576));
      EXPECT_EQ(FileSize(dir + "/" + local), -1) << "nothing before Pause";
      Ptr<IMediaControl> control = r.Control();
      ASSERT_GE(control->Pause(), 0);
      // Size 0 is enough: the file has to exist, but nothing need be written yet.
      EXPECT_GE(FileSize(dir + "/" + local), 0) << "created at Pause";
      RecordAll(r);
    }
    // The absolute path starts with a slash, so ffprobe itself can't take the name for a protocol.
    std::map<std::string, std::string> p = Probe(dir + "/" + local);
    EXPECT_EQ(p["streams"], "2");
    // Five frames of 40 ms are 0.2 s.
    EXPECT_NEAR(std::atof(p["format.duration"].c_str()), 0.2, 0.08);
  }
  // The working directory belongs to the whole process, so it is moved out of the temporary folder
  // again.
  ASSERT_EQ(chdir("/"), 0);
}

TEST_F(RecordGraphTest, AnUnwritablePathFailsThePauseOnly) {
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    FakeRecorderFeed::Install(5);
    RecordReplica r;
    // The build succeeds with a folder that doesn't exist, because setting the name doesn't open
    // the file yet.
    ASSERT_TRUE(mode == 1 ? r.BuildMpeg(TempDir() + "/no/such/dir/x.mpg", 720, 576)
                          : r.BuildAvi(TempDir() + "/no/such/dir/x.avi", 720, 576));
    Ptr<IMediaControl> control = r.Control();
    EXPECT_LT(control->Pause(), 0);
    EXPECT_EQ(control->Stop(), S_OK);
    // The graph is intact: a writable name records.
    const std::string after = TempDir() + (mode == 1 ? "/after.mpg" : "/after.avi");
    // The name goes to the filter that writes: the encoder itself in mode 1, the file writer
    // behind the multiplexer in mode 2.
    ASSERT_EQ(RecordReplica::SetFileName(mode == 1 ? r.recordFilter.get() : r.fileWriter.get(), after), S_OK);
    RecordAll(r);
    EXPECT_EQ(Probe(after)["streams"], "2");
  }
}

// A Stop while both sources deliver and the encoder works returns promptly
// (within 500 ms, times the factor of a sanitizer build: under the race
// detector a Stop took 1.2 s on a loaded machine).
TEST_F(RecordGraphTest, StopWhileEncodingReturnsPromptly) {
  // Far more frames than the test can use up, so both sources are still delivering when Stop
  // comes.
  FakeRecorderFeed::Install(1000000);
  RecordReplica r;
  ASSERT_TRUE(r.BuildMpeg(TempDir() + "/stop.mpg", 720, 576));
  Ptr<IMediaControl> control = r.Control();
  double worst = 0;
  for (int cycle = 0; cycle < 5; ++cycle) {
    // The counter runs on through the cycles, so each cycle waits for more than five frames of its
    // own before it stops.
    int before = FakeRecorderFeed::videoGiven;
    ASSERT_GE(control->Run(), 0);
    EXPECT_TRUE(qmtest::WaitFor([&] { return FakeRecorderFeed::videoGiven > before + 5 && FakeRecorderFeed::audioGiven > 5; }));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(control->Stop(), S_OK);
    // The slowest of the five cycles decides, since an average could hide one Stop that hangs.
    worst = std::max(worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  EXPECT_LT(worst, static_cast<double>(qmtest::TimeBound(500))) << "worst Stop " << worst << " ms";
}

}  // namespace
}  // namespace qmdshow_test
