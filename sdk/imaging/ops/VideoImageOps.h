#pragma once

// Picture and sound operations applied to frames on their way to the card
// and to the preview windows.
//
// Picture layouts:
// - 4:2:2: packed YCbCr, byte order Y0 Cb Y1 Cr per pixel pair (black is
//   10 80 10 80); the 16-bit word of an even pixel holds Y (low) and Cb
//   (high), that of an odd pixel Y and Cr.
// - 32-bit: bytes B, G, R, A per pixel.
// - 16-bit alpha plane: one word per pixel, only the low byte counts; it
//   has the pitch of the pictures it goes with.
// - Rectangles: left, top, right, bottom with right and bottom exclusive.
//
// Every blend computes each output byte as (s * a + d * (255 - a)) >> 8
// (truncated; a = 0 gives d - 1 and a = 255 gives s - 1 for non-zero bytes).
//
// All operations check their arguments before they write anything, keep
// no state and may run on several threads at once on different pictures.
// Results: 1 success, 0 failure.

#include <cstdint>

#include "sdk/imaging/ops/MosaicRectangle.h"
#include "platform/win/WinTypes.h"

// Resize of a rectangle of one picture to the whole of another.
struct FrameResizeArgs {
    const uint8_t* pSource;
    int32_t nSourceWidth;
    int32_t nSourceHeight;
    int32_t nSourcePitch;
    int32_t nSourceLeft;
    int32_t nSourceTop;
    int32_t nSourceRight;
    int32_t nSourceBottom;
    uint8_t* pDest;
    int32_t nDestPitch;
    int32_t nDestWidth;
    int32_t nDestHeight;
    int32_t nFrameMode;      // 1: two fields separately, 2: whole frame
    int32_t nInterpolation;  // 1 nearest, 2 linear, 4 cubic, 8 super-sampling
};

// Blend of a rectangle of a 32-bit overlay over a 4:2:2 picture.
struct BlendOverArgs {
    const uint8_t* pSource;
    int32_t nSourceWidth;
    int32_t nSourceHeight;
    int32_t nSourcePitch;
    int32_t nSourceLeft;
    int32_t nSourceTop;
    int32_t nSourceRight;
    int32_t nSourceBottom;
    uint8_t* pDest;
    int32_t nDestPitch;
    int32_t nDestWidth;
    int32_t nDestHeight;
    int32_t nDestX;
    int32_t nDestY;
};

// Copy of a rectangle of one 4:2:2 picture into another, optionally
// blended through an alpha plane of the rectangle's size.
struct RectCopyArgs {
    const uint8_t* pSource;
    int32_t nSourceWidth;
    int32_t nSourceHeight;
    int32_t nSourcePitch;
    int32_t nSourceLeft;
    int32_t nSourceTop;
    int32_t nSourceRight;
    int32_t nSourceBottom;
    const uint16_t* pAlpha;       // null: plain copy
    uint8_t* pDest;
    int32_t nDestPitch;
    int32_t nDestWidth;
    int32_t nDestHeight;
    int32_t nDestX;
    int32_t nDestY;
    uint8_t* pScratch;            // 4:2:2 frame, for unaligned blends
    uint16_t* pScratchAlpha;      // alpha plane laid out like the destination
};

// One source of ComposeTwoRects32 / ComposeTwoRects422.
struct ComposeSource {
    const uint8_t* pPicture;
    int32_t nWidth;
    int32_t nHeight;
    int32_t nPitch;
    int32_t nLeft;
    int32_t nTop;
    int32_t nRight;
    int32_t nBottom;
    int32_t nDestX;
    int32_t nDestY;
};

struct ComposeArgs {
    uint8_t* pDest;
    int32_t nDestWidth;
    int32_t nDestHeight;
    int32_t nDestPitch;
    ComposeSource first;
    ComposeSource second;
};

class CVideoImageOps {
public:
    CVideoImageOps() {}
    ~CVideoImageOps() {}

    // Overlay blending and alpha planes.
    int BlendArgbOver422(BlendOverArgs args);
    int AlphaBlend422(const uint8_t* pA, const uint8_t* pB, uint8_t* pDest, const uint16_t* pAlpha,
                      int width, int height, int pitch);
    int AlphaBlend32(const uint8_t* pA, const uint8_t* pB, uint8_t* pDest, const uint32_t* pAlpha,
                     int width, int height, int pitch);
    int BlendConstantAlpha422(uint8_t* pDest, const uint8_t* pA, const uint8_t* pB, int fieldType,
                              int alpha, int sourcePitch, int destPitch, int rowBytes, int lines);
    int BlendFrames422(uint8_t* pDest, const uint8_t* pA, const uint8_t* pB, int alpha, int sourcePitch,
                       int destPitch, int width, int lines);
    int FieldToFrame422(uint8_t* pDest, const uint8_t* pSource, int sourcePitch, int destPitch, int field,
                        int rowBytes, int lines);
    int CrossFadeFields422(uint8_t* pDest, const uint8_t* pA, const uint8_t* pB, uint8_t* pScratchA,
                           uint8_t* pScratchB, int fieldFlag, int alpha, int pitch, int destPitch, int width,
                           int lines);

