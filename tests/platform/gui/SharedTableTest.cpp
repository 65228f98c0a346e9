// A program with its own copy of the window layer, linked with the card
// library (which carries one too): both copies use one table of windows.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "platform/gui/Gui.h"

extern "C" void* qmgui_window_table();

TEST(GuiSharedTableTest, ProgramAndCardLibraryShareTheWindowTable) {
  HWND window = qmgui::CreateWindowHandle("shared", 0, 0, 4, 4);
  ASSERT_TRUE(IsWindow(window));
  void* library = dlopen("libQm4400ruzplay.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr);
  auto theirs = reinterpret_cast<void* (*)()>(dlsym(library, "qmgui_window_table"));
  ASSERT_NE(theirs, nullptr);
  EXPECT_NE(reinterpret_cast<void*>(theirs), reinterpret_cast<void*>(&qmgui_window_table));
  EXPECT_EQ(theirs(), qmgui_window_table());
  dlclose(library);
  qmgui::DestroyWindowHandle(window);
}
