/*
 * Keeps a sorted, doubly linked list of input files as one concatenated stream, and walks the
 * included 188-byte packets of that stream. Edits of the list run under its re-entrant lock and
 * bring the derived figures up to date: running start offsets turn list positions into file
 * offsets, and cut points decide which bytes count as included. The list owns its entries, and an
 * entry owns its name and cut points. The walk takes no lock and advances one step a call: it
 * first takes a cut point that is due, then jumps over an excluded stretch or reads through the
 * input interface.
 */
#include "sdk/tstools/InputFileList.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "sdk/ts/BufferedFile.h"

int CompareFileNames(const char* pszA, const char* pszB) {
  const auto lower = [](char c) {
    // Going through unsigned char keeps bytes from 0x80 up positive, so they sort behind the ASCII
    // letters instead of in front of them.
    const int v = static_cast<unsigned char>(c);
    return v >= 'A' && v <= 'Z' ? v + ('a' - 'A') : v;
  };
  for (;; ++pszA, ++pszB) {
    const int a = lower(*pszA);
    const int b = lower(*pszB);
    // Equal bytes that are both zero end the loop with 0. For "a_" against "aB" the result is 95 -
    // 98 = -3, so the underscore sorts first.
    if (a != b || a == 0) return a - b;
  }
}

// ---- entry ----

InputFileEntry::InputFileEntry()
    : pPrevious(nullptr),
      pNext(nullptr),
      pMark(nullptr),
      pszName(nullptr),
      llSize(0),
      nPacketOffset(0),
      llStartOffset(0),
      hFile(INVALID_HANDLE_VALUE),
      pFirstCutPoint(nullptr),
      pLastCutPoint(nullptr),
      nCutPointCount(0) {}

// The name comes from strdup, hence free. The handle is not closed here, so the list calls
// CloseHandle before it deletes an entry.
InputFileEntry::~InputFileEntry() {
  RemoveAllCutPoints();
  std::free(pszName);
}

CutPoint* InputFileEntry::FindCutPoint(int64_t llFileOffset) {
  CutPoint* found = nullptr;
  // Offsets ascend, so the search can stop at the first point behind the wanted offset.
  for (CutPoint* p = pFirstCutPoint; p != nullptr && p->llOffset <= llFileOffset; p = p->pNext) found = p;
  return found;
}

CutPoint* InputFileEntry::AddCutPoint(int32_t nKind, int64_t llFileOffset) {
  CutPoint* at = pFirstCutPoint;
  while (at != nullptr && at->llOffset < llFileOffset) at = at->pNext;
  // Offsets stay unique within an entry. Changing the kind in place also keeps pointers to the
  // existing point valid.
  if (at != nullptr && at->llOffset == llFileOffset) {
    at->nKind = nKind;
    return at;
  }
  // Both links start as null, so the append branch below need not set pNext.
  CutPoint* point = new (std::nothrow) CutPoint{nullptr, nullptr, this, llFileOffset, nKind};
  if (point == nullptr) return nullptr;
  if (at == nullptr) {  // append
    point->pPrevious = pLastCutPoint;
    if (pLastCutPoint != nullptr) pLastCutPoint->pNext = point;
    else pFirstCutPoint = point;
    pLastCutPoint = point;
  } else {  // insert before the first point behind the offset
    point->pPrevious = at->pPrevious;
    point->pNext = at;
    if (at->pPrevious != nullptr) at->pPrevious->pNext = point;
    else pFirstCutPoint = point;
    at->pPrevious = point;
  }
  ++nCutPointCount;
  return point;
}

void InputFileEntry::RemoveCutPoint(CutPoint* pPoint) {
  // A point of another entry is left alone, since unlinking it here would corrupt this entry's
  // ends and count. The check reads the point, which must therefore still exist.
  if (pPoint == nullptr || pPoint->pEntry != this) return;
  if (pPoint->pPrevious != nullptr) pPoint->pPrevious->pNext = pPoint->pNext;
  else pFirstCutPoint = pPoint->pNext;
  if (pPoint->pNext != nullptr) pPoint->pNext->pPrevious = pPoint->pPrevious;
  else pLastCutPoint = pPoint->pPrevious;
  delete pPoint;
  --nCutPointCount;
}

void InputFileEntry::RemoveAllCutPoints() {
  for (CutPoint* p = pFirstCutPoint; p != nullptr;) {
    CutPoint* next = p->pNext;
    delete p;
    p = next;
  }
  pFirstCutPoint = nullptr;
  pLastCutPoint = nullptr;
  nCutPointCount = 0;
}

