#include "sdk/tstools/SideBarCuts.h"

#include <algorithm>

#include "sdk/tstools/CutToolWalk.h"
#include "sdk/tstools/InputFileList.h"
#include "sdk/tstools/ReadAheadFile.h"

namespace {

constexpr int32_t kClassBars = 1;
constexpr int32_t kClassFull = 2;
constexpr int32_t kMaxPid = 0x1FFF;
constexpr int64_t kPacket = CInputListWalk::kPacketBytes;
constexpr int32_t kPayloadBytes = 184;

// A macroblock column is blank when no row from 1 on (row 0 is not looked
// at) has the column's bit of word A set.
bool ColumnIsBlank(const BlankMacroblockMap& map, int64_t nRows, int64_t nBit) {
  const uint32_t mask = 1u << (nBit & 31);
  for (int64_t r = 1; r < nRows; ++r) {
    if ((map.dwWords[r] & mask) != 0) return false;
  }
  return true;
}

// One run of FindSideBarCuts.
class SideBarSearch final : public CCutToolWalk {
 public:
  SideBarSearch(CInputFileList& list, CReadAheadFile& reader, int32_t nPid, uint32_t dwUnit, int32_t nStepMode,
                uint8_t bCentreCheck, ProgressCallback pCallback, int32_t nCallerValue)
      : CCutToolWalk("FindSideBarCuts", list, reader, nPid, pCallback, nCallerValue),
        m_coarse(60 * static_cast<int64_t>(dwUnit)),
        m_fine(10 * static_cast<int64_t>(dwUnit)),
        m_initial(nStepMode == 10 ? m_fine : m_coarse),
        m_total(list.GetTotalSize()),
        m_bCentreCheck(bCentreCheck) {}

 private:
  void BeforePass() override {
    if (m_bGoBack) StepBack();
  }

  void ProgressValues(int64_t llPosition, int64_t* pllProcessed, int64_t* pllTotal) const override {
    *pllProcessed = llPosition;
    *pllTotal = m_total;
  }

  // A cut point of the list sets the last class to its kind.
  void CutPointTaken(int64_t) override { m_nLastClass = m_walk.pTaken->nKind; }

  void Excluded() override {
    // The walk has jumped to the end of the stretch in this file: the search goes on from there.
    if (m_walk.nKind == kCutExclude && m_walk.pPending != nullptr && m_walk.pPending->pEntry == m_walk.pEntry &&
        m_walk.llFileOffset == m_walk.pPending->llOffset) {
      TakeAnchor(m_walk.llFileOffset);
    }
  }

  bool Packet() override {
    const uint8_t* p = m_walk.packet;
    const int offset = m_gather.TakePacket(p);
    if (offset < 0) return true;
    const int64_t entryStart = m_walk.pEntry->llStartOffset;
    if ((p[1] & 0x40) != 0) {
      if (m_gather.IsGathering() && m_gather.Fill() > 0) {
        // A PES too short to have been looked at yet is looked at now: only
        // pictures behind a sequence or group header are sampled.
        if (!m_gather.HeaderFound()) ScanForHeader();
        if (m_gather.IsGathering()) {
          const int64_t target = std::max<int64_t>(0, Analyse());
          m_gather.Stop();
          if (target != m_walk.llFileOffset || m_bGoBack) {
            m_walk.llFileOffset = target;
            m_walk.bReseek = true;
            return true;
          }
          // The search goes on with the next picture, which begins in this packet.
        }
      }
      m_gather.Start();
      m_llPesStart = entryStart + m_walk.llFileOffset - kPacket;
    }
    m_gather.Append(p + 4 + offset, kPayloadBytes - offset);
    if (m_gather.IsGathering() && !m_gather.HeaderFound() && m_gather.Fill() > CCutToolVideoGather::kHeaderScanBytes)
      ScanForHeader();
    return true;
  }

  void ScanForHeader() {
    if (m_gather.ScanForHeader(true)) m_llHeaderPesStart = m_llPesStart;
  }

  // Classifies the gathered picture and decides where the search goes on:
  // the file offset to read next (in the anchor's file when the go-back flag is set).
  int64_t Analyse() {
    for (int i = 0; i < kBlankMapHorizontalSize; ++i) m_map.dwWords[i] = 0xFFFFFFFFu;
    ScanBlankMacroblocks(m_gather.Data(), m_gather.Fill(), nullptr, &m_map);
    int32_t picture = kClassFull;
    ClassifySideBars(&picture, &m_map, m_nLastClass, m_bCentreCheck);

    const int64_t entryStart = m_walk.pEntry->llStartOffset;
    const int64_t pesStart = m_llPesStart - entryStart;  // below 0 when the PES began in the file before
    const int64_t here = m_walk.llFileOffset;
    const bool bars = m_nLastClass == kClassBars;
    if (picture == kClassBars) {
      if (bars) {
        if (m_step == 0 && m_bFirstDecision) {
          m_bFirstDecision = false;
          m_list.AddCutPoint(kCutExclude, entryStart);
          return ChooseFrom(pesStart);
        }
        return ShrinkFrom(here);
      }
      if (m_step == 0) {
        m_list.AddCutPoint(kCutExclude, m_llHeaderPesStart);
        m_nLastClass = kClassBars;
        return ChooseFrom(pesStart);
      }
      return Narrow();
    }
    if (bars) {
      if (m_step != 0) return Narrow();
      m_nLastClass = kCutInclude;
      if (m_bFirstDecision) {
        m_bFirstDecision = false;
        m_list.AddCutPoint(kCutInclude, entryStart);
        return ChooseFrom(pesStart);
      }
      m_list.AddCutPoint(kCutInclude, m_llHeaderPesStart);
      return ChooseFrom(here);
    }
    if (m_step == 0) {
      if (m_bFirstDecision) {
        m_bFirstDecision = false;
        return ChooseFrom(pesStart);
      }
      TakeAnchor(here);
      return here;
    }
    return ShrinkFrom(pesStart);
  }

