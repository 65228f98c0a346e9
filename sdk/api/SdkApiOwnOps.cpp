// The dispatch operations that do more than forward one call.
#include <algorithm>

#include "sdk/api/SdkApi.h"
#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "sdk/hardware/Qm4400ruzioboardsupport.h"
#include "sdk/imaging/core/FastMemory.h"

namespace {

constexpr int kCaptureChannels = 4;

// Rounds to the nearest integer (halves upward) by adding the offset and
// truncating, after limiting the value to [low, high].
BYTE LimitAndTruncate(double value, double low, double high) {
  // Both callers' limits are positive, so the cast only drops the fraction and the result fits a
  // byte.
  if (value < low) value = low;
  if (value > high) value = high;
  return static_cast<BYTE>(static_cast<int>(value));
}

}  // namespace

int CSdkApi::EventExists(CString strName) {
  HANDLE event = m_pBoardSupport->OpenNamedEvent(strName);
  if (!event) return 0;
  // The handle was opened only to probe for the name, so it is given back here. The result is that
  // of the close, so a 0 can come from either step.
  return m_pBoardSupport->CloseNamedEvent(event);
}

HANDLE CSdkApi::GetInterruptEvent(CString strName) {
  HANDLE event = nullptr;
  // A handle left behind by a call that reports failure is not passed on; the caller gets null.
  return m_pMainFunc->GetInterruptEvent(strName, &event) ? event : nullptr;
}

HANDLE CSdkApi::CreateInterruptEvent(CString strName) {
  HANDLE event = nullptr;
  return m_pMainFunc->RegisterInterruptEvent(strName, &event) ? event : nullptr;
}

int CSdkApi::ReservedA() { return 0; }

int CSdkApi::GetBoardDeviceId(DWORD* pdwDeviceId) {
  if (!pdwDeviceId) return 0;
  *pdwDeviceId = m_pBoardSupport->GetSelectedCardType();
  return 1;
}

int CSdkApi::FastCopyMmx(void* pDst, const void* pSrc, DWORD dwCount) {
  CFastMemory memory;
  memory.CopyMmx(pDst, pSrc, dwCount);
  return 1;
}

int CSdkApi::FastFillMmx(void* pDst, DWORD dwValue, DWORD dwCount) {
  CFastMemory memory;
  memory.FillMmx(pDst, dwValue, dwCount);
  return 1;
}

int CSdkApi::FastCopySse2(void* pDst, const void* pSrc, DWORD dwCount) {
  CFastMemory memory;
  memory.CopySse2(pDst, pSrc, dwCount);
  return 1;
}

int CSdkApi::SetVideoBlackLevel(DWORD /*dwChannel*/, DWORD /*dwValue*/) { return 1; }

int CSdkApi::GetVideoBlackLevel(DWORD /*dwChannel*/, DWORD* /*pdwValue*/) { return 1; }

int CSdkApi::CgSetRectangle2(int x, int y, int width, int height, const DWORD* src) {
  return CgSetRectangle(x, y, width, height, src);
}

int CSdkApi::RgbToYcbcr(DWORD dwR, DWORD dwG, DWORD dwB, BYTE* pY, BYTE* pCb, BYTE* pCr) {
  // Only the low byte of each component counts: 0x1FF is taken as 255.
  const double r = static_cast<double>(dwR & 0xFF);
  const double g = static_cast<double>(dwG & 0xFF);
  const double b = static_cast<double>(dwB & 0xFF);
  // The chroma weights sum to zero, so greys keep both chroma values at 128. White gives y =
  // 235.545, which the limit brings to 235.
  const double y = 0.257 * r + 0.504 * g + 0.098 * b + 16.5;
  const double cb = -0.148 * r - 0.291 * g + 0.439 * b + 128.5;
  const double cr = 0.439 * r - 0.368 * g - 0.071 * b + 128.5;
  // A caller may pass null for any component it does not need.
  if (pY) *pY = LimitAndTruncate(y, 16.0, 235.0);
  if (pCb) *pCb = LimitAndTruncate(cb, 16.0, 240.0);
  if (pCr) *pCr = LimitAndTruncate(cr, 16.0, 240.0);
  return 1;
}