void InputFileEntry::CloseHandle() {
  if (hFile == INVALID_HANDLE_VALUE) return;
  ::CloseHandle(hFile);
  hFile = INVALID_HANDLE_VALUE;
}

// ---- list ----

CInputFileList::CInputFileList()
    : pFirst_(nullptr), pLast_(nullptr), nCount_(0), llTotalSize_(0), llIncludedTotal_(0) {
  InitializeCriticalSection(&lock_);
}

// The files go first because RemoveAllFiles enters the lock that is deleted next. No other thread
// may still be using the list.
CInputFileList::~CInputFileList() {
  RemoveAllFiles();
  DeleteCriticalSection(&lock_);
}

void CInputFileList::Lock() { EnterCriticalSection(&lock_); }
void CInputFileList::Unlock() { LeaveCriticalSection(&lock_); }

// Changes links only. The caller holds the lock and brings the count, start offsets and totals up
// to date.
void CInputFileList::Unlink(InputFileEntry* pEntry) {
  if (pEntry->pPrevious != nullptr) pEntry->pPrevious->pNext = pEntry->pNext;
  else pFirst_ = pEntry->pNext;
  if (pEntry->pNext != nullptr) pEntry->pNext->pPrevious = pEntry->pPrevious;
  else pLast_ = pEntry->pPrevious;
  pEntry->pPrevious = nullptr;
  pEntry->pNext = nullptr;
}

// The entry must not be linked at the time of the call, because its old neighbours are not
// repaired here.
void CInputFileList::InsertBefore(InputFileEntry* pEntry, InputFileEntry* pBefore) {
  if (pBefore == nullptr) {
    pEntry->pPrevious = pLast_;
    pEntry->pNext = nullptr;
    if (pLast_ != nullptr) pLast_->pNext = pEntry;
    else pFirst_ = pEntry;
    pLast_ = pEntry;
    return;
  }
  pEntry->pPrevious = pBefore->pPrevious;
  pEntry->pNext = pBefore;
  if (pBefore->pPrevious != nullptr) pBefore->pPrevious->pNext = pEntry;
  else pFirst_ = pEntry;
  pBefore->pPrevious = pEntry;
}

// Gives null past the end but the first entry for a negative index, so callers check the lower
// bound themselves.
InputFileEntry* CInputFileList::EntryAt(int32_t nIndex) const {
  InputFileEntry* e = pFirst_;
  for (int32_t i = 0; e != nullptr && i < nIndex; ++i) e = e->pNext;
  return e;
}

InputFileEntry* CInputFileList::AddFile(const char* pszName, int64_t llSize, int32_t nPacketOffset) {
  if (pszName == nullptr) return nullptr;
  qmwin::CriticalSectionLock hold(&lock_);
  InputFileEntry* at = pFirst_;
  // Stops at the first entry whose name is not below the new one: either the equal name or the
  // place to insert before. In an empty list the comparison never runs and order stays 1, which
  // selects the insertion.
  int order = 1;
  while (at != nullptr && (order = CompareFileNames(pszName, at->pszName)) > 0) at = at->pNext;
  InputFileEntry* result;
  if (at != nullptr && order == 0) {
    // The same file again: it keeps its name as first added and its cut points.
    at->CloseHandle();
    at->llSize = llSize;
    at->nPacketOffset = nPacketOffset;
    result = at;
  } else {
    InputFileEntry* entry = new (std::nothrow) InputFileEntry;
    if (entry == nullptr) return nullptr;
    // The name is copied before the entry is linked, so a failed allocation can delete the entry
    // and leave the list unchanged.
    entry->pszName = strdup(pszName);
    if (entry->pszName == nullptr) {
      delete entry;
      return nullptr;
    }
    entry->llSize = llSize;
    entry->nPacketOffset = nPacketOffset;
    InsertBefore(entry, at);
    ++nCount_;
    result = entry;
  }
  UpdateStartOffsets();
  UpdateIncludedTotal();
  return result;
}

InputFileEntry* CInputFileList::FindFileByName(const char* pszName) {
  if (pszName == nullptr) return nullptr;
  qmwin::CriticalSectionLock hold(&lock_);
  for (InputFileEntry* e = pFirst_; e != nullptr; e = e->pNext) {
    if (CompareFileNames(pszName, e->pszName) == 0) return e;
  }
  return nullptr;
}

InputFileEntry* CInputFileList::FindFileAt(int64_t llPosition) {
  qmwin::CriticalSectionLock hold(&lock_);
  for (InputFileEntry* e = pFirst_; e != nullptr; e = e->pNext) {
    // With sizes 1000 and 500, position 1000 gives the first file, 1001 and 1500 the second, and
    // 1501 none.
    if (e->llStartOffset + e->llSize >= llPosition) return e;
  }
  return nullptr;
}

