// Tables of the PSI tests of the transport-stream tools: hand-built PAT, PMT
// and ATSC virtual channel and master guide table sections, packets that
// carry them, and what libdvbpsi decodes from packets (its decoders drop a
// section whose CRC is wrong, so a decoded table also had a valid CRC).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/sdk/ts/common/DvbpsiTables.h"
#include "tests/sdk/ts/common/PsiSections.h"

extern "C" {
#include <dvbpsi/atsc_mgt.h>
#include <dvbpsi/atsc_vct.h>
#include <dvbpsi/dr_a1.h>
}

namespace psitables {

using Bytes = std::vector<uint8_t>;
using Packet = std::vector<uint8_t>;

// The mask drops the three flag bits that share the byte with the top of the 13-bit PID: the bytes
// 0x41 0x00 give PID 0x100.
inline int PidOf(const uint8_t* p) { return ((p[1] & 0x1F) << 8) | p[2]; }
inline int PidOf(const Packet& p) { return PidOf(p.data()); }

// ---- Sections ----------------------------------------------------------------

inline Bytes PatSection(uint16_t tsid, const std::vector<std::pair<uint16_t, uint16_t>>& programs) {
  Bytes s = psitest::SectionHeader(0x00, tsid, 3, 0, 0);
  for (const auto& [number, pid] : programs) {
    s.push_back(static_cast<uint8_t>(number >> 8));
    s.push_back(static_cast<uint8_t>(number));
    // Three reserved bits are set above the 13-bit PID, so 0x100 becomes E1 00. Nothing masks the
    // PID, so a value above 0x1FFF would run into the reserved bits; this holds for the PIDs of
    // the other builders here too.
    s.push_back(static_cast<uint8_t>(0xE0 | (pid >> 8)));
    s.push_back(static_cast<uint8_t>(pid));
  }
  return psitest::FinishSection(s);
}

// The descriptor bytes go into the section as they stand, with only their total length computed,
// so the tag and length bytes inside must already agree with the data.
struct Es {
  uint8_t type;
  uint16_t pid;
  Bytes descriptors;  // whole descriptors (tag, length, data)
};

// Writes the PCR PID, then the program's descriptors, then the streams in the order given. Nothing
// is sorted or checked for duplicates, so a test can build a table with the same PID twice.
inline Bytes PmtSection(uint16_t program, uint16_t pcrPid, const std::vector<Es>& streams,
                        const Bytes& programInfo = {}) {
  Bytes s = psitest::SectionHeader(0x02, program, 5, 0, 0);
  s.push_back(static_cast<uint8_t>(0xE0 | (pcrPid >> 8)));
  s.push_back(static_cast<uint8_t>(pcrPid));
  // Four reserved bits stand above a 12-bit length: 300 bytes of descriptors (0x12C) are written
  // as F1 2C.
  s.push_back(static_cast<uint8_t>(0xF0 | (programInfo.size() >> 8)));
  s.push_back(static_cast<uint8_t>(programInfo.size()));
  s.insert(s.end(), programInfo.begin(), programInfo.end());
  for (const Es& e : streams) {
    s.push_back(e.type);
    s.push_back(static_cast<uint8_t>(0xE0 | (e.pid >> 8)));
    s.push_back(static_cast<uint8_t>(e.pid));
    s.push_back(static_cast<uint8_t>(0xF0 | (e.descriptors.size() >> 8)));
    s.push_back(static_cast<uint8_t>(e.descriptors.size()));
    s.insert(s.end(), e.descriptors.begin(), e.descriptors.end());
  }
  return psitest::FinishSection(s);
}

// The language takes exactly three bytes in the descriptor: ServiceLocation cuts a longer one and
// fills a shorter one with blanks.
struct VctElement {
  uint8_t type;
  uint16_t pid;
  std::string language = "eng";
};

// A channel with no elements and a pcrPid of 0 gets no service location descriptor at all; with
// either of them set, VctSection adds one.
struct VctChannel {
  std::string name;  // up to 7 characters
  uint16_t major;
  uint16_t minor;
  uint16_t program;
  uint16_t pcrPid;
  std::vector<VctElement> elements;
  Bytes otherDescriptors;  // whole descriptors put in front of the service location descriptor
};

// A service location descriptor.
inline Bytes ServiceLocation(uint16_t pcrPid, const std::vector<VctElement>& elements) {
  // The length counts the PCR PID (2 bytes), the element count (1) and 6 bytes for each element,
  // so two elements give 15. It is a single byte, which leaves room for 42 elements at most (3 +
  // 252 = 255).
  Bytes d{0xA1, static_cast<uint8_t>(3 + 6 * elements.size()), static_cast<uint8_t>(0xE0 | (pcrPid >> 8)),
          static_cast<uint8_t>(pcrPid), static_cast<uint8_t>(elements.size())};
  for (const VctElement& e : elements) {
    d.push_back(e.type);
    d.push_back(static_cast<uint8_t>(0xE0 | (e.pid >> 8)));
    d.push_back(static_cast<uint8_t>(e.pid));
    for (int i = 0; i < 3; ++i) d.push_back(static_cast<uint8_t>(i < static_cast<int>(e.language.size()) ? e.language[i] : ' '));
  }
  return d;
}

// A terrestrial (0xC8) or cable (0xC9) virtual channel table.
inline Bytes VctSection(uint8_t tableId, uint16_t tsid, const std::vector<VctChannel>& channels) {
  Bytes s = psitest::SectionHeader(tableId, tsid, 1, 0, 0);
  // The CRC covers this byte too, so it has to be in place before FinishSection closes the
  // section.
  s[1] = 0xF0;  // section_syntax_indicator, private_indicator, reserved
  s.push_back(0);  // protocol_version
  s.push_back(static_cast<uint8_t>(channels.size()));
  for (const VctChannel& c : channels) {
    // The short name is seven 16-bit units. Each character goes into the low byte behind a zero
    // high byte; a shorter name is filled up with zero units, which is where VctDecoded stops
    // reading, and a longer one is cut.
    for (int i = 0; i < 7; ++i) {
      s.push_back(0);
      s.push_back(static_cast<uint8_t>(i < static_cast<int>(c.name.size()) ? c.name[i] : 0));
    }
    // Four reserved bits, then ten bits each for the major and the minor number: channel 5.1 gives
    // 0xF00000 | 0x1400 | 1 = 0xF01401, written as F0 14 01.
    const uint32_t numbers = 0xF00000u | (static_cast<uint32_t>(c.major & 0x3FF) << 10) | (c.minor & 0x3FF);
    s.push_back(static_cast<uint8_t>(numbers >> 16));
    s.push_back(static_cast<uint8_t>(numbers >> 8));
    s.push_back(static_cast<uint8_t>(numbers));
    s.push_back(0x04);  // modulation_mode: 8-VSB
    for (uint8_t b : {0x1E, 0x4A, 0x8C, 0x40}) s.push_back(b);  // carrier_frequency
    s.push_back(0x12);  // channel_TSID
    s.push_back(0x34);
    s.push_back(static_cast<uint8_t>(c.program >> 8));
    s.push_back(static_cast<uint8_t>(c.program));
    s.push_back(0x0D);  // ETM_location .. service_type (digital television)
    s.push_back(0xC2);
    s.push_back(static_cast<uint8_t>(c.program >> 8));  // source_id
    // The sum is cut to its low byte and carries nothing into the high byte: program 3 gets source
    // 0x0043, program 0xC0 gets 0x0000.
    s.push_back(static_cast<uint8_t>(c.program + 0x40));
    Bytes descriptors = c.otherDescriptors;
    // The location descriptor goes last, behind the channel's other descriptors, so a decoder has
    // to walk past those to find it.
    if (!c.elements.empty() || c.pcrPid != 0) {
      const Bytes sld = ServiceLocation(c.pcrPid, c.elements);
      descriptors.insert(descriptors.end(), sld.begin(), sld.end());
    }
    // Here six reserved bits stand above a 10-bit length, so a channel's descriptors must stay
    // below 1024 bytes together.
    s.push_back(static_cast<uint8_t>(0xFC | (descriptors.size() >> 8)));
    s.push_back(static_cast<uint8_t>(descriptors.size()));
    s.insert(s.end(), descriptors.begin(), descriptors.end());
  }
  s.push_back(0xFC);  // additional_descriptors_length 0
  s.push_back(0x00);
  return psitest::FinishSection(s);
}

// One table the guide announces. Type, PID and size are written as given and not compared with a
// real table, so a test may announce what it likes.
struct MgtEntry {
  uint16_t type;
  uint16_t pid;
  uint32_t bytes;
  Bytes descriptors;
};

inline Bytes MgtSection(const std::vector<MgtEntry>& tables) {
  Bytes s = psitest::SectionHeader(0xC7, 0, 2, 0, 0);
  s[1] = 0xF0;
  s.push_back(0);  // protocol_version
  s.push_back(static_cast<uint8_t>(tables.size() >> 8));
  s.push_back(static_cast<uint8_t>(tables.size()));
  for (const MgtEntry& t : tables) {
    s.push_back(static_cast<uint8_t>(t.type >> 8));
    s.push_back(static_cast<uint8_t>(t.type));
    s.push_back(static_cast<uint8_t>(0xE0 | (t.pid >> 8)));
    s.push_back(static_cast<uint8_t>(t.pid));
    s.push_back(0xE0 | 4);  // version 4
    // Writes the 32-bit size with its highest byte first: 0x00012345 becomes 00 01 23 45.
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<uint8_t>(t.bytes >> shift));
    s.push_back(static_cast<uint8_t>(0xF0 | (t.descriptors.size() >> 8)));
    s.push_back(static_cast<uint8_t>(t.descriptors.size()));
    s.insert(s.end(), t.descriptors.begin(), t.descriptors.end());
  }
  s.push_back(0xF0);  // descriptors_length 0
  s.push_back(0x00);
  return psitest::FinishSection(s);
}

