// Shared pieces of the PMT, CAT, EIT and elementary-stream header tests: a
// filter with fresh section stores, libdvbpsi as generator and decoder, and
// transport streams written by the ffmpeg command.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/ts/PsiSectionFilter.h"
#include "tests/common/CommandOutput.h"
#include "tests/sdk/ts/common/Dvbpsi.h"
#include "tests/sdk/ts/common/PsiSections.h"

namespace pmttest {

using Bytes = std::vector<uint8_t>;

// The filter is several megabytes: on the heap, its stores as an owner
// prepares them.
inline std::unique_ptr<CPsiSectionFilter> NewFilter() {
  auto filter = std::make_unique<CPsiSectionFilter>();
  filter->ResetPmtStore();
  filter->ResetEitStore();
  filter->ResetEitScheduleStore();
  return filter;
}

struct DvbpsiHandle {
  static void Message(dvbpsi_t*, const dvbpsi_msg_level_t, const char* text) {
    if (std::getenv("QM_DVBPSI_DEBUG")) std::fprintf(stderr, "dvbpsi: %s\n", text);
  }
  dvbpsi_t* p = dvbpsi_new(&Message, std::getenv("QM_DVBPSI_DEBUG") ? DVBPSI_MSG_DEBUG : DVBPSI_MSG_NONE);
  ~DvbpsiHandle() { dvbpsi_delete(p); }
  DvbpsiHandle() = default;
  DvbpsiHandle(const DvbpsiHandle&) = delete;
  DvbpsiHandle& operator=(const DvbpsiHandle&) = delete;
};

// The first generated section, whole (CRC included).
inline Bytes TakeSection(dvbpsi_psi_section_t* sections) {
  Bytes out;
  if (sections != nullptr) out.assign(sections->p_data, sections->p_data + sections->i_length + 3);
  dvbpsi_DeletePSISections(sections);
  return out;
}

inline void PushSection(dvbpsi_t* handle, uint16_t pid, const Bytes& section) {
  uint8_t cc = 0;
  for (auto& packet : psitest::Packetize(pid, section, &cc)) dvbpsi_packet_push(handle, packet.data());
}

// What libdvbpsi decodes from a PMT section: CA entries of the program loop
// first, then those of each stream in stream order.
struct ReferencePmt {
  bool decoded = false;
  uint8_t version = 0;
  uint16_t pcrPid = 0;
  std::vector<CaEntry> ca;
  std::vector<std::pair<uint8_t, uint16_t>> streams;
};

inline void CollectCa(const dvbpsi_descriptor_t* d, std::vector<CaEntry>* out) {
  for (; d != nullptr; d = d->p_next)
    if (d->i_tag == 0x09 && d->i_length >= 4)
      out->push_back({static_cast<uint16_t>((d->p_data[0] << 8) | d->p_data[1]),
                      static_cast<uint16_t>(((d->p_data[2] & 0x1F) << 8) | d->p_data[3])});
}

inline ReferencePmt DecodePmt(const Bytes& section, uint16_t programNumber) {
  ReferencePmt ref;
  DvbpsiHandle h;
  auto callback = [](void* data, dvbpsi_pmt_t* pmt) {
    auto* r = static_cast<ReferencePmt*>(data);
    r->decoded = true;
    r->version = pmt->i_version;
    r->pcrPid = pmt->i_pcr_pid;
    CollectCa(pmt->p_first_descriptor, &r->ca);
    for (const dvbpsi_pmt_es_t* es = pmt->p_first_es; es != nullptr; es = es->p_next) {
      r->streams.emplace_back(es->i_type, es->i_pid);
      CollectCa(es->p_first_descriptor, &r->ca);
    }
    dvbpsi_pmt_delete(pmt);
  };
  dvbpsi_pmt_attach(h.p, programNumber, callback, &ref);
  PushSection(h.p, 0x100, section);
  dvbpsi_pmt_detach(h.p);
  return ref;
}

// The record must hold what libdvbpsi decoded, within the record's limits.
inline void ExpectPmtMatches(const PmtTable& record, const ReferencePmt& ref) {
  ASSERT_TRUE(ref.decoded);
  EXPECT_EQ(record.nVersion, ref.version);
  EXPECT_EQ(record.wPcrPid, ref.pcrPid);
  const size_t streams = std::min<size_t>(ref.streams.size(), kPmtMaxStreams);
  ASSERT_EQ(record.nStreamCount, streams);
  for (size_t i = 0; i < streams; ++i) {
    EXPECT_EQ(record.streams[i].nStreamType, ref.streams[i].first) << "stream " << i;
    EXPECT_EQ(record.streams[i].wPid, ref.streams[i].second) << "stream " << i;
    EXPECT_EQ(record.streams[i].nFlags, 0);
  }
  const size_t ca = std::min<size_t>(ref.ca.size(), kPmtMaxCaEntries);
  ASSERT_EQ(record.nCaCount, ca);
  for (size_t i = 0; i < ca; ++i) {
    EXPECT_EQ(record.ca[i].wCaSystemId, ref.ca[i].wCaSystemId) << "CA " << i;
    EXPECT_EQ(record.ca[i].wCaPid, ref.ca[i].wCaPid) << "CA " << i;
  }
}

// A PMT record as the engine prepares it from a PAT entry.
inline PmtTable FreshPmtRecord(uint16_t pmtPid, uint16_t programNumber) {
  PmtTable r;
  std::memset(&r, 0, sizeof r);
  r.wPmtPid = pmtPid;
  r.wProgramNumber = programNumber;
  r.wPcrPid = 0xFFFF;
  r.nVersion = 0xFF;
  return r;
}

inline Bytes CaDescriptorPayload(uint16_t systemId, uint16_t pid) {
  return {static_cast<uint8_t>(systemId >> 8), static_cast<uint8_t>(systemId), static_cast<uint8_t>(0xE0 | (pid >> 8)),
          static_cast<uint8_t>(pid)};
}

// ---- Transport streams written by the ffmpeg command -------------------

// A folder of this test process, removed at exit.
inline const std::string& ScratchDir() {
  static const std::string dir = [] {
    std::string pattern = ::testing::TempDir() + "qm_psi_pmt_XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    const char* made = mkdtemp(buffer.data());
    std::string path = made ? made : "/tmp";
    static std::string removeAtExit = path;
    std::atexit([] { std::system(("rm -rf '" + removeAtExit + "'").c_str()); });
    return path;
  }();
  return dir;
}

// Runs ffmpeg with the given arguments into <scratch>/<name>; the path, or
// empty when ffmpeg failed.
inline std::string WriteStream(const std::string& name, const std::string& arguments) {
  const std::string path = ScratchDir() + "/" + name;
  const std::string command = "ffmpeg -hide_banner -loglevel error -y " + arguments + " '" + path + "' 2>&1; echo rc=$?";
  const std::string out = qmtest::CommandOutput(command);
  if (out.find("rc=0") == std::string::npos) {
    ADD_FAILURE() << command << "\n" << out;
    return {};
  }
  return path;
}

inline std::vector<Bytes> ReadPackets(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const Bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Bytes> packets;
  for (size_t at = 0; at + 188 <= all.size(); at += 188) packets.emplace_back(all.begin() + at, all.begin() + at + 188);
  return packets;
}

inline uint16_t PacketPid(const Bytes& p) { return static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]); }
inline bool UnitStart(const Bytes& p) { return (p[1] & 0x40) != 0; }

