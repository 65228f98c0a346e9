/*
 * Turns the pixel data of a TGA file into 32-bit or 16-bit pixels, scaled by nearest neighbour.
 * LoadFile checks the size claimed in the header against the file length, allocates a cleared
 * picture and passes it to DecodeImage. That method walks the destination rows, fetches and
 * converts a source row when the row index changes, then places its pixels by orientation, mask
 * and black key. Run-length rows come through ReadRlePacketRow and NextByte, which share the read
 * buffer members. DecodeImage sets these up and clears them, so one reader can run only one decode
 * at a time.
 */
#include "sdk/engine/TgaReader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "sdk/api/LogFile.h"

namespace {

// Low byte first, whatever the byte order of the machine: 0x40, 0x01 gives 320.
WORD Word(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }

}  // namespace

CTgaReader::CTgaReader() : m_nReadPosition(0), m_pReadBuffer(nullptr), m_nReadCount(0) {}

CTgaReader::~CTgaReader() = default;

DWORD CTgaReader::DataOffset(const TgaHeader& header) {
  DWORD offset = kHeaderBytes + header.nIdLength;
  // A true-colour file may still carry a colour map, which has to be skipped. With 256 entries of
  // 24 bits and no identification field the pixels begin at 18 + 768 = 786.
  if (header.nColourMapType == 1)
    offset += static_cast<DWORD>(header.wColourMapLength) * ((header.nColourMapEntrySize + 7u) / 8u);
  return offset;
}

void CTgaReader::BuildScaleTable(std::vector<int>& table, int sourceSize, int destSize) {
  table.assign(static_cast<size_t>(std::max(destSize, 0)), 0);
  if (destSize <= 0) return;
  const double step = static_cast<double>(sourceSize) / destSize;
  double sum = 0.0;
  // Going from 2 to 4 the step is 0.5 and the table becomes 0, 0, 1, 1. The indices never
  // decrease, which the forward-only run-length decoding depends on.
  for (int i = 0; i < destSize; ++i) {
    // The clamp keeps rounding in the running sum from producing an index one past the last source
    // pixel.
    table[i] = std::min(static_cast<int>(sum), std::max(sourceSize - 1, 0));
    sum += step;
  }
}

uint32_t CTgaReader::Convert555To32(uint16_t pixel) {
  uint32_t r = (pixel >> 10) & 31u, g = (pixel >> 5) & 31u, b = pixel & 31u;
  // Each five-bit channel lands in the top of its byte and the low three bits stay zero, so full
  // intensity 31 becomes 248, not 255.
  return ((pixel & 0x8000u) ? 0xFF000000u : 0u) | (r << 19) | (g << 11) | (b << 3);
}

uint32_t CTgaReader::Convert24To32(const BYTE* bgr) {
  return 0xFF000000u | (static_cast<uint32_t>(bgr[2]) << 16) | (static_cast<uint32_t>(bgr[1]) << 8) | bgr[0];
}

