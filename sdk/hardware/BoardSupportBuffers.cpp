// Board support: the card buffer state of the frame channels and the
// transport-stream channels.
//
// The frame-ring operations forward to the FPGA operation of the same name
// (a channel other than 1 is channel 0). The transport-stream operations of
// this card keep the host side of the two ASI rings in card memory and read
// the card side from the FPGA; their answers without hardware are fixed.
#include <cstring>

#include "sdk/hardware/Fpga.h"
#include "sdk/hardware/FpgaRegisterMap.h"
#include "sdk/hardware/NvRam.h"
#include "sdk/hardware/Qm4400ruzioboardsupport.h"

namespace {

namespace map = FpgaRegisterMap;

// ASI rings, in card words: 25,920 items of 64 words each.
constexpr DWORD kAsiItems = 25920;
// Positions count card words, so a shift of 6 turns a distance in words into items: 128 >> 6 is 2.
// It has to stay in step with the 64-word item size.
constexpr DWORD kAsiItemShift = 6;
// The input ring spans 25,920 * 64 = 0x195000 words, so it ends at 0x5FA400, exactly where the
// output ring starts. A change of the item count or item size therefore affects the output start
// as well.
constexpr DWORD kAsiInputFirstWord = 0x465400;
constexpr DWORD kAsiOutputFirstWord = 0x5FA400;
// What the transport-stream queries report without hardware.
constexpr DWORD kNoHardwareInputFill = 3240;
// An empty ring less the one item kept free, 25,920 - 1; GetAsiOutputFreeSpace computes the same
// number from equal positions.
constexpr DWORD kNoHardwareOutputFree = 25919;

// The items from the writer's position forward to the reader's position
// around the ring; equal positions are an empty ring (the whole ring).
DWORD RingGap(DWORD writer, DWORD reader) {
  // With the reader ahead, the gap is the plain distance: writer 0x5FA400 and reader 0x5FA480 give
  // 128 >> 6 = 2 items.
  if (reader > writer) return (reader - writer) >> kAsiItemShift;
  // With the reader behind, the gap runs over the end of the ring, so it is the whole ring less
  // the items between the two: a writer two items past the reader gives 25,920 - 2 = 25,918.
  if (reader < writer) return kAsiItems - ((writer - reader) >> kAsiItemShift);
  // Equal positions must not come out as 0. The free space is this gap less one and the fill level
  // is the ring size less this gap, which gives 25,919 and 0 for an empty ring.
  return kAsiItems;
}

// The ASI operations belong to the derived FPGA class. dynamic_cast gives null for a null pointer
// and for an FPGA of another class alike, so callers need a single test for both cases.
CQm4400ruzioFpga* AsiFpga(CFpga* fpga) { return dynamic_cast<CQm4400ruzioFpga*>(fpga); }

}  // namespace

// ---------------------------------------------------------------- capture enable

int CBoardSupport::EnableAudioCapture(int channel) { return m_pFpga ? m_pFpga->EnableAudioCapture(channel) : 0; }

// The capture switches sit on the base class and go through m_pFpga, while the frame-ring methods
// below use m_pIoFpga. Without the FPGA object nothing is switched and the result is 0.
int CBoardSupport::DisableAudioCapture(int channel) { return m_pFpga ? m_pFpga->DisableAudioCapture(channel) : 0; }

int CBoardSupport::DisableVideoCapture(int channel) { return m_pFpga ? m_pFpga->DisableVideoCapture(channel) : 0; }

int CBoardSupport::EnableVideoCapture(int channel) { return m_pFpga ? m_pFpga->EnableVideoCapture(channel) : 0; }

// ---------------------------------------------------------------- frame rings

int CIoCardBoardSupport::GetStatusRegister244(DWORD* value) {
  // Reads a fixed register of the map instead of calling an operation of the same name. As in the
  // ring queries below, a missing FPGA object gives 0 and leaves the caller's variable untouched.
  return m_pIoFpga ? m_pIoFpga->ReadRegister(map::kStatus244, value) : 0;
}

int CIoCardBoardSupport::StrobeAudioPlayback(int channel) {
  return m_pIoFpga ? m_pIoFpga->StrobeAudioPlayback(channel) : 0;
}