void CInputFileList::RemoveFileByName(const char* pszName) {
  // Held across search and removal so that no other thread can remove the entry in between. The
  // nested calls enter the same lock again.
  qmwin::CriticalSectionLock hold(&lock_);
  if (InputFileEntry* e = FindFileByName(pszName)) RemoveFile(e);
  else UpdateIncludedTotal();
}

void CInputFileList::RemoveFile(InputFileEntry* pEntry) {
  qmwin::CriticalSectionLock hold(&lock_);
  // The pointer is only compared until it is found in the list, so null or an entry of another
  // list is never dereferenced.
  InputFileEntry* e = pFirst_;
  while (e != nullptr && e != pEntry) e = e->pNext;
  if (e != nullptr) {
    Unlink(e);
    e->CloseHandle();
    delete e;
    --nCount_;
    UpdateStartOffsets();
  }
  UpdateIncludedTotal();
}

void CInputFileList::RemoveAllFiles() {
  qmwin::CriticalSectionLock hold(&lock_);
  for (InputFileEntry* e = pFirst_; e != nullptr;) {
    InputFileEntry* next = e->pNext;
    e->CloseHandle();
    delete e;
    e = next;
  }
  pFirst_ = nullptr;
  pLast_ = nullptr;
  nCount_ = 0;
  llTotalSize_ = 0;
  llIncludedTotal_ = 0;
}

void CInputFileList::MoveFile(int32_t nSource, int32_t nTarget) {
  qmwin::CriticalSectionLock hold(&lock_);
  // An index out of range leaves the order alone; only the included total is recomputed.
  InputFileEntry* q = nSource >= 0 && nSource < nCount_ ? EntryAt(nSource) : nullptr;
  if (q != nullptr && nSource != nTarget && nTarget >= -1) {
    if (nTarget == -1) {
      Unlink(q);
      InsertBefore(q, nullptr);
    } else if (nTarget == 0) {
      Unlink(q);
      InsertBefore(q, pFirst_);
    } else {
      // A target at or past the count means before the last entry, so only -1 reaches the end. In
      // A B C D, moving 1 to 3 puts B before D and gives A C B D, where B has index 2.
      InputFileEntry* r = nTarget >= nCount_ ? pLast_ : EntryAt(nTarget);
      // Inserting an entry before itself would link it to itself. This arises when the last entry
      // is moved to a target past the end.
      if (r != q) {
        Unlink(q);
        InsertBefore(q, r);
      }
    }
    UpdateStartOffsets();
  }
  UpdateIncludedTotal();
}

CutPoint* CInputFileList::AddCutPoint(int32_t nKind, int64_t llPosition) {
  if (llPosition < 0) return nullptr;
  qmwin::CriticalSectionLock hold(&lock_);
  InputFileEntry* e = FindFileAt(llPosition);
  if (e == nullptr) return nullptr;
  // Cut points store file offsets, so they need no change when files before theirs come or go.
  // With sizes 1000 and 500, position 1200 becomes offset 200 in the second file.
  CutPoint* point = e->AddCutPoint(nKind, llPosition - e->llStartOffset);
  UpdateIncludedTotal();
  return point;
}

void CInputFileList::RemoveCutPoint(CutPoint* pPoint) {
  qmwin::CriticalSectionLock hold(&lock_);
  if (pPoint != nullptr && pPoint->pEntry != nullptr) pPoint->pEntry->RemoveCutPoint(pPoint);
  UpdateIncludedTotal();
}

void CInputFileList::RemoveAllCutPoints() {
  qmwin::CriticalSectionLock hold(&lock_);
  for (InputFileEntry* e = pFirst_; e != nullptr; e = e->pNext) e->RemoveAllCutPoints();
  UpdateIncludedTotal();
}

CutPoint* CInputFileList::FindCutPointAt(int64_t llPosition) {
  qmwin::CriticalSectionLock hold(&lock_);
  CutPoint* found = nullptr;
  for (InputFileEntry* e = pFirst_; e != nullptr; e = e->pNext) {
    // Start offsets ascend, so a hit in a later entry replaces an earlier one. For entries
    // starting behind the position the file offset is negative, which lies before any point at
    // offset 0 or above.
    if (CutPoint* p = e->FindCutPoint(llPosition - e->llStartOffset)) found = p;
  }
  return found;
}