uint16_t CTgaReader::Convert32To555(uint32_t pixel) {
  uint32_t a = pixel >> 24, r = (pixel >> 16) & 0xFFu, g = (pixel >> 8) & 0xFFu, b = pixel & 0xFFu;
  // Alpha shrinks to one bit with the threshold at 0x80, and each channel loses its low three
  // bits: 0xFF804020 becomes 0xC104.
  return static_cast<uint16_t>((a >= 0x80 ? 0x8000u : 0u) | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
}

uint16_t CTgaReader::Convert24To555(const BYTE* bgr) {
  return static_cast<uint16_t>(0x8000u | ((bgr[2] >> 3u) << 10) | ((bgr[1] >> 3u) << 5) | (bgr[0] >> 3u));
}

int CTgaReader::ReadHeader(CFile& file, TgaHeader& header) {
  BYTE b[kHeaderBytes] = {};
  UINT got = file.Read(b, kHeaderBytes);  // a short file leaves the missing fields zero
  header.nIdLength = b[0];
  header.nColourMapType = b[1];
  header.nImageType = b[2];
  header.wFirstEntry = Word(b + 3);
  header.wColourMapLength = Word(b + 5);
  header.nColourMapEntrySize = b[7];
  header.wXOrigin = Word(b + 8);
  header.wYOrigin = Word(b + 10);
  header.wWidth = Word(b + 12);
  header.wHeight = Word(b + 14);
  header.nPixelDepth = b[16];
  header.nDescriptor = b[17];
  return static_cast<int>(got);
}

int CTgaReader::LoadFile(CString strPath, CBitmap& bitmap) {
  CFile file;
  if (!file.Open(strPath.GetString(), CFile::modeRead | CFile::typeBinary)) return 0;
  TgaHeader header{};
  // The byte count can be ignored: a file shorter than the header is refused below, either by its
  // image type or because no bytes remain for pixels.
  ReadHeader(file, header);
  if (header.nImageType != 2 && header.nImageType != 10) {
    file.Close();
    return kResultUnsupportedType;
  }

  // The size comes from the file: refuse what the file cannot hold.
  const int width = header.wWidth;
  const int height = header.wHeight;
  const DWORD offset = DataOffset(header);
  const unsigned long long length = file.GetLength();
  // The comparison comes first because the subtraction is unsigned and would wrap to a huge size
  // when the offset lies past the end.
  const unsigned long long remaining = length > offset ? length - offset : 0;
  const unsigned long long pixels = static_cast<unsigned long long>(width) * height;
  const unsigned long long pixelBytes = std::max(1, header.nPixelDepth / 8);
  // For run-length data this is an upper bound: a packet takes at least one head byte and one
  // pixel, and yields at most 128 pixels. At 24 bits, 400 bytes allow 100 packets, so 12800
  // pixels.
  const unsigned long long capacity =
      header.nImageType == 2 ? remaining / pixelBytes : (remaining / (1 + pixelBytes)) * 128;
  if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension || pixels > capacity) {
    g_LogFile.WriteFormat("CTgaReader::LoadFile  picture of %d x %d refused: the file holds %llu bytes of pixels\n",
                          width, height, remaining);
    file.Close();
    return 0;
  }
  std::unique_ptr<uint32_t[]> picture(new (std::nothrow) uint32_t[pixels]);
  if (!picture) {
    g_LogFile.WriteFormat("CTgaReader::LoadFile  no memory for a picture of %d x %d\n", width, height);
    file.Close();
    return 0;
  }
  // The clearing is needed because DecodeImage skips black pixels here; what it leaves unwritten
  // must already be transparent.
  std::memset(picture.get(), 0, pixels * 4);
  if (!IsDecodedDepth(header.nPixelDepth))
    g_LogFile.WriteFormat("CTgaReader::LoadFile  pixel depth %d is not decoded: the picture of %d x %d is transparent\n",
                          header.nPixelDepth, width, height);
  DecodeImage(&file, header, nullptr, picture.get(), width, height, width, 0, offset, 0, 32, 1);
  HBITMAP made = CreateBitmap(width, height, 1, 32, picture.get());
  file.Close();
  if (!made) {
    g_LogFile.WriteFormat("CTgaReader::LoadFile  no bitmap of %d x %d\n", width, height);
    return 0;
  }
  // The old bitmap goes only once the new one exists, so every failure above leaves the caller's
  // bitmap untouched.
  bitmap.DeleteObject();
  bitmap.m_hObject = made;
  return 1;
}

// Refills the buffer when all its bytes are used. At the end of the data the count is set to zero,
// so a further call tries the file again instead of handing out old bytes.
bool CTgaReader::NextByte(CFile* pFile, BYTE& value) {
  if (m_nReadPosition >= m_nReadCount) {
    m_nReadCount = static_cast<int>(pFile->Read(m_pReadBuffer, kReadBufferBytes));
    m_nReadPosition = 0;
    if (m_nReadCount <= 0) {
      m_nReadCount = 0;
      return false;
    }
  }
  value = m_pReadBuffer[m_nReadPosition++];
  return true;
}

