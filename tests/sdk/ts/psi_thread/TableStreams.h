// Streams of the analysis tests: PSI/SI sections that libdvbpsi generates,
// cut into packets in the layouts a multiplexer may choose (a table over
// several sections, an adaptation field ahead of the payload, a pointer
// field past the end of the previous section), with PES starts and null
// packets between them.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/sdk/ts/common/Dvbpsi.h"
#include "tests/sdk/ts/common/PsiSections.h"

namespace tabletest {

using Packet = std::vector<uint8_t>;
using Section = std::vector<uint8_t>;

inline void Quiet(dvbpsi_t*, const dvbpsi_msg_level_t, const char*) {}

inline std::vector<Section> TakeSections(dvbpsi_psi_section_t* list) {
  std::vector<Section> out;
  for (dvbpsi_psi_section_t* s = list; s != nullptr; s = s->p_next) out.emplace_back(s->p_data, s->p_data + s->i_length + 3);
  dvbpsi_DeletePSISections(list);
  return out;
}

struct Program {
  uint16_t number;
  uint16_t pmtPid;
};

// A PAT with at most `perSection` programs in each section.
inline std::vector<Section> Pat(uint16_t tsid, uint8_t version, const std::vector<Program>& programs,
                                int perSection = 253, bool currentNext = true) {
  dvbpsi_t* h = dvbpsi_new(&Quiet, DVBPSI_MSG_NONE);
  dvbpsi_pat_t pat;
  dvbpsi_pat_init(&pat, tsid, version, currentNext);
  for (const Program& p : programs) dvbpsi_pat_program_add(&pat, p.number, p.pmtPid);
  auto out = TakeSections(dvbpsi_pat_sections_generate(h, &pat, perSection));
  dvbpsi_pat_empty(&pat);
  dvbpsi_delete(h);
  return out;
}

struct Es {
  uint8_t type;
  uint16_t pid;
};

inline Section Pmt(uint16_t program, uint16_t pcrPid, const std::vector<Es>& streams, uint8_t version = 0) {
  dvbpsi_t* h = dvbpsi_new(&Quiet, DVBPSI_MSG_NONE);
  dvbpsi_pmt_t pmt;
  dvbpsi_pmt_init(&pmt, program, version, true, pcrPid);
  for (const Es& e : streams) dvbpsi_pmt_es_add(&pmt, e.type, e.pid);
  auto out = TakeSections(dvbpsi_pmt_sections_generate(h, &pmt));
  dvbpsi_pmt_empty(&pmt);
  dvbpsi_delete(h);
  return out.at(0);
}

struct Service {
  uint16_t id;
  std::string name;
  std::string provider;
};

inline std::vector<Section> Sdt(uint16_t tsid, uint16_t onid, const std::vector<Service>& services,
                                uint8_t version = 0) {
  dvbpsi_t* h = dvbpsi_new(&Quiet, DVBPSI_MSG_NONE);
  dvbpsi_sdt_t sdt;
  dvbpsi_sdt_init(&sdt, 0x42, tsid, version, true, onid);
  for (const Service& s : services) {
    dvbpsi_sdt_service_t* service = dvbpsi_sdt_service_add(&sdt, s.id, false, false, 4, false);
    std::vector<uint8_t> d{0x01, static_cast<uint8_t>(s.provider.size())};
    d.insert(d.end(), s.provider.begin(), s.provider.end());
    d.push_back(static_cast<uint8_t>(s.name.size()));
    d.insert(d.end(), s.name.begin(), s.name.end());
    dvbpsi_sdt_service_descriptor_add(service, 0x48, static_cast<uint8_t>(d.size()), d.data());
  }
  auto out = TakeSections(dvbpsi_sdt_sections_generate(h, &sdt));
  dvbpsi_sdt_empty(&sdt);
  dvbpsi_delete(h);
  return out;
}

// A NIT of one network with its name and transport streams, each with a
// cable delivery descriptor (474 MHz, 6.875 Msymbol/s, 64-QAM) and a service
// list descriptor of (service id, type 1).
inline std::vector<Section> Nit(uint16_t networkId, const std::string& name,
                                const std::vector<std::pair<uint16_t, std::vector<uint16_t>>>& streams,
                                uint8_t version = 0) {
  dvbpsi_t* h = dvbpsi_new(&Quiet, DVBPSI_MSG_NONE);
  dvbpsi_nit_t nit;
  dvbpsi_nit_init(&nit, 0x40, networkId, networkId, version, true);
  std::vector<uint8_t> n(name.begin(), name.end());
  dvbpsi_nit_descriptor_add(&nit, 0x40, static_cast<uint8_t>(n.size()), n.data());
  for (const auto& s : streams) {
    dvbpsi_nit_ts_t* ts = dvbpsi_nit_ts_add(&nit, s.first, networkId);
    uint8_t cable[11] = {0x04, 0x74, 0x00, 0x00, 0xFF, 0xF2, 0x03, 0x00, 0x68, 0x75, 0x03};
    dvbpsi_nit_ts_descriptor_add(ts, 0x44, sizeof cable, cable);
    std::vector<uint8_t> list;
    for (uint16_t id : s.second) list.insert(list.end(), {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 1});
    dvbpsi_nit_ts_descriptor_add(ts, 0x41, static_cast<uint8_t>(list.size()), list.data());
  }
  auto out = TakeSections(dvbpsi_nit_sections_generate(h, &nit, 0x40));
  dvbpsi_nit_empty(&nit);
  dvbpsi_delete(h);
  return out;
}

// A CAT with one CA descriptor per (system id, PID).
inline Section Cat(const std::vector<std::pair<uint16_t, uint16_t>>& systems, uint8_t version = 0) {
  dvbpsi_t* h = dvbpsi_new(&Quiet, DVBPSI_MSG_NONE);
  dvbpsi_cat_t cat;
  dvbpsi_cat_init(&cat, version, true);
  for (const auto& s : systems) {
    uint8_t d[4] = {static_cast<uint8_t>(s.first >> 8), static_cast<uint8_t>(s.first),
                    static_cast<uint8_t>(0xE0 | (s.second >> 8)), static_cast<uint8_t>(s.second)};
    dvbpsi_cat_descriptor_add(&cat, 0x09, 4, d);
  }
  auto out = TakeSections(dvbpsi_cat_sections_generate(h, &cat));
  dvbpsi_cat_empty(&cat);
  dvbpsi_delete(h);
  return out.at(0);
}

// How a section is cut into packets.
struct Layout {
  int adaptationBytes = 0;  // an adaptation field of this many bytes (its length byte included) in the first packet
  int pointerBytes = 0;     // bytes of an earlier section's end ahead of the new start
};

// A packet sequence with its own continuity counters.
class Stream {
 public:
  void AddSection(uint16_t pid, const Section& section, Layout layout = {}) {
    size_t at = 0;
    bool first = true;
    while (at < section.size()) {
      Packet p(188, 0xFF);
      p[0] = 0x47;
      p[1] = static_cast<uint8_t>((first ? 0x40 : 0x00) | (pid >> 8));
      p[2] = static_cast<uint8_t>(pid);
      size_t pos = 4;
      uint8_t control = 0x10;
      if (first && layout.adaptationBytes > 0) {
        control = 0x30;
        p[4] = static_cast<uint8_t>(layout.adaptationBytes - 1);
        if (layout.adaptationBytes > 1) p[5] = 0x00;  // no flags; the rest is stuffing
        pos += static_cast<size_t>(layout.adaptationBytes);
      }
      p[3] = static_cast<uint8_t>(control | NextCc(pid));
      if (first) {
        p[pos++] = static_cast<uint8_t>(layout.pointerBytes);
        for (int i = 0; i < layout.pointerBytes; ++i) p[pos++] = 0x5A;  // the tail of a section not seen
      }
      const size_t take = std::min(section.size() - at, p.size() - pos);
      memcpy(&p[pos], &section[at], take);
      at += take;
      first = false;
      packets.push_back(std::move(p));
    }
  }
  void AddSections(uint16_t pid, const std::vector<Section>& sections, Layout layout = {}) {
    for (const Section& s : sections) AddSection(pid, s, layout);
  }
  // A unit start of a PES on `pid`; without the start code when `scrambled`.
  void AddPesStart(uint16_t pid, bool scrambled) {
    Packet p(188, 0xA7);
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>(0x40 | (pid >> 8));
    p[2] = static_cast<uint8_t>(pid);
    p[3] = static_cast<uint8_t>((scrambled ? 0x90 : 0x10) | NextCc(pid));
    const uint8_t header[] = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x00, 0x00};
    if (!scrambled) memcpy(&p[4], header, sizeof header);
    packets.push_back(std::move(p));
  }
  void AddNull(int n) {
    for (int i = 0; i < n; ++i) {
      Packet p(188, 0xFF);
      p[0] = 0x47, p[1] = 0x1F, p[2] = 0xFF, p[3] = 0x10;
      packets.push_back(std::move(p));
    }
  }
  void Append(const std::vector<Packet>& more) { packets.insert(packets.end(), more.begin(), more.end()); }

  std::vector<Packet> packets;

 private:
  uint8_t NextCc(uint16_t pid) { return static_cast<uint8_t>(cc_[pid]++ & 0x0F); }
  std::map<uint16_t, uint8_t> cc_;
};

}  // namespace tabletest