CutPoint* CInputFileList::PreviousCutPoint(CutPoint* pPoint) {
  if (pPoint == nullptr) return nullptr;
  if (pPoint->pPrevious != nullptr) return pPoint->pPrevious;
  qmwin::CriticalSectionLock hold(&lock_);
  // Files without cut points are skipped until one has a last point.
  for (InputFileEntry* e = pPoint->pEntry != nullptr ? pPoint->pEntry->pPrevious : nullptr; e != nullptr;
       e = e->pPrevious) {
    if (e->pLastCutPoint != nullptr) return e->pLastCutPoint;
  }
  return nullptr;
}

CutPoint* CInputFileList::NextCutPoint(CutPoint* pPoint) {
  if (pPoint != nullptr && pPoint->pNext != nullptr) return pPoint->pNext;
  qmwin::CriticalSectionLock hold(&lock_);
  InputFileEntry* e = pPoint == nullptr ? pFirst_ : pPoint->pEntry != nullptr ? pPoint->pEntry->pNext : nullptr;
  for (; e != nullptr; e = e->pNext) {
    if (e->pFirstCutPoint != nullptr) return e->pFirstCutPoint;
  }
  return nullptr;
}

void CInputFileList::CloseHandlesOutside(int64_t llLow, int64_t llHigh) {
  qmwin::CriticalSectionLock hold(&lock_);
  for (InputFileEntry* e = pFirst_; e != nullptr; e = e->pNext) {
    // The end of a file is exclusive and its start inclusive. For a file at 1000 to 1500, a low of
    // 1500 or a high of 999 closes the handle, while 1499 or 1000 keeps it.
    if (llLow >= e->llStartOffset + e->llSize || llHigh < e->llStartOffset) e->CloseHandle();
  }
}

void CInputFileList::ClearMarks() {
  qmwin::CriticalSectionLock hold(&lock_);
  for (InputFileEntry* e = pFirst_; e != nullptr; e = e->pNext) e->pMark = nullptr;
}

// Start offsets are the running sum of the sizes before each entry: sizes 1000, 500 and 200 give
// 0, 1000 and 1500, and a total of 1700.
void CInputFileList::UpdateStartOffsets() {
  qmwin::CriticalSectionLock hold(&lock_);
  int64_t total = 0;
  for (InputFileEntry* e = pFirst_; e != nullptr; e = e->pNext) {
    e->llStartOffset = total;
    total += e->llSize;
  }
  llTotalSize_ = total;
}

void CInputFileList::UpdateIncludedTotal() {
  qmwin::CriticalSectionLock hold(&lock_);
  int64_t included = 0;
  int32_t kind = kCutInclude;  // carries on from one file into the next
  for (InputFileEntry* e = pFirst_; e != nullptr; e = e->pNext) {
    int64_t from = 0;
    for (CutPoint* q = e->pFirstCutPoint; q != nullptr; q = q->pNext) {
      // Counts the stretch that ends at this point under the kind in force before it; split counts
      // as included. With files of 1000 and 500 bytes, an exclude at 800 in the first and an
      // include at 100 in the second, the sum is 800 + 400 = 1200.
      if (kind != kCutExclude) included += q->llOffset - from;
      from = q->llOffset;
      kind = q->nKind;
    }
    if (kind != kCutExclude) included += e->llSize - from;
  }
  llIncludedTotal_ = included;
}

// ---- buffered input of the walk ----

bool BufferedWalkInput::Open(const char* pszPath) {
  Close();
  pFile_ = BufferedFileOpen(pszPath, "rb", cbBuffer_, false, false, nullptr);
  return pFile_ != nullptr;
}

void BufferedWalkInput::Seek(int64_t llFileOffset) {
  if (pFile_ != nullptr) BufferedFileSeek(pFile_, llFileOffset, 0);
}

int32_t BufferedWalkInput::Read(uint8_t* pDestination, int32_t n) {
  if (pFile_ == nullptr) return -1;
  // Must precede the cast to size_t, which would turn a negative count into a huge one.
  if (n <= 0) return 0;
  return static_cast<int32_t>(BufferedFileRead(pDestination, 1, static_cast<size_t>(n), pFile_));
}

void BufferedWalkInput::Close() {
  if (pFile_ == nullptr) return;
  BufferedFileClose(pFile_);
  pFile_ = nullptr;
}

// ---- walk ----

CInputListWalk::CInputListWalk(CInputFileList* pList)
    : pEntry(pList != nullptr ? pList->GetFirstFile() : nullptr),
      pPending(pEntry != nullptr ? pEntry->pFirstCutPoint : nullptr),
      pTaken(nullptr),
      nKind(kCutInclude),
      nPreviousKind(kCutInclude),
      llFileOffset(0),
      packet{},
      nPacketBytes(0),
      bReseek(true),
      bEntryDone(false),
      llBytesRead(0) {}

