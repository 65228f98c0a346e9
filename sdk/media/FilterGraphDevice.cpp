// The capture-device graph of CFilterGraph: a video input device of the
// computer, found by its friendly name and formatted to the requested size,
// whose capture pin feeds "Avi Decompressor" and, through whatever colour
// converter the graph manager places in between, the card video renderer.
// There is no sound branch.
//
// Every failure answers 0 and leaves what was added in its slot until the
// next ResetState (OpenDevice resets before it builds).
#include <cstdint>
#include <cstdlib>

#include "filters/video/CardVideoRendererConfig.h"
#include "sdk/media/FilterGraph.h"

namespace {

constexpr CLSID kAviDecompressor = MakeGuid("{CF49D4E0-1115-11CE-B03A-0020AF0BA770}");  // "Avi Decompressor"
constexpr CLSID kYuvTransform = MakeGuid("{B179A682-641B-11D2-A4D9-0060080BA634}");     // "YUV Transform"

// The capture pin names, in the order they are looked for, in the system's
// ANSI code page (UTF-8): the Chinese word for capture first, as a device
// driver of a Chinese system names its pin, then the English one.
constexpr const char* kCapturePinNames[] = {"\xE6\x8D\x95\xE8\x8E\xB7", "Capture"};

// The card renderer keeps the stamps of a live source on the start
// reference's time line.
constexpr unsigned kLiveTimestampMode = 2;

template <class T>
void ReleaseAndClear(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// A filter into an empty slot; a slot that already holds one is left alone.
HRESULT AddToEmptySlot(CDXGraph& graph, REFCLSID clsid, const wchar_t* name, IBaseFilter** slot) {
  if (*slot) return E_UNEXPECTED;
  return graph.AddFilterByClsid(clsid, name, slot);
}

// The bitmap header inside a video format block, or null when the block has
// none the size of its format type.
BITMAPINFOHEADER* BitmapHeaderOf(AM_MEDIA_TYPE* mt) {
  if (!mt || !mt->pbFormat) return nullptr;
  if (mt->formattype == FORMAT_VideoInfo && mt->cbFormat >= sizeof(VIDEOINFOHEADER))
    return &reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader;
  if (mt->formattype == FORMAT_VideoInfo2 && mt->cbFormat >= sizeof(VIDEOINFOHEADER2))
    return &reinterpret_cast<VIDEOINFOHEADER2*>(mt->pbFormat)->bmiHeader;
  return nullptr;
}

}  // namespace

void CFilterGraph::RequestCaptureSize(IAMStreamConfig* pConfig, int nWidth, int nHeight) {
  if (!pConfig) return;
  AM_MEDIA_TYPE* mt = nullptr;
  if (FAILED(pConfig->GetFormat(&mt)) || !mt) return;
  if (BITMAPINFOHEADER* bmi = BitmapHeaderOf(mt)) {
    const int64_t stride = ((static_cast<int64_t>(nWidth) * bmi->biBitCount + 31) / 32) * 4;
    const int64_t size = stride * std::llabs(static_cast<int64_t>(nHeight));
    if (size >= 0 && size <= static_cast<int64_t>(UINT32_MAX)) {
      bmi->biWidth = nWidth;
      bmi->biHeight = nHeight;
      bmi->biSizeImage = static_cast<uint32_t>(size);
      pConfig->SetFormat(mt);
    }
  }
  DeleteMediaType(mt);
}

int CFilterGraph::AddCaptureDevice(CString strDeviceName, IBaseFilter** ppDevice, int nWidth, int nHeight) {
  if (!ppDevice || *ppDevice) return 0;
  IEnumMoniker* devices = nullptr;
  if (FAILED(CreateVideoInputEnumerator(&devices))) return 0;
  // Without video input devices there is no enumerator, and no device is found.
  IBaseFilter* device = nullptr;
  const HRESULT found = FindDeviceByName(devices, strDeviceName.GetString(), &device);
  if (devices) devices->Release();
  if (FAILED(found) || !device) return 0;
  if (FAILED(AddFilterObject(device, strDeviceName.GetString()))) {
    device->Release();
    return 0;
  }
  // Stored now, so that a later failure leaves the device where ResetState
  // removes it.
  *ppDevice = device;

  ReleaseAndClear(m_pStreamConfig);
  if (FAILED(FindCaptureInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, device, IID_IAMStreamConfig,
                                  reinterpret_cast<void**>(&m_pStreamConfig))) ||
      !m_pStreamConfig) {
    m_pStreamConfig = nullptr;
    return 0;
  }
  RequestCaptureSize(m_pStreamConfig, nWidth, nHeight);

  ReleaseAndClear(m_pCrossbar);
  if (FAILED(FindCaptureInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, device, IID_IAMCrossbar,
                                  reinterpret_cast<void**>(&m_pCrossbar))))
    m_pCrossbar = nullptr;
  return 1;
}

int CFilterGraph::BuildCaptureDeviceGraph(CString strDeviceName, int nWidth, int nHeight) {
  if (!AddCaptureDevice(strDeviceName, &m_pCaptureDevice, nWidth, nHeight)) return 0;

  if (FAILED(AddToEmptySlot(*this, CLSID_CardVideoRenderer, L"VideoRenderer", &m_pVideoRenderer)) ||
      !m_pVideoRenderer)
    return 0;
  ReleaseAndClear(m_pVideoConfig);
  if (!ConfigureCardVideoRenderer(false)) return 0;
  m_pVideoConfig->SetTimestampMode(kLiveTimestampMode);

  if (FAILED(AddToEmptySlot(*this, kAviDecompressor, L"Avi Decompressor", &m_pVideoDecoder)) || !m_pVideoDecoder)
    return 0;

  IPin* capture = nullptr;
  for (const char* name : kCapturePinNames)
    if (SUCCEEDED(FindPinByName(m_pCaptureDevice, 0, name, &capture)) && capture) break;
  if (!capture) return 0;
  const HRESULT connected = ConnectPinToFilter(capture, m_pVideoDecoder);
  capture->Release();
  if (FAILED(connected)) return 0;

  if (FAILED(AddToEmptySlot(*this, kYuvTransform, L"YUV Transform", &m_pYuvTransform)) || !m_pYuvTransform) return 0;

  return SUCCEEDED(ConnectFilters(m_pVideoDecoder, m_pVideoRenderer)) ? 1 : 0;
}
