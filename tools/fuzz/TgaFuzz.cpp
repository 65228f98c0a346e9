// libFuzzer target over the TGA picture reader. The input's first byte picks
// an entry, its second the entry's options; the rest is the picture file.
// A new entry is one function and one row of kEntries.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/engine/TgaReader.h"
#include "tools/fuzz/InputFile.h"

namespace {

std::vector<uint8_t> g_file;  // the picture file of this input

WORD Word(size_t at) {
  const BYTE lo = at < g_file.size() ? g_file[at] : 0, hi = at + 1 < g_file.size() ? g_file[at + 1] : 0;
  return static_cast<WORD>(lo | (hi << 8));
}
BYTE Byte(size_t at) { return at < g_file.size() ? g_file[at] : 0; }

// The load as the engine and the demonstration program run it: every header
// the file holds, the sizes as the reader checks them. A picture it gives
// must be readable back whole.
void FuzzLoad(uint8_t options) {
  CTgaReader reader;
  CBitmap bitmap;
  uint32_t before = 0x12345678u;
  if (options & 1) bitmap.CreateBitmap(1, 1, 1, 32, &before);
  const int loads = (options & 2) ? 2 : 1;  // a reader loads files in turn
  for (int i = 0; i < loads; ++i) {
    if (reader.LoadFile(CString(qmfuzz::InputPath().c_str()), bitmap) != 1) continue;
    BITMAP info{};
    if (!bitmap.GetBitmap(&info) || info.bmWidth <= 0 || info.bmHeight <= 0) __builtin_trap();
    std::vector<uint32_t> pixels(static_cast<size_t>(info.bmWidth) * info.bmHeight);
    if (bitmap.GetBitmapBits(static_cast<DWORD>(pixels.size() * 4), pixels.data()) != pixels.size() * 4)
      __builtin_trap();
  }
}

// The general decoding routine with what the load never asks for: scaling
// to a destination size from the options, 16-bit output, a mask from the
// file's own bytes, black kept. The header is the file's, as the load reads
// it; its source size is held to 1,048,576 pixels, since the caller's mask
// covers the source picture.
void FuzzDecode(uint8_t options) {
  TgaHeader h{};
  h.nIdLength = Byte(0);
  h.nColourMapType = Byte(1);
  h.nImageType = Byte(2);
  h.wFirstEntry = Word(3);
  h.wColourMapLength = Word(5);
  h.nColourMapEntrySize = Byte(7);
  h.wXOrigin = Word(8);
  h.wYOrigin = Word(10);
  h.wWidth = Word(12);
  h.wHeight = Word(14);
  h.nPixelDepth = Byte(16);
  h.nDescriptor = Byte(17);
  if (h.nImageType != 2 && h.nImageType != 10) return;
  const size_t sourcePixels = static_cast<size_t>(h.wWidth) * h.wHeight;
  if (sourcePixels == 0 || sourcePixels > (1u << 20)) return;
  static const int kSizes[] = {1, 2, 3, 7, 16, 33, 100, 257};
  const int width = kSizes[options & 7], height = kSizes[(options >> 3) & 7];
  const int step = width + ((options & 0x40) ? 3 : 0);
  const int depth = (options & 0x80) ? 16 : 32;
  std::vector<uint8_t> destination(static_cast<size_t>(step) * height * (depth / 8), 0);
  const size_t maskStride = (static_cast<size_t>(h.wWidth) + 7) / 8;
  std::vector<BYTE> mask(maskStride * h.wHeight, 0);
  for (size_t i = 0; i < mask.size(); ++i) mask[i] = g_file.empty() ? 0xFF : g_file[i % g_file.size()];
  CFile file;
  if (!file.Open(CString(qmfuzz::InputPath().c_str()).GetString(), CFile::modeRead | CFile::typeBinary)) return;
  CTgaReader reader;
  reader.DecodeImage(&file, h, mask.data(), destination.data(), width, height, step, options & 1,
                     CTgaReader::DataOffset(h), (options >> 1) & 1, depth, (options >> 2) & 1);
  file.Close();
}

struct Entry {
  const char* name;
  void (*run)(uint8_t options);
};

const Entry kEntries[] = {
    {"load", FuzzLoad},
    {"decode", FuzzDecode},
};
constexpr size_t kEntryCount = sizeof kEntries / sizeof kEntries[0];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every input is written as a file.
  qmfuzz::MakeInputPath("qm_tga_fuzz", ".tga");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t entry = data[0];
  const uint8_t options = data[1];
  g_file.assign(data + 2, data + size);
  if (!qmfuzz::WriteInput(data + 2, size - 2)) return 0;
  kEntries[entry % kEntryCount].run(options);
  return 0;
}
