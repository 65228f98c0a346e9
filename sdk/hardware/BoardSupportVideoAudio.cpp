// Board support: the video and audio settings: the video inputs' picture
// settings, the switches, the video mode, sync, sources and outputs, lock
// modes, output tuning, levels, the video and audio relays, and the sync
// switch and source selection of the Qm4400ruzio card.
#include "sdk/hardware/Qm4400ruzioboardsupport.h"

#include <initializer_list>

#include "sdk/hardware/AudioCodec.h"
#include "sdk/hardware/BoardSupportInternal.h"
#include "sdk/hardware/Fpga.h"
#include "sdk/hardware/NvRam.h"
#include "sdk/hardware/VideoDecoder.h"
#include "sdk/hardware/VideoEncoder.h"

using namespace boardsupport;

namespace {

// Pauses of the sync switch: the decoder's lock settles, the genlock restarts.
constexpr DWORD kSyncLockSettleMs = 500;
constexpr DWORD kSyncRestartMs = 500;

// Channel of a channel code (16 x channel + code) whose code is in one of
// the given sets of the first channel; -1 for any other value.
int ChannelOf(DWORD value, std::initializer_list<DWORD> codes) {
  // Codes run from 0 to 63, sixteen per channel, so this bound keeps the returned channel within 0
  // to 3.
  if (value >= 64) return -1;
  const DWORD code = value & 0x0F;
  // The low four bits alone are compared, so one set written for channel 0 serves the others: 18
  // is code 2 of channel 1 and returns 1 for the set {0, 1, 2, 3}, while 20 is code 4 and returns
  // -1.
  for (DWORD c : codes)
    if (c == code) return static_cast<int>(value >> 4);
  return -1;
}

// The codes whose lock status the decoders report: 0, 1, 2 and 7 of a channel.
int LockCodeChannel(DWORD value) { return ChannelOf(value, {0, 1, 2, 7}); }

// The relay log line: three spaces, nineteen at-signs, the words, one space
// and a closing run of at-signs.
CString RelayLogLine(const wchar_t* words, int closing) {
  CString line(L"   ");
  for (int i = 0; i < 19; ++i) line += L"@";
  line += words;
  line += L" ";
  for (int i = 0; i < closing; ++i) line += L"@";
  return line;
}

}  // namespace

// ---------------------------------------------------------------- CBoardSupport: video and audio settings

int CBoardSupport::GetVideoInputContrast(int channel, DWORD* value) {
  if (!m_pNvRam) return 0;
  return m_pNvRam->GetContrast(static_cast<DWORD>(channel), value);
}

// Sets the decoder first and then the store, which is written just when SavingSettings() allows
// it. Both get the same low byte: 300 reaches chip and store as 44. The other picture setters
// follow the same path.
int CBoardSupport::SetVideoInputContrast(int channel, DWORD value) {
  const DWORD byte = value & 0xFF;
  if (channel >= 0 && channel < kChannels) {
    CVideoDecoder* decoder = m_pVideoDecoder[channel];
    if (!decoder) return 1;  // no input there: nothing to set or keep
    decoder->SetContrast(byte);
  }
  if (SavingSettings() && m_pNvRam) m_pNvRam->SetContrast(static_cast<DWORD>(channel), byte);
  return 1;
}

// Reports 1 once there is a store, whatever the read gave; the contrast getter passes the store's
// own result on instead.
int CBoardSupport::GetVideoInputBrightness(int channel, DWORD* value) {
  if (!m_pNvRam) return 0;
  m_pNvRam->GetBrightness(static_cast<DWORD>(channel), value);
  return 1;
}

int CBoardSupport::SetVideoInputBrightness(int channel, DWORD value) {
  const DWORD byte = value & 0xFF;
  if (channel >= 0 && channel < kChannels) {
    CVideoDecoder* decoder = m_pVideoDecoder[channel];
    if (!decoder) return 1;  // no input there: nothing to set or keep
    decoder->SetBrightness(byte);
  }
  if (SavingSettings() && m_pNvRam) m_pNvRam->SetBrightness(static_cast<DWORD>(channel), byte);
  return 1;
}

int CBoardSupport::GetVideoInputHue(int channel, DWORD* value) {
  if (!m_pNvRam) return 0;
  m_pNvRam->GetHue(static_cast<DWORD>(channel), value);
  return 1;
}