int CIoCardBoardSupport::StrobeVideoPlayback(int channel) {
  return m_pIoFpga ? m_pIoFpga->StrobeVideoPlayback(channel) : 0;
}

// The answer is the return value itself, so 0 also stands for a missing FPGA object. Without one
// the full and the empty query both say 0, which must not be taken for a partly filled ring.
int CIoCardBoardSupport::GetAudioCaptureBufferFull(int channel) {
  return m_pIoFpga ? m_pIoFpga->GetAudioCaptureBufferFull(channel) : 0;
}

int CIoCardBoardSupport::GetAudioCaptureBufferEmpty(int channel) {
  return m_pIoFpga ? m_pIoFpga->GetAudioCaptureBufferEmpty(channel) : 0;
}

int CIoCardBoardSupport::GetAudioPlaybackBufferFull(int channel) {
  return m_pIoFpga ? m_pIoFpga->GetAudioPlaybackBufferFull(channel) : 0;
}

int CIoCardBoardSupport::GetAudioPlaybackBufferEmpty(int channel) {
  return m_pIoFpga ? m_pIoFpga->GetAudioPlaybackBufferEmpty(channel) : 0;
}

int CIoCardBoardSupport::GetVideoCaptureBufferFull(int channel) {
  return m_pIoFpga ? m_pIoFpga->GetVideoCaptureBufferFull(channel) : 0;
}

int CIoCardBoardSupport::GetVideoCaptureBufferEmpty(int channel) {
  return m_pIoFpga ? m_pIoFpga->GetVideoCaptureBufferEmpty(channel) : 0;
}

int CIoCardBoardSupport::GetVideoPlaybackBufferFull(int channel) {
  return m_pIoFpga ? m_pIoFpga->GetVideoPlaybackBufferFull(channel) : 0;
}

int CIoCardBoardSupport::GetVideoPlaybackBufferEmpty(int channel) {
  return m_pIoFpga ? m_pIoFpga->GetVideoPlaybackBufferEmpty(channel) : 0;
}

int CIoCardBoardSupport::BeginVideoCaptureRead(int channel) {
  return m_pIoFpga ? m_pIoFpga->BeginVideoCaptureRead(channel) : 0;
}

int CIoCardBoardSupport::EndVideoCaptureRead(int channel) {
  return m_pIoFpga ? m_pIoFpga->EndVideoCaptureRead(channel) : 0;
}

int CIoCardBoardSupport::IsVideoCaptureReadReady(int channel) {
  return m_pIoFpga ? m_pIoFpga->IsVideoCaptureReadReady(channel) : 0;
}

int CIoCardBoardSupport::GetVideoCaptureReadIndex(DWORD* index, int channel) {
  return m_pIoFpga ? m_pIoFpga->GetVideoCaptureReadIndex(index, channel) : 0;
}

int CIoCardBoardSupport::GetVideoCaptureWriteIndex(DWORD* index, int channel) {
  return m_pIoFpga ? m_pIoFpga->GetVideoCaptureWriteIndex(index, channel) : 0;
}

// The count leaves through the pointer and the return value stays free for the outcome, so an
// empty ring and a missing FPGA object can be told apart here, unlike in the full and empty
// queries.
int CIoCardBoardSupport::GetVideoCaptureFillCount(DWORD* count, int channel) {
  return m_pIoFpga ? m_pIoFpga->GetVideoCaptureFillCount(count, channel) : 0;
}

int CIoCardBoardSupport::GetVideoCaptureFrameTime(int index, LONGLONG* time, int channel) {
  // The pointer has to be tested at this level, because the time is stored through it below
  // whatever the FPGA operation returns.
  if (!m_pIoFpga || !time) return 0;
  // The FPGA operation fills an unsigned 64-bit value while callers take a signed one. Starting
  // from 0 means that a failed call which wrote nothing leaves 0 in *time, so callers must go by
  // the return value.
  ULONGLONG t = 0;
  const int result = m_pIoFpga->GetVideoCaptureFrameTime(static_cast<DWORD>(index), &t, channel);
  *time = static_cast<LONGLONG>(t);
  return result;
}

