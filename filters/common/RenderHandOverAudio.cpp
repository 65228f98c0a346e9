// The audio hand-over by render target (only the audio exports, so that a
// plug-in importing these imports no video call).
#include "filters/common/RenderHandOver.h"

namespace qmfilters {

namespace {
const RenderCalls kAudioCalls[] = {
    {Norvane_Qm4400ruzplay_Render0GetAudioFrameBuffer, Norvane_Qm4400ruzplay_Render0RenderOneAudioFrame},
    {Norvane_Qm4400ruzplay_Render1GetAudioFrameBuffer, Norvane_Qm4400ruzplay_Render1RenderOneAudioFrame},
    {Norvane_Qm4400ruzplay_RenderAsiCaptureGetAudioFrameBuffer,
     Norvane_Qm4400ruzplay_RenderAsiCaptureRenderOneAudioFrame},
};
}  // namespace

const RenderCalls* AudioRenderCalls(int nRenderTarget) {
  if (nRenderTarget < 0 || nRenderTarget > 2) return nullptr;
  return &kAudioCalls[nRenderTarget];
}

}  // namespace qmfilters
