// libFuzzer target over the program-stream scanner. The input's first byte
// picks an entry, its second the entry's options; the rest is the file the
// entry scans.
// A new entry is one function and one row of kEntries.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/media/MpegPsFile.h"
#include "tools/fuzz/InputFile.h"

namespace {


// The check as the file analysis runs it, with each extension kind.
void FuzzCheck(uint8_t options) {
  static const wchar_t* const kExt[] = {L"mpg", L"vob", L"m2v", L"dat"};
  CMpegPsFile f{CString(qmfuzz::InputPath())};
  LONGLONG duration = 0;
  f.CheckFile(CString(kExt[options & 3]), 100, &duration);
}

// The walkers directly, as sample windows: probe windows with an end,
// either version.
void FuzzWindows(uint8_t options) {
  CMpegPsFile f{CString(qmfuzz::InputPath())};
  if (!f.Open()) return;
  const ULONGLONG length = f.m_file.GetLength();
  LONGLONG fv = 0, lv = 0, fa = 0, la = 0;
  const ULONGLONG start = (options & 0x0C) ? length / ((options & 0x0C) >> 1) : 0;
  const ULONGLONG end = (options & 0x10) ? length / 2 + 1 : 0;
  const int probe = (options & 0x20) ? 1 : 0;
  if (options & 1)
    f.ScanMpeg1TimeStamps(&fv, &lv, &fa, &la, start, end, probe, !probe, (options & 2) ? 1 : 0);
  else
    f.ScanMpeg2TimeStamps(&fv, &lv, &fa, &la, start, end, probe, !probe, (options & 2) ? 1 : 0);
  int version = 0;
  ULONGLONG first = 0;
  f.DetectMpegVersion(&version, &first);
  float rate = 0;
  f.GetMpeg2FrameRate(&rate);
  f.Close();
}

// The read-ahead reader with positions and counts taken from the file.
void FuzzReadAt(uint8_t) {
  CMpegPsFile f{CString(qmfuzz::InputPath())};
  if (!f.Open()) return;
  static BYTE out[3 * 1048576];
  BYTE head[64] = {};
  UINT n = f.ReadAt(&f.m_file, head, 0, sizeof head);
  for (UINT i = 0; i + 8 <= n; i += 8) {
    ULONGLONG pos = (static_cast<ULONGLONG>(head[i]) << 16) | (head[i + 1] << 8) | head[i + 2];
    UINT count = ((static_cast<UINT>(head[i + 3]) << 16) | (head[i + 4] << 8) | head[i + 5]) % sizeof out;
    f.ReadAt(&f.m_file, out, pos, count);
  }
  f.Close();
}

// The frame-accurate durations and the frame counters, either version, from
// the start or from the middle.
void FuzzDurations(uint8_t options) {
  static const float kRates[] = {25.0f, 29.97f, 23.976f, 50.0f};
  CMpegPsFile f{CString(qmfuzz::InputPath())};
  if (!f.Open()) return;
  const ULONGLONG length = f.m_file.GetLength();
  const ULONGLONG start = (options & 0x10) ? length / 2 : 0;
  const float rate = kRates[(options >> 2) & 3];
  LONGLONG duration = 0;
  UINT frames = 0;
  if (options & 1) {
    f.GetMpeg1Duration(&duration, rate, start);
    f.CountMpeg1Frames(&frames, start);
  } else {
    f.GetMpeg2Duration(&duration, rate, start);
    f.CountMpeg2Frames(&frames, start);
  }
  if (options & 2) {
    LONGLONG last = 0;
    if (options & 1)
      f.ScanMpeg1Region(&duration, &frames, &last, rate, start, 0, (options & 0x20) ? 1 : 0);
    else
      f.ScanMpeg2Region(&duration, &frames, &last, rate, start, 0, (options & 0x20) ? 1 : 0);
  }
  f.Close();
}

// The picture-structure probes: the raw-byte ones and the packet probe over
// the whole file or its first half.
void FuzzPictures(uint8_t options) {
  CMpegPsFile f{CString(qmfuzz::InputPath())};
  if (!f.Open()) return;
  const ULONGLONG length = f.m_file.GetLength();
  UINT count = 0;
  int order = 0, kind = 0;
  f.CountPictureStartCodes(&count);
  f.ProbeFieldOrder(&order, &kind);
  f.ProbeFieldOrderInPackets(&order, &kind, 0, (options & 1) ? length / 2 : 0);
  f.Close();
}

struct Entry {
  const char* name;
  void (*run)(uint8_t options);
};

const Entry kEntries[] = {
    {"check", FuzzCheck},
    {"windows", FuzzWindows},
    {"readat", FuzzReadAt},
    {"durations", FuzzDurations},
    {"pictures", FuzzPictures},
};
constexpr size_t kEntryCount = sizeof kEntries / sizeof kEntries[0];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every input is written as a file.
  qmfuzz::MakeInputPath("qm_mpegps_fuzz", ".mpg");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t entry = data[0];
  const uint8_t options = data[1];
  if (!qmfuzz::WriteInput(data + 2, size - 2)) return 0;
  kEntries[entry % kEntryCount].run(options);
  return 0;
}
