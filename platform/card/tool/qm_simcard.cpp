// qm_simcard: command-line tool over the simulated card's test interface.
//
//   qm_simcard list
//       lists the simulated cards of the namespace (QM_SIMCARD_NAMESPACE)
//   qm_simcard dump <card> <byte address> <byte count> <file>
//       writes a region of the card's memory to a file
//   qm_simcard log [count]
//       prints the last entries of the driver's request log
//   qm_simcard remove
//       deletes the namespace's shared files (cards, memory, EEPROM, log)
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

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: qm_simcard list\n"
               "       qm_simcard dump <card> <byte address> <byte count> <file>\n"
               "       qm_simcard log [count]\n"
               "       qm_simcard remove\n");
  return 2;
}

bool ParseNumber(const char* text, uint64_t max, uint64_t* out) {
  if (text == nullptr || *text == '\0' || *text == '-') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 0);
  if (errno != 0 || *end != '\0' || v > max) return false;
  *out = v;
  return true;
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  if (!qmcard::Attach()) {
    std::fprintf(stderr, "qm_simcard: cannot attach to the simulated card's shared memory\n");
    return 1;
  }
  std::string command = argv[1];
  if (command == "remove" && argc == 2) {
    qmcard::RemoveAll();
    std::printf("shared files of namespace %s removed\n", qmcard::Namespace().c_str());
    qmcard::RemoveAll();  // Namespace() attached again
    return 0;
  }
  if (command == "list" && argc == 2) return List();
  if (command == "dump" && argc == 6) return Dump(argv + 2);
  if (command == "log" && argc <= 3) return Log(argc - 2, argv + 2);
  return Usage();
}
