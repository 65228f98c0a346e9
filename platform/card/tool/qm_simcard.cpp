// qm_simcard: command-line tool over the simulated card's test interface.
//
//   qm_simcard list
//       lists the simulated cards of the namespace (QM_SIMCARD_NAMESPACE)
//   qm_simcard dump <card> <byte address> <byte count> <file>
//       writes a region of the card's memory to a file
//   qm_simcard log [count]
//       prints the last entries of the driver's request log
//   qm_simcard remove
//       deletes the namespace's shared files (cards, memory, EEPROM, log);
//       every process that uses the namespace moves to a fresh one at its
//       next call (the count of cards is set anew when it is created)
//   qm_simcard picture <card> <file.png> [playback <slot> | capture <slot>]
//       saves the picture the card displayed last (or a slot of the video
//       playback or capture ring) as a PNG image, 720 x 576 RGB
//   qm_simcard play <card> <media file> [--seconds N] [--pictures DIR]
//       plays a media file in a loop as the card's owner through the card
//       library (see PlayCommand.cpp), with a status line and the displayed
//       picture saved once a second
//
// Numbers may be decimal or 0x-prefixed hexadecimal.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/card/SimCard.h"
#include "platform/card/tool/CardPicture.h"
#include "platform/card/tool/PlayCommand.h"
#include "platform/card/tool/ToolNumbers.h"