// One packet of the PID that starts a unit with the section behind a
// pointer_field of 0, behind an adaptation field of the length given when it
// is 0 or more; the rest 0xFF. The section must fit.
inline Packet SectionPacket(uint16_t pid, const Bytes& section, uint8_t cc, int adaptationLength = -1) {
  // Starting from 0xFF makes whatever the section does not cover valid stuffing, both behind the
  // section and inside the adaptation field.
  Packet p(188, 0xFF);
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>(0x40 | (pid >> 8));
  p[2] = static_cast<uint8_t>(pid);
  // The two bits above the counter say what follows the header: 0x10 is payload alone, 0x30 an
  // adaptation field and then payload.
  p[3] = static_cast<uint8_t>((adaptationLength >= 0 ? 0x30 : 0x10) | (cc & 0x0F));
  size_t at = 4;
  if (adaptationLength >= 0) {
    // The length byte does not count itself. A length of 0 thus takes one byte, and a length of 7
    // takes eight: the flags land at offset 5, the pointer_field at 12 and the section at 13.
    p[at++] = static_cast<uint8_t>(adaptationLength);
    if (adaptationLength > 0) {
      p[at] = 0x00;  // no flags, stuffing behind
    }
    at += static_cast<size_t>(adaptationLength);
  }
  p[at++] = 0;  // pointer_field
  // The bound keeps the copy inside the packet. Without an adaptation field 183 bytes fit (188
  // less the header and the pointer_field); a longer section would lose its end, the CRC first.
  for (size_t i = 0; i < section.size() && at + i < 188; ++i) p[at + i] = section[i];
  return p;
}

