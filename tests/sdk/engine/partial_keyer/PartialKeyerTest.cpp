// Overlay mode 4 with a keying library that lacks one of its three entry
// points: the mode is refused and the one loaded library is kept until close.
#include <gtest/gtest.h>

#include <string>

#include "platform/win/Kernel.h"
#include "platform/win/Library.h"
#include "sdk/engine/Qm4400ruzplayMainFunc.h"

namespace {

struct Engine : CQm4400ruzplayMainFunc {
  Engine() : CQm4400ruzplayMainFunc(0, nullptr, nullptr) {}
  ~Engine() { FreeOutsideLibraries(); }
  using CPlayCardMainFunc::FreeOutsideLibraries;
};

TEST(PartialKeyer, AKeyingLibraryWithoutItsReleaseEntryIsRefused) {
  Engine e;
  ASSERT_EQ(e.SetVideoOverlayMode(2), 1);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(e.SetVideoOverlayMode(4), 0);
    EXPECT_EQ(e.m_nOverlayMode, 2) << "the previous mode stays";
  }
  // Looked up in order up to the missing one; the library is this folder's.
  ASSERT_NE(e.m_hKeyingLibrary, nullptr);
  EXPECT_EQ(qmwin::ModulePath(e.m_hKeyingLibrary), qmwin::HostProgramFolder() + "libavKeyer.so");
  EXPECT_NE(e.m_pfnVideoKeyingInit, nullptr);
  EXPECT_NE(e.m_pfnVideoKeying, nullptr);
  EXPECT_EQ(e.m_pfnVideoKeyingRelease, nullptr);
  // No matting library here either.
  EXPECT_EQ(e.SetVideoOverlayMode(3), 0);
  EXPECT_EQ(e.m_hMattingLibrary, nullptr);
  EXPECT_EQ(e.m_nOverlayMode, 2);
  // Close releases the library, loaded once for the three calls.
  const HMODULE keying = e.m_hKeyingLibrary;
  e.FreeOutsideLibraries();
  EXPECT_EQ(qmwin::ModulePath(keying), "");
}

}  // namespace
