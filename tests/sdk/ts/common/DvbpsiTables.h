// libdvbpsi as the reference of the PAT, SDT and NIT tests: sections that
// libdvbpsi generates, and what libdvbpsi decodes from section bytes (fed to
// its decoders as transport packets), in plain records a test compares with.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/sdk/ts/common/Dvbpsi.h"
#include "tests/sdk/ts/common/PsiSections.h"

extern "C" {
#include <dvbpsi/dr_40.h>
#include <dvbpsi/dr_41.h>
#include <dvbpsi/dr_44.h>
#include <dvbpsi/dr_48.h>
}

namespace dvbpsitest {

using Section = std::vector<uint8_t>;
using Bytes = std::vector<uint8_t>;

// ---- Handles -----------------------------------------------------------

inline void Quiet(dvbpsi_t*, const dvbpsi_msg_level_t, const char*) {}

// A libdvbpsi handle freed with the scope.
class Handle {
 public:
  // Quiet does nothing and the level is NONE, so whatever libdvbpsi thinks of a broken section
  // stays out of the test output; a test learns the outcome from the decoded record alone.
  Handle() : h_(dvbpsi_new(&Quiet, DVBPSI_MSG_NONE)) {}
  ~Handle() { dvbpsi_delete(h_); }
  // A copy would hold the same pointer, and both destructors would delete it.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  dvbpsi_t* get() const { return h_; }

