// The walk over MPEG-2 video headers that the header parser and the
// blank-macroblock scan share: one reader, buffer position and pair of
// records per walk, the sequence and picture headers with the extensions
// behind them. What a walk does at each header and slice is its own.
#pragma once

#include <cstdint>

#include "sdk/tstools/VideoHeaderParser.h"

class CVideoHeaderWalk {
 protected:
  // Zeroes the sequence record, the walk's picture record and its reader.
  CVideoHeaderWalk(const uint8_t* pData, int nLength, VideoSequenceInfo& sequence);

  // Puts the reader at the buffer's start; false when there is nothing to read.
  bool Start();
  // The next start code's value byte, false at the end of the buffer.
  bool NextStartCode(uint32_t* pValue);

  // The fields of a sequence header and of a picture header, without the
  // extensions behind them.
  void ReadSequenceHeaderFields();
  void ReadPictureHeaderFields();

  enum class Group { kSequence, kPicture };
  // The extensions right behind a header. Any other start code or extension
  // id is left for the main loop: the reader goes back before its prefix.
  void ReadExtensions(Group group);

  const uint8_t* m_pData;
  int m_nLength;
  VideoSequenceInfo& m_sequence;
  VideoPictureInfo m_picture;
  BitStreamState m_state;
  int m_nPosition = 0;

 private:
  void SetReader(int nPosition);
  uint32_t Bits(int n) { return GetBits(m_state, n); }
  void Marker() { SkipBits(m_state, 1); }
  bool ReadSequenceExtension(uint32_t id);
  bool ReadPictureExtension(uint32_t id);
};
