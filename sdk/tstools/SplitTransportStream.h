// The transport-stream split tool: copies the included stretches of a list of
// transport-stream files, read as one stream, into transport-stream part
// files that keep only the chosen programs, under compact new PIDs with
// rewritten PAT, PMT and ATSC channel tables (sdk/tstools/PsiRewrite.h), and
// optionally writes a list file naming the parts.
#pragma once

#include <cstdint>
#include <vector>

#include "sdk/tstools/PsiRewrite.h"
#include "sdk/tstools/ToolReports.h"

class CInputFileList;
class CReadAheadFile;

// The list file: this 18-character line (its line feed included) and 8 zero
// bytes, then "path||" per part in the order of creation.
constexpr char kSplitListHeaderLine[] = "Qm4400 split list\n";
constexpr int kSplitListHeaderZeros = 8;
static_assert(sizeof kSplitListHeaderLine - 1 == 18, "the list file's header line has 18 characters");

// Splits the list into parts of nPartSizeMiB MiB (a new part begins before a
// packet that would reach the size), or, with bSplitAtIncludes, wherever an
// excluded stretch gives way to an included one; a split cut point always
// begins a new part. nListMode 1: pszName is the list file's path, the parts
// are named after it with a final ".tls" replaced by "_000.tp", "_001.tp" and
// so on; otherwise pszName is the first part's name and later parts count up
// the last run of digits in it. The first part begins with three PAT and,
// per kept PMT of the snapshot, two PMT copies rewritten.
//
// pidRecords: the PAT entry (type 2), the type-3 entries of the PMTs to keep
// and the elementary and PCR PIDs with their types and program numbers;
// removedPids: PIDs to leave out (bKeepAsNull: written as null packets).
// The packets of nVideoPid are gathered per PES and, with bParse, handed to
// the video header parser (nothing written depends on that). bFix1080 with
// nVerticalSize 1088 makes the video's sequence headers say 1080.
//
// pReader is set up by the caller (Init) and read from this thread only;
// pCallback (may be null) is called every 64th pass, its 0 ends the run.
// 0 when the run came to its end (the list's end, the callback's 0, no digit
// left for the next part's name), 1 when it failed: no file in the list, no
// PAT packet in the snapshot, no memory, an output or input that could not
// be opened (the open-failure question not answered with retry), a read
// error, a write to a part or the list file that failed.
int SplitTransportStream(CInputFileList* pList, const char* pszName, int32_t nListMode, int32_t nVideoPid,
                         int32_t nReserved1, int32_t nPartSizeMiB, CReadAheadFile* pReader, ProgressCallback pCallback,
                         int32_t nCallerValue, int32_t nReserved2, uint8_t bParse,
                         const std::vector<PidRemapEntry*>& pidRecords, const std::vector<uint16_t>& removedPids,
                         uint8_t bSplitAtIncludes, uint8_t bKeepAsNull, int32_t nVerticalSize, uint8_t bFix1080);
