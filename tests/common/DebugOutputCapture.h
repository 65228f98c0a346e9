// Collects what the code under test writes to the debugger output while the
// object lives: as one text, or one entry per write.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/win/Sinks.h"

namespace qmtest {

class DebugOutputCapture {
 public:
  DebugOutputCapture() {
    qmwin::SetDebugOutputSink([this](const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(text);
    });
  }
  ~DebugOutputCapture() { qmwin::SetDebugOutputSink(nullptr); }
  DebugOutputCapture(const DebugOutputCapture&) = delete;
  DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

  std::string Text() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    for (const std::string& line : lines_) text += line;
    return text;
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace qmtest
