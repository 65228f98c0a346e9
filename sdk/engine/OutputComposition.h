// The composition of one output picture of the video write-to-card thread:
// the media picture (fitted, resized, pixelated), the captured stream, the
// background picture and the graphics overlay, placed by the overlay mode
// and the DVE windows, then scaled to the card's frame size. The recorder
// takes the output picture through a hook, before or after the overlay.
//
// Pictures are packed 4:2:2 (YUY2) with a line step of twice their width,
// except the overlay: 32-bit B, G, R, A with a line step of 4 x W. Windows
// are left, top, right, bottom; a DVE source window of all zeros stands
// for the whole picture.
#pragma once

#include "platform/win/Kernel.h"
#include "platform/win/WinTypes.h"
#include "sdk/api/Qm4400ruzplayTypes.h"
#include "sdk/imaging/ops/MosaicRectangle.h"

// The recorder's feed: called once per composition with the output picture
// (W x H), before the overlay unless bRecordAfterOverlay is set.
typedef void (*OutputRecordHook)(void* pContext, BYTE* pOutput);

// The thread's work frames, 16-byte aligned. The output frame O and the
// media, fitted and card scratch frames hold nFrameBytes each, scratch A
// twice as many; the captured-picture copy holds one picture of the preview
// size.
struct OutputCompositionWork {
  BYTE* pOutput;
  BYTE* pScratch;
  BYTE* pMediaScratch;
  BYTE* pFittedScratch;
  BYTE* pCardScratch;
  BYTE* pCapturedCopy;
  DWORD nFrameBytes;
};

inline constexpr DWORD QM_COMPOSITION_FRAME_BYTES = 829440;  // 720 x 576 x 2
inline constexpr int QM_VIDEO_SOURCE_ASI = 36;

struct OutputCompositionInput {
  // Sizes: output W x H, the captured picture, the card's frame.
  int nOutputWidth;
  int nOutputHeight;
  int nInputWidth;
  int nInputHeight;
  int nPreviewWidth;
  int nPreviewHeight;
  // The held frames. The mosaic pixelates the media frame in place when it
  // has the output size.
  const BYTE* pCaptured;  // C, input size
  BYTE* pMedia;           // M
  int nMediaWidth;
  int nMediaHeight;
  const BYTE* pOverlay;     // G, W x H
  const BYTE* pBackground;  // W x H
  // Settings.
  int bMediaPlayback;
  int bCapturedStreamPlayback;
  int bMediaDve;
  MediaFrameRect* pMediaDveSource;  // S: all zeros becomes (0, 0, W, H) here
  MediaFrameRect rcMediaDveDest;    // D
  int bCapturedDve;
  MediaFrameRect rcCapturedDveSource;  // Sc: all zeros is the whole input picture
  MediaFrameRect rcCapturedDveDest;    // Dc
  int bWindowRatioAutoAdjust;
  MediaFrameRect rcFitted;  // F
  const MosaicRectangle* pMosaic;
  DWORD nMosaicCount;
  int nOverlayMode;  // 0 to 4; 1 media over the captured stream, 2 the other way round
  int bOverlayEnabled;
  // Where the overlay holds alpha, when known: rows nOverlayFirstRow to
  // nOverlayEndRow - 1 of an overlay of nOverlayRowsWidth x
  // nOverlayRowsHeight (the copy thread finds them as it copies the
  // picture). The blend then reads only those rows; with the width and
  // height 0 or not the output's, it reads the whole overlay.
  int nOverlayRowsWidth;
  int nOverlayRowsHeight;
  int nOverlayFirstRow;
  int nOverlayEndRow;
  // The recorder's overlay flag and its feed (no hook: nothing is recorded).
  int bRecordAfterOverlay;
  OutputRecordHook pfnRecord;
  void* pRecordContext;
  // The video source and, for the ASI source, the selected program's access
  // flag (set: the program cannot be shown).
  int nVideoSource;
  int bAsiProgramLocked;
  // Taken around the copy of the captured picture (ASI source); may be null.
  CRITICAL_SECTION* pCaptureCopyLock;
};

struct OutputCompositionResult {
  BYTE* pCardPicture;  // O, or the card scratch holding O at the card's size
  int nCardWidth;
  int nCardHeight;
  int bOverlayBlended;  // the overlay was blended: the next one may be taken
};

// Composes one output picture into work.pOutput. 0 (nothing composed) for
// missing frames or sizes that the work frames cannot hold.
int ComposeOutputPicture(const OutputCompositionInput& in, const OutputCompositionWork& work,
                         OutputCompositionResult* result);
