// The cores of the four video DMOs behind the DMO wrapper: the video decoding
// core taking any compressed video. The wrapper's output pin cannot be asked
// about a new type, so a picture that changes size mid-stream keeps the
// connected output size (scaled into it).
#include <mutex>

#include "platform/dshow/ff/FfVideoDecoder.h"
#include "platform/dshow/graph/DmoWrapper.h"

namespace qmdshow::ff {
namespace {

// Adapts one m_core to the interface the DMO wrapper calls. Each call that depends on the input
// type goes through OpenFor under m_typeMutex, so the codec is reopened only when the type
// changes. Start opens, sets the output type and then starts the core; Process and Drain hand
// decoded samples to the wrapper through a short-lived Sink. InstallVideoDmoCores registers the
// factory function that builds these objects.
class VideoDmoCore final : public graph::DmoCore {
 public:
  VideoDmoCore(const FfApi& api, const graph::DmoClass& dmo)
      : m_core(api, VideoInputPolicy::Compressed, dmo.name) {}

  HRESULT CheckInputType(const CMediaType& input) override {
    return qmcom::Guarded([&] { return m_core.CheckInputType(input); });
  }
  HRESULT GetOutputType(const CMediaType& input, int position, CMediaType* output) override {
    return qmcom::Guarded([&] {
      // Held across both the open and the query, so another thread cannot reopen the codec for a
      // different type between them.
      std::lock_guard<std::mutex> lock(m_typeMutex);
      HRESULT hr = OpenFor(input);
      return FAILED(hr) ? hr : m_core.GetOutputType(position, output);
    });
  }
  HRESULT CheckOutputType(const CMediaType& input, const CMediaType& output) override {
    return qmcom::Guarded([&] {
      std::lock_guard<std::mutex> lock(m_typeMutex);
      HRESULT hr = OpenFor(input);
      return FAILED(hr) ? hr : m_core.CheckOutputType(output);
    });
  }
  HRESULT GetOutputAllocator(const CMediaType&, const CMediaType&, const ALLOCATOR_PROPERTIES&,
                             ALLOCATOR_PROPERTIES* props) override {
    props->cBuffers = kVideoOutputBuffers;
    props->cbBuffer = kVideoOutputBufferSize;
    props->cbAlign = 16;
    props->cbPrefix = 0;
    return S_OK;
  }
  HRESULT Start(const CMediaType& input, const CMediaType& output) override {
    return qmcom::Guarded([&] {
      std::lock_guard<std::mutex> lock(m_typeMutex);
      HRESULT hr = OpenFor(input);
      if (FAILED(hr)) return hr;
      m_core.SetOutputType(output);
      m_core.Start();
      return S_OK;
    });
  }
  void Stop() override { m_core.Stop(); }
  HRESULT Process(IMediaSample* input, graph::DmoOutput& output) override {
    // Sink only borrows output, so it lives on the stack for this one call and must not be kept by
    // the core.
    Sink sink(output);
    return qmcom::Guarded([&] { return m_core.Process(input, sink); });
  }
  HRESULT Drain(graph::DmoOutput& output) override {
    Sink sink(output);
    return qmcom::Guarded([&] { return m_core.Drain(sink); });
  }
  void Flush() override { m_core.Flush(); }

 private:
  class Sink final : public VideoSink {
   public:
    explicit Sink(graph::DmoOutput& output) : m_output(output) {}
    HRESULT GetBuffer(IMediaSample** sample) override { return m_output.GetBuffer(sample); }
    HRESULT Deliver(IMediaSample* sample) override { return m_output.Deliver(sample); }
    HRESULT QueryAccept(const CMediaType&) override { return S_FALSE; }

   private:
    graph::DmoOutput& m_output;
  };

  // The codec opens once per input type.
  HRESULT OpenFor(const CMediaType& input) {
    // Both tests are needed: m_openedFor keeps the last type that opened successfully, so equality
    // alone does not show that a codec is open now.
    if (m_core.IsOpen() && m_openedFor == input) return S_OK;
    HRESULT hr = m_core.Open(input);
    if (SUCCEEDED(hr)) m_openedFor = input;
    return hr;
  }

  std::mutex m_typeMutex;
  CMediaType m_openedFor;
  VideoDecodeCore m_core;
};

std::unique_ptr<graph::DmoCore> CreateVideoDmoCore(const graph::DmoClass& dmo) {
  const FfApi* api = nullptr;
  // A null result is the signal to fall back, and the catch below returns the same when
  // construction throws.
  if (FAILED(RequireFfmpeg(&api)) || !api) return nullptr;  // the pass-through core serves
  try {
    return std::make_unique<VideoDmoCore>(*api, dmo);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void InstallVideoDmoCores() { graph::SetDmoCoreFactory(graph::DmoKind::Video, &CreateVideoDmoCore); }

}  // namespace qmdshow::ff
