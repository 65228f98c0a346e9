// The card's end-of-file playback event, made by the library under a name of
// this program's and opened by that name here.
#pragma once

#include <unistd.h>

#include <string>

#include "platform/win/Kernel.h"
#include "sdk/api/Qm4400ruzplayWait.h"
#include "tests/filters/common/OwnerCard.h"

namespace qmplayer_test {

class EndOfFileEvent {
 public:
  // prefix: the start of the event's name; the process id follows.
  explicit EndOfFileEvent(const std::wstring& prefix) : name_(prefix + std::to_wstring(getpid())) {}
  EndOfFileEvent(const EndOfFileEvent&) = delete;
  EndOfFileEvent& operator=(const EndOfFileEvent&) = delete;
  bool Create() {
    if (Norvane_Qm4400ruzplay_InitialEndOfFilePlaybackEvent(name_.c_str(), &library_,
                                                            qmfilters_test::OwnerCard::kCard) != 1 ||
        !library_)
      return false;
    event_ = OpenEvent(EVENT_ALL_ACCESS, FALSE, name_.c_str());
    return event_ != nullptr;
  }
  // Both handles closed, so that the named event ends with the test (the
  // library's handle is the application's to close, also after CloseCard).
  ~EndOfFileEvent() {
    if (event_) CloseHandle(event_);
    if (library_) Norvane_Qm4400ruzplay_CloseHandle(library_);
  }
  bool Signalled(DWORD ms = 0) { return WaitForSingleObject(event_, ms) == WAIT_OBJECT_0; }

 private:
  std::wstring name_;
  HANDLE event_ = nullptr;
  void* library_ = nullptr;  // the library's handle of the event
};

}  // namespace qmplayer_test
