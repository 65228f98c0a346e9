// libJqQm1k1.so: the in-process server of the card audio renderer. One
// factory template, registered in the filter category without pins.
#include "filters/audio/CardAudioRenderer.h"

namespace {
const AMOVIESETUP_FILTER kAudioRendererSetup = {&CLSID_CardAudioRenderer, kCardAudioRendererName, MERIT_DO_NOT_USE,
                                                0, nullptr};
}  // namespace

CFactoryTemplate g_Templates[] = {
    {kCardAudioRendererName, &CLSID_CardAudioRenderer, CCardAudioRenderer::CreateInstance, nullptr,
     &kAudioRendererSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