    int ExtractAlpha16(const uint8_t* pPicture, int width, int height, int pitch, int left, int top, int right,
                       int bottom, uint16_t* pPlane);
    int ExtractAlpha32(const uint8_t* pPicture, int width, int height, int pitch, int left, int top, int right,
                       int bottom, uint32_t* pPlane);
    int ExtractAlphaAsLuma422(const uint8_t* pPicture, int width, int height, int pitch, int left, int top,
                              int right, int bottom, uint8_t* pRows);
    int ExtractAlphaOffset16(const uint8_t* pPicture, int width, int height, int pitch, int left, int top,
                             int right, int bottom, uint16_t* pPlane);
    int InsertAlpha16(const uint16_t* pPlane, int width, int height, int pitch, int left, int top, int right,
                      int bottom, uint8_t* pTarget);
    int SetAlpha32(uint8_t* pPicture, int width, int height, int pitch, int left, int top, int right, int bottom,
                   uint8_t alpha);
    int SetColour32(uint8_t* pPicture, int width, int height, int pitch, int left, int top, int right, int bottom,
                    uint8_t blue, uint8_t green, uint8_t red);
    int GreyPixelsByAlphaRange(uint8_t* pPicture, int width, int height, int pitch, int left, int top, int right,
                               int bottom, int upper, int lower);
    int FeatherAlphaEdges32(uint8_t* pPicture, int width, int lines);
    int SmoothByMask422(uint8_t* pPicture, const uint16_t* pMask, int width, int lines, int upper, int lower);

    // Wrappers around the image-processing core.
    int ResizeFrame422(FrameResizeArgs args);
    int ResizeFrame32(FrameResizeArgs args);
    int Convert422ToBgra(const uint8_t* pSource, int sourcePitch, uint8_t* pDest, int destPitch, int width,
                         int height, uint8_t alpha);
    int ConvertBgraTo422(const uint8_t* pSource, int sourcePitch, uint8_t* pDest, int destPitch, int width,
                         int height);

    // Copies, deinterlace, mosaic, margins.
    int CopyRect422(RectCopyArgs args);
    int ComposeTwoRects32(ComposeArgs args);
    int ComposeTwoRects422(ComposeArgs args);
    int CopyFlipVertical422(const uint8_t* pSource, int sourcePitch, uint8_t* pDest, int destPitch, int width,
                            int lines);
    int Deinterlace3Line(uint8_t* pDest, const uint8_t* pSource, int sourcePitch, int destPitch, int rowBytes,
                         int lines);
    int InterleaveRows(uint8_t* pDest, const uint8_t* pA, const uint8_t* pB, int sourcePitch, int destPitch,
                       int rowBytes, int lines);
    int CopyChangedBlocks(const uint8_t* pSource, int rowBytes, int lines, uint8_t* pReference, uint8_t* pDest,
                          int fieldType, int groupBlocks);
    // frameWidth x frameHeight is the picture the rectangles are clipped to.
    int DrawMosaicRects(uint8_t* pFrame, int pitch, const MosaicRectangle* pRects, unsigned count,
                        int frameWidth, int frameHeight);
    int DrawSafeMargins(uint8_t* pFrame, unsigned width, unsigned lines, uint32_t colour, int lineWidth,
                        int percent);
    int CopyRows32(uint8_t* pDest, int destPitch, const uint8_t* pSource, int sourcePitch, int width, int lines);
    // Draws a top-down 32-bit picture (pitch width x 4) at (x, y) of the window's client area.
    int DrawToWindow(HWND hWnd, const uint8_t* pPicture, int x, int y, int width, int height);

    // Audio frames: 1920 pairs of signed 16-bit samples, left first.
    static constexpr int kAudioSamplesPerFrame = 1920;
    int MeasureAudioRms(const int16_t* pFrame, int unused, float* pLeft, float* pRight);
    float LevelToDecibel(float reference, float level);
    float DecibelToGain(float decibels);
    int DetectAudioPhaseInversion(const int16_t* pFrame, int* pInverted);
    int MixAudioChannels(int16_t* pFrame, int mode, int difference);
    int ApplyAudioGain(int16_t* pFrame, float leftDecibels, float rightDecibels);
};