int CSdkApi::RgbBufferToUyvy(const DWORD* pSrc, DWORD* pDst, DWORD dwWidth, DWORD dwHeight) {
  if (!pSrc || !pDst || dwWidth == 0) return 0;
  // Two pixels share one DWORD and an odd width rounds up: width 5 gives 3 per row, so pDst must
  // hold 3 x dwHeight DWORDs.
  const DWORD pairs = (dwWidth + 1) / 2;
  for (DWORD i = 0; i < dwHeight; ++i) {
    const DWORD* row = pSrc + static_cast<size_t>(i) * dwWidth;
    DWORD* out = pDst + static_cast<size_t>(i) * pairs;
    for (DWORD j = 0; j < pairs; ++j) {
      const DWORD p0 = row[2 * j];
      // An odd width has no second pixel in its last pair: the row's last
      // pixel stands in for it, so the read stays inside the row.
      const DWORD p1 = row[std::min(2 * j + 1, dwWidth - 1)];
      BYTE y0 = 0, cb0 = 0, cr0 = 0, y1 = 0, cb1 = 0, cr1 = 0;
      RgbToYcbcr((p0 >> 16) & 0xFF, (p0 >> 8) & 0xFF, p0 & 0xFF, &y0, &cb0, &cr0);
      RgbToYcbcr((p1 >> 16) & 0xFF, (p1 >> 8) & 0xFF, p1 & 0xFF, &y1, &cb1, &cr1);
      // Cb comes from the first pixel and Cr from the second, without averaging. Two white pixels
      // give 0x80EB80EB.
      out[j] = static_cast<DWORD>(cb0) << 24 | static_cast<DWORD>(y0) << 16 | static_cast<DWORD>(cr1) << 8 | y1;
    }
  }
  return 1;
}

// Audio and video capture are switched off on all four channels before the board's memory test
// runs. The result is kept in a variable so that capture is enabled again before returning,
// whether or not the test passed.
int CSdkApi::TestSdram() {
  for (int channel = 0; channel < kCaptureChannels; ++channel) m_pBoardSupport->DisableAudioCapture(channel);
  for (int channel = 0; channel < kCaptureChannels; ++channel) m_pBoardSupport->DisableVideoCapture(channel);
  const int result = m_pBoardSupport->TestSdram();
  for (int channel = 0; channel < kCaptureChannels; ++channel) m_pBoardSupport->EnableAudioCapture(channel);
  for (int channel = 0; channel < kCaptureChannels; ++channel) m_pBoardSupport->EnableVideoCapture(channel);
  return result;
}

int CPlayCardSdkApi::SwitchVideoSource(CString strDeviceName, DWORD dwSource) {
  CDispatchLock lock(&m_csApi);
  lock.Lock();
  // The lock spans both calls, so no other holder of m_csApi sees one done without the other. The
  // board goes first, and its refusal leaves the main function object untouched. The CSdkApi::
  // qualifier selects the base implementation even if this class overrides it.
  if (!CSdkApi::SetBoardVideoSource(0, dwSource)) return 0;
  return m_pPlayCardMainFunc->SwitchVideoSource(dwSource, strDeviceName);
}

int CPlayCardSdkApi::SetVideoSource(DWORD dwSource) {
  CDispatchLock lock(&m_csApi);
  lock.Lock();
  if (!CSdkApi::SetBoardVideoSource(0, dwSource)) return 0;
  return m_pPlayCardMainFunc->SetVideoSource(dwSource);
}

int CPlayCardSdkApi::SelectOutputSize(DWORD dwSize) {
  CDispatchLock lock(&m_csApi);
  lock.Lock();
  // The same number serves as the board's output standard and as the main function object's output
  // size, so both must accept it.
  if (!CSdkApi::SetVideoOutputStandard(0, dwSize)) return 0;
  return m_pPlayCardMainFunc->SelectOutputSize(dwSize);
}