// The section that starts in a packet (behind pointer_field and adaptation
// field), cut at its section_length; empty when the packet starts none.
inline Bytes SectionIn(const Packet& p) {
  // Both the unit start bit and the payload bit are needed: without the first there is no
  // pointer_field to read, without the second no payload.
  if (!(p[1] & 0x40) || !(p[3] & 0x10)) return {};
  size_t at = 4;
  // Steps over the adaptation field and its length byte. That length comes from the packet and may
  // lead past its end, hence the check before the pointer_field is read.
  if (p[3] & 0x20) at += 1 + p[4];
  if (at >= 188) return {};
  at += 1 + p[at];
  if (at + 3 > 188) return {};
  // section_length counts the bytes behind itself, so the three bytes up to and including it are
  // added: a length of 13 makes a section of 16 bytes. One that would go on in a later packet is
  // given back as empty.
  const size_t total = 3 + (((p[at + 1] & 0x0F) << 8) | p[at + 2]);
  if (at + total > 188) return {};
  return Bytes(p.begin() + static_cast<long>(at), p.begin() + static_cast<long>(at + total));
}

// ---- Decoding with libdvbpsi from packets ------------------------------------

inline void Push(dvbpsi_t* h, const std::vector<Packet>& packets) {
  for (const Packet& p : packets) {
    // libdvbpsi takes a pointer to writable bytes, so it gets a copy and the caller's packets stay
    // as they are.
    Packet copy = p;
    dvbpsi_packet_push(h, copy.data());
  }
}