// Packets may run past the end of a row. The result counts the pixels decoded from the row start,
// and the surplus over width is handed back as carry. With width 100, a run of 20 at position 90
// returns 110, and the next call moves 10 pixels to the front and goes on from there.
int CTgaReader::ReadRlePacketRow(CFile* pFile, BYTE* row, int width, int bytesPerPixel, int carry) {
  // The repeated pixel of a run packet is held here: any size a header can
  // claim fits.
  BYTE pixel[kMaxPixelBytes] = {};
  if (bytesPerPixel < 1 || bytesPerPixel > kMaxPixelBytes) return width;
  int position = 0;
  if (carry > width) {
    std::memmove(row, row + static_cast<size_t>(width) * bytesPerPixel,
                 static_cast<size_t>(carry - width) * bytesPerPixel);
    carry -= width;
    // One packet can cover several narrow rows: with width 50 a carry of 128 leaves 78, which
    // fills this row without reading anything.
    if (carry >= width) return carry;
    position = carry;
  }
  while (position < width) {
    BYTE head = 0;
    bool ok = NextByte(pFile, head);
    // The low seven bits hold the count less one: 0x83 is a run of four equal pixels, 0x03 is four
    // separate pixels.
    const int n = (head & 0x7F) + 1;
    if (ok && (head & 0x80)) {
      for (int k = 0; k < bytesPerPixel && ok; ++k) ok = NextByte(pFile, pixel[k]);
      for (int i = 0; ok && i < n; ++i)
        std::memcpy(row + static_cast<size_t>(position + i) * bytesPerPixel, pixel, bytesPerPixel);
    } else if (ok) {
      BYTE* out = row + static_cast<size_t>(position) * bytesPerPixel;
      for (int k = 0; k < n * bytesPerPixel && ok; ++k) ok = NextByte(pFile, out[k]);
    }
    // position has not moved past the broken packet, so its pixels are cleared too. Returning
    // width leaves no carry for the next row.
    if (!ok) {
      // The data ended early: the rest of the row is black.
      std::memset(row + static_cast<size_t>(position) * bytesPerPixel, 0,
                  static_cast<size_t>(width - position) * bytesPerPixel);
      return width;
    }
    position += n;
  }
  return position;
}

