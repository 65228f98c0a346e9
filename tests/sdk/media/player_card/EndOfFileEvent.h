// The card's end-of-file playback event, made by the library under a name of
// this program's and opened by that name here.
#pragma once

#include <unistd.h>

#include <string>

#include "platform/win/Kernel.h"
#include "tests/filters/common/OwnerCard.h"

namespace qmplayer_test {

class EndOfFileEvent {
 public:
  // prefix: the start of the event's name; the process id follows.
  explicit EndOfFileEvent(const std::wstring& prefix) : name_(prefix + std::to_wstring(getpid())) {}
  EndOfFileEvent(const EndOfFileEvent&) = delete;
  EndOfFileEvent& operator=(const EndOfFileEvent&) = delete;
  bool Create() {
    void* library = nullptr;
    if (Norvane_Qm4400ruzplay_InitialEndOfFilePlaybackEvent(name_.c_str(), &library,
                                                            qmfilters_test::OwnerCard::kCard) != 1 ||
        !library)
      return false;
    event_ = OpenEvent(EVENT_ALL_ACCESS, FALSE, name_.c_str());
    return event_ != nullptr;
  }
  ~EndOfFileEvent() {
    if (event_) CloseHandle(event_);
  }
  bool Signalled(DWORD ms = 0) { return WaitForSingleObject(event_, ms) == WAIT_OBJECT_0; }

 private:
  std::wstring name_;
  HANDLE event_ = nullptr;
};

}  // namespace qmplayer_test
