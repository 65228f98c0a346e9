// Reader of Truevision TGA pictures (uncompressed and run-length true colour,
// 16, 24 or 32 bits per pixel) into a 32-bit device bitmap, top row first,
// 0xAARRGGBB, with pure black made fully transparent. The engine loads its
// background picture with it.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win/Afx.h"
#include "platform/win/Gdi.h"

// The 18-byte file header, field by field.
struct TgaHeader {
  BYTE nIdLength;
  BYTE nColourMapType;
  BYTE nImageType;
  WORD wFirstEntry;
  WORD wColourMapLength;
  BYTE nColourMapEntrySize;  // bits
  WORD wXOrigin;
  WORD wYOrigin;
  WORD wWidth;
  WORD wHeight;
  BYTE nPixelDepth;          // bits
  BYTE nDescriptor;          // bit 5: top row first; bit 4: rows right to left
};

class CTgaReader {
 public:
  CTgaReader();
  ~CTgaReader();
  CTgaReader(const CTgaReader&) = delete;
  CTgaReader& operator=(const CTgaReader&) = delete;

  static constexpr int kHeaderBytes = 18;
  static constexpr int kReadBufferBytes = 4096;
  static constexpr int kMaxDimension = 8192;
  static constexpr int kResultUnsupportedType = 255;
  // The largest pixel a header can claim: 255 bits.
  static constexpr int kMaxPixelBytes = 255 / 8;

  // 16, 24 and 32 bits a pixel are decoded; a picture of any other depth
  // comes out all zero (fully transparent).
  static constexpr bool IsDecodedDepth(int depth) { return depth == 16 || depth == 24 || depth == 32; }

  // 1: the bitmap now holds the picture (its earlier bitmap deleted; all zero
  // when the depth is not decoded); 255: the image type is neither 2 nor 10;
  // 0: the file cannot be opened, or its size is refused (above 8192 x 8192,
  // empty, or more pixels than the file can hold), or the picture cannot be
  // allocated. On 0 and 255 the bitmap is left as it was.
  int LoadFile(CString strPath, CBitmap& bitmap);

  // Decodes the pixel data at dwDataOffset into pDestination (nDestWidth x
  // nDestHeight pixels of nDestDepth bits, 32 or 16, rows nDestStep pixels
  // apart), scaled by nearest neighbour. pMask (with bUseMask) is one bit per
  // source pixel, rows of (width + 7) / 8 bytes, most significant bit first:
  // only pixels whose bit is set are written. bKeyBlack leaves black pixels
  // unwritten, unless bKeepBlack writes them as opaque black.
  int DecodeImage(CFile* pFile, const TgaHeader& header, const BYTE* pMask, void* pDestination, int nDestWidth,
                  int nDestHeight, int nDestStep, int bKeepBlack, DWORD dwDataOffset, int bUseMask, int nDestDepth,
                  int bKeyBlack);

  // Where the pixel data begins: after the header, the identification field
  // and the colour map (entries of (entry size + 7) / 8 bytes).
  static DWORD DataOffset(const TgaHeader& header);
  // Nearest-neighbour index tables: table[i] = truncate(i x source / destination).
  static void BuildScaleTable(std::vector<int>& table, int sourceSize, int destSize);

  static uint32_t Convert555To32(uint16_t pixel);
  static uint32_t Convert24To32(const BYTE* bgr);
  static uint16_t Convert32To555(uint32_t pixel);
  static uint16_t Convert24To555(const BYTE* bgr);

  // The read buffer of the run-length data: position of the next byte and
  // the buffer (only during a decode).
  int m_nReadPosition;
  BYTE* m_pReadBuffer;

 private:
  int ReadHeader(CFile& file, TgaHeader& header);
  // Next byte of the run-length data; false at the end of the file.
  bool NextByte(CFile* pFile, BYTE& value);
  // One row of run-length data into row (pixels of bytesPerPixel bytes, 1 to
  // kMaxPixelBytes; room for width + 127 pixels); carry is the pixel count
  // decoded into the buffer by the call before.
  int ReadRlePacketRow(CFile* pFile, BYTE* row, int width, int bytesPerPixel, int carry);

  int m_nReadCount;  // valid bytes in the read buffer
};