int CBoardSupport::SetVideoInputHue(int channel, DWORD value) {
  const DWORD byte = value & 0xFF;
  if (channel >= 0 && channel < kChannels) {
    CVideoDecoder* decoder = m_pVideoDecoder[channel];
    if (!decoder) return 1;  // no input there: nothing to set or keep
    decoder->SetHue(byte);
  }
  if (SavingSettings() && m_pNvRam) m_pNvRam->SetHue(static_cast<DWORD>(channel), byte);
  return 1;
}

int CBoardSupport::GetVideoInputSubSaturation(int channel, int selector, DWORD* value) {
  if (selector != 0 && selector != 1) return 0;
  if (!m_pNvRam) return 0;
  m_pNvRam->GetSaturation(static_cast<DWORD>(channel), static_cast<DWORD>(selector), value);
  return 1;
}

int CBoardSupport::GetVideoInputSaturation(int channel, DWORD* value) {
  if (!m_pNvRam) return 0;
  m_pNvRam->GetSaturation(static_cast<DWORD>(channel), 0, value);
  return 1;
}

int CBoardSupport::SetVideoInputSubSaturation(int channel, int selector, DWORD value) {
  const DWORD byte = value & 0xFF;
  if (channel >= 0 && channel < kChannels) {
    CVideoDecoder* decoder = m_pVideoDecoder[channel];
    if (!decoder) return 1;
    decoder->SetSubSaturation(byte, static_cast<DWORD>(selector));
  }
  if (selector != 0 && selector != 1) return 0;
  if (SavingSettings() && m_pNvRam)
    m_pNvRam->SetSaturation(static_cast<DWORD>(channel), static_cast<DWORD>(selector), byte);
  return 1;
}

int CBoardSupport::SetVideoInputSaturation(int channel, DWORD value) {
  const DWORD byte = value & 0xFF;
  if (channel >= 0 && channel < kChannels) {
    CVideoDecoder* decoder = m_pVideoDecoder[channel];
    if (!decoder) return 1;  // no input there: nothing to set or keep
    decoder->SetSaturation(byte);
  }
  // Whole saturation is kept under selector 0, the place SetVideoInputSubSaturation uses for its
  // own selector 0, so the later of the two calls decides what both getters read there.
  if (SavingSettings() && m_pNvRam) m_pNvRam->SetSaturation(static_cast<DWORD>(channel), 0, byte);
  return 1;
}

int CBoardSupport::GetSwitchSetting(DWORD* value) {
  if (!m_pNvRam) return 0;
  m_pNvRam->GetSwitchSetting(value);
  return 1;
}

int CBoardSupport::SetSwitchSetting(DWORD value, int store) {
  // With store at 0 the switch is driven and the saved setting stays as it was. The store receives
  // the full value, the switch just zero or non-zero.
  if (store && SavingSettings() && m_pNvRam) m_pNvRam->SetSwitchSetting(value);
  // The setting drives switch 0: on for any non-zero value.
  return SetSwitch(0, value != 0 ? 1 : 0);
}

int CBoardSupport::SetSwitch(int index, int on) {
  if (index < 0 || index > 2 || !m_pFpga) return 0;
  return on ? m_pFpga->SetSwitchOn(index) : m_pFpga->SetSwitchOff(index);
}

int CBoardSupport::GetVideoMode(DWORD* mode) {
  if (!m_pNvRam) return 0;
  m_pNvRam->GetVideoMode(mode);
  return 1;
}

int CBoardSupport::SetVideoMode(DWORD mode) {
  // Reduces any mode to one of two by its low byte: at or above kPalMode is PAL, below is NTSC.
  // The tests on pal further down rely on kNtscMode being 0 and kPalMode being non-zero.
  const DWORD pal = (mode & 0xFF) >= kPalMode ? kPalMode : kNtscMode;
  if (SavingSettings() && m_pNvRam) m_pNvRam->SetVideoMode(pal);
  if (m_pFpga) {
    if (pal) {
      m_pFpga->SetPalMode();
    } else {
      m_pFpga->SetNtscMode();
    }
  }
  // The standard has to match along the whole signal path, so it goes to each chip present; empty
  // slots are skipped and do not fail the call.
  for (CVideoDecoder* decoder : m_pVideoDecoder) {
    if (!decoder) continue;
    if (pal) {
      decoder->SetPal();
    } else {
      decoder->SetNtsc();
    }
  }
  for (CVideoEncoder* encoder : m_pVideoEncoder) {
    if (!encoder) continue;
    if (pal) {
      encoder->SetPal();
    } else {
      encoder->SetNtsc();
    }
  }
  return 1;
}

