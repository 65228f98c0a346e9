// An engine that is not started, with the table records of a three-program
// stream set by the test, and chunks of that stream built from the same
// records: the remultiplexer runs on the test's thread (RemuxQueued) and the
// test reads what it wrote into the read ring.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sdk/ts/LockedRingBuffer.h"
#include "sdk/ts/TsProgramEngine.h"
#include "tests/sdk/ts/common/PsiSections.h"
#include "tests/sdk/ts/remux/RemuxStreams.h"

namespace remuxtest {

// Writes an adaptation field of 7 bytes with the flags and the PCR (27 MHz
// units) into the packet p, behind its 4-byte header.
inline void WritePcrField(uint8_t* p, uint64_t pcr, uint8_t flags = 0x10) {
  p[3] = static_cast<uint8_t>((p[3] & 0x0F) | 0x30);
  p[4] = 7;
  p[5] = flags;
  const uint64_t base = pcr / 300, ext = pcr % 300;
  p[6] = static_cast<uint8_t>(base >> 25);
  p[7] = static_cast<uint8_t>(base >> 17);
  p[8] = static_cast<uint8_t>(base >> 9);
  p[9] = static_cast<uint8_t>(base >> 1);
  p[10] = static_cast<uint8_t>(((base & 1) << 7) | 0x7E | (ext >> 8));
  p[11] = static_cast<uint8_t>(ext);
}

struct ProgramSpec {
  uint16_t number;
  uint16_t pmtPid;
  uint16_t pcrPid;
  std::vector<PmtEs> streams;
  std::vector<std::pair<uint16_t, uint16_t>> ca;  // CA_system_id, ECM PID
  const char* name;
};

// Program 3 shares its PCR PID and its ECM PID with program 1.
inline const std::vector<ProgramSpec>& Programs() {
  static const std::vector<ProgramSpec> programs = {
      {1, 0x100, 0x101, {{0x02, 0x101}, {0x03, 0x102}}, {{0x0B00, 0x103}}, "One"},
      {2, 0x200, 0x201, {{0x02, 0x201}, {0x04, 0x202}}, {{0x0B00, 0x203}}, "Two"},
      {3, 0x300, 0x101, {{0x02, 0x301}, {0x03, 0x302}}, {{0x0B00, 0x103}}, "Three"},
  };
  return programs;
}

constexpr uint16_t kTsid = 0x0042;
constexpr uint16_t kOnid = 0x2222;
constexpr uint16_t kExtraPid = 0x400;  // in no program

inline Bytes PatSection() {
  Bytes s = psitest::SectionHeader(0x00, kTsid, 5, 0, 0);
  for (uint16_t v : {uint16_t(0), uint16_t(0xE010)}) {  // the network PID entry
    s.push_back(static_cast<uint8_t>(v >> 8));
    s.push_back(static_cast<uint8_t>(v));
  }
  for (const ProgramSpec& p : Programs()) {
    s.insert(s.end(), {static_cast<uint8_t>(p.number >> 8), static_cast<uint8_t>(p.number),
                       static_cast<uint8_t>(0xE0 | (p.pmtPid >> 8)), static_cast<uint8_t>(p.pmtPid)});
  }
  return psitest::FinishSection(s);
}

inline Bytes SdtSection() {
  Bytes s = psitest::SectionHeader(0x42, kTsid, 9, 0, 0);
  s.insert(s.end(), {static_cast<uint8_t>(kOnid >> 8), static_cast<uint8_t>(kOnid), 0xFF});
  for (const ProgramSpec& p : Programs()) {
    const Bytes d = dvbpsitest::ServiceDescriptor(0x01, dvbpsitest::Text("Provider"), dvbpsitest::Text(p.name));
    s.insert(s.end(), {static_cast<uint8_t>(p.number >> 8), static_cast<uint8_t>(p.number), 0xFC, 0x80,
                       static_cast<uint8_t>(d.size() + 2), 0x48, static_cast<uint8_t>(d.size())});
    s.insert(s.end(), d.begin(), d.end());
  }
  return psitest::FinishSection(s);
}

inline Bytes PmtSection(const ProgramSpec& p) {
  Bytes s = psitest::SectionHeader(0x02, p.number, 1, 0, 0);
  s.insert(s.end(), {static_cast<uint8_t>(0xE0 | (p.pcrPid >> 8)), static_cast<uint8_t>(p.pcrPid),
                     static_cast<uint8_t>(0xF0), static_cast<uint8_t>(6 * p.ca.size())});
  for (const auto& ca : p.ca) {
    s.insert(s.end(), {0x09, 0x04, static_cast<uint8_t>(ca.first >> 8), static_cast<uint8_t>(ca.first),
                       static_cast<uint8_t>(0xE0 | (ca.second >> 8)), static_cast<uint8_t>(ca.second)});
  }
  for (const PmtEs& e : p.streams) {
    s.insert(s.end(), {e.type, static_cast<uint8_t>(0xE0 | (e.pid >> 8)), static_cast<uint8_t>(e.pid), 0xF0, 0x00});
  }
  return psitest::FinishSection(s);
}

// The engine's records as the analysis would have left them for the stream.
inline void SetRecords(CTsProgramEngine* e) {
  memset(&e->m_Pat, 0xFF, sizeof e->m_Pat);
  e->m_Pat.wTransportStreamId = kTsid;
  e->m_Pat.nVersion = 5;
  e->m_Pat.nCount = 0;
  e->m_Pat.entries[e->m_Pat.nCount++] = PatEntry{0, 0x10};
  memset(&e->m_Sdt, 0, sizeof e->m_Sdt);
  e->m_Sdt.wTransportStreamId = kTsid;
  e->m_Sdt.wOriginalNetworkId = kOnid;
  e->m_Sdt.nVersion = 9;
  for (const ProgramSpec& p : Programs()) {
    const int i = e->m_Pat.nCount;
    e->m_Pat.entries[e->m_Pat.nCount++] = PatEntry{p.number, p.pmtPid};
    PmtTable& pmt = e->m_Pmt[i];
    memset(&pmt, 0, sizeof pmt);
    pmt.wPmtPid = p.pmtPid;
    pmt.wProgramNumber = p.number;
    pmt.wPcrPid = p.pcrPid;
    pmt.nVersion = 1;
    for (const auto& ca : p.ca) pmt.ca[pmt.nCaCount++] = CaEntry{ca.first, ca.second};
    for (const PmtEs& s : p.streams) pmt.streams[pmt.nStreamCount++] = PmtStream{s.type, s.pid, 0};
    SdtService& service = e->m_Sdt.services[e->m_Sdt.nCount++];
    service.wServiceId = p.number;
    service.nRunningStatus = 4;
    service.nServiceType = 1;
    snprintf(service.serviceName, sizeof service.serviceName, "%s", p.name);
    snprintf(service.providerName, sizeof service.providerName, "%s", "Provider");
  }
  e->m_bPatParsed = 1;
  e->m_bPmtsParsed = 1;
  e->m_bSdtParsed = 1;
}

// The PIDs of one round of the stream: tables, every program's PIDs, EIT,
// TDT, NIT, a PID of no program and a null packet.
inline std::vector<uint16_t> RoundPids() {
  std::vector<uint16_t> pids = {0, 17, 18, 20, 16, kExtraPid, 0x1FFF};
  for (const ProgramSpec& p : Programs()) {
    pids.push_back(p.pmtPid);
    for (const PmtEs& s : p.streams) pids.push_back(s.pid);
    for (const auto& ca : p.ca) pids.push_back(ca.second);
  }
  return pids;
}

// One chunk of the stream: rounds of RoundPids(), each packet numbered in
// its payload, with running continuity counters; the 204-byte form carries
// 16 more bytes that only a null packet may change.
inline Bytes Chunk(int length, uint32_t firstNumber) {
  const size_t packets = CTsProgramEngine::kChunkBytes / static_cast<size_t>(length);
  const std::vector<uint16_t> pids = RoundPids();
  const Bytes pat = PatSection(), sdt = SdtSection();
  Bytes out;
  std::vector<uint8_t> cc(8192, 0);
  for (size_t i = 0; i < packets; ++i) {
    const uint16_t pid = pids[i % pids.size()];
    Bytes p;
    const ProgramSpec* program = nullptr;
    for (const ProgramSpec& spec : Programs())
      if (spec.pmtPid == pid) program = &spec;
    if (pid == 0 || pid == 17 || program) {
      uint8_t c = cc[pid];
      p = psitest::Packetize(pid, program ? PmtSection(*program) : pid == 0 ? pat : sdt, &c)[0];
    } else {
      p.assign(188, 0);
      p[0] = 0x47;
      p[1] = static_cast<uint8_t>(pid >> 8);
      p[2] = static_cast<uint8_t>(pid);
      p[3] = static_cast<uint8_t>(0x10 | cc[pid]);
      const uint32_t n = firstNumber + static_cast<uint32_t>(i);
      memcpy(&p[4], &n, 4);
      for (int j = 8; j < 188; ++j) p[j] = static_cast<uint8_t>(n * 7 + j);
    }
    cc[pid] = static_cast<uint8_t>((cc[pid] + 1) & 0x0F);
    for (int k = 188; k < length; ++k) p.push_back(static_cast<uint8_t>(0xA0 + k));
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

class RemuxEngine {
 public:
  explicit RemuxEngine(int length) : length_(length) {
    for (CLockedRingBuffer* r : {&capture_, &ip_, &read_}) {
      r->SetSize(CTsProgramEngine::kQueueElements, 256);
      r->Allocate();
    }
    engine_ = std::make_unique<CTsProgramEngine>(&capture_, &ip_, &read_, length, nullptr);
    SetRecords(engine_.get());
  }
  CTsProgramEngine& engine() { return *engine_; }
  int length() const { return length_; }

  // One chunk through the engine and the remultiplexer; what the reader gets.
  Bytes Pass(const Bytes& chunk) {
    engine_->DistributeChunk(chunk.data());
    return Drain();
  }
  // The remultiplexer over what is queued; what the reader gets.
  Bytes Drain() {
    while (engine_->RemuxQueued(100000) > 0) {
    }
    DWORD filled = 0;
    read_.GetFillCount(&filled, nullptr);
    Bytes out(static_cast<size_t>(filled) * length_);
    if (filled) {
      EXPECT_EQ(read_.ReadPackets(out.data(), static_cast<DWORD>(out.size()), length_, 0), 0);
    }
    return out;
  }

 private:
  int length_;
  CLockedRingBuffer capture_, ip_, read_;
  std::unique_ptr<CTsProgramEngine> engine_;
};

// A caller's list: count, then drop PID, PMT PID and an unread field each.
inline Bytes FilterList(const std::vector<std::pair<uint16_t, uint16_t>>& entries) {
  Bytes list{static_cast<uint8_t>(entries.size()), static_cast<uint8_t>(entries.size() >> 8)};
  for (const auto& e : entries) {
    list.insert(list.end(), {static_cast<uint8_t>(e.first), static_cast<uint8_t>(e.first >> 8),
                             static_cast<uint8_t>(e.second), static_cast<uint8_t>(e.second >> 8), 0xAB, 0xCD});
  }
  return list;
}

}  // namespace remuxtest
