#include "sdk/tstools/KeyFrameSearch.h"

#include <algorithm>
#include <cstring>

#include "sdk/tstools/InputFileList.h"

namespace {

constexpr int64_t kPacket = 188;
constexpr int32_t kCollectionBytes = 1024;
constexpr int32_t kScanAfterBytes = 512;
constexpr int64_t kConfirmWindow = 18800;  // 100 packets

bool IsSyncByte(uint8_t b) { return b == 0x47 || b == 0x72 || b == 0x29; }

int64_t EntryEnd(const InputFileEntry* e) { return e->llStartOffset + e->llSize; }

// How far the list position lies past the last grid position of the entry at or below it.
int64_t GridRemainder(const InputFileEntry* e, int64_t p) {
  const int64_t r = (p - e->llStartOffset - e->nPacketOffset) % kPacket;
  return r < 0 ? r + kPacket : r;
}

struct GridPacket {
  const InputFileEntry* entry;  // none: no packet
  int64_t position;             // on the entry's grid, inside the entry
};

// The first packet start at or after x, in e or a later entry.
GridPacket FirstPacketFrom(const InputFileEntry* e, int64_t x) {
  for (; e != nullptr; e = e->pNext) {
    const int64_t from = std::max(x, e->llStartOffset);
    if (from >= EntryEnd(e)) continue;
    const int64_t r = GridRemainder(e, from);
    const int64_t c = r == 0 ? from : from + kPacket - r;
    if (c < EntryEnd(e)) return {e, c};
  }
  return {nullptr, 0};
}

// The last packet start at or before x, in e or an earlier entry.
GridPacket LastPacketAtOrBefore(const InputFileEntry* e, int64_t x) {
  for (; e != nullptr; e = e->pPrevious) {
    const int64_t to = std::min(x, EntryEnd(e) - 1);
    if (to < e->llStartOffset) continue;
    const int64_t c = to - GridRemainder(e, to);
    if (c >= e->llStartOffset) return {e, c};
  }
  return {nullptr, 0};
}

// Whether the 188 bytes from a packet start are one packet of the stream: they
// end inside the packet's entry, or the next packet start lies on the grid of
// the later entry that holds it (or the packet ends the stream).
bool PacketIsWhole(const GridPacket& at) {
  const int64_t q = at.position + kPacket;
  if (q <= EntryEnd(at.entry)) return true;
  for (const InputFileEntry* f = at.entry->pNext; f != nullptr; f = f->pNext) {
    if (q < EntryEnd(f)) return GridRemainder(f, q) == 0;
    if (q == EntryEnd(f) && f->pNext == nullptr) return true;
  }
  return false;
}

// The offset of the payload behind the 4-byte header (0, 184 or the adaptation
// field's length + 1), or -1 when the packet carries none that can be taken.
int PayloadOffset(const uint8_t* packet) {
  switch ((packet[3] >> 4) & 3) {
    case 1:
      return 0;
    case 2:
      return 184;
    case 3: {
      const int offset = packet[4] + 1;
      return offset <= 184 ? offset : -1;
    }
    default:
      return -1;
  }
}

int32_t PacketPid(const uint8_t* packet) { return ((packet[1] & 0x1F) << 8) | packet[2]; }
bool TransportError(const uint8_t* packet) { return (packet[1] & 0x80) != 0; }
bool UnitStart(const uint8_t* packet) { return (packet[1] & 0x40) != 0; }

// A group_start_code, or a picture_start_code whose picture_coding_type
// (bits 5 to 3 of the second byte behind it) is 1, intra-coded.
bool ShowsKeyPicture(const uint8_t* data, int32_t count) {
  uint32_t shift = 0xFFFFFFFF;
  for (int32_t i = 0; i < count; ++i) {
    shift = (shift << 8) | data[i];
    if (shift == 0x000001B8) return true;
    if (shift == 0x00000100 && i + 2 < count && ((data[i + 2] >> 3) & 7) == 1) return true;
  }
  return false;
}

}  // namespace