int CBoardSupport::GetSyncSource(DWORD* source) {
  if (!m_pNvRam) return 0;
  m_pNvRam->GetSyncSource(source);
  return 1;
}

// Accepts any source and changes nothing. SetVideoSource and SetAudioSource of this class do the
// same; the working versions are those of CQm4400ruzioBoardSupport.
int CBoardSupport::SetSyncSource(DWORD /*source*/) {
  return 1;
}

// The result tells whether the question could be answered, *status whether the input is locked.
// Code 23 asks decoder 1 (16 + 7); code 3 has no lock status and returns 0 with *status untouched.
int CBoardSupport::GetVideoInputStatus(DWORD code, DWORD* status) {
  const int channel = LockCodeChannel(code);
  if (channel < 0 || !m_pVideoDecoder[channel]) return 0;
  // A decoder that does not answer reports no lock.
  const int locked = m_pVideoDecoder[channel]->IsLocked() ? 1 : 0;
  if (status) *status = static_cast<DWORD>(locked);
  return 1;
}

int CBoardSupport::GetVideoSource(int index, DWORD* code) {
  if (!m_pNvRam) return 0;
  m_pNvRam->GetVideoSource(static_cast<DWORD>(index), code);
  return 1;
}

int CBoardSupport::SetVideoSource(int /*index*/, DWORD /*code*/) {
  return 1;
}

int CBoardSupport::GetVideoOutput(int index, int type, DWORD* code) {
  if (type < 0 || type > 3 || !m_pNvRam) return 0;
  return m_pNvRam->GetVideoOutput(static_cast<DWORD>(index), static_cast<DWORD>(type), code);
}

int CBoardSupport::SetVideoOutput(int index, DWORD code) {
  const int encoder = ChannelOf(code, {0, 1, 2, 3, 4, 5, 6});
  if (encoder < 0 || !m_pVideoEncoder[encoder]) return 0;
  // The encoder number serves as the type, so GetVideoOutput finds this code under the same index
  // and type 0 to 3.
  if (SavingSettings() && m_pNvRam) m_pNvRam->SetVideoOutput(static_cast<DWORD>(index), static_cast<DWORD>(encoder), code);
  if (m_pFpga) m_pFpga->SelectVideoOutput(encoder);
  // What is left is the output on that encoder. Codes 4, 5 and 6 match none of the tests and end
  // in the last branch, which selects output 0 of encoder 0: code 36 gives encoder 2 to the FPGA,
  // sub is 4, and encoder 0 is the chip that is set.
  const DWORD sub = code - 16u * static_cast<DWORD>(encoder);
  if (sub == 1) {
    m_pVideoEncoder[encoder]->SelectOutput1();
  } else if (sub == 2) {
    m_pVideoEncoder[encoder]->SelectOutput2();
  } else if (sub == 3) {
    m_pVideoEncoder[encoder]->SelectOutput3();
  } else if (sub == 0 && encoder > 0) {
    m_pVideoEncoder[encoder]->SelectOutput0();
  } else if (m_pVideoEncoder[0]) {
    m_pVideoEncoder[0]->SelectOutput0();
  }
  return 1;
}

int CBoardSupport::GetVideoInputLockMode(int /*channel*/, DWORD* mode) {
  if (!m_pNvRam) return 0;
  m_pNvRam->GetVideoInputLockMode(mode);
  return 1;
}

// There is one lock mode for the card, held by decoder 0, so the channel is not used. Without
// decoder 0 the call succeeds and stores nothing.
int CBoardSupport::SetVideoInputLockMode(int /*channel*/, DWORD mode) {
  CVideoDecoder* decoder = m_pVideoDecoder[0];
  if (!decoder) return 1;
  const DWORD byte = mode & 0xFF;
  if (SavingSettings() && m_pNvRam) m_pNvRam->SetVideoInputLockMode(byte);
  if (byte) {
    decoder->SetLockModeOn();
  } else {
    decoder->SetLockModeOff();
  }
  return 1;
}