// The index changes from int to DWORD on its way and is not limited at this level: -1 would arrive
// at the FPGA operation as 4,294,967,295.
int CIoCardBoardSupport::GetVideoCaptureFrameInfo(int index, DWORD* info, int channel) {
  return m_pIoFpga ? m_pIoFpga->GetVideoCaptureFrameInfo(static_cast<DWORD>(index), info, channel) : 0;
}

int CIoCardBoardSupport::AdvanceVideoCaptureRead(int channel) {
  return m_pIoFpga ? m_pIoFpga->AdvanceVideoCaptureRead(channel) : 0;
}

int CIoCardBoardSupport::GetVideoClock(LONGLONG* time, int channel) {
  // Follows the pattern of GetVideoCaptureFrameTime: null test first, then an unsigned local that
  // is stored even when the FPGA operation returns 0.
  if (!m_pIoFpga || !time) return 0;
  ULONGLONG t = 0;
  const int result = m_pIoFpga->GetVideoClock(&t, channel);
  *time = static_cast<LONGLONG>(t);
  return result;
}

int CIoCardBoardSupport::GetVideoPlaybackReadIndex(DWORD* index, int channel) {
  return m_pIoFpga ? m_pIoFpga->GetVideoPlaybackReadIndex(index, channel) : 0;
}

int CIoCardBoardSupport::GetVideoPlaybackWriteIndex(DWORD* index, int channel) {
  return m_pIoFpga ? m_pIoFpga->GetVideoPlaybackWriteIndex(index, channel) : 0;
}

int CIoCardBoardSupport::GetVideoPlaybackFillCount(DWORD* count, int channel) {
  return m_pIoFpga ? m_pIoFpga->GetVideoPlaybackFillCount(count, channel) : 0;
}

int CIoCardBoardSupport::SetVideoPlaybackFrameTime(LONGLONG time, int channel) {
  return m_pIoFpga ? m_pIoFpga->SetVideoPlaybackFrameTime(time, channel) : 0;
}

int CIoCardBoardSupport::SetVideoPlaybackFrameTimeLow(DWORD value, int channel) {
  return m_pIoFpga ? m_pIoFpga->SetVideoPlaybackFrameTimeLow(value, channel) : 0;
}

int CIoCardBoardSupport::AdvanceVideoPlaybackWrite(int channel) {
  return m_pIoFpga ? m_pIoFpga->AdvanceVideoPlaybackWrite(channel) : 0;
}

int CIoCardBoardSupport::BeginAudioCaptureRead(int channel) {
  return m_pIoFpga ? m_pIoFpga->BeginAudioCaptureRead(channel) : 0;
}

int CIoCardBoardSupport::EndAudioCaptureRead(int channel) {
  return m_pIoFpga ? m_pIoFpga->EndAudioCaptureRead(channel) : 0;
}

int CIoCardBoardSupport::IsAudioCaptureReadReady(int channel) {
  return m_pIoFpga ? m_pIoFpga->IsAudioCaptureReadReady(channel) : 0;
}

int CIoCardBoardSupport::GetAudioCaptureReadIndex(DWORD* index, int channel) {
  return m_pIoFpga ? m_pIoFpga->GetAudioCaptureReadIndex(index, channel) : 0;
}

int CIoCardBoardSupport::GetAudioCaptureWriteIndex(DWORD* index, int channel) {
  return m_pIoFpga ? m_pIoFpga->GetAudioCaptureWriteIndex(index, channel) : 0;
}

int CIoCardBoardSupport::GetAudioCaptureFillCount(DWORD* count, int channel) {
  return m_pIoFpga ? m_pIoFpga->GetAudioCaptureFillCount(count, channel) : 0;
}

// Takes the same steps as the video form, including the store into *time on a failed read.
int CIoCardBoardSupport::GetAudioCaptureFrameTime(int index, LONGLONG* time, int channel) {
  if (!m_pIoFpga || !time) return 0;
  ULONGLONG t = 0;
  const int result = m_pIoFpga->GetAudioCaptureFrameTime(static_cast<DWORD>(index), &t, channel);
  *time = static_cast<LONGLONG>(t);
  return result;
}

int CIoCardBoardSupport::GetAudioCaptureFrameInfo(int index, DWORD* info, int channel) {
  return m_pIoFpga ? m_pIoFpga->GetAudioCaptureFrameInfo(static_cast<DWORD>(index), info, channel) : 0;
}