int64_t CInputListWalk::ListPosition() const {
  return pEntry != nullptr ? pEntry->llStartOffset + llFileOffset : -1;
}

// The kind in force and a partial packet are deliberately left as they are, because both carry
// over into the next file. The reseek flag makes the next read test that partial packet against
// the new file's grid.
bool CInputListWalk::NextEntry(InputListWalkInput& input) {
  input.Close();
  if (pEntry != nullptr) pEntry = pEntry->pNext;
  pPending = pEntry != nullptr ? pEntry->pFirstCutPoint : nullptr;
  llFileOffset = 0;
  bReseek = true;
  bEntryDone = false;
  return pEntry != nullptr;
}

InputListWalkStep CInputListWalk::Pass(InputListWalkInput& input) {
  pTaken = nullptr;
  // Saved before a cut point can change the kind, so the caller can compare the two after the
  // pass.
  nPreviousKind = nKind;
  if (pEntry == nullptr) return kWalkEnd;
  if (nPacketBytes >= kPacketBytes) nPacketBytes = 0;  // the packet of the last pass was taken

  // A cut point reached (every one left once the file's bytes are read) comes into force.
  if (pPending != nullptr && (bEntryDone || llFileOffset >= pPending->llOffset)) {
    // One point is taken a pass, so the caller sees each in pTaken. Offsets are tested between
    // packets: on grid 0, a cut at 300 takes effect at 376, after the packet that started at 188.
    pTaken = pPending;
    nKind = pPending->nKind;
    pPending = pPending->pNext;
  }
  if (bEntryDone) {
    // The last remaining point and the step to the next entry share a pass, so pTaken can be set
    // even when the walk ends here.
    if (pPending == nullptr && !NextEntry(input)) return kWalkEnd;
    return nKind == kCutExclude ? kWalkExcluded : kWalkNoPacket;
  }

  if (nKind == kCutExclude) {
    // A partial packet cannot go on behind a left-out stretch.
    nPacketBytes = 0;
    if (pPending != nullptr) {
      // The kind stays excluded for now. The next pass finds the offset equal to the pending
      // point's and takes it.
      llFileOffset = pPending->llOffset;
      bReseek = true;
    } else if (!NextEntry(input)) {
      return kWalkEnd;
    }
    return kWalkExcluded;
  }

  if (!input.IsOpen()) {
    if (pEntry->pszName == nullptr || !input.Open(pEntry->pszName)) return kWalkOpenFailed;
    bReseek = true;
  }
  if (bReseek) {
    const int64_t grid = pEntry->nPacketOffset;
    // Bytes from the file offset up to the next grid position, 0 when already on it. Adding 188
    // keeps the dividend from going negative. Offset 1000 on grid 0 leaves 60, so 128 bytes lead
    // to 1128.
    const int64_t toGrid = (kPacketBytes - ((llFileOffset + kPacketBytes - grid) % kPacketBytes)) % kPacketBytes;
    const int64_t missing = (kPacketBytes - nPacketBytes) % kPacketBytes;
    // A partial packet continues only if the bytes it lacks end exactly on this file's grid. With
    // 178 bytes held and a grid offset of 10, both values are 10 and reading goes on from offset
    // 0; with none held, they differ and the first 10 bytes are skipped.
    if (toGrid != missing) {
      nPacketBytes = 0;
      llFileOffset += toGrid;
    }
    input.Seek(llFileOffset);
    bReseek = false;
  }

  const int32_t wanted = kPacketBytes - nPacketBytes;
  const int32_t got = input.Read(packet + nPacketBytes, wanted);
  const int32_t arrived = got > 0 ? (got < wanted ? got : wanted) : 0;
  llBytesRead += arrived;
  if (arrived < wanted) {
    if (input.HasError() || got < 0) {
      // Not the end of the file: the packet is read again from the same place when the walk goes on.
      input.Close();
      // Neither the file offset nor the packet's byte count has moved. Closing the input forces a
      // reopen and seek in the next pass.
      return kWalkReadError;
    }
    // Keeps the head of a cut-off packet for the next file: after 100 bytes here, 88 are still
    // wanted.
    nPacketBytes += arrived;
    input.Close();
    if (pPending != nullptr) {
      // The file offset is not advanced to the end, so this flag is what lets the points still
      // pending take effect before the next file.
      bEntryDone = true;
    } else if (!NextEntry(input)) {
      return kWalkEnd;
    }
    return kWalkNoPacket;
  }
  llFileOffset += arrived;
  nPacketBytes = kPacketBytes;
  return kWalkPacket;
}
