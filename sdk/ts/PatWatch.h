// Watches the PAT of a running stream: assembles the PID-0 sections out of
// the packets' payload (pointer field, adaptation field, sections spanning
// packets or sharing one), keeps only whole sections whose CRC is intact,
// and hands out the whole table once every section of one version is there.
// Every read stays inside the packet's 184 payload bytes and the 1024 bytes
// a PAT section may take.
#pragma once

#include <cstdint>
#include <vector>

#include "sdk/ts/PsiTables.h"

class CPatWatch {
 public:
  static constexpr int kMaxSectionBytes = 1024;

  CPatWatch();
  void Reset();
  // One packet (its first 188 bytes are read). 1 when a whole PAT came
  // together with this packet (then in Table()), else 0.
  int PushPacket(const uint8_t* pPacket);
  // The last whole PAT: the entries of its sections in section order, at most
  // 60, unused entries 0xFF bytes as the parsed PAT keeps them.
  const PatTable& Table() const { return m_table; }
  // Sections refused for a bad CRC, length or header (for tests and logs).
  uint32_t RejectedSections() const { return m_dwRejected; }

 private:
  // Takes `n` payload bytes; returns false when the rest of the packet's
  // payload is stuffing or cannot belong to a section.
  bool Take(const uint8_t* p, int n, int* pUsed, bool* pComplete);
  // 1 when the section completed a table.
  int AddSection();
  void DropAssembly() { m_nFill = 0, m_nNeed = 0; }

  uint8_t m_section[kMaxSectionBytes];
  int m_nFill;  // bytes of the section assembled so far
  int m_nNeed;  // its whole length once known (0: not yet)
  int m_nLastCc;  // -1: none
  // The sections of the version being collected.
  int m_nVersion;  // -1: none
  int m_nTsId;
  int m_nLastSection;
  std::vector<std::vector<PatEntry>> m_entries;  // by section_number
  std::vector<uint8_t> m_present;
  PatTable m_table;
  uint32_t m_dwRejected;
};

// The PES start test of the scrambling marks, on a packet's first 188 bytes:
// 1 a unit start whose payload does not begin with 0x00 0x00 0x01; 0 one that
// does; -1 no sync byte or no unit start (or no payload); -4 the start code or
// the PES header (9 bytes and its header data) would run past the packet.
int IsScrambledPacket(const uint8_t* pPacket);