  // The anchor at x with the first step that fits, and the jump by it.
  int64_t ChooseFrom(int64_t x) {
    TakeAnchor(x);
    const int64_t end = m_walk.pEntry->llStartOffset + x;
    m_step = end + m_initial <= m_total ? m_initial : end + m_fine <= m_total ? m_fine : 0;
    return x + m_step;
  }

  // The anchor at x with the step kept, or made smaller where it would pass the end of the list.
  int64_t ShrinkFrom(int64_t x) {
    TakeAnchor(x);
    const int64_t end = m_walk.pEntry->llStartOffset + x;
    if (end + m_step > m_total) m_step = m_step == m_coarse && end + m_fine <= m_total ? m_fine : 0;
    return x + m_step;
  }

  // The class changed at a sample: back to the anchor with the next smaller step.
  int64_t Narrow() {
    m_step = m_step == m_coarse ? m_fine : 0;
    if (m_pAnchorEntry != nullptr && m_pAnchorEntry != m_walk.pEntry) m_bGoBack = true;
    return m_llAnchor + m_step;
  }

  void TakeAnchor(int64_t x) {
    m_llAnchor = x;
    m_pAnchorEntry = m_walk.pEntry;
    m_walk.pEntry->pMark = m_walk.pEntry;
  }

  // Into the file in which the anchor was taken, at the file offset decided;
  // its cut points are not taken again.
  void StepBack() {
    m_bGoBack = false;
    m_input.Close();
    m_walk.pEntry = m_pAnchorEntry;
    m_walk.pPending = nullptr;
    m_walk.bEntryDone = false;
    m_walk.nPacketBytes = 0;
    m_walk.bReseek = true;
  }

  const int64_t m_coarse;
  const int64_t m_fine;
  const int64_t m_initial;
  const int64_t m_total;
  const uint8_t m_bCentreCheck;

  int32_t m_nLastClass = kClassBars;
  int64_t m_step = 0;
  bool m_bFirstDecision = true;
  int64_t m_llAnchor = 0;  // a file offset in the anchor's entry
  InputFileEntry* m_pAnchorEntry = nullptr;
  int64_t m_llPesStart = 0;        // list position of the unit-start packet of the PES being gathered
  int64_t m_llHeaderPesStart = 0;  // that of the last PES in which a header was found
  bool m_bGoBack = false;
  BlankMacroblockMap m_map{};
};

}  // namespace

void ClassifySideBars(int32_t* pResult, const BlankMacroblockMap* pMap, int32_t /*nLastClass*/, uint8_t bCentreCheck) {
  if (pResult == nullptr) return;
  *pResult = kClassFull;
  if (pMap == nullptr) return;
  const BlankMacroblockMap& map = *pMap;
  int64_t n = 0, g = 0, m = 0;
  switch (map.dwWords[kBlankMapHorizontalSize]) {
    case 1920:
      n = 11, g = 19, m = 7;
      break;
    case 1280:
      n = 9, g = 16, m = 4;
      break;
    default:
      return;
  }
  const int64_t columns = map.dwWords[kBlankMapColumns];
  // The map holds 67 rows; a larger count from a damaged header reads no further.
  const int64_t rows = std::min<int64_t>(map.dwWords[kBlankMapMacroblockRows], kBlankMapRows);

  // Left bar: begins among columns 0 to 4 and ends at the first column that is not blank.
  int64_t a = -1, b = -1;
  for (int64_t i = 0; i < n; ++i) {
    const bool blank = ColumnIsBlank(map, rows, i);
    if (a < 0) {
      if (blank) a = i;
      else if (i >= 4) break;
    } else if (!blank) {
      b = i;
      break;
    }
  }
  if (a >= 0 && b < 0) b = n;

  // Right bar: begins among the first six of the last n + 1 columns.
  const int64_t first = columns - n - 1;
  int64_t c = -1, d = -1;
  for (int64_t j = first; j < columns; ++j) {
    const bool blank = ColumnIsBlank(map, rows, g + j - first);
    if (c < 0) {
      if (blank) c = j;
      else if (j >= first + 5) break;
    } else if (!blank) {
      d = j;
      break;
    }
  }
  if (c >= 0 && d < 0) d = columns - 1;

  if (a < 0 || b < 0 || c < 0 || d < 0 || b - a < m || d - c < m) return;
  if (bCentreCheck != 0) {
    bool middle = false;
    for (int64_t r = 1; r < rows && !middle; ++r) middle = map.dwWords[kBlankMapWordB + r] != 0;
    if (!middle) return;
  }
  *pResult = kClassBars;
}

int FindSideBarCuts(CInputFileList* pList, int32_t nVideoPid, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                    uint32_t, CReadAheadFile* pReader, ProgressCallback pCallback, int32_t nCallerValue, uint32_t,
                    uint32_t dwUnit, int32_t nStepMode, uint8_t bCentreCheck) {
  if (pList == nullptr || pList->GetFirstFile() == nullptr || pReader == nullptr || nVideoPid < 0 ||
      nVideoPid > kMaxPid) {
    DebugPrintf("FindSideBarCuts: a list with files, a reader and a video PID are needed\n");
    return 1;
  }
  SideBarSearch search(*pList, *pReader, nVideoPid, dwUnit, nStepMode, bCentreCheck, pCallback, nCallerValue);
  return search.Run();
}