int64_t FindKeyFramePacketForward(const uint8_t* pBuffer, int64_t llLength, int64_t llBufferStart, CInputFileList* pList,
                                  int64_t llPosition, int64_t llWindow, int32_t nPid) {
  if (pBuffer == nullptr || pList == nullptr) return -1;
  const int64_t start = llPosition + 1;
  const InputFileEntry* e = pList->FindFileAt(start);
  if (e == nullptr) return -1;
  const int64_t end = std::min(start - llBufferStart + llWindow, llLength);

  uint8_t collection[kCollectionBytes];
  int32_t collected = 0;
  bool collecting = false;
  int64_t result = -1;
  for (GridPacket at = FirstPacketFrom(e, start); at.entry != nullptr;) {
    const int64_t o = at.position - llBufferStart;
    if (o + kPacket > end) return -1;
    if (!PacketIsWhole(at)) {
      at = FirstPacketFrom(at.entry->pNext, EntryEnd(at.entry));
      continue;
    }
    const uint8_t* packet = pBuffer + o;
    if (o >= 0 && IsSyncByte(packet[0]) && PacketPid(packet) == nPid) {
      const int offset = TransportError(packet) ? -1 : PayloadOffset(packet);
      if (TransportError(packet)) {
        collecting = false;
      } else if (offset >= 0) {
        if (UnitStart(packet)) {
          result = at.position;
          collected = 0;
          collecting = true;
        }
        if (collecting) {
          const int32_t bytes = 184 - offset;
          if (collected + bytes > kCollectionBytes) {
            collecting = false;
          } else {
            std::memcpy(collection + collected, packet + 4 + offset, static_cast<size_t>(bytes));
            collected += bytes;
            if (collected > kScanAfterBytes) {
              if (ShowsKeyPicture(collection, collected)) return result;
              collecting = false;
            }
          }
        }
      }
    }
    at = FirstPacketFrom(at.entry, at.position + kPacket);
  }
  return -1;
}

int64_t FindKeyFramePacketBackward(const uint8_t* pBuffer, int64_t llLength, int64_t llBufferStart, CInputFileList* pList,
                                   int64_t llPosition, int64_t llBackWindow, int32_t nPid) {
  if (pBuffer == nullptr || pList == nullptr) return -1;
  // The first candidate's 188 bytes end within the buffer and at most one packet past the position.
  const int64_t top = std::min(llPosition + kPacket - llBufferStart, llLength);
  const int64_t low = std::max<int64_t>(top - llBackWindow, 0);
  const InputFileEntry* e = pList->FindFileAt(top + llBufferStart);
  if (e == nullptr) return -1;
  for (GridPacket at = LastPacketAtOrBefore(e, top + llBufferStart - kPacket); at.entry != nullptr;
       at = LastPacketAtOrBefore(at.entry, at.position - 1)) {
    const int64_t o = at.position - llBufferStart;
    if (o < low) return -1;
    const uint8_t* packet = pBuffer + o;
    if (IsSyncByte(packet[0]) && PacketPid(packet) == nPid && !TransportError(packet) && PayloadOffset(packet) >= 0 &&
        UnitStart(packet) &&
        FindKeyFramePacketForward(pBuffer, llLength, llBufferStart, pList, at.position - 1, kConfirmWindow, nPid) ==
            at.position) {
      return at.position;
    }
  }
  return -1;
}

int32_t SequenceHeaderLength(const uint8_t* pData, int64_t nIndex) {
  if (pData == nullptr) return 0;
  int32_t length = 12;
  uint8_t flags = pData[nIndex + 8];
  if (flags & 0x02) {  // load_intra_quantiser_matrix: 64 bytes, the next flag at their end
    length += 64;
    flags = pData[nIndex + 72];
  }
  if (flags & 0x01) length += 64;  // load_non_intra_quantiser_matrix
  return length;
}