// The first section of a PID that starts and ends inside one unit-start
// packet (ffmpeg's PAT and PMT do).
inline Bytes FirstSectionOnPid(const std::vector<Bytes>& packets, uint16_t pid) {
  for (const auto& p : packets) {
    if (PacketPid(p) != pid || !UnitStart(p) || (p[3] & 0x30) != 0x10) continue;
    const size_t start = 5 + p[4];
    if (start + 3 > 188) continue;
    const size_t total = (((p[start + 1] & 0x0F) << 8) | p[start + 2]) + 3u;
    if (start + total > 188) continue;
    return Bytes(p.begin() + static_cast<std::ptrdiff_t>(start), p.begin() + static_cast<std::ptrdiff_t>(start + total));
  }
  return {};
}

// program_number to PMT PID, as libdvbpsi decodes the stream's PAT.
inline std::map<uint16_t, uint16_t> ProgramsOf(const std::vector<Bytes>& packets) {
  std::map<uint16_t, uint16_t> programs;
  DvbpsiHandle h;
  auto callback = [](void* data, dvbpsi_pat_t* pat) {
    auto* out = static_cast<std::map<uint16_t, uint16_t>*>(data);
    for (const dvbpsi_pat_program_t* p = pat->p_first_program; p != nullptr; p = p->p_next)
      if (p->i_number != 0) (*out)[p->i_number] = p->i_pid;
    dvbpsi_pat_delete(pat);
  };
  dvbpsi_pat_attach(h.p, callback, &programs);
  for (auto p : packets)
    if (PacketPid(p) == 0) dvbpsi_packet_push(h.p, p.data());
  dvbpsi_pat_detach(h.p);
  return programs;
}

// The first unit-start packet of a PID.
inline Bytes FirstUnitStart(const std::vector<Bytes>& packets, uint16_t pid) {
  for (const auto& p : packets)
    if (PacketPid(p) == pid && UnitStart(p)) return p;
  return {};
}

// One value of ffprobe's report on the first stream of a codec type ("v",
// "a"), e.g. "width".
inline std::string Probe(const std::string& path, const std::string& stream, const std::string& entry) {
  std::string out = qmtest::CommandOutput("ffprobe -v error -select_streams " + stream + ":0 -show_entries stream=" + entry +
                                          " -of default=noprint_wrappers=1:nokey=1 '" + path + "'");
  // A stream of a program is listed under the program and again alone: the
  // first line is enough.
  return out.substr(0, out.find_first_of("\r\n"));
}

// A field of the first video sequence header as ffmpeg's trace_headers
// filter decodes it; -1 when it is not there.
inline long TraceVideoField(const std::string& path, const std::string& field) {
  const std::string out = qmtest::CommandOutput("ffmpeg -hide_banner -i '" + path +
                                                "' -map 0:v:0 -c copy -bsf:v trace_headers -f null - 2>&1");
  const size_t at = out.find(" " + field + " ");
  if (at == std::string::npos) return -1;
  const size_t eq = out.find(" = ", at);
  if (eq == std::string::npos) return -1;
  return std::strtol(out.c_str() + eq + 3, nullptr, 10);
}

}  // namespace pmttest