namespace {

using qmcard::tool::ParseNumber;

int Usage() {
  std::fprintf(stderr,
               "usage: qm_simcard list\n"
               "       qm_simcard dump <card> <byte address> <byte count> <file>\n"
               "       qm_simcard log [count]\n"
               "       qm_simcard remove\n"
               "       qm_simcard picture <card> <file.png> [playback <slot> | capture <slot>]\n"
               "       %s\n",
               qmcard::tool::PlayUsage());
  return 2;
}

int List() {
  int count = qmcard::CardCount();
  std::printf("namespace %s: %d simulated card(s), driver version %06X, host bridge %08X\n",
              qmcard::Namespace().c_str(), count, qmcard::DriverVersion(), qmcard::HostBridgeWord());
  for (int i = 0; i < count; ++i) {
    qmcard::CardRecord r = qmcard::GetCard(i);
    std::printf("card %d: bus %u slot %u function %u vendor %04X device %04X subsystem %04X/%04X revision %u "
                "chip %04X rev %02X driver row %u%s board ID %04X FPGA %X\n",
                i, r.bus, r.slot, r.function, r.vendorId, r.deviceId, r.subVendorId, r.subDeviceId, r.revision,
                r.plxChip, r.plxRevision, r.servingRow, r.hardwarePresent ? "" : " (slot empty)", qmcard::ReadFpgaRegister(i, 28),
                qmcard::ReadFpgaRegister(i, 240));
  }
  return 0;
}

int Dump(char** argv) {
  uint64_t card, address, bytes;
  if (!ParseNumber(argv[0], qmcard::kMaxCards - 1, &card) || !ParseNumber(argv[1], qmcard::kSdramBytes, &address) ||
      !ParseNumber(argv[2], qmcard::kSdramBytes, &bytes) || address + bytes > qmcard::kSdramBytes) {
    std::fprintf(stderr, "qm_simcard: card 0-%d and a region inside the card's %u bytes of memory expected\n",
                 qmcard::kMaxCards - 1, qmcard::kSdramBytes);
    return 2;
  }
  if (static_cast<int>(card) >= qmcard::CardCount()) {
    std::fprintf(stderr, "qm_simcard: no simulated card %d\n", static_cast<int>(card));
    return 1;
  }
  std::vector<uint8_t> data(bytes);
  if (!qmcard::ReadCardMemory(static_cast<int>(card), static_cast<uint32_t>(address), data.data(), data.size())) {
    std::fprintf(stderr, "qm_simcard: cannot read the card's memory\n");
    return 1;
  }
  FILE* f = std::fopen(argv[3], "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "qm_simcard: cannot create %s: %s\n", argv[3], std::strerror(errno));
    return 1;
  }
  size_t written = data.empty() ? 0 : std::fwrite(data.data(), 1, data.size(), f);
  bool ok = written == data.size() && std::fclose(f) == 0;
  if (!ok) {
    std::fprintf(stderr, "qm_simcard: cannot write %s\n", argv[3]);
    return 1;
  }
  std::printf("%llu bytes of card %d from 0x%llX written to %s\n", static_cast<unsigned long long>(bytes),
              static_cast<int>(card), static_cast<unsigned long long>(address), argv[3]);
  return 0;
}

int Log(int argc, char** argv) {
  uint64_t limit = 50;
  if (argc > 0 && !ParseNumber(argv[0], 1u << 20, &limit)) return Usage();
  std::vector<qmcard::RequestLogEntry> log = qmcard::RequestLog();
  size_t first = log.size() > limit ? log.size() - limit : 0;
  for (size_t i = first; i < log.size(); ++i) {
    const qmcard::RequestLogEntry& e = log[i];
    std::printf("%llu pid %u card %d row %d request %u status %u v0 %llX v1 %llX addr %X len %u dir %u\n",
                static_cast<unsigned long long>(e.sequence), e.pid, e.card, e.row, e.request, e.status,
                static_cast<unsigned long long>(e.value[0]), static_cast<unsigned long long>(e.value[1]), e.address,
                e.length, e.direction);
  }
  return 0;
}

int Picture(int argc, char** argv) {
  uint64_t card = 0, slot = 0;
  if (!ParseNumber(argv[0], qmcard::kMaxCards - 1, &card)) {
    std::fprintf(stderr, "qm_simcard: card 0-%d expected, not \"%s\"\n", qmcard::kMaxCards - 1, argv[0]);
    return 2;
  }
  const char* path = argv[1];
  qmcard::FrameRing ring = qmcard::FrameRing::kVideoPlayback;
  const bool fromSlot = argc == 4;
  if (fromSlot) {
    const std::string which = argv[2];
    if (which == "capture") {
      ring = qmcard::FrameRing::kVideoCapture;
    } else if (which != "playback") {
      return Usage();
    }
    if (!ParseNumber(argv[3], qmcard::kFrameSlots - 1, &slot)) {
      std::fprintf(stderr, "qm_simcard: slot 0-%d expected, not \"%s\"\n", qmcard::kFrameSlots - 1, argv[3]);
      return 2;
    }
  }
  const int index = static_cast<int>(card);
  if (index >= qmcard::CardCount()) {
    std::fprintf(stderr, "qm_simcard: no simulated card %d\n", index);
    return 1;
  }
  std::string what;
  if (fromSlot) {
    std::vector<uint8_t> frame(qmcard::kVideoFrameBytes);
    if (!qmcard::ReadCardMemory(index, qmcard::FrameSlotAddress(ring, static_cast<int>(slot)), frame.data(),
                                frame.size())) {
      std::fprintf(stderr, "qm_simcard: cannot read the card's memory\n");
      return 1;
    }
    if (!qmcard::tool::WriteFramePng(path, frame)) {
      std::fprintf(stderr, "qm_simcard: cannot write %s\n", path);
      return 1;
    }
    what = "slot " + std::to_string(slot) + " of the video " + argv[2] + " ring";
  } else {
    qmcard::FrameRecord record;
    std::string error;
    if (!qmcard::tool::SaveShownPicture(index, path, &record, &error)) {
      std::fprintf(stderr, "qm_simcard: %s\n", error.c_str());
      return 1;
    }
    what = "displayed picture " + std::to_string(record.sequence) + " (slot " + std::to_string(record.slot) +
           ", frame time " + std::to_string(record.frameTime) + ")";
  }
  std::printf("card %d: %s written to %s\n", index, what.c_str(), path);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string command = argv[1];
  if (command == "remove" && argc == 2) {
    // Without attaching first: a namespace whose files are refused can be removed too.
    std::vector<std::string> kept;
    if (!qmcard::RemoveAll(&kept)) {
      std::string files;
      for (const std::string& path : kept) files += (files.empty() ? "" : ", ") + path;
      std::fprintf(stderr, "qm_simcard: shared files of namespace %s not removed: %s\n",
                   qmcard::Namespace().c_str(), files.empty() ? "(unknown)" : files.c_str());
      return 1;
    }
    std::printf("shared files of namespace %s removed\n", qmcard::Namespace().c_str());
    return 0;
  }
  if (!qmcard::Attach()) {
    std::fprintf(stderr, "qm_simcard: cannot attach to the simulated card's shared memory\n");
    return 1;
  }
  if (command == "list" && argc == 2) return List();
  if (command == "dump" && argc == 6) return Dump(argv + 2);
  if (command == "log" && argc <= 3) return Log(argc - 2, argv + 2);
  if (command == "picture" && (argc == 4 || argc == 6)) return Picture(argc - 2, argv + 2);
  if (command == "play") return qmcard::tool::Play(argc - 2, argv + 2);
  return Usage();
}
