// The service tool's side of a card's command channel, run as a process of
// its own and driven line by line:
//   attach BLOCK EVENT   -> 1 when the block and the event could be opened
//   send LENGTH WORD...  -> writes a message (command 1, the payload length,
//                           the words as payload), sets the event and prints
//                           the reply: its 55 bytes in hexadecimal, or "none"
//   wake                 -> zeroes the block's header, sets the event, prints
//                           the reply as above
//   quit                 -> ends
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win/Kernel.h"

namespace {

constexpr uint32_t kMagic = 0x1211DBFF;
constexpr size_t kBlockBytes = 0x10000;

HANDLE g_mapping = nullptr, g_event = nullptr;
uint8_t* g_view = nullptr;

uint32_t Word(size_t offset) {
  uint32_t w;
  memcpy(&w, g_view + offset, 4);
  return w;
}

// The engine's reply replaces the command with the magic; waits up to 10 s.
void PrintReply() {
  for (int i = 0; i < 1000; ++i) {
    if (Word(4) == kMagic) {
      std::string hex;
      char two[3];
      for (size_t k = 0; k < 31 + 24; ++k) {
        snprintf(two, sizeof two, "%02x", g_view[k]);
        hex += two;
      }
      printf("%s\n", hex.c_str());
      return;
    }
    Sleep(10);
  }
  printf("none\n");
}

}  // namespace

int main() {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  char line[4096];
  while (fgets(line, sizeof line, stdin)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "attach") {
      std::string block, event;
      in >> block >> event;
      g_mapping = OpenFileMapping(FILE_MAP_ALL_ACCESS, FALSE, block.c_str());
      g_event = OpenEvent(EVENT_ALL_ACCESS, FALSE, event.c_str());
      if (g_mapping) g_view = static_cast<uint8_t*>(MapViewOfFile(g_mapping, FILE_MAP_ALL_ACCESS, 0, 0, kBlockBytes));
      printf("%d\n", g_view && g_event ? 1 : 0);
    } else if (command == "send" && g_view) {
      uint32_t length = 0;
      in >> length;
      std::vector<uint32_t> words;
      for (std::string w; in >> w;) words.push_back(static_cast<uint32_t>(strtoul(w.c_str(), nullptr, 0)));
      const uint32_t header[3] = {kMagic, 1, length};
      memcpy(g_view, header, sizeof header);
      memset(g_view + 12, 0, 19);
      if (!words.empty()) memcpy(g_view + 31, words.data(), words.size() * 4);
      SetEvent(g_event);
      PrintReply();
    } else if (command == "wake" && g_view) {
      memset(g_view, 0, 31);
      SetEvent(g_event);
      // An empty block is answered too.
      PrintReply();
    } else if (command == "quit") {
      break;
    } else {
      printf("?\n");
    }
  }
  if (g_view) UnmapViewOfFile(g_view);
  if (g_mapping) CloseHandle(g_mapping);
  if (g_event) CloseHandle(g_event);
  return 0;
}
