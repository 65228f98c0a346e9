// Picture-structure probes: the number of picture start codes, and whether
// the video is progressive, interlaced top or bottom field first, or
// progressive frames carried with repeated fields (soft telecine).
#include "sdk/media/MpegPsFile.h"
#include "sdk/media/MpegPsPacketWalk.h"

using mpegps::IsCode;
using mpegps::PacketWalk;
using mpegps::VideoPayloads;

namespace {

// The work buffer must hold at least this many bytes, as the probes below fill it in one read.
constexpr UINT kProbeBlock = 2097152;
constexpr UINT kDecidingFrames = 50;  // frames beyond which the packet probe has seen enough

// The values given out through pnScanKind. kScanBadPicture comes from ProbeFieldOrder alone; the
// packet probe skips such pictures.
enum : int { kScanProgressive = 1, kScanInterlaced = 2, kScanRepeatedFields = 3, kScanBadPicture = -1 };

struct CodingExtension {
  int structure;
  bool topFieldFirst;
  bool repeatFirstField;
  bool progressiveFrame;
};

// Reads up to byte 8 of the extension, so callers first check that ext + 8 lies within the data.
// Structure 3 is a whole frame; 1 and 2 are single fields.
CodingExtension ReadCodingExtension(const BYTE* p, UINT ext) {
  return {p[ext + 6] & 3, (p[ext + 7] & 0x80) != 0, (p[ext + 7] & 0x02) != 0, (p[ext + 8] & 0x80) != 0};
}

int PictureCodingType(const BYTE* p, UINT picture) { return (p[picture + 5] >> 3) & 7; }

// Follows the pictures of the video payloads of an MPEG-2 walk.
class PacketProbe : public PacketWalk::Hooks {
 public:
  explicit PacketProbe(PacketWalk& walk) : m_payloads(walk, true) {}
  bool Ok() const { return m_payloads.Ok(); }

  bool OnVideoPes(ULONGLONG, ULONGLONG nHeaderPos, const BYTE* pHeader, UINT nPacketLength) override {
    // A payload that cannot be used does not end the walk; the next packet is tried.
    if (!m_payloads.Load(nHeaderPos, pHeader, nPacketLength, *this)) return true;
    return Examine();
  }

  int ScanKind() const { return m_nScanKind; }
  // 1 stands for top field first. A tie, also one without any counted picture, gives 1; 10 top
  // against 11 bottom gives 0.
  int FieldOrder() const {
    if (m_nScanKind == kScanProgressive || m_nScanKind == kScanRepeatedFields) return 1;
    return m_nTopFirst < m_nBottomFirst ? 0 : 1;
  }

 private:
  // False once the probe has its answer.
  bool Examine() {
    const BYTE* p = m_payloads.Data();
    const UINT n = m_payloads.Length();
    const UINT carried = m_payloads.Carried();
    UINT from = 0;
    // Nothing is counted before a sequence header and its extension are found in one payload.
    // Later payloads are searched from their start.
    if (!m_bInterlaced) {
      bool found = false;
      for (UINT i = 0; i + 4 <= n && !found; ++i) {
        UINT ext = 0;
        if (!IsCode(p + i, 0xB3) || !mpegps::FindSequenceExtension(p, n, i, &ext)) continue;
        if (p[ext + 5] & 0x08) {
          m_nScanKind = kScanProgressive;
          return false;
        }
        m_bInterlaced = true;
        from = ext;
        found = true;
      }
      if (!found) return true;
    }
    for (UINT i = from; i + 4 <= n; ++i) {
      if (!IsCode(p + i, 0x00)) continue;
      // The picture header is cut off here. Its bytes come back in front of the next payload,
      // unless that one begins with a sequence header.
      if (i + 5 >= n) return true;
      const int type = PictureCodingType(p, i);
      if (type < 1 || type > 3) continue;
      UINT ext = 0;
      const int found = mpegps::FindPictureCodingExtension(p, n, i, &ext);
      if (found < 0) return true;
      if (found == 0) continue;
      if (ext + 8 >= n) return true;
      i = ext + 8;
      if (ext + 6 < carried) continue;  // looked at with the previous payload
      const CodingExtension e = ReadCodingExtension(p, ext);
      if (e.structure != 3) continue;
      if (e.progressiveFrame) {
        if (e.repeatFirstField) ++m_nRepeated;
      } else if (e.topFieldFirst) {
        ++m_nTopFirst;
      } else {
        ++m_nBottomFirst;
      }
      if (m_nRepeated > kDecidingFrames) {
        m_nScanKind = kScanRepeatedFields;
        return false;
      }
      // A single repeated field rules out this early end: the walk then goes on until 51 repeats
      // are counted or the range ends.
      if (m_nRepeated == 0 && (m_nTopFirst > kDecidingFrames || m_nBottomFirst > kDecidingFrames)) return false;
    }
    return true;
  }

