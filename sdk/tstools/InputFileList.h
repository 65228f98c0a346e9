// The input of the offline transport-stream tools: a sorted list of
// transport-stream files read as one concatenated stream, each file with an
// ordered list of cut points that switch the stream between included and
// excluded stretches; and the walk that reads the included packets of such a
// list in order.
//
// Positions: a list position is a byte offset into the concatenation of all
// files in list order, a file offset a byte offset inside one file.
#pragma once

#include <cstdint>

#include "platform/win/Kernel.h"

class InputFileEntry;

enum CutPointKind : int32_t {
  kCutInclude = 0,
  kCutExclude = 1,
  kCutSplit = 2,  // included; the split tool starts a new output part there
};

struct CutPoint {
  CutPoint* pPrevious;
  CutPoint* pNext;
  InputFileEntry* pEntry;  // the file the point belongs to
  int64_t llOffset;        // file offset at which the point takes effect
  int32_t nKind;           // CutPointKind
};

// One file of a list. The tools read the fields directly; the cut-point
// operations take no lock (the list calls them under its lock, a tool that
// calls them holds the list's lock or owns the list alone).
class InputFileEntry {
 public:
  InputFileEntry();
  ~InputFileEntry();  // deletes the cut points; the handle stays as it is
  InputFileEntry(const InputFileEntry&) = delete;
  InputFileEntry& operator=(const InputFileEntry&) = delete;

  // None without cut points or before the first; else the last one at or before the offset.
  CutPoint* FindCutPoint(int64_t llFileOffset);
  // Inserts in offset order; at the offset of an existing point that point
  // takes the kind and is returned. None when no point could be allocated.
  CutPoint* AddCutPoint(int32_t nKind, int64_t llFileOffset);
  void RemoveCutPoint(CutPoint* pPoint);
  void RemoveAllCutPoints();
  // Closes the handle kept with the entry, when there is one.
  void CloseHandle();

  InputFileEntry* pPrevious;
  InputFileEntry* pNext;
  InputFileEntry* pMark;  // the entry itself when the side-bar cut tool took an anchor in it
  char* pszName;          // the file path, zero-terminated, of any length; owned by the entry
  int64_t llSize;
  int32_t nPacketOffset;  // file offset of the first packet's sync byte, 0..187: the file's packet grid
  int64_t llStartOffset;  // list position of the file's first byte
  // A handle that the user of the list may keep with the entry (set it
  // directly); INVALID_HANDLE_VALUE when none. The list never opens one; it
  // closes it when the entry is updated by AddFile, removed, or outside the
  // window of CloseHandlesOutside.
  HANDLE hFile;
  CutPoint* pFirstCutPoint;
  CutPoint* pLastCutPoint;
  int32_t nCutPointCount;
};

// Entries stand in ascending order of their names compared case-blind as the
// C runtime's _stricmp does ('A'..'Z' taken as lower case, then byte values,
// so '_' sorts below every letter), no two equal; only MoveFile breaks the
// order. The start offsets, the total size and the included total agree with
// the entries and cut points after every operation.
//
// One re-entrant lock per list; every operation holds it for its whole run
// except the plain accessors and the neighbour fast paths of
// PreviousCutPoint and NextCutPoint.
class CInputFileList {
 public:
  CInputFileList();
  ~CInputFileList();  // RemoveAllFiles
  CInputFileList(const CInputFileList&) = delete;
  CInputFileList& operator=(const CInputFileList&) = delete;

  // The new entry, or the existing one of an equal name, which then takes the
  // size and packet offset, has its handle closed and keeps its name and cut
  // points. None (the list unchanged) when no entry could be allocated.
  InputFileEntry* AddFile(const char* pszName, int64_t llSize, int32_t nPacketOffset);
  InputFileEntry* FindFileByName(const char* pszName);
  // The first entry whose end (start offset + size) is at or after the
  // position: a file's end belongs to that file. None past the last file.
  InputFileEntry* FindFileAt(int64_t llPosition);
  void RemoveFileByName(const char* pszName);
  void RemoveFile(InputFileEntry* pEntry);  // an entry of another list changes nothing
  void RemoveAllFiles();
  // Indices from 0; target -1 is the end. Moving forward puts the entry at
  // target - 1, moving backward at target.
  void MoveFile(int32_t nSource, int32_t nTarget);

  // Into the file FindFileAt gives, so a position at the start of a file other
  // than the first lands at the end of the file before it. None for a
  // position before 0 or past the last file, or when no point could be allocated.
  CutPoint* AddCutPoint(int32_t nKind, int64_t llPosition);
  void RemoveCutPoint(CutPoint* pPoint);
  void RemoveAllCutPoints();
  // The cut point with the greatest list position at or before the position; none before the first.
  CutPoint* FindCutPointAt(int64_t llPosition);
  // Neighbours in list order across entries; PreviousCutPoint of none is none,
  // NextCutPoint of none is the list's first cut point.
  CutPoint* PreviousCutPoint(CutPoint* pPoint);
  CutPoint* NextCutPoint(CutPoint* pPoint);