// The callback runs inside Push, so the result is complete when Push returns. If no valid table
// arrives, decoded stays false and the list empty.
inline dvbpsitest::Pat DecodePatPackets(const std::vector<Packet>& packets) {
  dvbpsitest::Pat out;
  dvbpsitest::Handle h;
  dvbpsi_pat_attach(
      h.get(),
      [](void* data, dvbpsi_pat_t* p) {
        auto* o = static_cast<dvbpsitest::Pat*>(data);
        o->decoded = true;
        o->tsid = p->i_ts_id;
        o->version = p->i_version;
        // A later table in the same packets replaces the earlier one instead of adding to it.
        o->programs.clear();
        for (dvbpsi_pat_program_t* e = p->p_first_program; e != nullptr; e = e->p_next)
          o->programs.emplace_back(e->i_number, e->i_pid);
        // libdvbpsi hands the table over to the callback, which has to free it once the values are
        // copied out.
        dvbpsi_pat_delete(p);
      },
      &out);
  Push(h.get(), packets);
  dvbpsi_pat_detach(h.get());
  return out;
}

// The two vectors run in parallel: streamDescriptors[i] belongs to streams[i], and a stream
// without descriptors still has an empty entry there.
struct Pmt {
  bool decoded = false;
  uint16_t program = 0;
  uint16_t pcrPid = 0;
  std::vector<std::pair<uint8_t, uint16_t>> streams;  // stream_type, PID
  std::vector<Bytes> streamDescriptors;             // per stream: its descriptors' tags and bytes joined
  Bytes programInfo;
};

// The decoder is attached for one program number and ignores the sections of other programs, so
// packets of several PMTs on one PID may be passed in together.
inline Pmt DecodePmtPackets(uint16_t program, const std::vector<Packet>& packets) {
  Pmt out;
  dvbpsitest::Handle h;
  dvbpsi_pmt_attach(
      h.get(), program,
      [](void* data, dvbpsi_pmt_t* p) {
        auto* o = static_cast<Pmt*>(data);
        o->decoded = true;
        o->program = p->i_program_number;
        o->pcrPid = p->i_pcr_pid;
        o->streams.clear();
        o->streamDescriptors.clear();
        o->programInfo.clear();
        // Tag, length and data are put back together as they were in the section, so the result
        // can be compared with the bytes given to PmtSection.
        for (dvbpsi_descriptor_t* d = p->p_first_descriptor; d != nullptr; d = d->p_next) {
          o->programInfo.push_back(d->i_tag);
          o->programInfo.push_back(d->i_length);
          o->programInfo.insert(o->programInfo.end(), d->p_data, d->p_data + d->i_length);
        }
        for (dvbpsi_pmt_es_t* es = p->p_first_es; es != nullptr; es = es->p_next) {
          o->streams.emplace_back(es->i_type, es->i_pid);
          Bytes joined;
          for (dvbpsi_descriptor_t* d = es->p_first_descriptor; d != nullptr; d = d->p_next) {
            joined.push_back(d->i_tag);
            joined.push_back(d->i_length);
            joined.insert(joined.end(), d->p_data, d->p_data + d->i_length);
          }
          o->streamDescriptors.push_back(joined);
        }
        dvbpsi_pmt_delete(p);
      },
      &out);
  Push(h.get(), packets);
  dvbpsi_pmt_detach(h.get());
  return out;
}

struct Vct {
  bool decoded = false;
  bool cable = false;
  struct Channel {
    std::string name;  // the low bytes of the seven units, up to the first zero
    uint16_t major = 0, minor = 0, program = 0;
    int descriptors = 0;
    bool hasLocation = false;
    uint16_t pcrPid = 0;
    std::vector<std::pair<uint8_t, uint16_t>> elements;
  };
  std::vector<Channel> channels;
};

struct Mgt {
  bool decoded = false;
  struct Table {
    uint16_t type = 0, pid = 0;
    uint32_t bytes = 0;
  };
  std::vector<Table> tables;
};

// The context that both table callbacks and AtscSubtable receive. The attached list holds table id
// and extension of each decoder hung into the demux, which is what detaching them needs.
struct AtscDecoded {
  Vct vct;
  Mgt mgt;
  std::vector<std::pair<uint8_t, uint16_t>> attached;
};