int CBoardSupport::GetAudioSource(int index, DWORD* code) {
  if (!m_pNvRam) return 0;
  m_pNvRam->GetAudioSource(static_cast<DWORD>(index), code);
  return 1;
}

int CBoardSupport::SetAudioSource(int /*index*/, DWORD /*code*/) {
  return 1;
}

int CBoardSupport::GetAudioOutput(int index, int type, DWORD* code) {
  if (type < 0 || type > 3 || !m_pNvRam) return 0;
  return m_pNvRam->GetAudioOutput(static_cast<DWORD>(index), static_cast<DWORD>(type), code);
}

int CBoardSupport::SetAudioOutput(int index, DWORD code) {
  const int encoder = ChannelOf(code, {0, 1, 2, 3});
  if (encoder < 0 || !m_pAudioEncoder[encoder]) return 0;
  if (SavingSettings() && m_pNvRam) m_pNvRam->SetAudioOutput(static_cast<DWORD>(index), static_cast<DWORD>(encoder), code);
  if (m_pFpga) m_pFpga->SelectAudioOutput(encoder);
  // Subtracting the channel part leaves the output number: code 18 is encoder 1, output 2.
  m_pAudioEncoder[encoder]->SelectOutput(static_cast<int>(code - 16u * static_cast<DWORD>(encoder)));
  return 1;
}

int CBoardSupport::GetVideoOutputTuning(DWORD* value) {
  if (!m_pNvRam) return 0;
  m_pNvRam->GetVideoOutputTuning(value);
  return 1;
}

int CBoardSupport::SetVideoOutputTuning(DWORD value) {
  if (SavingSettings() && m_pNvRam) m_pNvRam->SetVideoOutputTuning(value & 0xFF);
  if (m_pVideoEncoder[0]) m_pVideoEncoder[0]->SetOutputTuning(value);
  return 1;
}

int CBoardSupport::GetLevelRegister36(DWORD* value) {
  // Reads the live register, while the getters for 44 and 48 return the stored value.
  if (!m_pFpga) return 0;
  m_pFpga->ReadRegister36(value);
  return 1;
}

int CBoardSupport::SetLevelRegister36(DWORD value) {
  // The store is written before the FPGA is looked at, so the level is kept even when the result
  // is 0 for a missing FPGA. The setters for 44 and 48 work in the same order.
  if (SavingSettings() && m_pNvRam) m_pNvRam->SetLevel62(value);
  return m_pFpga ? m_pFpga->WriteRegister36(value) : 0;
}

int CBoardSupport::GetLevelRegister44(DWORD* value) {
  return m_pNvRam ? m_pNvRam->GetLevel63(value) : 0;
}

int CBoardSupport::SetLevelRegister44(DWORD value) {
  if (SavingSettings() && m_pNvRam) m_pNvRam->SetLevel63(value);
  return m_pFpga ? m_pFpga->WriteRegister44(value) : 0;
}

int CBoardSupport::GetLevelRegister48(DWORD* value) {
  if (!m_pNvRam) return 0;
  m_pNvRam->GetLevel64(value);
  return 1;
}

int CBoardSupport::SetLevelRegister48(DWORD value) {
  if (SavingSettings() && m_pNvRam) m_pNvRam->SetLevel64(value);
  return m_pFpga ? m_pFpga->WriteRegister48(value) : 0;
}

int CBoardSupport::GetControlBit3Setting(DWORD* flag) {
  return m_pNvRam ? m_pNvRam->GetControlBit3Setting(flag) : 0;
}

int CBoardSupport::SetControlBit3Setting(DWORD flag) {
  if (m_pFpga) {
    if (flag) {
      m_pFpga->SetControlBit3();
    } else {
      m_pFpga->ClearControlBit3();
    }
  }
  if (SavingSettings() && m_pNvRam) m_pNvRam->SetControlBit3Setting(flag != 0 ? 1 : 0);
  return 1;
}

int CBoardSupport::GetVideoRelayMode(int channel, DWORD* state) {
  if (channel < 0 || channel >= kChannels) return 0;
  // Returns the state remembered by SetRelay; the hardware is not read back. A null state is
  // accepted.
  if (state) *state = static_cast<DWORD>(m_nVideoRelay[channel]);
  return 1;
}

int CBoardSupport::SetVideoRelayMode(int channel, DWORD state) { return SetRelay(true, channel, state); }

