// The card library's exported card count reaches the simulated driver that
// the library itself carries.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/card/SimCard.h"
#include "platform/win/Kernel.h"

namespace {

TEST(LibraryCardCount, CountsTheSimulatedCards) {
  setenv("QM_SIMCARD_NAMESPACE", ("libcount-" + std::to_string(getpid())).c_str(), 1);
  unsetenv("QM_SIMCARD_COUNT");
  qmcard::RemoveAll();
  ASSERT_TRUE(qmcard::Attach());
  std::string path = qmwin::HostProgramFolder() + "libQm4400ruzplay.so";
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto count = reinterpret_cast<int (*)(int*)>(dlsym(library, "Norvane_Qm4400ruzplay_GetTotalCardNumber"));
  ASSERT_NE(count, nullptr);
  for (int cards : {1, 0, 2, 1}) {
    qmcard::SetCardCount(cards);
    int n = -1;
    EXPECT_EQ(count(&n), 1);
    EXPECT_EQ(n, cards);
  }
  qmcard::SetDriverRowPresent(qmcard::kDriverRowPlx8311, false);  // no driver at all
  int n = -1;
  EXPECT_EQ(count(&n), 1);
  EXPECT_EQ(n, 0);
  // The library stays loaded: its process-lifetime objects stay reachable.
  qmcard::RemoveAll();
}

}  // namespace