inline void VctDecoded(void* data, dvbpsi_atsc_vct_t* p) {
  Vct& o = static_cast<AtscDecoded*>(data)->vct;
  o.decoded = true;
  o.cable = p->b_cable_vct;
  o.channels.clear();
  for (dvbpsi_atsc_vct_channel_t* c = p->p_first_channel; c != nullptr; c = c->p_next) {
    Vct::Channel e;
    // Reads the odd bytes, the low halves of the units, and stops after seven units because a name
    // of full length has no zero behind it.
    for (int i = 0; i < 7 && c->i_short_name[2 * i + 1] != 0; ++i) e.name.push_back(static_cast<char>(c->i_short_name[2 * i + 1]));
    e.major = c->i_major_number;
    e.minor = c->i_minor_number;
    e.program = c->i_program_number;
    for (dvbpsi_descriptor_t* d = c->p_first_descriptor; d != nullptr; d = d->p_next) {
      // Counted ahead of the tag check, so the service location descriptor is part of the number
      // as well.
      ++e.descriptors;
      if (d->i_tag != 0xA1) continue;
      // The decoded form belongs to the descriptor and is freed with the table, so its values are
      // copied before DeleteVCT. A descriptor that cannot be decoded leaves hasLocation false.
      dvbpsi_service_location_dr_t* dr = dvbpsi_DecodeServiceLocationDr(d);
      if (dr == nullptr) continue;
      e.hasLocation = true;
      e.pcrPid = dr->i_pcr_pid;
      for (int k = 0; k < dr->i_number_elements; ++k)
        e.elements.emplace_back(dr->elements[k].i_stream_type, dr->elements[k].i_elementary_pid);
    }
    o.channels.push_back(e);
  }
  dvbpsi_atsc_DeleteVCT(p);
}

inline void MgtDecoded(void* data, dvbpsi_atsc_mgt_t* p) {
  Mgt& o = static_cast<AtscDecoded*>(data)->mgt;
  o.decoded = true;
  o.tables.clear();
  for (dvbpsi_atsc_mgt_table_t* t = p->p_first_table; t != nullptr; t = t->p_next)
    o.tables.push_back({t->i_table_type, t->i_table_type_pid, t->i_number_bytes});
  dvbpsi_atsc_DeleteMGT(p);
}

// The demux calls this when it meets a table id and extension that have no decoder yet. Tables
// other than the VCT and the MGT get none and are passed over.
inline void AtscSubtable(dvbpsi_t* h, uint8_t tableId, uint16_t extension, void* data) {
  auto* o = static_cast<AtscDecoded*>(data);
  bool attached = false;
  if (tableId == 0xC8 || tableId == 0xC9) attached = dvbpsi_atsc_AttachVCT(h, tableId, extension, &VctDecoded, o);
  if (tableId == 0xC7) attached = dvbpsi_atsc_AttachMGT(h, tableId, extension, &MgtDecoded, o);
  if (attached) o->attached.emplace_back(tableId, extension);
}

// The virtual channel and master guide tables in packets of the PSIP base PID.
inline AtscDecoded DecodeAtscPackets(const std::vector<Packet>& packets) {
  AtscDecoded out;
  dvbpsitest::Handle h;
  // The demux starts without decoders for the tables; AtscSubtable adds them while Push runs. They
  // are detached one by one before the demux that holds them.
  dvbpsi_AttachDemux(h.get(), &AtscSubtable, &out);
  Push(h.get(), packets);
  for (const auto& [tableId, extension] : out.attached) {
    if (tableId == 0xC7)
      dvbpsi_atsc_DetachMGT(h.get(), tableId, extension);
    else
      dvbpsi_atsc_DetachVCT(h.get(), tableId, extension);
  }
  dvbpsi_DetachDemux(h.get());
  return out;
}

// The CRC over a whole section, its CRC_32 included, is 0 for an intact one.
inline bool CrcHolds(const Bytes& section) {
  // Running the CRC over the data and its own stored value leaves a remainder of 0. Fewer than
  // four bytes cannot hold a CRC, and an empty input must not pass.
  return section.size() >= 4 && psitest::BitwiseCrc32Mpeg2(section) == 0;
}

}  // namespace psitables