  // Closes the handles of the entries that lie wholly outside low..high.
  void CloseHandlesOutside(int64_t llLow, int64_t llHigh);
  void ClearMarks();
  void UpdateStartOffsets();
  void UpdateIncludedTotal();

  void Lock();
  void Unlock();

  InputFileEntry* GetFirstFile() const { return pFirst_; }
  int64_t GetIncludedTotal() const { return llIncludedTotal_; }
  int64_t GetTotalSize() const { return llTotalSize_; }

 private:
  InputFileEntry* EntryAt(int32_t nIndex) const;
  void Unlink(InputFileEntry* pEntry);
  void InsertBefore(InputFileEntry* pEntry, InputFileEntry* pBefore);  // pBefore none: at the end

  InputFileEntry* pFirst_;
  InputFileEntry* pLast_;
  int32_t nCount_;
  int64_t llTotalSize_;
  int64_t llIncludedTotal_;
  CRITICAL_SECTION lock_;
};

// The C runtime's case-blind name comparison (_stricmp): <0, 0 or >0.
int CompareFileNames(const char* pszA, const char* pszB);

// The file a walk reads each entry through (a buffered file, the read-ahead reader).
class InputListWalkInput {
 public:
  virtual ~InputListWalkInput() = default;
  virtual bool Open(const char* pszPath) = 0;
  virtual bool IsOpen() const = 0;
  virtual void Seek(int64_t llFileOffset) = 0;
  // Up to n bytes; fewer at the end of the file; negative on a failure.
  virtual int32_t Read(uint8_t* pDestination, int32_t n) = 0;
  // True when a short read came from a read failure rather than the end of the file.
  virtual bool HasError() const { return false; }
  virtual void Close() = 0;
};

// A buffered file opened "rb" with a buffer of its own.
class BufferedWalkInput final : public InputListWalkInput {
 public:
  explicit BufferedWalkInput(uint32_t cbBuffer = 524288) : cbBuffer_(cbBuffer) {}
  ~BufferedWalkInput() override { Close(); }
  bool Open(const char* pszPath) override;
  bool IsOpen() const override { return pFile_ != nullptr; }
  void Seek(int64_t llFileOffset) override;
  int32_t Read(uint8_t* pDestination, int32_t n) override;
  void Close() override;

 private:
  uint32_t cbBuffer_;
  struct BufferedFile* pFile_ = nullptr;
};

enum InputListWalkStep : int32_t {
  kWalkPacket,      // a complete packet stands in the packet buffer
  kWalkExcluded,    // an excluded stretch was passed over (the file offset jumped, or the next entry came);
                    // a partial packet is dropped
  kWalkNoPacket,    // a file came to its end (a partial packet kept for the next file) or a cut point at its end was taken
  kWalkOpenFailed,  // the entry's file could not be opened; the next pass tries again
  kWalkReadError,   // a read failed (not the end of the file): the input is closed and the walk stays where it
                    // was, so the next pass reads the same bytes again; a tool ends its run here
  kWalkEnd,         // no entry left
};

// Reads the included packets of a list as one stream, on the packet grid of
// each file. A packet that the end of one file cuts short is completed from
// the next file when that file's grid continues it, and dropped otherwise.
// The kind in force starts as include and changes at each cut point, across
// file boundaries, until the next one; cut points at the end of a file (or
// inside its last, partial packet) take effect before the next file begins.
//
// Each call of Pass is one pass; a tool does its own steps around it (progress
// before, its reaction to pTaken and its packet work after) and may move the
// state between passes. The walk reads the entries and cut points directly:
// no one else edits the list while it runs.
class CInputListWalk {
 public:
  static constexpr int32_t kPacketBytes = 188;

  explicit CInputListWalk(CInputFileList* pList);
  InputListWalkStep Pass(InputListWalkInput& input);
  // Closes the input and goes to the next entry, its first cut point pending,
  // file offset 0; false (no entry) when the list is done.
  bool NextEntry(InputListWalkInput& input);
  // The entry's start offset plus the file offset; -1 when the walk is done.
  int64_t ListPosition() const;

  InputFileEntry* pEntry;  // the current entry; none once the walk is done
  CutPoint* pPending;      // the next cut point of the entry to take effect
  CutPoint* pTaken;        // the cut point that took effect in the last pass, else none
  int32_t nKind;           // the kind in force
  int32_t nPreviousKind;   // the kind in force before the last pass
  int64_t llFileOffset;
  uint8_t packet[kPacketBytes];
  int32_t nPacketBytes;   // bytes in the packet buffer; kPacketBytes after kWalkPacket
  bool bReseek;           // position the input on the grid before the next read
  bool bEntryDone;        // the entry's bytes are read; its remaining cut points are taken one a pass
  int64_t llBytesRead;    // every byte the reads delivered
};