int CIoCardBoardSupport::AdvanceAudioCaptureRead(int channel) {
  return m_pIoFpga ? m_pIoFpga->AdvanceAudioCaptureRead(channel) : 0;
}

int CIoCardBoardSupport::GetAudioClock(LONGLONG* time, int channel) {
  if (!m_pIoFpga || !time) return 0;
  ULONGLONG t = 0;
  const int result = m_pIoFpga->GetAudioClock(&t, channel);
  *time = static_cast<LONGLONG>(t);
  return result;
}

int CIoCardBoardSupport::GetAudioPlaybackReadIndex(DWORD* index, int channel) {
  return m_pIoFpga ? m_pIoFpga->GetAudioPlaybackReadIndex(index, channel) : 0;
}

int CIoCardBoardSupport::GetAudioPlaybackWriteIndex(DWORD* index, int channel) {
  return m_pIoFpga ? m_pIoFpga->GetAudioPlaybackWriteIndex(index, channel) : 0;
}

int CIoCardBoardSupport::GetAudioPlaybackFillCount(DWORD* count, int channel) {
  return m_pIoFpga ? m_pIoFpga->GetAudioPlaybackFillCount(count, channel) : 0;
}

int CIoCardBoardSupport::SetAudioPlaybackFrameTime(LONGLONG time, int channel) {
  return m_pIoFpga ? m_pIoFpga->SetAudioPlaybackFrameTime(time, channel) : 0;
}

int CIoCardBoardSupport::SetAudioPlaybackFrameTimeLow(DWORD value, int channel) {
  return m_pIoFpga ? m_pIoFpga->SetAudioPlaybackFrameTimeLow(value, channel) : 0;
}

int CIoCardBoardSupport::WriteAudioPlaybackRegister236(DWORD value, int channel) {
  return m_pIoFpga ? m_pIoFpga->WriteAudioPlaybackRegister236(value, channel) : 0;
}

int CIoCardBoardSupport::AdvanceAudioPlaybackWrite(int channel) {
  return m_pIoFpga ? m_pIoFpga->AdvanceAudioPlaybackWrite(channel) : 0;
}

// The stored bytes go to the NVRAM object, not to the FPGA, so these four methods depend on
// m_pIoNvRam alone and give 0 without it.
int CIoCardBoardSupport::SetStoredByte94(DWORD value) { return m_pIoNvRam ? m_pIoNvRam->SetByte94(value) : 0; }

int CIoCardBoardSupport::GetStoredByte94(DWORD* value) { return m_pIoNvRam ? m_pIoNvRam->GetByte94(value) : 0; }

int CIoCardBoardSupport::SetStoredByte95(DWORD value) { return m_pIoNvRam ? m_pIoNvRam->SetByte95(value) : 0; }

int CIoCardBoardSupport::GetStoredByte95(DWORD* value) { return m_pIoNvRam ? m_pIoNvRam->GetByte95(value) : 0; }

// ---------------------------------------------------------------- transport stream, generic forms

int CIoCardBoardSupport::EnableAsiInput(int /*channel*/) { return 1; }

// The generic forms report success and touch neither hardware nor members. A setter here forgets
// its argument, and the matching getter answers 0 whatever was set before.
int CIoCardBoardSupport::DisableAsiInput(int /*channel*/) { return 1; }

int CIoCardBoardSupport::SetAsiOutputOption(DWORD /*setting*/, int /*channel*/) { return 1; }

int CIoCardBoardSupport::GetAsiOutputOption(DWORD* setting, int /*channel*/) {
  if (setting) *setting = 0;
  return 1;
}

int CIoCardBoardSupport::SetAsiOutputControlLow(DWORD /*a*/, DWORD /*b*/, int /*channel*/) { return 1; }

int CIoCardBoardSupport::SetAsiOutputControlHigh(DWORD /*value*/, int /*channel*/) { return 1; }

int CIoCardBoardSupport::AsiOutputReserved177(DWORD /*value*/) { return 1; }

int CIoCardBoardSupport::GetAsiOutputStatusBit(DWORD* value, int /*channel*/) {
  if (value) *value = 0;
  return 1;
}

// This form and IsAsiOutputEmpty both answer 1, so at this level the two carry no ring state and
// merely count as successful calls.
int CIoCardBoardSupport::IsAsiOutputAlmostFull(int /*channel*/) { return 1; }