int CTgaReader::DecodeImage(CFile* pFile, const TgaHeader& header, const BYTE* pMask, void* pDestination,
                            int nDestWidth, int nDestHeight, int nDestStep, int bKeepBlack, DWORD dwDataOffset,
                            int bUseMask, int nDestDepth, int bKeyBlack) {
  const int width = header.wWidth;
  const int height = header.wHeight;
  if (!pFile || !pDestination || width <= 0 || height <= 0 || nDestWidth <= 0 || nDestHeight <= 0 ||
      nDestStep < nDestWidth || (nDestDepth != 32 && nDestDepth != 16))
    return 0;
  const int fileBytes = header.nPixelDepth / 8;
  const int depth = header.nPixelDepth;
  // Other depths are not read at all: their rows stay all zero.
  const bool decoded = IsDecodedDepth(depth);

  std::vector<int> columns, rows;
  BuildScaleTable(columns, width, nDestWidth);
  BuildScaleTable(rows, height, nDestHeight);
  const bool topFirst = (header.nDescriptor & 0x20) != 0;
  const bool mirrored = (header.nDescriptor & 0x10) != 0;

  // A packet begun on the last pixel of a row ends 127 pixels beyond it, so the buffer needs width
  // + 127 pixels. Width 256 needs 383 and gets 512; width 257 needs 384 and gets 514.
  const size_t rowPixels = width <= 256 ? 512 : static_cast<size_t>(width) * 2;
  std::vector<BYTE> raw(rowPixels * std::max(fileBytes, 1), 0);
  std::vector<uint32_t> converted32(nDestDepth == 32 ? width : 0, 0);
  std::vector<uint16_t> converted16(nDestDepth == 16 ? width : 0, 0);
  std::vector<BYTE> readBuffer(kReadBufferBytes);
  // The member only borrows this local vector, so it is reset before the method returns.
  m_pReadBuffer = readBuffer.data();
  m_nReadPosition = 0;
  m_nReadCount = 0;
  pFile->Seek(dwDataOffset, CFile::begin);

  const size_t maskStride = (static_cast<size_t>(width) + 7) / 8;
  int previous = -1;
  int nextRleRow = 0;
  int carry = 0;
  for (int j = 0; j < nDestHeight; ++j) {
    const int r = rows[j];
    // When enlarging, neighbouring output rows share a source row, which is then read and
    // converted only once.
    if (r != previous && decoded) {
      if (header.nImageType == 2) {
        const size_t rowBytes = static_cast<size_t>(width) * fileBytes;
        pFile->Seek(static_cast<LONGLONG>(dwDataOffset) + static_cast<LONGLONG>(r) * rowBytes, CFile::begin);
        if (pFile->Read(raw.data(), static_cast<UINT>(rowBytes)) < rowBytes) MessageBeep(MB_OK);
      } else {
        // Packed rows have no fixed size, so skipped rows must be decoded as well to reach the
        // wanted one. Shrinking 4 rows to 2 uses rows 0 and 2, and row 1 is decoded on the way.
        for (; nextRleRow <= r; ++nextRleRow) carry = ReadRlePacketRow(pFile, raw.data(), width, fileBytes, carry);
      }
      // Convert the row to the output depth.
      for (int x = 0; x < width; ++x) {
        const BYTE* p = raw.data() + static_cast<size_t>(x) * fileBytes;
        if (nDestDepth == 32) {
          uint32_t v = 0;
          if (depth == 32) v = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
          else if (depth == 24) v = Convert24To32(p);
          else if (depth == 16) v = Convert555To32(Word(p));
          converted32[x] = v;
        } else {
          uint16_t v = 0;
          if (depth == 16) v = Word(p);
          else if (depth == 32) v = Convert32To555(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
          else if (depth == 24) v = Convert24To555(p);
          converted16[x] = v;
        }
      }
    }
    previous = r;

    // Without the top-first bit the first row in the file is the bottom one: at height 100, j = 0
    // goes to output row 99.
    const int outRow = topFirst ? j : nDestHeight - 1 - j;
    for (int i = 0; i < nDestWidth; ++i) {
      const int source = columns[mirrored ? nDestWidth - 1 - i : i];
      // The mask is looked up by source position in file order, before any flip or mirroring.
      // Source column 10 is tested in byte 1 with 0x20.
      if (bUseMask && pMask &&
          !(pMask[static_cast<size_t>(r) * maskStride + static_cast<size_t>(source) / 8] & (0x80 >> (source % 8))))
        continue;
      const size_t at = static_cast<size_t>(outRow) * nDestStep + i;
      if (nDestDepth == 32) {
        uint32_t o = converted32[source];
        // Only the colour bits decide, so black counts as black whatever its alpha.
        if (bKeyBlack && (o & 0x00FFFFFFu) == 0) {
          if (!bKeepBlack) continue;
          o = 0xFF000000u;
        }
        static_cast<uint32_t*>(pDestination)[at] = o;
      } else {
        uint16_t o = converted16[source];
        if ((o & 0x7FFF) == 0 && !bKeepBlack) continue;
        o = static_cast<uint16_t>(bKeyBlack ? (o | 0x8000) : (o & 0x7FFF));
        // A pixel with no red gets the lowest red bit, so a kept black pixel is written as 0x8400
        // when bKeyBlack is set.
        if ((o & 0x7C00) == 0) o |= 0x0400;
        static_cast<uint16_t*>(pDestination)[at] = o;
      }
    }
  }
  m_pReadBuffer = nullptr;
  m_nReadPosition = 0;
  m_nReadCount = 0;
  return 1;
}
