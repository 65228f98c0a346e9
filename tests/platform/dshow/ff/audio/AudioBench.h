// The audio tests' bench: a fixture opened by its splitter (through the graph
// manager), one of its audio pins connected to an audio decoder (a catalogue
// row, or the DMO wrapper with "ASF Audio DMO"), and the decoder to a recording
// renderer or another renderer.
#pragma once

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dshow/ff/FfAudioDecoder.h"
#include "tests/platform/dshow/ff/splitter/SplitterBench.h"

namespace qmdshow_test {

inline constexpr CLSID kAsfDmo = CLSID_AsfAudioDmo;  // a row's "decoder": the DMO wrapper around this DMO

struct Pcm {
  int channels = 0;
  int rate = 0;
  int bits = 0;
  int tag = 0;
};

inline Pcm PcmOf(const AM_MEDIA_TYPE& mt) {
  Pcm p;
  if (mt.formattype != FORMAT_WaveFormatEx || !mt.pbFormat || mt.cbFormat < sizeof(WAVEFORMATEX)) return p;
  WAVEFORMATEX wfx;
  std::memcpy(&wfx, mt.pbFormat, sizeof wfx);
  p.channels = wfx.nChannels;
  p.rate = static_cast<int>(wfx.nSamplesPerSec);
  p.bits = wfx.wBitsPerSample;
  p.tag = wfx.wFormatTag;
  return p;
}

class AudioBench : public SplitterBench {
 public:
  // The n-th audio pin of the splitter.
  ComPtr<IPin> AudioPin(int n) {
    for (const ComPtr<IPin>& pin : outputs) {
      ComPtr<IEnumMediaTypes> types;
      if (FAILED(pin->EnumMediaTypes(types.out()))) continue;
      AM_MEDIA_TYPE* mt = nullptr;
      ULONG fetched = 0;
      bool audio = false;
      if (types->Next(1, &mt, &fetched) == S_OK && mt) {
        audio = mt->majortype == MEDIATYPE_Audio;
        DeleteMediaType(mt);
      }
      if (audio && n-- == 0) return pin;
    }
    return ComPtr<IPin>();
  }

  // Creates the decoder and adds it to the graph.
  HRESULT AddDecoder(REFCLSID clsid) {
    HRESULT hr;
    if (clsid == kAsfDmo) {
      hr = CoCreateInstance(CLSID_DMOWrapperFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                            decoder.outVoid());
      if (FAILED(hr)) return hr;
      ComPtr<IDMOWrapperFilter> dmo = decoder.As<IDMOWrapperFilter>(IID_IDMOWrapperFilter);
      if (!dmo) return E_NOINTERFACE;
      hr = dmo->Init(CLSID_AsfAudioDmo, DMOCATEGORY_AUDIO_DECODER);
      if (FAILED(hr)) return hr;
    } else {
      hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, decoder.outVoid());
      if (FAILED(hr)) return hr;
    }
    hr = graph->AddFilter(decoder.get(), L"Audio Decoder");
    if (FAILED(hr)) return hr;
    decoderIn = FindPin(decoder.get(), PINDIR_INPUT);
    decoderOut = FindPin(decoder.get(), PINDIR_OUTPUT);
    return decoderIn && decoderOut ? S_OK : E_FAIL;
  }

  // The splitter's n-th audio pin into the decoder.
  HRESULT ConnectDecoder(int audioPin) {
    ComPtr<IPin> pin = AudioPin(audioPin);
    if (!pin) return VFW_E_NOT_FOUND;
    splitterAudio = pin;
    return graph->ConnectDirect(pin.get(), decoderIn.get(), nullptr);
  }

  // The decoder into a new recording renderer.
  HRESULT ConnectRecorder() {
    RecordingRenderer* r = RecordingRenderer::Create(L"Audio Recorder");
    renderers.push_back(r);
    HRESULT hr = graph->AddFilter(r->Filter(), L"Audio Recorder");
    if (FAILED(hr)) return hr;
    return graph->ConnectDirect(decoderOut.get(), r->Pin(), nullptr);
  }

  // The connection type of the decoder's output.
  CMediaType OutputType() {
    CMediaType mt;
    AM_MEDIA_TYPE am{};
    if (SUCCEEDED(decoderOut->ConnectionMediaType(&am))) {
      mt = am;
      FreeMediaType(am);
    }
    return mt;
  }

  HRESULT SeekTo(REFERENCE_TIME t) {
    ComPtr<IMediaSeeking> seeking = graph.As<IMediaSeeking>(IID_IMediaSeeking);
    if (!seeking) return E_NOINTERFACE;
    return seeking->SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  }

  ~AudioBench() {
    if (graph) {
      ComPtr<IMediaControl> control = graph.As<IMediaControl>(IID_IMediaControl);
      if (control) control->Stop();
    }
    splitterAudio.Reset();
    decoderIn.Reset();
    decoderOut.Reset();
    decoder.Reset();
  }

  ComPtr<IBaseFilter> decoder;
  ComPtr<IPin> decoderIn;
  ComPtr<IPin> decoderOut;
  ComPtr<IPin> splitterAudio;
};

}  // namespace qmdshow_test