int CIoCardBoardSupport::IsAsiOutputEmpty(int /*channel*/) { return 1; }

// A caller that asks for room gets success with 0 items, so it has to look at the count and not
// just at the return value.
int CIoCardBoardSupport::GetAsiOutputFreeSpace(DWORD* items, int /*channel*/) {
  if (items) *items = 0;
  return 1;
}

int CIoCardBoardSupport::GetAsiOutputWritePosition(DWORD* position, int /*channel*/) {
  if (position) *position = 0;
  return 1;
}

int CIoCardBoardSupport::SetAsiOutputWritePosition(DWORD /*position*/, int /*channel*/) { return 1; }

int CIoCardBoardSupport::GetAsiOutputReadPosition(DWORD* position, int /*channel*/) {
  if (position) *position = 0;
  return 1;
}

int CIoCardBoardSupport::CommitAsiOutput(int /*channel*/) { return 1; }

int CIoCardBoardSupport::IsAsiInputAlmostFull(int /*channel*/) { return 1; }

int CIoCardBoardSupport::IsAsiInputEmpty(int /*channel*/) { return 1; }

int CIoCardBoardSupport::GetAsiInputFillLevel(DWORD* items, int /*channel*/) {
  if (items) *items = 0;
  return 1;
}

int CIoCardBoardSupport::GetAsiInputReadPosition(DWORD* position, int /*channel*/) {
  if (position) *position = 0;
  return 1;
}

int CIoCardBoardSupport::SetAsiInputReadPosition(DWORD /*position*/, int /*channel*/) { return 1; }

int CIoCardBoardSupport::AsiInputReserved191(DWORD /*value*/) { return 1; }

int CIoCardBoardSupport::CommitAsiInput(int /*channel*/) { return 1; }

// ---------------------------------------------------------------- transport stream, this card

int CQm4400ruzioBoardSupport::EnableAsiInput(int /*channel*/) {
  // This card's ASI methods ignore the channel, since the FPGA operations behind them take none.
  // The cast result is tested on each call, so an FPGA of another class makes the call fail with
  // 0.
  CQm4400ruzioFpga* fpga = AsiFpga(m_pFpga);
  return fpga ? fpga->EnableAsiInput() : 0;
}

int CQm4400ruzioBoardSupport::DisableAsiInput(int /*channel*/) {
  CQm4400ruzioFpga* fpga = AsiFpga(m_pFpga);
  return fpga ? fpga->DisableAsiInput() : 0;
}

// Keeps the option in two places: bit 0 of the stored option byte, then the FPGA. The NVRAM comes
// first, so a failed read or write there leaves the FPGA unchanged, while an FPGA failure leaves
// the new byte already stored.
int CQm4400ruzioBoardSupport::SetAsiOutputOption(DWORD setting, int /*channel*/) {
  if (m_bNoHardware) return 1;
  CQm4400ruzioFpga* fpga = AsiFpga(m_pFpga);
  BYTE option = 0;
  // The byte is read before it is changed so that its other seven bits survive: 0x06 becomes 0x07
  // with setting 1 and returns to 0x06 with setting 0.
  if (!fpga || !m_pIoNvRam || !m_pIoNvRam->GetAsiOptionByte(&option)) return 0;
  // A setting other than 0 or 1 leaves the byte as it was read; it is still written back, and the
  // setting still goes on to the FPGA.
  if (setting == 0) {
    option = static_cast<BYTE>(option & ~1u);
  } else if (setting == 1) {
    option = static_cast<BYTE>(option | 1u);
  }
  // Written back whatever m_bSaveSettings says: the engine reads it at open.
  if (!m_pIoNvRam->SetAsiOptionByte(option)) return 0;
  return fpga->SetAsiOutputOption(setting);
}

int CQm4400ruzioBoardSupport::GetAsiOutputOption(DWORD* setting, int /*channel*/) {
  if (!setting) return 0;
  if (m_bNoHardware) {
    *setting = 0;
    return 1;
  }
  // The answer comes from the stored byte and not from the FPGA, so it shows what
  // SetAsiOutputOption last saved, even if the FPGA step failed afterwards.
  BYTE option = 0;
  if (!m_pIoNvRam || !m_pIoNvRam->GetAsiOptionByte(&option)) return 0;
  *setting = option & 1u;
  return 1;
}

