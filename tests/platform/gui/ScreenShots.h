// What the window layer's screen tests share: the folder their pictures are
// kept in for a person to look at, a shell step, and a screenshot of a part
// of the X display (ImageMagick's import).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/win/WinTypes.h"

namespace qmguitest {

// $QM_TEST_OUTPUT_DIR, else test-output/gui; made when missing.
inline std::string OutputDir() {
  const char* dir = std::getenv("QM_TEST_OUTPUT_DIR");
  std::string out = dir && *dir ? dir : "test-output/gui";
  std::system(("mkdir -p '" + out + "'").c_str());
  return out;
}

// Runs a command with its output thrown away; true when it succeeded.
inline bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The screen rectangle r as OutputDir()/name.png.
inline bool Shot(const RECT& r, const std::string& name) {
  char crop[96];
  std::snprintf(crop, sizeof(crop), "%ldx%ld+%ld+%ld", static_cast<long>(r.right - r.left),
                static_cast<long>(r.bottom - r.top), static_cast<long>(r.left), static_cast<long>(r.top));
  return Shell("import -window root -crop " + std::string(crop) + " +repage '" + OutputDir() + "/" + name + ".png'");
}

}  // namespace qmguitest