int CBoardSupport::SetRelay(bool video, int channel, DWORD state) {
  if (state > 1 || channel < 0 || channel >= kChannels || !m_pFpga) return 0;
  int switched = 0;
  if (video) {
    switched = state ? m_pFpga->SetVideoRelayOn(channel) : m_pFpga->SetVideoRelayOff(channel);
    // Logged before the result is examined, so a line records the attempt and not its success. The
    // temporary string lives until the statement ends, which keeps the pointer from GetString
    // valid during LogText.
    LogText(state ? RelayLogLine(L"Video Relay on", 28).GetString() : RelayLogLine(L"Video Relay off", 25).GetString());
  } else {
    switched = state ? m_pFpga->SetAudioRelayOn(channel) : m_pFpga->SetAudioRelayOff(channel);
    LogText(state ? RelayLogLine(L"Audio Relay on", 25).GetString() : RelayLogLine(L"Audio Relay off", 25).GetString());
  }
  // The remembered state changes after the FPGA has accepted the switch, so the getters go on
  // reporting the last state that was really set.
  if (!switched) return 0;
  (video ? m_nVideoRelay : m_nAudioRelay)[channel] = static_cast<int>(state);
  return 1;
}

int CBoardSupport::GetAudioRelayMode(int channel, DWORD* state) {
  if (channel < 0 || channel >= kChannels) return 0;
  if (state) *state = static_cast<DWORD>(m_nAudioRelay[channel]);
  return 1;
}

int CBoardSupport::SetAudioRelayMode(int channel, DWORD state) { return SetRelay(false, channel, state); }

// ---------------------------------------------------------------- CQm4400ruzioBoardSupport: sync and sources

DWORD CQm4400ruzioBoardSupport::CheckSyncLock(DWORD value, DWORD boardId) {
  // Replaces a sync source without signal by the internal one. The check applies to the 5110 board
  // and to codes whose lock status can be read; other requests pass unchanged and without the
  // wait.
  if (boardId != QM_BOARD_ID_5110 || LockCodeChannel(value) < 0) return value;
  Sleep(kSyncLockSettleMs);
  const int channel = LockCodeChannel(value);
  if (!m_pVideoDecoder[channel]) {
    // The board has decoders 0 and 1; where their drivers live in the
    // process that started the card, that process checked the lock. An input
    // the board does not have can carry no signal.
    return channel < 2 ? value : QM_SYNC_INTERNAL;
  }
  // A query that fails counts as no lock.
  DWORD locked = 0;
  if (!GetVideoInputStatus(value, &locked) || !locked) return QM_SYNC_INTERNAL;
  return value;
}

// Turns the output off, routes the new source through the FPGA, sets each encoder to match, starts
// genlock on the chosen decoder and turns the output on again. There is no return between the two
// SetOutputEnable calls; one added there would leave the output off.
int CQm4400ruzioBoardSupport::SetSyncSource(DWORD source) {
  if (source == 16) return 0;
  // The requested source is stored, not the internal one CheckSyncLock may put in its place, so a
  // missing signal does not change the saved choice.
  if (SavingSettings() && m_pNvRam) m_pNvRam->SetSyncSource(source);
  DWORD boardId = 0;
  GetCardType(&boardId);
  const DWORD value = CheckSyncLock(source, boardId);
  SetOutputEnable(0);

  // Remains -1 for internal sync and without an FPGA, which skips the genlock step below.
  int channel = -1;
  if (m_pFpga) {
    // The ranges are the channel codes again: 18 lies in 16 to 20 and routes input 1, 39 is code 7
    // of channel 2.
    if (value <= 4 || value == 7) {
      m_pFpga->SetSyncInput0();
      channel = 0;
    } else if ((value >= 16 && value <= 20) || value == 23) {
      m_pFpga->SetSyncInput1();
      channel = 1;
    } else if ((value >= 32 && value <= 36) || value == 39) {
      m_pFpga->SetSyncInput2();
      channel = 2;
    } else if ((value >= 48 && value <= 51) || value == 55) {
      m_pFpga->SetSyncInput3();
      channel = 3;
    } else {
      m_pFpga->SetSyncInternal();
    }
  }

  const bool genlocked = value != QM_SYNC_INTERNAL;
  for (int i = 0; i < kChannels; ++i) {
    CVideoEncoder* encoder = m_pVideoEncoder[i];
    if (!encoder) continue;
    // Encoder 1 of a dual-decoder board does not simply follow the sync source: for sources 0 and
    // 1 the stored video source of index 0 decides between ApplySync and external sync.
    if (i == 1 && IsDualDecoderBoard(boardId)) {
      if (value == 0 || value == 1) {
        // Starts at 0 so that a missing store leads to external sync.
        DWORD videoSource = 0;
        GetVideoSource(0, &videoSource);
        if (videoSource == 2) {
          encoder->ApplySync();
        } else {
          encoder->SetSyncExternal(0);
        }
      } else if (value == 2 || value == 35) {
        encoder->ApplySync();
      } else if (value == QM_SYNC_INTERNAL) {
        encoder->SetSyncInternal();
      } else {
        encoder->SetSyncExternal(0);
      }
    } else if (genlocked) {
      encoder->SetSyncExternal(0);
    } else {
      encoder->SetSyncInternal();
    }
  }

  if (channel >= 0 && m_pVideoDecoder[channel]) {
    m_pVideoDecoder[channel]->EnableGenlockOutput();
    // Values up to 3 belong to channel 0, so the decoder restarted after the pause is the one just
    // switched to genlock.
    if (value <= 3) {
      Sleep(kSyncRestartMs);
      if (m_pVideoDecoder[0]) m_pVideoDecoder[0]->RestartSync();
    }
  }
  SetOutputEnable(1);
  return 1;
}