int CQm4400ruzioBoardSupport::SetAsiOutputControlLow(DWORD a, DWORD b, int /*channel*/) {
  CQm4400ruzioFpga* fpga = AsiFpga(m_pFpga);
  // Both values are cut to 8 bits before they reach the FPGA operation, so 0x1FF arrives as 0xFF.
  return fpga ? fpga->SetAsiControlLow(a & 0xFF, b & 0xFF) : 0;
}

int CQm4400ruzioBoardSupport::SetAsiOutputControlHigh(DWORD value, int /*channel*/) {
  CQm4400ruzioFpga* fpga = AsiFpga(m_pFpga);
  return fpga ? fpga->SetAsiControlHigh(value) : 0;
}

int CQm4400ruzioBoardSupport::GetAsiOutputStatusBit(DWORD* value, int /*channel*/) {
  CQm4400ruzioFpga* fpga = AsiFpga(m_pFpga);
  return fpga ? fpga->GetAsiStatusBit7(value) : 0;
}

int CQm4400ruzioBoardSupport::IsAsiOutputAlmostFull(int /*channel*/) {
  if (m_bNoHardware) return 0;
  // A failed position read gives 0, the same as a ring with room. GetAsiOutputReadPosition reports
  // that failure separately.
  DWORD read = 0;
  if (!GetAsiOutputReadPosition(&read, 0)) return 0;
  // The host writes this ring and the card reads it. With the reader at the first word and the
  // writer 25,919 items on, the gap is 25,920 - 25,919 = 1 and the answer is 1; with two items
  // left it is 0. Equal positions mean empty and are ruled out first.
  return read != m_nAsiOutputWritePosition && RingGap(m_nAsiOutputWritePosition, read) <= 1 ? 1 : 0;
}

int CQm4400ruzioBoardSupport::IsAsiOutputEmpty(int /*channel*/) {
  if (m_bNoHardware) return 0;
  DWORD read = 0;
  if (!GetAsiOutputReadPosition(&read, 0)) return 0;
  // Compares the card's current read position with the host's own copy of the write position, so
  // the result is right only while SetAsiOutputWritePosition is the way that position changes.
  return read == m_nAsiOutputWritePosition ? 1 : 0;
}

int CQm4400ruzioBoardSupport::GetAsiOutputFreeSpace(DWORD* items, int /*channel*/) {
  if (!items) return 0;
  if (m_bNoHardware) {
    *items = kNoHardwareOutputFree;
    return 1;
  }
  DWORD read = 0;
  // Without this spare item a completely filled ring would have equal positions and look empty.
  // The subtraction relies on a gap of at least 1, which holds while both positions lie on item
  // boundaries of the ring.
  if (!GetAsiOutputReadPosition(&read, 0)) return 0;
  // One item is always kept free.
  *items = RingGap(m_nAsiOutputWritePosition, read) - 1;
  return 1;
}

int CQm4400ruzioBoardSupport::GetAsiOutputWritePosition(DWORD* position, int /*channel*/) {
  // The write position belongs to the host, so it is answered from the member without reading the
  // FPGA. Without hardware it is the ring's first word, matching the read position reported then.
  if (!position) return 0;
  *position = m_bNoHardware ? kAsiOutputFirstWord : m_nAsiOutputWritePosition;
  return 1;
}

int CQm4400ruzioBoardSupport::SetAsiOutputWritePosition(DWORD position, int /*channel*/) {
  if (m_bNoHardware) return 1;
  CQm4400ruzioFpga* fpga = AsiFpga(m_pFpga);
  // The member follows only after the FPGA has taken the position, so a failed call leaves the
  // host's copy at the old value. The position is in card words and is passed on as given;
  // wrapping back to the ring's first word is up to the caller.
  if (!fpga || !fpga->SetAsiOutputWritePosition(position)) return 0;
  m_nAsiOutputWritePosition = position;
  return 1;
}

