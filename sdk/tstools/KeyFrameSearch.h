// The search for the transport packet at which a video PES begins that shows
// a group-of-pictures header or an intra-coded picture, in a window of the
// concatenated stream of an input file list that the caller holds in memory;
// and the length of an MPEG-2 sequence header.
//
// The window: pBuffer holds the bytes of the list positions llBufferStart to
// llBufferStart + llLength - 1. The searches walk the packet grid of the file
// that each position falls into, so that they stay on packet boundaries
// across file joins: a packet cut by the end of a file counts when the next
// file's grid continues it and is passed over otherwise. They read the
// list's entries directly; the caller keeps the list and the buffer unchanged
// during a call.
#pragma once

#include <cstdint>

class CInputFileList;

// The list position of the first unit-start packet of the PID after
// llPosition, within llWindow bytes of the buffer, whose PES shows a group
// header or an intra picture among the first bytes of its payload gathered
// (more than 512, at most 1,024); -1 when there is none.
int64_t FindKeyFramePacketForward(const uint8_t* pBuffer, int64_t llLength, int64_t llBufferStart, CInputFileList* pList,
                                  int64_t llPosition, int64_t llWindow, int32_t nPid);
// The nearest such packet that starts at or before llPosition, at most
// llBackWindow bytes back (each candidate confirmed by the forward search
// over the 100 packets from it); -1 when there is none.
int64_t FindKeyFramePacketBackward(const uint8_t* pBuffer, int64_t llLength, int64_t llBufferStart, CInputFileList* pList,
                                   int64_t llPosition, int64_t llBackWindow, int32_t nPid);
// 12, 76 or 140: the sequence header with its quantiser matrices, where
// pData[nIndex] is the 0xB3 that ends its start code.
int32_t SequenceHeaderLength(const uint8_t* pData, int64_t nIndex);