  VideoPayloads m_payloads;
  bool m_bInterlaced = false;
  int m_nScanKind = kScanInterlaced;
  UINT m_nRepeated = 0;
  UINT m_nTopFirst = 0;
  UINT m_nBottomFirst = 0;
};

}  // namespace

int CMpegPsFile::CountPictureStartCodes(UINT* pnCount) {
  UINT count = 0;
  if (m_pWorkBuffer != nullptr) {
    ULONGLONG pos = 0;
    for (;;) {
      if (m_file.Seek(static_cast<LONGLONG>(pos), CFile::begin) != pos) break;
      const UINT n = m_file.Read(m_pWorkBuffer, kProbeBlock);
      for (UINT i = 0; i + 4 <= n; ++i) {
        if (IsCode(m_pWorkBuffer + i, 0x00)) ++count;
      }
      // A short read is taken as the end of the file.
      if (n < kProbeBlock) break;
      pos += n;
    }
  }
  if (pnCount) *pnCount = count;
  return 1;
}

int CMpegPsFile::ProbeFieldOrder(int* pnFieldOrder, int* pnScanKind) {
  int order = 1;
  int kind = kScanInterlaced;
  // Captures by reference, so each return hands out order and kind as they stand at that moment.
  auto answer = [&](int result) {
    if (pnFieldOrder) *pnFieldOrder = order;
    if (pnScanKind) *pnScanKind = kind;
    return result;
  };
  if (m_pWorkBuffer == nullptr || m_file.Seek(0, CFile::begin) != 0) return answer(0);
  const UINT n = m_file.Read(m_pWorkBuffer, kProbeBlock);
  if (n == 0) return answer(0);
  const BYTE* p = m_pWorkBuffer;

  UINT seq = 0;
  while (seq + 4 <= n && !IsCode(p + seq, 0xB3)) ++seq;
  UINT ext = 0;
  // An MPEG-1 stream has no sequence extension and ends here with the defaults, top field first
  // and interlaced.
  if (seq + 4 > n || !mpegps::FindSequenceExtension(p, n, seq, &ext)) return answer(1);
  if (p[ext + 5] & 0x08) {
    kind = kScanProgressive;
    return answer(1);
  }

  bool sawRepeated = false;
  bool sawPlainProgressive = false;
  for (UINT i = ext; i + 4 <= n; ++i) {
    if (!IsCode(p + i, 0x00)) continue;
    if (i + 5 >= n) break;
    const int type = PictureCodingType(p, i);
    if (type < 1 || type > 3) {
      // The field order found up to this picture is still handed out.
      kind = kScanBadPicture;
      break;
    }
    UINT pce = 0;
    if (mpegps::FindPictureCodingExtension(p, n, i, &pce) != 1 || pce + 8 >= n) break;
    const CodingExtension e = ReadCodingExtension(p, pce);
    if (e.structure == 3) {
      if (!e.progressiveFrame) {
        // Not a count as in the packet probe: the last frame examined decides.
        order = e.topFieldFirst ? 1 : 0;
      } else if (e.repeatFirstField) {
        sawRepeated = true;
        order = e.topFieldFirst ? 1 : 0;
      } else {
        sawPlainProgressive = true;
      }
    }
    // Both sorts must occur, as in soft telecine, where frames with and without a repeated field
    // alternate. Repeated fields alone leave the kind at interlaced.
    if (sawRepeated && sawPlainProgressive) {
      kind = kScanRepeatedFields;
      break;
    }
    i = pce + 8;
  }
  return answer(1);
}

int CMpegPsFile::ProbeFieldOrderInPackets(int* pnFieldOrder, int* pnScanKind, ULONGLONG nStart, ULONGLONG nEnd) {
  // Set before the walk so that a result of 0 still leaves defined values.
  if (pnFieldOrder) *pnFieldOrder = 1;
  if (pnScanKind) *pnScanKind = kScanInterlaced;
  PacketWalk walk(*this, 2, true);
  PacketProbe probe(walk);
  // The buffer is tested first because the walk's hook writes into it.
  if (!probe.Ok() || !walk.Run(nStart, nEnd, probe)) return 0;
  if (pnFieldOrder) *pnFieldOrder = probe.FieldOrder();
  if (pnScanKind) *pnScanKind = probe.ScanKind();
  return 1;
}