int CQm4400ruzioBoardSupport::GetAsiOutputReadPosition(DWORD* position, int /*channel*/) {
  if (!position) return 0;
  if (m_bNoHardware) {
    *position = kAsiOutputFirstWord;
    return 1;
  }
  // The card moves this position by itself, so it is read from the FPGA on each call and no copy
  // is kept.
  CQm4400ruzioFpga* fpga = AsiFpga(m_pFpga);
  return fpga ? fpga->GetAsiOutputReadPosition(position) : 0;
}

int CQm4400ruzioBoardSupport::CommitAsiOutput(int /*channel*/) {
  if (m_bNoHardware) return 1;
  CQm4400ruzioFpga* fpga = AsiFpga(m_pFpga);
  return fpga ? fpga->CommitAsiOutput() : 0;
}

int CQm4400ruzioBoardSupport::IsAsiInputAlmostFull(int /*channel*/) {
  if (m_bNoHardware) return 0;
  CQm4400ruzioFpga* fpga = AsiFpga(m_pFpga);
  DWORD write = 0;
  if (!fpga || !fpga->GetAsiInputWritePosition(&write)) return 0;
  // The roles are swapped against the output ring: the card writes and the host reads, so the gap
  // runs from the FPGA's write position to the member. A gap of one item or less means that the
  // card has nearly caught up with the host.
  return write != m_nAsiInputReadPosition && RingGap(write, m_nAsiInputReadPosition) <= 1 ? 1 : 0;
}

int CQm4400ruzioBoardSupport::IsAsiInputEmpty(int /*channel*/) {
  if (m_bNoHardware) return 0;
  CQm4400ruzioFpga* fpga = AsiFpga(m_pFpga);
  DWORD write = 0;
  if (!fpga || !fpga->GetAsiInputWritePosition(&write)) return 0;
  // As with the output ring, equal positions mean empty. A failed read also gives 0, so "not
  // empty" alone does not prove that an item is waiting.
  return write == m_nAsiInputReadPosition ? 1 : 0;
}

int CQm4400ruzioBoardSupport::GetAsiInputFillLevel(DWORD* items, int /*channel*/) {
  if (!items) return 0;
  if (m_bNoHardware) {
    *items = kNoHardwareInputFill;
    return 1;
  }
  CQm4400ruzioFpga* fpga = AsiFpga(m_pFpga);
  DWORD write = 0;
  // The fill level is the part of the ring outside the gap. With the card two items ahead the gap
  // is 25,918 and the level 2; with the card wrapped to five items behind the reader it is 25,920
  // - 5 = 25,915.
  if (!fpga || !fpga->GetAsiInputWritePosition(&write)) return 0;
  *items = kAsiItems - RingGap(write, m_nAsiInputReadPosition);
  return 1;
}

int CQm4400ruzioBoardSupport::GetAsiInputReadPosition(DWORD* position, int /*channel*/) {
  if (!position) return 0;
  *position = m_bNoHardware ? kAsiInputFirstWord : m_nAsiInputReadPosition;
  return 1;
}

int CQm4400ruzioBoardSupport::SetAsiInputReadPosition(DWORD position, int /*channel*/) {
  if (m_bNoHardware) return 1;
  CQm4400ruzioFpga* fpga = AsiFpga(m_pFpga);
  // The same order as for the output write position: FPGA first, member second. The fill level and
  // the empty test use the member, so they keep counting the old items if the FPGA refuses.
  if (!fpga || !fpga->SetAsiInputReadPosition(position)) return 0;
  m_nAsiInputReadPosition = position;
  return 1;
}

int CQm4400ruzioBoardSupport::CommitAsiInput(int /*channel*/) {
  // Setting a position and committing are separate calls, and the position setters above do not
  // commit by themselves.
  if (m_bNoHardware) return 1;
  CQm4400ruzioFpga* fpga = AsiFpga(m_pFpga);
  return fpga ? fpga->CommitAsiInput() : 0;
}

int CQm4400ruzioBoardSupport::GetAsiPacketFormat(DWORD* value, int /*channel*/) {
  // There is no separate branch for m_bNoHardware here, so this call goes to the FPGA object in
  // that state too.
  CQm4400ruzioFpga* fpga = AsiFpga(m_pFpga);
  return fpga ? fpga->GetAsiPacketFormat(value) : 0;
}

