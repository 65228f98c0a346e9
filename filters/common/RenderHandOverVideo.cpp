// The video hand-over by render target (only the video exports, so that a
// plug-in importing these imports no audio call).
#include "filters/common/RenderHandOver.h"

namespace qmfilters {

namespace {
const RenderCalls kVideoCalls[] = {
    {Norvane_Qm4400ruzplay_Render0GetVideoFrameBuffer, Norvane_Qm4400ruzplay_Render0RenderOneVideoFrame},
    {Norvane_Qm4400ruzplay_Render1GetVideoFrameBuffer, Norvane_Qm4400ruzplay_Render1RenderOneVideoFrame},
    {Norvane_Qm4400ruzplay_RenderAsiCaptureGetVideoFrameBuffer,
     Norvane_Qm4400ruzplay_RenderAsiCaptureRenderOneVideoFrame},
};
}  // namespace

const RenderCalls* VideoRenderCalls(int nRenderTarget) {
  if (nRenderTarget < 0 || nRenderTarget > 2) return nullptr;
  return &kVideoCalls[nRenderTarget];
}

}  // namespace qmfilters
