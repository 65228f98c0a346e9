// The splitters over libavformat: the pull splitter (an input pin reading an
// upstream IAsyncReader) and the file splitter (a source-splitter that loads a
// file itself) share one core. The core owns the demuxer, one output pin per
// chosen stream, a reader thread and a delivery thread per connected output
// pin, and the seeking that the master pin (the first connected output pin)
// drives.
//
// Threads: the reader thread loops av_read_frame into per-pin queues; each
// connected pin delivers its queue from its own thread. The reader waits only
// while some queue is over its limit and no connected pin's queue is empty, so
// a pin stuck downstream never starves another. Both kinds of thread run from
// Pause (from Stopped) to Stop; a seek stops them, flushes downstream and
// starts them again with a NewSegment first. The reader wakes an idle delivery
// thread in batches (its first packet at once, then per 32 packets or 2 ms, and
// always before the reader sleeps), since a wake costs more than a packet.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dshow/Outside.h"
#include "platform/dshow/Streams.h"
#include "platform/dshow/ff/FfApi.h"

namespace qmdshow::ff {

// How layer 1/2 MPEG audio is announced.
enum class MpegAudioNaming {
  ByContainer,  // MPEG1AudioPayload, or MPEG2_AUDIO in MPEG-2 program and transport streams
  Mpeg1Audio,   // MEDIASUBTYPE_MPEG1Audio {E436EB87} (the stream parser's companion files)
};

// One catalogue row of a splitter.
struct SplitterProfile {
  CLSID clsid;
  const wchar_t* name;
  // Accepted input subtypes (pull splitters); empty: any MEDIATYPE_Stream.
  std::vector<GUID> inputSubtypes;
  // Demuxers tried in turn (comma-separated); "" probes within the whitelist.
  const char* formats;
  // The demuxers allowed at all.
  const char* formatWhitelist;
  bool videoPins = true;
  bool audioPins = true;
  bool subpicturePins = false;
  MpegAudioNaming mpegAudio = MpegAudioNaming::ByContainer;
  // A source-splitter (IFileSourceFilter, pins made by Load) rather than a pull splitter.
  bool fileSource = false;
};

// The catalogue rows (FfSplitterCatalogue.cpp).
const SplitterProfile* FindSplitterProfile(REFCLSID clsid);
const std::vector<SplitterProfile>& SplitterProfiles();
// The COM provider of the splitter classes (E_FAIL from each factory without FFmpeg).
void SplitterClasses(std::vector<qmcom::BuiltinClass>& classes);

// Creation of the two splitter classes for a profile (the catalogue's factories).
HRESULT CreatePullSplitter(const FfApi& api, const SplitterProfile& profile, IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateFileSplitter(const FfApi& api, const SplitterProfile& profile, IUnknown* outer, REFIID riid, void** ppv);

// ---------------------------------------------------------------- codec parameters
// The IFfCodecParams object that every output type carries in pUnk: a copy of
// the stream's AVCodecParameters and its time base.
class FfCodecParams : public CUnknown, public IFfCodecParams {
 public:
  // AddRef'd, or null when the copy fails.
  static FfCodecParams* Create(const FfApi& api, const AVCodecParameters* params, AVRational timeBase);
  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT STDMETHODCALLTYPE GetParameters(const AVCodecParameters** params, AVRational* timeBase) override;

 private:
  FfCodecParams(const FfApi& api, AVCodecParameters* params, AVRational timeBase);
  ~FfCodecParams() override;
  const FfApi& m_api;
  AVCodecParameters* m_params;
  AVRational m_timeBase;
};

// ---------------------------------------------------------------- media types
enum class StreamKind { Video, Audio, SubPicture };

// What the mapping needs to know about the container.
struct ContainerInfo {
  std::string format;         // the demuxer's name ("mpeg", "mpegts", "avi", ...)
  bool mpeg2Program = false;  // an MPEG-2 pack header at the start
};

// The output type of one stream; false when the
// stream cannot be described. seqHeader: the MPEG video sequence header found
// in the first packet, used when the stream has no extradata.
bool MapStreamType(const FfApi& api, const AVStream* st, StreamKind kind, const ContainerInfo& container,
                   MpegAudioNaming mpegAudio, const std::vector<uint8_t>& seqHeader, CMediaType* mt);
// The frame duration of the table the decoders share (417,082 for 24 and
// 24000/1001, 400,000 for 25, ...); 0 when the rate is unknown.
REFERENCE_TIME FrameDurationFor(AVRational rate);
// The part of an MPEG video packet from 00 00 01 B3 up to the first picture
// (00 00 01 00) or group (00 00 01 B8) start code; empty without one.
std::vector<uint8_t> ExtractSequenceHeader(const uint8_t* data, size_t size);

// ---------------------------------------------------------------- the core
class FfSplitterCore;

// What a splitter reads from: the AVIO callbacks and the size.
class FfByteSource {
 public:
  virtual ~FfByteSource() = default;
  // Bytes read (0 at the end), or a negative AVERROR.
  virtual int Read(int64_t position, uint8_t* buffer, int size) = 0;
  // The size, or a negative AVERROR when unknown.
  virtual int64_t Size() = 0;
};

class FfOutputPin;

// The AVIO position over a byte source. beforeRead, when set, runs before each
// read from the source (the reader thread hands its queued packets over then,
// before it may block on the source).
struct FfIoCursor {
  FfByteSource* source = nullptr;
  int64_t position = 0;
  void (*beforeRead)(void* context) = nullptr;
  void* context = nullptr;
};

class FfSplitterCore : public CBaseFilter {
 public:
  ~FfSplitterCore() override;

  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Pause() override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;

  // Seeking, through an output pin (IMediaSeeking on every output pin).
  bool IsMasterPin(const FfOutputPin* pin);
  HRESULT SeekingCapabilities(DWORD* caps);
  HRESULT IsFormatSupported(const GUID* format);
  HRESULT SetTimeFormat(const GUID* format);
  GUID TimeFormat();
  // Converts between the supported formats; E_INVALIDARG for others.
  HRESULT ConvertTime(LONGLONG* target, const GUID* targetFormat, LONGLONG source, const GUID* sourceFormat);
  HRESULT GetDurationTime(LONGLONG* duration);  // media time
  HRESULT SetPositionsFromMaster(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags);
  HRESULT GetPositionsTime(LONGLONG* current, LONGLONG* stop);  // media time
  HRESULT SetRateFromMaster(double rate);
  double Rate();

  // The demuxer's duration in 100 ns, or -1.
  REFERENCE_TIME Duration() const { return m_duration; }
  const FfApi& Api() const { return m_api; }

 protected:
  FfSplitterCore(const FfApi& api, const SplitterProfile& profile, LPUNKNOWN outer, HRESULT* phr);

  // Opens the demuxer over the source and makes the output pins. On failure
  // nothing is kept.
  HRESULT OpenSource(std::unique_ptr<FfByteSource> source, const GUID& inputSubtype);
  // Disconnects the output pins' peers, retires the pins and closes the demuxer.
  void CloseSource();
  // Pins before the output pins (the pull splitter's input).
  virtual int InputPinCount() { return 0; }
  virtual CBasePin* InputPin() { return nullptr; }

  CCritSec m_filterLock;
  const FfApi& m_api;
  const SplitterProfile& m_profile;

 private:
  friend class FfOutputPin;
  struct Item;
  struct Track;

  void StartThreads(bool newSegment);
  void StopThreads();
  void ReaderLoop();
  void DeliveryLoop(Track* track);
  // true when the reader must wait (under m_queueMutex).
  bool ReaderMustWait() const;
  void Enqueue(Track* track, Item item);
  void EndAllQueues();
  void WakeAll();
  void WakeReader();
  // Wakes the delivery threads whose queues gained items since their last
  // wake (all of them, or those whose first such item is kWakeDelay old).
  void FlushWakes(bool all);
  static void FlushWakesBeforeRead(void* core) { static_cast<FfSplitterCore*>(core)->FlushWakes(false); }
  void FreeItem(std::vector<uint8_t>*& data);
  void RecycleLocked(std::vector<uint8_t>*& data);  // under m_queueMutex
  HRESULT Reposition(REFERENCE_TIME start, bool flush);
  REFERENCE_TIME PacketTime(const AVStream* st, int64_t ts) const;
  REFERENCE_TIME FrameDuration() const;
  std::string Describe() const;

  // The demuxer (opened by OpenSource).
  std::unique_ptr<FfByteSource> m_source;
  std::unique_ptr<FfIoCursor> m_cursor;
  AVIOContext* m_io = nullptr;
  AVFormatContext* m_ctx = nullptr;
  REFERENCE_TIME m_duration = -1;
  int64_t m_origin = 0;  // AV_TIME_BASE
  bool m_unindexed = false;  // a program or transport stream: seeks start early (kUnindexedSeekLead)
  int64_t m_fileSize = -1;
  bool m_atStart = false;  // nothing read since the open (reader thread, or with the threads stopped)

  std::vector<std::unique_ptr<Track>> m_tracks;  // one per output pin, in pin order
  std::vector<FfOutputPin*> m_retired;           // removed pins, deleted with the filter

  // Positions (media time, 100 ns), under m_seekLock.
  std::recursive_mutex m_seekLock;
  REFERENCE_TIME m_start = 0;
  REFERENCE_TIME m_stop = MAX_TIME;  // MAX_TIME: none
  double m_rate = 1.0;
  GUID m_timeFormat = TIME_FORMAT_MEDIA_TIME;
  std::atomic<REFERENCE_TIME> m_lastMasterTime{0};

  // Threads and queues.
  std::mutex m_queueMutex;
  std::condition_variable m_readerChanged;  // a queue shrank, or the threads stop
  bool m_readerWaiting = false;
  std::vector<std::vector<uint8_t>*> m_pool;  // spare sample-data buffers
  bool m_stopThreads = false;
  bool m_threadsRunning = false;
  std::thread m_reader;
};

// An output pin of a splitter: one stream, one queue, one delivery thread.
class FfOutputPin : public CBaseOutputPin, public IMediaSeeking {
 public:
  FfOutputPin(FfSplitterCore* filter, CCritSec* lock, HRESULT* phr, const std::wstring& name, const std::wstring& id,
              const CMediaType& type);

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* Id) override;

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* request) override;

  // IMediaSeeking
  HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* pCapabilities) override;
  HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD* pCapabilities) override;
  HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID* pFormat) override;
  HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID* pFormat) override;
  HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* pFormat) override;
  HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID* pFormat) override;
  HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* pFormat) override;
  HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* pDuration) override;
  HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* pStop) override;
  HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* pCurrent) override;
  HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                              const GUID* pSourceFormat) override;
  HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                         DWORD dwStopFlags) override;
  HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
  HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
  HRESULT STDMETHODCALLTYPE SetRate(double dRate) override;
  HRESULT STDMETHODCALLTYPE GetRate(double* pdRate) override;
  HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG* pllPreroll) override;

  const CMediaType& OfferedType() const { return m_type; }

 private:
  FfSplitterCore* m_core;
  std::wstring m_id;
  CMediaType m_type;
};

}  // namespace qmdshow::ff