 private:
  dvbpsi_t* h_;
};

// The sections of a generated list as byte strings; the list is freed.
inline std::vector<Section> TakeSections(dvbpsi_psi_section_t* list) {
  std::vector<Section> out;
  for (dvbpsi_psi_section_t* s = list; s != nullptr; s = s->p_next) {
    // i_length counts the bytes behind the length field, so the 3 bytes of table id and length are
    // added: an i_length of 13 gives a 16-byte section, CRC included.
    out.emplace_back(s->p_data, s->p_data + s->i_length + 3);
  }
  dvbpsi_DeletePSISections(list);
  return out;
}

// Feeds sections to a decoder as packets of one PID.
inline void Feed(dvbpsi_t* h, uint16_t pid, const std::vector<Section>& sections) {
  // One counter runs through all sections, since Packetize advances it. Starting over at 0 for
  // each section would look to the decoder like repeated or lost packets.
  uint8_t cc = 0;
  for (const Section& s : sections) {
    for (auto& packet : psitest::Packetize(pid, s, &cc)) dvbpsi_packet_push(h, packet.data());
  }
}

// ---- Decoded records -----------------------------------------------------

struct Pat {
  // Stays false when the decoder never completes a table, which tells "nothing decoded" from a
  // table whose fields are all zero.
  bool decoded = false;
  uint16_t tsid = 0;
  uint8_t version = 0;
  std::vector<std::pair<uint16_t, uint16_t>> programs;  // number, PID
};

struct SdtService {
  uint16_t id = 0;
  bool eitSchedule = false;
  bool eitPresent = false;
  uint8_t running = 0;
  bool freeCa = false;
  // Set once a 0x48 descriptor decodes; without one the type stays 0 and both names stay empty.
  bool hasServiceDescriptor = false;
  uint8_t serviceType = 0;
  Bytes provider;  // as broadcast
  Bytes name;
};

struct Sdt {
  bool decoded = false;
  uint16_t tsid = 0;
  uint16_t onid = 0;
  uint8_t version = 0;
  std::vector<SdtService> services;
};

struct NitStream {
  uint16_t tsid = 0;
  uint16_t onid = 0;
  bool hasCable = false;
  uint32_t frequencyBcd = 0;  // as libdvbpsi hands them out: the raw BCD fields
  uint8_t modulation = 0;
  uint32_t symbolRateBcd = 0;
  uint8_t fecOuter = 0;
  uint8_t fecInner = 0;
  std::vector<std::pair<uint16_t, uint8_t>> services;  // id, type
};

struct Nit {
  bool decoded = false;
  uint16_t networkId = 0;
  uint8_t version = 0;
  bool firstIsName = false;  // the first network descriptor is a network name
  Bytes networkName;
  std::vector<NitStream> streams;
};

// ---- Decoding --------------------------------------------------------------

inline Pat DecodePat(const std::vector<Section>& sections) {
  Pat out;
  Handle h;
  // The callback runs inside the packet pushes of Feed, so the pointer to the local record is
  // still valid. The lambda captures nothing because it has to convert to a C function pointer;
  // the record comes in through data.
  dvbpsi_pat_attach(
      h.get(),
      [](void* data, dvbpsi_pat_t* p) {
        Pat* o = static_cast<Pat*>(data);
        o->decoded = true;
        o->tsid = p->i_ts_id;
        o->version = p->i_version;
        // A later table replaces the earlier one instead of adding to it.
        o->programs.clear();
        for (dvbpsi_pat_program_t* e = p->p_first_program; e != nullptr; e = e->p_next) {
          o->programs.emplace_back(e->i_number, e->i_pid);
        }
        // The callback owns the table it is handed and has to free it, after the last read from
        // its lists.
        dvbpsi_pat_delete(p);
      },
      &out);
  Feed(h.get(), 0, sections);
  // Detaching needs a live handle, so it comes before h goes out of scope.
  dvbpsi_pat_detach(h.get());
  return out;
}

// What NewSubtable needs to know. The record must be of the type that belongs to tableId, an Sdt
// for 0x42 or a Nit for 0x40, because the void pointer is cast back unchecked.
struct DemuxContext {
  uint8_t tableId;
  std::vector<uint16_t> attached;
  void* record;
};

inline void SdtDecoded(void* data, dvbpsi_sdt_t* p) {
  Sdt* o = static_cast<Sdt*>(data);
  o->decoded = true;
  // In an SDT the table id extension carries the transport stream id.
  o->tsid = p->i_extension;
  o->onid = p->i_network_id;
  o->version = p->i_version;
  o->services.clear();
  for (dvbpsi_sdt_service_t* s = p->p_first_service; s != nullptr; s = s->p_next) {
    SdtService e;
    e.id = s->i_service_id;
    e.eitSchedule = s->b_eit_schedule;
    e.eitPresent = s->b_eit_present;
    e.running = s->i_running_status;
    e.freeCa = s->b_free_ca;
    for (dvbpsi_descriptor_t* d = s->p_first_descriptor; d != nullptr; d = d->p_next) {
      if (d->i_tag != 0x48) continue;
      dvbpsi_service_dr_t* dr = dvbpsi_DecodeServiceDr(d);
      if (dr == nullptr) continue;
      e.hasServiceDescriptor = true;
      e.serviceType = dr->i_service_type;
      // The names are counted, not zero-terminated, and are copied because the decoded descriptor
      // is freed along with the table below.
      e.provider.assign(dr->i_service_provider_name, dr->i_service_provider_name + dr->i_service_provider_name_length);
      e.name.assign(dr->i_service_name, dr->i_service_name + dr->i_service_name_length);
    }
    o->services.push_back(e);
  }
  dvbpsi_sdt_delete(p);
}

inline void NitDecoded(void* data, dvbpsi_nit_t* p) {
  Nit* o = static_cast<Nit*>(data);
  o->decoded = true;
  o->networkId = p->i_network_id;
  o->version = p->i_version;
  o->streams.clear();
  dvbpsi_descriptor_t* first = p->p_first_descriptor;
  // Only the first position counts: a name descriptor behind another one leaves firstIsName false
  // and networkName empty.
  o->firstIsName = first != nullptr && first->i_tag == 0x40;
  o->networkName.clear();
  if (o->firstIsName) o->networkName.assign(first->p_data, first->p_data + first->i_length);
  for (dvbpsi_nit_ts_t* ts = p->p_first_ts; ts != nullptr; ts = ts->p_next) {
    NitStream e;
    e.tsid = ts->i_ts_id;
    e.onid = ts->i_orig_network_id;
    for (dvbpsi_descriptor_t* d = ts->p_first_descriptor; d != nullptr; d = d->p_next) {
      if (d->i_tag == 0x44) {
        dvbpsi_cable_deliv_sys_dr_t* dr = dvbpsi_DecodeCableDelivSysDr(d);
        if (dr == nullptr) continue;
        e.hasCable = true;
        e.frequencyBcd = dr->i_frequency;
        e.modulation = dr->i_modulation;
        e.symbolRateBcd = dr->i_symbol_rate;
        e.fecOuter = dr->i_fec_outer;
        e.fecInner = dr->i_fec_inner;
      } else if (d->i_tag == 0x41) {
        dvbpsi_service_list_dr_t* dr = dvbpsi_DecodeServiceListDr(d);
        if (dr == nullptr) continue;
        // Entries of several service list descriptors add up, whereas a second cable descriptor
        // overwrites the fields of the first.
        for (int i = 0; i < dr->i_service_count; ++i) {
          e.services.emplace_back(dr->i_service[i].i_service_id, dr->i_service[i].i_service_type);
        }
      }
    }
    o->streams.push_back(e);
  }
  dvbpsi_nit_delete(p);
}

// The demux calls this when it meets a table id and extension that have no decoder yet. Returning
// without attaching one leaves that subtable undecoded, so other tables on the same PID do not
// reach the record.
inline void NewSubtable(dvbpsi_t* h, uint8_t tableId, uint16_t extension, void* data) {
  DemuxContext* c = static_cast<DemuxContext*>(data);
  if (tableId != c->tableId) return;
  bool attached = false;
  if (tableId == 0x42) attached = dvbpsi_sdt_attach(h, tableId, extension, &SdtDecoded, c->record);
  if (tableId == 0x40) attached = dvbpsi_nit_attach(h, tableId, extension, &NitDecoded, c->record);
  // Only successful attachments are noted, so that DecodeThroughDemux detaches exactly those.
  if (attached) c->attached.push_back(extension);
}

// Decodes SDT or NIT sections by way of the demux, which attaches a decoder per extension as they
// turn up. All of them write to the same record: with sections of two extensions, the table
// completed last is the one returned.
template <typename Record>
Record DecodeThroughDemux(uint8_t tableId, uint16_t pid, const std::vector<Section>& sections) {
  Record out;
  Handle h;
  DemuxContext c{tableId, {}, &out};
  dvbpsi_AttachDemux(h.get(), &NewSubtable, &c);
  Feed(h.get(), pid, sections);
  // The subtable decoders hang on the demux, so they are detached before it is.
  for (uint16_t extension : c.attached) {
    if (tableId == 0x42) dvbpsi_sdt_detach(h.get(), tableId, extension);
    if (tableId == 0x40) dvbpsi_nit_detach(h.get(), tableId, extension);
  }
  dvbpsi_DetachDemux(h.get());
  return out;
}

inline Sdt DecodeSdt(const std::vector<Section>& sections) { return DecodeThroughDemux<Sdt>(0x42, 0x11, sections); }
inline Nit DecodeNit(const std::vector<Section>& sections) { return DecodeThroughDemux<Nit>(0x40, 0x10, sections); }

// ---- Descriptor bytes the tests write --------------------------------------

// Service descriptor payload: type, provider name, service name.
inline Bytes ServiceDescriptor(uint8_t type, const Bytes& provider, const Bytes& name) {
  // Each length goes out as one byte, so a name may have at most 255 bytes. Type 1, provider "AB"
  // and name "C" give 01 02 41 42 01 43.
  Bytes d{type, static_cast<uint8_t>(provider.size())};
  d.insert(d.end(), provider.begin(), provider.end());
  d.push_back(static_cast<uint8_t>(name.size()));
  d.insert(d.end(), name.begin(), name.end());
  return d;
}

// The characters go in unchanged, with no terminator and no character table prefix.
inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Cable delivery system descriptor payload from its BCD fields: frequency 8
// digits (XXXX.XXXX MHz), symbol rate 7 digits (XXX.XXXX Msymbol/s).
inline Bytes CableDelivery(uint32_t frequencyBcd, uint8_t fecOuter, uint8_t modulation, uint32_t symbolRateBcd,
                           uint8_t fecInner) {
  // A frequency of 0x03460000 (346.0000 MHz) gives 03 46 00 00. The seven symbol rate digits share
  // their last byte with the inner FEC: 0x0068750 (6.8750 Msymbol/s) with fecInner 15 gives 00 68
  // 75 0F. fecOuter must fit in 4 bits, as it is merged unmasked with the set bits above it.
  return {static_cast<uint8_t>(frequencyBcd >> 24),
          static_cast<uint8_t>(frequencyBcd >> 16),
          static_cast<uint8_t>(frequencyBcd >> 8),
          static_cast<uint8_t>(frequencyBcd),
          0xFF,
          static_cast<uint8_t>(0xF0 | fecOuter),
          modulation,
          static_cast<uint8_t>(symbolRateBcd >> 20),
          static_cast<uint8_t>(symbolRateBcd >> 12),
          static_cast<uint8_t>(symbolRateBcd >> 4),
          static_cast<uint8_t>(((symbolRateBcd & 0x0F) << 4) | (fecInner & 0x0F))};
}

// Three bytes per service, the id high byte first: id 0x1234 of type 1 becomes 12 34 01. A
// descriptor's 255 payload bytes hold at most 85 services; an empty list gives an empty payload.
inline Bytes ServiceList(const std::vector<std::pair<uint16_t, uint8_t>>& services) {
  Bytes d;
  for (const auto& s : services) {
    d.push_back(static_cast<uint8_t>(s.first >> 8));
    d.push_back(static_cast<uint8_t>(s.first));
    d.push_back(s.second);
  }
  return d;
}

}  // namespace dvbpsitest
