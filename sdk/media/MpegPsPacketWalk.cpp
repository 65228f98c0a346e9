/*
 * Follows an MPEG program stream from pack to pack and packet to packet, and hands each video
 * packet it meets to a caller's hook. Run is the loop: a pack header leads to the first packet,
 * each length field to the next one, and FindPack or Resync search one block when no start code
 * stands where one is due. A hook may in turn read through the walk, as VideoPayloads does to
 * collect payloads and their carried bytes. Run sets the file length that bounds the buffered
 * searches, so those searches depend on it. The extension finders and DurationTracker do no
 * reading and work on what they are given.
 */
#include "sdk/media/MpegPsPacketWalk.h"

#include <cstring>
#include <new>

namespace mpegps {

namespace {

constexpr UINT kSearchBlock = 16384;  // bytes (or positions) one search covers
constexpr LONGLONG kSettleStep = 10000000;   // 1 s
constexpr LONGLONG kLastStep = 20000000;     // 2 s

// Narrower than what Run accepts in step: a packet with id 0xC1 or 0xE1 is followed by its length
// while the walk is in step, but a resynchronisation passes over it.
bool IsResyncId(BYTE id) { return id == 0xBD || id == 0xBE || id == 0xBF || id == 0xC0 || id == 0xE0; }

LONGLONG Abs(LONGLONG v) { return v < 0 ? -v : v; }

}  // namespace

// A failed seek counts as 0 bytes, so callers compare the result with the count they asked for.
// Direct reads seek first each time, which lets a hook read elsewhere without disturbing the walk.
UINT PacketWalk::Read(ULONGLONG nPos, BYTE* pDest, UINT nCount) {
  if (nCount == 0) return 0;
  if (m_bBuffered) return m_ps.ReadAt(&m_ps.m_file, pDest, nPos, nCount);
  if (m_ps.m_file.Seek(static_cast<LONGLONG>(nPos), CFile::begin) != nPos) return 0;
  return m_ps.m_file.Read(pDest, nCount);
}

bool PacketWalk::FindPack(ULONGLONG nPos, ULONGLONG* pnFound) {
  if (m_bBuffered) {
    // Position by position, while a whole probe still fits in the file.
    BYTE probe[6];
    // A pack code that starts in the last five bytes of the file is not found, since the six-byte
    // probe no longer fits there.
    for (UINT i = 0; i < kSearchBlock && nPos + i + sizeof probe <= m_nLength; ++i) {
      if (Read(nPos + i, probe, sizeof probe) != sizeof probe) return false;
      if (IsCode(probe, 0xBA)) {
        *pnFound = nPos + i;
        return true;
      }
    }
    return false;
  }
  BYTE* block = m_ps.m_pWorkBuffer;
  const UINT n = Read(nPos, block, kSearchBlock);
  // MPEG-2 wants a whole pack header behind the code, MPEG-1 the code alone.
  const UINT tail = m_bMpeg2 ? 15 : 4;
  if (n < tail) return false;
  // The block is searched once and not continued in a next one. With 16384 bytes read and a tail
  // of 15, the last offset tried is 16369.
  for (UINT o = 0; o + tail <= n; ++o) {
    if (IsCode(block + o, 0xBA)) {
      *pnFound = nPos + o;
      return true;
    }
  }
  return false;
}

// Moves *pnPos only on a hit. pHeader is filled for kPes alone; after kPack the caller reads the
// pack header afresh in kContinue.
PacketWalk::Found PacketWalk::Resync(ULONGLONG* pnPos, BYTE* pHeader) {
  const UINT headerBytes = m_bMpeg2 ? 14 : 6;
  if (m_bBuffered) {
    BYTE probe[14];
    for (UINT i = 0; i < kSearchBlock && *pnPos + i + headerBytes <= m_nLength; ++i) {
      if (Read(*pnPos + i, probe, headerBytes) != headerBytes) return Found::kNone;
      if (IsCode(probe, 0xBA)) {
        *pnPos += i;
        return Found::kPack;
      }
      if (IsPrefix(probe) && IsResyncId(probe[3])) {
        *pnPos += i;
        std::memcpy(pHeader, probe, headerBytes);
        return Found::kPes;
      }
    }
    return Found::kNone;
  }
  BYTE* block = m_ps.m_pWorkBuffer;
  const UINT n = Read(*pnPos, block, kSearchBlock);
  // Keeps the copy of headerBytes (14 or 6) inside the bytes that were read.
  const UINT tail = m_bMpeg2 ? 15 : 6;
  if (n < tail) return Found::kNone;
  for (UINT o = 0; o + tail <= n; ++o) {
    if (IsCode(block + o, 0xBA)) {
      *pnPos += o;
      return Found::kPack;
    }
    if (IsPrefix(block + o) && IsResyncId(block[o + 3])) {
      *pnPos += o;
      std::memcpy(pHeader, block + o, headerBytes);
      return Found::kPes;
    }
  }
  return Found::kNone;
}

int PacketWalk::Mpeg1Pts(ULONGLONG nHeaderPos, LONGLONG* pllPts) {
  BYTE b[71];
  // Starts behind the start code and the length field. The 71 bytes cover 64 of stuffing, 2 of
  // buffer size and 5 of PTS; at most 63 stuffing bytes are accepted, so the PTS ends by byte 70.
  const UINT n = Read(nHeaderPos + 6, b, sizeof b);
  if (n < 7) return -1;
  UINT i = 0;
  while (i < n && b[i] == 0xFF) {
    if (++i >= 64) return -1;
  }
  if (i < n && (b[i] & 0xC0) == 0x40) i += 2;  // buffer-size field
  if (i + 5 > n) return 0;
  // The upper four bits are 2 for a PTS alone and 3 for a PTS followed by a DTS, which is ignored
  // here.
  if ((b[i] >> 4) == 0x2 || (b[i] >> 4) == 0x3) {
    *pllPts = CMpegPsFile::ReadPts(b + i);
    return 1;
  }
  return 0;
}

int PacketWalk::Run(ULONGLONG nStart, ULONGLONG nEnd, Hooks& hooks) {
  m_nLength = m_ps.m_file.GetLength();
  m_ps.m_nFileLength = m_nLength;
  if (m_nLength == 0) return 0;
  if (m_bBuffered ? m_ps.m_pReadBuffer == nullptr : m_ps.m_pWorkBuffer == nullptr) return 0;

  const UINT headerBytes = m_bMpeg2 ? 14 : 6;
  BYTE header[16];
  const UINT firstBytes = m_bMpeg2 ? 14 : 16;
  if (Read(nStart, header, firstBytes) != firstBytes) return 0;

  enum class State { kPack, kPes, kContinue, kDone };
  State state = State::kPack;
  ULONGLONG packPos = nStart;
  ULONGLONG headerPos = 0;
  // A pack adds at least 12 bytes and a packet at least 6, even with a length of 0, so the walk
  // cannot stand still and ends at the file end at the latest.
  while (state != State::kDone) {
    switch (state) {
      case State::kPack: {
        if (packPos >= m_nLength || !IsCode(header, 0xBA) || (nEnd != 0 && packPos >= nEnd) ||
            hooks.bStopAtNextPack) {
          state = State::kDone;
          break;
        }
        // The low three bits of byte 13 count the stuffing behind an MPEG-2 pack header: 0xFB
        // gives 14 + 3 = 17 bytes. An MPEG-1 pack header is 12 bytes long.
        headerPos = packPos + (m_bMpeg2 ? 14 + (header[13] & 7) : 12);
        if (headerPos >= m_nLength || Read(headerPos, header, headerBytes) != headerBytes) {
          state = State::kDone;
          break;
        }
        if (IsCode(header, 0xBB)) {
          headerPos += 6 + static_cast<ULONGLONG>(CMpegPsFile::ReadBigEndian(header + 4, 2));
          if (headerPos >= m_nLength || Read(headerPos, header, headerBytes) != headerBytes) {
            state = State::kDone;
            break;
          }
          // Without a start code behind the system header the walk ends, because kContinue accepts
          // only a pack code at that place.
          state = IsPrefix(header) ? State::kPes : State::kContinue;
          break;
        }
        if (IsPrefix(header)) {
          state = State::kPes;
          break;
        }
        ULONGLONG found = 0;
        if (!FindPack(headerPos, &found)) {
          state = State::kDone;
          break;
        }
        packPos = found;
        state = Read(packPos, header, m_bMpeg2 ? 14 : 4) == (m_bMpeg2 ? 14u : 4u) ? State::kPack : State::kDone;
        break;
      }
      case State::kPes: {
        // A pack header or the program end where a PES was expected.
        if (IsCode(header, 0xBA)) {
          state = State::kContinue;
          break;
        }
        if (IsCode(header, 0xB9)) {
          state = State::kDone;
          break;
        }
        const BYTE id = header[3];
        const UINT length = static_cast<UINT>(CMpegPsFile::ReadBigEndian(header + 4, 2));
        if (id >= 0xE0 && id <= 0xEF && !hooks.OnVideoPes(packPos, headerPos, header, length)) {
          state = State::kDone;
          break;
        }
        // The length counts from behind the 6-byte start: a header at 1000 with length 2034 puts
        // the next one at 3040.
        headerPos += 6 + static_cast<ULONGLONG>(length);
        if (headerPos >= m_nLength || Read(headerPos, header, headerBytes) != headerBytes) {
          state = State::kDone;
          break;
        }
        if (IsCode(header, 0xBA)) {
          state = State::kContinue;
        } else if (IsCode(header, 0xB9)) {
          state = State::kDone;
        } else if (!IsPrefix(header)) {
          // On kPes both headerPos and header are already renewed, while packPos still names the
          // last pack followed before the damage.
          const Found f = Resync(&headerPos, header);
          state = f == Found::kPes ? State::kPes : (f == Found::kPack ? State::kContinue : State::kDone);
        }
        break;
      }
      // Reads the header again, as header may hold only 6 bytes or, after Resync, the damaged
      // data. nEnd and the stop flag are then tested in kPack.
      case State::kContinue: {
        packPos = headerPos;
        const UINT want = m_bMpeg2 ? 14 : 4;
        if (packPos >= m_nLength || Read(packPos, header, want) != want || !IsCode(header, 0xBA)) {
          state = State::kDone;
          break;
        }
        state = State::kPack;
        break;
      }
      case State::kDone:
        break;
    }
  }
  return 1;
}

VideoPayloads::VideoPayloads(PacketWalk& walk, bool bMpeg2)
    : m_walk(walk), m_bMpeg2(bMpeg2), m_pBuffer(new (std::nothrow) BYTE[kPayloadBufferSize]) {}

// Needs Ok() to be true, since the buffer is written without a further test.
bool VideoPayloads::Load(ULONGLONG nHeaderPos, const BYTE* pHeader, UINT nPacketLength, PacketWalk::Hooks& hooks) {
  ULONGLONG offset = 0;
  if (m_bMpeg2) {
    // Byte 8 counts the optional header bytes. With 5 there and a packet length of 2034 the
    // payload starts at 14 and has 6 + 2034 - 14 = 2026 bytes.
    offset = 9 + static_cast<ULONGLONG>(pHeader[8]);
  } else {
    // Stuffing, the buffer-size field and the time stamps, byte by byte;
    // never beyond the packet (nor the file: a failed read ends it).
    const ULONGLONG packetEnd = 6 + static_cast<ULONGLONG>(nPacketLength);
    offset = 6;
    BYTE b = 0;
    for (;;) {
      if (offset >= packetEnd || m_walk.Read(nHeaderPos + offset, &b, 1) != 1) return false;
      if (b != 0xFF) break;
      ++offset;
    }
    if ((b & 0xC0) == 0x40) {
      offset += 2;
      if (offset >= packetEnd || m_walk.Read(nHeaderPos + offset, &b, 1) != 1) return false;
    }
    offset += (b >> 4) == 0x2 ? 5 : ((b >> 4) == 0x3 ? 10 : 1);
  }
  // Signed, so that a header reaching beyond its packet gives a negative size and is refused
  // below. That return leaves the buffer as it was, and the next load carries from the older
  // payload.
  const LONGLONG payload = 6 + static_cast<LONGLONG>(nPacketLength) - static_cast<LONGLONG>(offset);
  if (payload < 4) return false;
  const ULONGLONG at = nHeaderPos + offset;
  BYTE first[4];
  if (m_walk.Read(at, first, sizeof first) != sizeof first) {
    hooks.bStopAtNextPack = true;
    return false;
  }
  m_nCarried = 0;
  if (!IsCode(first, 0xB3) && m_nLength > kCarriedBytes) {
    // Source and destination overlap when fewer than 64 bytes are loaded, hence memmove. m_nLength
    // includes bytes carried earlier, so a header can survive several short payloads.
    std::memmove(m_pBuffer.get(), m_pBuffer.get() + m_nLength - kCarriedBytes, kCarriedBytes);
    m_nCarried = kCarriedBytes;
  }
  // payload <= 65,535 (a 16-bit length): it always fits behind the carried
  // bytes; the bound is kept all the same.
  UINT want = static_cast<UINT>(payload);
  if (want > kPayloadBufferSize - m_nCarried) want = kPayloadBufferSize - m_nCarried;
  const UINT got = m_walk.Read(at, m_pBuffer.get() + m_nCarried, want);
  if (got < want) hooks.bStopAtNextPack = true;
  m_nLength = m_nCarried + got;
  return m_nLength >= 4;
}

int FindPictureCodingExtension(const BYTE* p, UINT nLength, UINT nPicture, UINT* pnExtension) {
  for (UINT k = 8; k <= 24; ++k) {
    const UINT at = nPicture + k;
    if (at + 4 > nLength) return -1;
    if (IsCode(p + at, 0xB5)) {
      *pnExtension = at;
      return 1;
    }
  }
  return 0;
}

bool FindSequenceExtension(const BYTE* p, UINT nLength, UINT nHeader, UINT* pnExtension) {
  if (nHeader + 11 >= nLength) return false;
  const int matrices = p[nHeader + 11] & 3;
  const UINT from = nHeader + 12 + (matrices == 3 ? 128 : (matrices != 0 ? 64 : 0));
  // The extension belongs to the header only as the next start code behind
  // it (an MPEG-1 header is followed by a group or a picture, and a picture
  // coding extension further on must not be taken for it).
  for (UINT j = from; j + 4 <= nLength; ++j) {
    if (!IsPrefix(p + j)) continue;
    // The upper half of byte 4 is the extension's id, 1 for a sequence extension. Callers read the
    // progressive flag in byte 5.
    if (p[j + 3] != 0xB5 || j + 5 >= nLength || (p[j + 4] >> 4) != 1) return false;
    *pnExtension = j;
    return true;
  }
  return false;
}

int DurationTracker::Add(LONGLONG llPts, bool bStopAtSettling) {
  if (!bSeen) {
    bSeen = true;
    llPreviousRaw = llPts;
    llPrevious = llPts;
    llFirst = llPts;
    return 0;
  }
  const LONGLONG step = CMpegPsFile::PtsStep(llPreviousRaw, llPts);
  const LONGLONG p = llPrevious + step;
  const LONGLONG d = Abs(CMpegPsFile::PtsTo100ns(step));
  int events = 0;
  // Settling takes four steps in a row of at most 1 s. A larger step, forward or back, starts the
  // count again and makes the stamp behind it the new first one.
  if (!bSettled) {
    if (d > kSettleStep) {
      llFirst = p;
      nGoodSteps = 0;
    } else if (++nGoodSteps == 4) {
      bSettled = true;
      events |= kSettledNow;
      if (bStopAtSettling) return events;
    }
  }
  llPreviousRaw = llPts;
  llPrevious = p;
  // Stamps can step back when pictures are stored out of display order, so only a higher one
  // replaces llLast. A jump of 2 s or more is not taken itself, but llPrevious follows it and
  // later steps count from there.
  if (bSettled && (!bHaveLast || p > llLast) && d < kLastStep) {
    llLast = p;
    bHaveLast = true;
    events |= kLastUpdated;
  }
  return events;
}

}  // namespace mpegps
