// The DMO wrapper filter: no pins until IDMOWrapperFilter::Init names one of
// the known DMOs and its category; then an input pin "in0" and an output pin
// "out0" around the DMO's core. The core runs on the upstream thread
// (Receive -> Process -> Deliver).
//
// Init: a second successful Init gives E_UNEXPECTED, an unknown DMO
// REGDB_E_CLASSNOTREG, a category that is not the DMO's E_INVALIDARG.
#pragma once

#include <memory>

#include "platform/dshow/Streams.h"

namespace qmdshow::graph {

enum class DmoKind { Video, Audio };

struct DmoClass {
  const CLSID* clsid;
  const wchar_t* name;
  DmoKind kind;
  const GUID* category;  // DMOCATEGORY_VIDEO_DECODER or DMOCATEGORY_AUDIO_DECODER
};
// The DMOs the wrapper hosts (nullptr for any other CLSID).
const DmoClass* FindDmoClass(REFCLSID clsid);

// Where a core puts its output: buffers of the output pin's allocator, and
// delivery downstream.
class DmoOutput {
 public:
  virtual HRESULT GetBuffer(IMediaSample** sample) = 0;
  virtual HRESULT Deliver(IMediaSample* sample) = 0;

 protected:
  ~DmoOutput() = default;
};

// What the wrapper asks of a DMO. Every call but the type queries comes under
// the wrapper's streaming lock, so a core needs no lock of its own.
class DmoCore {
 public:
  virtual ~DmoCore() = default;
  // S_OK when the input pin may take the type.
  virtual HRESULT CheckInputType(const CMediaType& input) = 0;
  // The output types for the connected input type, best first: S_OK, or
  // VFW_S_NO_MORE_ITEMS past the last.
  virtual HRESULT GetOutputType(const CMediaType& input, int position, CMediaType* output) = 0;
  virtual HRESULT CheckOutputType(const CMediaType& input, const CMediaType& output) = 0;
  // The output allocator's properties; inputProps are the input allocator's.
  virtual HRESULT GetOutputAllocator(const CMediaType& input, const CMediaType& output,
                                     const ALLOCATOR_PROPERTIES& inputProps, ALLOCATOR_PROPERTIES* props) = 0;
  // Streaming from Pause to Stop, with the connection types.
  virtual HRESULT Start(const CMediaType& input, const CMediaType& output) = 0;
  virtual void Stop() = 0;
  // One input sample; delivers what it produces.
  virtual HRESULT Process(IMediaSample* input, DmoOutput& output) = 0;
  // End of stream: delivers what is still held.
  virtual HRESULT Drain(DmoOutput& output) = 0;
  // Flush: forgets what is held.
  virtual void Flush() = 0;
};

// The core of a DMO: the one installed for its CLSID, else the one installed
// for its kind, else a pass-through core (the output type is the input type,
// of the DMO's major type, and each sample is copied with its times and
// flags). Null when the DMO's own factory gives none: the DMO is not
// installed (its decoders are missing), and Init fails with E_FAIL.
std::unique_ptr<DmoCore> CreateDmoCore(const DmoClass& dmo);

// The layer with the real decoders installs its factories when its module
// loads: per kind (a factory giving null leaves the pass-through core) or per
// CLSID (it alone decides). A null factory removes the entry.
using DmoCoreFactory = std::unique_ptr<DmoCore> (*)(const DmoClass& dmo);
void SetDmoCoreFactory(DmoKind kind, DmoCoreFactory factory);
void SetDmoCoreFactory(REFCLSID dmo, DmoCoreFactory factory);

HRESULT CreateDmoWrapper(IUnknown* outer, REFIID riid, void** ppv);

}  // namespace qmdshow::graph
