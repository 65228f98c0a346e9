// The X server the window tests run on keeps its state when its last client
// leaves. Without that, each short-lived client of a test (an xdotool or
// import run) made the server reset, and a program that opened the display
// during a reset failed, or waited for good. A property set on the root
// window by a client that then leaves is still there for the next one; a
// reset would have cleared it.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

constexpr char kMark[] = "QM_DISPLAY_RESET_MARK";

TEST(WindowTestDisplay, KeepsItsStateWhenItsLastClientLeaves) {
  const char* name = std::getenv("DISPLAY");
  ASSERT_TRUE(name && *name) << "no X display (run under the window tests' xvfb-run)";
  Display* first = XOpenDisplay(nullptr);
  ASSERT_NE(first, nullptr);
  const Atom mark = XInternAtom(first, kMark, False);
  const unsigned char value[] = "kept";
  XChangeProperty(first, DefaultRootWindow(first), mark, XA_STRING, 8, PropModeReplace, value, 4);
  XSync(first, False);
  XCloseDisplay(first);  // the server's only client leaves

  // The next client, as a test's next xdotool run.
  Display* next = nullptr;
  for (int i = 0; i < 50 && !next; ++i) {
    next = XOpenDisplay(nullptr);
    if (!next) usleep(100000);
  }
  ASSERT_NE(next, nullptr) << "the display did not open again";
  const Atom again = XInternAtom(next, kMark, True);
  std::string got;
  if (again != None) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(next, DefaultRootWindow(next), again, 0, 16, False, XA_STRING, &type, &format, &items,
                           &after, &data) == Success &&
        data) {
      got.assign(reinterpret_cast<char*>(data), items);
      XFree(data);
    }
  }
  XCloseDisplay(next);
  EXPECT_EQ(got, "kept") << "the server reset when its last client left";
}

}  // namespace
