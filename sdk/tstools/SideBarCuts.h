// The side-bar cut tool: finds where a high-definition MPEG-2 video turns
// into pictures with blank side bars (pillar-box content inside a 16:9
// frame) and back, and records those places in an input file list as cut
// points: exclude where the side bars begin, include where they end.
#pragma once

#include <cstdint>

#include "sdk/tstools/BlankMacroblockScan.h"
#include "sdk/tstools/ToolReports.h"

class CInputFileList;
class CReadAheadFile;

// Class 1: the picture has blank bars along both sides (for 1920 at least 7
// macroblock columns each, for 1280 at least 4, found from the picture's
// edge); class 2 otherwise, and for every other picture width. With the
// centre check a picture whose middle region is blank too (a black picture)
// is class 2. The last class is not read. Stores the class in *pResult.
void ClassifySideBars(int32_t* pResult, const BlankMacroblockMap* pMap, int32_t nLastClass, uint8_t bCentreCheck);

// Samples the intra-coded pictures of the video PID in the included
// stretches of the list, coarsely (60 x dwUnit bytes apart) and, where the
// class changes, finer (10 x dwUnit) and then picture by picture, and adds a
// cut point at the first picture of each new class: exclude at side bars,
// include where they end. The first analysed picture adds a point at the
// start of its file. nStepMode 10 starts with the fine step, any other
// value with the coarse one. pReader must be set up (Init); it is closed at
// the end. pCallback (may be null) hears of every 20,000,000 bytes of
// progress; its 0 ends the run. The reserved arguments are not read.
// 0 when the run came to its end, 1 when it failed (no file in the list, no
// reader, no memory, an input not opened, a read failure); the cut points
// added so far stay in the list.
int FindSideBarCuts(CInputFileList* pList, int32_t nVideoPid, uint32_t dwReserved0, uint32_t dwReserved1,
                    uint32_t dwReserved2, uint32_t dwReserved3, uint32_t dwReserved4, uint32_t dwReserved5,
                    CReadAheadFile* pReader, ProgressCallback pCallback, int32_t nCallerValue, uint32_t dwReserved6,
                    uint32_t dwUnit, int32_t nStepMode, uint8_t bCentreCheck);