int CQm4400ruzioBoardSupport::SetAsiPacketFormat(DWORD value, int /*channel*/) {
  CQm4400ruzioFpga* fpga = AsiFpga(m_pFpga);
  return fpga ? fpga->SetAsiPacketFormat(value) : 0;
}

int CQm4400ruzioBoardSupport::AsiReserved195(DWORD /*value*/) { return 1; }

int CQm4400ruzioBoardSupport::SetAsiOutputBit6(DWORD value, int /*channel*/) {
  CQm4400ruzioFpga* fpga = AsiFpga(m_pFpga);
  return fpga ? fpga->SetAsiOutputBit6(value) : 0;
}

int CQm4400ruzioBoardSupport::GetAsiStoredValue(DWORD* value) {
  if (!value) return 0;
  BYTE bytes[4] = {0, 0, 0, 0};
  // The read result is not used: the bytes start at zero, so a missing NVRAM object gives the
  // value 0 with success. The return value is 0 only for a null pointer.
  if (m_pIoNvRam) m_pIoNvRam->GetAsiStoredValue(bytes);
  const DWORD stored = NvRamMap::GetLittleEndian(bytes);
  *value = stored == 0xFFFFFFFFu ? 0 : stored;  // an erased EEPROM holds no service
  return 1;
}

int CQm4400ruzioBoardSupport::SetAsiStoredValue(DWORD value) {
  if (!m_pIoNvRam) return 0;
  BYTE bytes[4];
  NvRamMap::PutLittleEndian(value, bytes);
  // Success is decided by reading the four bytes back and comparing them, not by the result of
  // this write. A value of 0xFFFFFFFF can pass that comparison, yet GetAsiStoredValue reports it
  // as 0.
  m_pIoNvRam->SetAsiStoredValue(bytes);
  BYTE back[4] = {0, 0, 0, 0};
  if (!m_pIoNvRam->GetAsiStoredValue(back)) return 0;
  return std::memcmp(back, bytes, 4) == 0 ? 1 : 0;
}

int CQm4400ruzioBoardSupport::ReadCounterPair(DWORD* a, DWORD* b) {
  CQm4400ruzioFpga* fpga = AsiFpga(m_pFpga);
  return fpga ? fpga->ReadCounterPair(a, b) : 0;
}

int CQm4400ruzioBoardSupport::ReadStatus20(DWORD* value) {
  CQm4400ruzioFpga* fpga = AsiFpga(m_pFpga);
  return fpga ? fpga->ReadStatus20Asi(value) : 0;
}

int CQm4400ruzioBoardSupport::ReadAsiRegister364(DWORD* value) {
  CQm4400ruzioFpga* fpga = AsiFpga(m_pFpga);
  return fpga ? fpga->ReadRegister364(value) : 0;
}

int CQm4400ruzioBoardSupport::ReadAsiRegister368(DWORD* value) {
  CQm4400ruzioFpga* fpga = AsiFpga(m_pFpga);
  return fpga ? fpga->ReadAsiRegister368(value) : 0;
}

namespace {

// Full-stream bit of register 368 for ASI port 0 and 1; -1 for the ports
// that have none.
int FullStreamBit(int index) {
  if (index == 0) return 4;
  if (index == 1) return 9;
  return -1;
}

}  // namespace

int CQm4400ruzioBoardSupport::EnableAsiFullStream(int index) {
  // Indexes 0 to 6 are accepted, but only 0 and 1 have a bit. For 2 to 6, and without an FPGA
  // object, the call succeeds and changes no register.
  if (index < 0 || index > 6) return 0;
  const int bit = FullStreamBit(index);
  // The sign must be tested before the cast, as -1 would become a huge bit number. Index 0 sets
  // bit 4 and index 1 sets bit 9.
  if (bit >= 0 && m_pFpga) m_pFpga->SetBit(map::kAsiControl2, static_cast<DWORD>(bit), 1);
  return 1;
}

int CQm4400ruzioBoardSupport::DisableAsiFullStream(int index) {
  if (index < 0 || index > 6) return 0;
  const int bit = FullStreamBit(index);
  // Clears the bit that EnableAsiFullStream sets, and has to use the same mapping so that the two
  // stay a pair.
  if (bit >= 0 && m_pFpga) m_pFpga->SetBit(map::kAsiControl2, static_cast<DWORD>(bit), 0);
  return 1;
}
