// libJqQm1k2.so: the in-process server of the card video renderer. One
// factory template, registered in the filter category without pins.
#include "filters/video/CardVideoRenderer.h"

namespace {
const AMOVIESETUP_FILTER kVideoRendererSetup = {&CLSID_CardVideoRenderer, kCardVideoRendererName, MERIT_DO_NOT_USE,
                                                0, nullptr};
}  // namespace

CFactoryTemplate g_Templates[] = {
    {kCardVideoRendererName, &CLSID_CardVideoRenderer, CCardVideoRenderer::CreateInstance, nullptr,
     &kVideoRendererSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
