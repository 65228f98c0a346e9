// Against a card library that lacks one of the plug-in's six imports (the
// partial stand-in, which this program links), creating the audio renderer by
// its CLSID fails with ERROR_MOD_NOT_FOUND and nothing crashes.
#include <gtest/gtest.h>

#include "platform/com/Com.h"
#include "platform/dshow/DShow.h"
#include "tests/filters/common/PluginTestUtil.h"
#include "tests/filters/common/RenderStandIn.h"

namespace qmfilters_test {
namespace {

TEST(AudioRendererImportTest, ACardLibraryWithoutOneImportFailsTheCreation) {
  TemporaryRegistry registry;
  ASSERT_EQ(RunRegSvr(QM_REGSVR, "'" + std::string(QM_AUDIO_PLUGIN) + "'"), 0);
  standin::Reset();  // the card library in this process is the partial stand-in
  for (int attempt = 0; attempt < 2; ++attempt) {
    IUnknown* filter = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(CoCreateInstance(MakeGuid("{2686972A-DC7E-4B35-8A8B-BE89CA0239DC}"), nullptr, CLSCTX_INPROC_SERVER,
                               IID_IUnknown, reinterpret_cast<void**>(&filter)),
              static_cast<HRESULT>(0x8007007Eu));
    EXPECT_EQ(filter, nullptr);
  }
  EXPECT_EQ(RunRegSvr(QM_REGSVR, "-u '" + std::string(QM_AUDIO_PLUGIN) + "'"), 0);
  EXPECT_EQ(qmcom::LiveObjectCount(), 0);
}

}  // namespace
}  // namespace qmfilters_test
