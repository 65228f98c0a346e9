// Helpers of the remultiplexer tests: null packets, sections taken back out
// of packets, and libdvbpsi's reading of a PMT.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/sdk/ts/common/DvbpsiTables.h"

namespace remuxtest {

using Bytes = std::vector<uint8_t>;

inline uint16_t PidOf(const uint8_t* p) { return static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]); }

// 47 1F FF 10, then 0xFF to the packet length.
inline bool IsNullPacket(const uint8_t* p, int length) {
  if (p[0] != 0x47 || p[1] != 0x1F || p[2] != 0xFF || p[3] != 0x10) return false;
  for (int i = 4; i < length; ++i)
    if (p[i] != 0xFF) return false;
  return true;
}

// The sections that start in a run of packets of one PID (188-byte payloads,
// pointer field 0 in unit-start packets), each cut at its section_length.
inline std::vector<Bytes> SectionsOf(const std::vector<const uint8_t*>& packets) {
  std::vector<Bytes> out;
  Bytes current;
  bool open = false;
  for (const uint8_t* p : packets) {
    if (p[1] & 0x40) {
      if (open) out.push_back(current);
      current.assign(p + 5, p + 188);
      open = true;
    } else if (open) {
      current.insert(current.end(), p + 4, p + 188);
    }
  }
  if (open) out.push_back(current);
  for (Bytes& s : out) {
    if (s.size() < 3) continue;
    const size_t total = 3 + (((s[1] & 0x0F) << 8) | s[2]);
    if (total <= s.size()) s.resize(total);
  }
  return out;
}

struct PmtEs {
  uint8_t type = 0;
  uint16_t pid = 0;
  bool operator==(const PmtEs& o) const { return type == o.type && pid == o.pid; }
};

struct Pmt {
  bool decoded = false;
  uint16_t program = 0;
  uint8_t version = 0;
  uint16_t pcrPid = 0;
  std::vector<std::pair<uint16_t, uint16_t>> ca;  // CA_system_id, CA_PID
  std::vector<PmtEs> streams;
};

inline Pmt DecodePmt(uint16_t programNumber, uint16_t pid, const std::vector<Bytes>& sections) {
  Pmt out;
  dvbpsitest::Handle h;
  dvbpsi_pmt_attach(
      h.get(), programNumber,
      [](void* data, dvbpsi_pmt_t* p) {
        Pmt* o = static_cast<Pmt*>(data);
        o->decoded = true;
        o->program = p->i_program_number;
        o->version = p->i_version;
        o->pcrPid = p->i_pcr_pid;
        for (dvbpsi_descriptor_t* d = p->p_first_descriptor; d != nullptr; d = d->p_next) {
          if (d->i_tag == 0x09 && d->i_length >= 4)
            o->ca.emplace_back(static_cast<uint16_t>((d->p_data[0] << 8) | d->p_data[1]),
                               static_cast<uint16_t>(((d->p_data[2] & 0x1F) << 8) | d->p_data[3]));
        }
        for (dvbpsi_pmt_es_t* es = p->p_first_es; es != nullptr; es = es->p_next)
          o->streams.push_back(PmtEs{es->i_type, es->i_pid});
        dvbpsi_pmt_delete(p);
      },
      &out);
  dvbpsitest::Feed(h.get(), pid, sections);
  dvbpsi_pmt_detach(h.get());
  return out;
}

}  // namespace remuxtest
