// A second process for the end-of-file event: opens a named event of the
// platform layer by its name and waits for it, one command a line.
//   open NAME  -> 1 when the event could be opened, else 0
//   wait MS    -> 1 when the event was signalled within MS ms, else 0
//   quit       -> ends
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win/Kernel.h"

int main() {
  HANDLE event = nullptr;
  char line[1024];
  while (fgets(line, sizeof line, stdin)) {
    std::string command(line);
    while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) command.pop_back();
    if (command.rfind("open ", 0) == 0) {
      const std::string name = command.substr(5);
      const std::wstring wide(name.begin(), name.end());
      if (event) CloseHandle(event);
      event = OpenEvent(EVENT_ALL_ACCESS, FALSE, wide.c_str());
      printf("%d\n", event ? 1 : 0);
    } else if (command.rfind("wait ", 0) == 0) {
      const DWORD ms = static_cast<DWORD>(strtoul(command.c_str() + 5, nullptr, 10));
      printf("%d\n", event && WaitForSingleObject(event, ms) == WAIT_OBJECT_0 ? 1 : 0);
    } else if (command == "quit") {
      break;
    } else {
      printf("?\n");
    }
    fflush(stdout);
  }
  if (event) CloseHandle(event);
  return 0;
}