int CQm4400ruzioBoardSupport::SetVideoSource(int index, DWORD code) {
  if (index < 0 || index >= 5) return 0;
  // A refused request leaves the stored source as it was.
  const bool negative = static_cast<int>(code) < 0;
  // Two kinds of request select no input but are still stored: codes with the top bit set, which
  // are negative as int, and code 4 of any channel.
  const bool selectsNothing = code == 4 || code == 20 || code == 36 || code == 52;
  int channel = -1;
  if (!negative && !selectsNothing) {
    channel = ChannelOf(code, {0, 1, 2, 3, 5, 6, 7, 8, 9, 10});
    if (channel < 0 || !m_pVideoDecoder[channel]) return 0;
  }
  // Stored as a byte, so 0xFFFFFFFF is kept as 255.
  if (SavingSettings() && m_pNvRam) m_pNvRam->SetVideoSource(static_cast<DWORD>(index), code & 0xFF);
  if (channel < 0) return 1;

  // The FPGA is pointed at the decoder first, then the decoder at its input. Code 39 routes
  // channel 2 and calls SelectInput7.
  if (m_pFpga) m_pFpga->SelectVideoInput(channel);
  CVideoDecoder* decoder = m_pVideoDecoder[channel];
  switch (code - 16u * static_cast<DWORD>(channel)) {
    case 0: decoder->SelectInput0(); break;
    case 1: decoder->SelectInput1(); break;
    case 2: decoder->SelectInput2(); break;
    case 3: decoder->SelectInput3(); break;
    // Codes 5 and 6 select input 0 of decoder 0, whatever channel the FPGA was given.
    case 5:
    case 6:
      if (m_pVideoDecoder[0]) m_pVideoDecoder[0]->SelectInput0();
      break;
    case 7: decoder->SelectInput7(); break;
    case 8: decoder->SelectInput8(); break;
    case 9: decoder->SelectInput9(); break;
    case 10: decoder->SelectInput10(); break;
    default: break;
  }
  return 1;
}

int CQm4400ruzioBoardSupport::SetAudioSource(int index, DWORD code) {
  // 17 would pass the channel test below as code 1 of channel 1; it is refused here before
  // anything is stored.
  if (code == 17) return 0;
  if (index < 0 || index >= 5) return 0;
  const int channel = ChannelOf(code, {0, 1, 2, 3});
  if (channel < 0 || !m_pAudioDecoder[channel]) return 0;
  if (SavingSettings() && m_pNvRam) m_pNvRam->SetAudioSource(static_cast<DWORD>(index), code & 0xFF);
  if (m_pFpga) m_pFpga->SelectAudioInput(index, channel);
  m_pAudioDecoder[channel]->SelectInput(static_cast<int>(code - 16u * static_cast<DWORD>(channel)));
  return 1;
}
