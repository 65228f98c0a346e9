// The pack and PES walk shared by the frame-accurate duration, the frame
// counters and the picture probes of CMpegPsFile: it follows pack headers,
// skips system headers, steps from PES packet to PES packet by their length
// fields, resynchronises on damaged data and hands every video PES (stream
// ids 0xE0 to 0xEF) to its user. It yields no check codes: whatever the
// validity check would report simply ends the walk.
//
// Two ways of reading: direct (seek and read on the scanner's file, with the
// work buffer for block searches) for the time-stamp walks, and through the
// scanner's read-ahead reader (ReadAt) for the frame counters and the packet
// probe, whose searches then probe position by position.
#pragma once

#include <memory>

#include "sdk/media/MpegPsFile.h"

namespace mpegps {

constexpr ULONGLONG kPtsMask = (1ULL << 33) - 1;
// Bytes a PES payload can hold at most (a 16-bit packet length).
constexpr UINT kMaxPesPayload = 65535;
// Bytes carried from one video payload to the next, so that a picture
// header split between two packets is still seen.
constexpr UINT kCarriedBytes = 32;
// The payload buffer of the frame counters and the packet probe: the
// largest payload behind the carried bytes.
constexpr UINT kPayloadBufferSize = kMaxPesPayload + kCarriedBytes;

inline bool IsPrefix(const BYTE* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }
inline bool IsCode(const BYTE* p, BYTE code) { return IsPrefix(p) && p[3] == code; }

// The step from one 33-bit time stamp to another, both taken modulo 2^33.
inline LONGLONG WrappedStep(LONGLONG llFrom, LONGLONG llTo) {
  return CMpegPsFile::PtsStep(static_cast<LONGLONG>(static_cast<ULONGLONG>(llFrom) & kPtsMask),
                              static_cast<LONGLONG>(static_cast<ULONGLONG>(llTo) & kPtsMask));
}

class PacketWalk {
 public:
  struct Hooks {
    virtual ~Hooks() = default;
    // A video PES at nHeaderPos in the pack at nPackPos; pHeader holds the
    // header bytes read (14 for MPEG-2, 6 for MPEG-1). False ends the walk.
    virtual bool OnVideoPes(ULONGLONG nPackPos, ULONGLONG nHeaderPos, const BYTE* pHeader, UINT nPacketLength) = 0;
    // Set by a user to end the walk when it next reaches a pack header.
    bool bStopAtNextPack = false;
  };

  PacketWalk(CMpegPsFile& file, int nVersion, bool bBuffered)
      : m_ps(file), m_bMpeg2(nVersion == 2), m_bBuffered(bBuffered) {}

  // Walks from nStart (a pack header) to the end of the file, or until a
  // pack header at or after a nonzero nEnd. 0 when the file is empty, a
  // buffer the walk needs is missing, or the first header cannot be read
  // (14 bytes for MPEG-2, 16 for MPEG-1); else 1.
  int Run(ULONGLONG nStart, ULONGLONG nEnd, Hooks& hooks);

  // Reads nCount bytes at nPos as the walk does (directly or through
  // ReadAt); returns the bytes read.
  UINT Read(ULONGLONG nPos, BYTE* pDest, UINT nCount);
  // The PTS of an MPEG-1 PES header at nHeaderPos (direct reads): 1 with the
  // PTS, 0 without one, -1 when the header is unreadable or carries 64 or
  // more stuffing bytes (the walk should end).
  int Mpeg1Pts(ULONGLONG nHeaderPos, LONGLONG* pllPts);
  ULONGLONG FileLength() const { return m_nLength; }

 private:
  enum class Found { kNone, kPack, kPes };
  // Searches a pack header from nPos; true with its position.
  bool FindPack(ULONGLONG nPos, ULONGLONG* pnFound);
  // After a PES that is not followed by a start code: the next pack header
  // (kPack) or PES header (kPes, header bytes in pHeader) from *pnPos on.
  Found Resync(ULONGLONG* pnPos, BYTE* pHeader);

  CMpegPsFile& m_ps;
  bool m_bMpeg2;
  bool m_bBuffered;
  ULONGLONG m_nLength = 0;
};

// The video payloads of a walk read one after the other (through the walk)
// into a buffer of their own. Unless a payload starts with a sequence
// header, the last 32 bytes of the previous one are carried in front of it,
// so that a picture header split between two packets is still seen.
class VideoPayloads {
 public:
  VideoPayloads(PacketWalk& walk, bool bMpeg2);
  // False when the buffer could not be allocated.
  bool Ok() const { return m_pBuffer != nullptr; }
  // Loads the payload of the video PES at nHeaderPos. False when it holds
  // nothing to look at (no payload, or fewer than 4 bytes). A read shorter
  // than asked sets hooks.bStopAtNextPack; what was read is still loaded.
  bool Load(ULONGLONG nHeaderPos, const BYTE* pHeader, UINT nPacketLength, PacketWalk::Hooks& hooks);
  const BYTE* Data() const { return m_pBuffer.get(); }
  UINT Length() const { return m_nLength; }
  // Bytes at the start of Data() that came from the previous payload.
  UINT Carried() const { return m_nCarried; }

 private:
  PacketWalk& m_walk;
  bool m_bMpeg2;
  std::unique_ptr<BYTE[]> m_pBuffer;
  UINT m_nLength = 0;
  UINT m_nCarried = 0;
};

// The offset of the picture coding extension of the picture start code at
// nPicture (sought 8 to 24 bytes behind it): 1 with it, 0 when none lies
// there, -1 when the data runs out before it is settled.
int FindPictureCodingExtension(const BYTE* p, UINT nLength, UINT nPicture, UINT* pnExtension);
// The sequence extension that belongs to the sequence header at nHeader:
// the next start code behind the header and its quantiser matrices, when it
// is a sequence extension whose byte 5 lies within the data. True with its
// offset.
bool FindSequenceExtension(const BYTE* p, UINT nLength, UINT nHeader, UINT* pnExtension);

// Time-stamp follower of the duration walks. Values it keeps lie on one
// unwrapped line that starts at the first PTS it sees (steps are taken
// modulo 2^33).
struct DurationTracker {
  enum : int { kSettledNow = 1, kLastUpdated = 2 };
  bool bSeen = false;
  bool bSettled = false;
  bool bHaveLast = false;
  int nGoodSteps = 0;
  LONGLONG llPreviousRaw = 0;
  LONGLONG llPrevious = 0;
  LONGLONG llFirst = 0;
  LONGLONG llLast = 0;
  // One video PTS (33-bit). With bStopAtSettling the PTS that settles the
  // stream goes no further (kSettledNow alone).
  int Add(LONGLONG llPts, bool bStopAtSettling);
};

}  // namespace mpegps
