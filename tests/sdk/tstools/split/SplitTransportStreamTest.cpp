// The split tool on a three-program stream that the ffmpeg command writes at
// test time: every part opened by ffprobe, the counters of every PID across
// the whole output, the list file, the part sizes and the part counts of the
// cut points, the packets it changes or drops, the 1088-line fix, the end of
// the part numbering, its failures, the ATSC tables (read back with
// libdvbpsi) and a bounded run of corrupted input. Each split runs in a fresh
// process of its own, since it reads the process-wide snapshot that the
// service information parser fills.
#include "sdk/tstools/SplitTransportStream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "sdk/ts/BufferedFile.h"
#include "sdk/tstools/InputFileList.h"
#include "sdk/tstools/ProgramEntry.h"
#include "sdk/tstools/ReadAheadFile.h"
#include "sdk/tstools/ServiceInformation.h"
#include "tests/sdk/tstools/common/ConverterStreams.h"
#include "tests/sdk/tstools/common/InChild.h"
#include "tests/sdk/tstools/common/ProbePrograms.h"
#include "tests/sdk/tstools/common/PsiTables.h"
#include "tests/sdk/tstools/video_headers/VideoStreamBuilder.h"

namespace {

using psitables::Bytes;
using psitables::Packet;

constexpr int64_t kMiB = 1048576;

// A folder per run of the test program, shared with its fresh processes and
// removed by the test program at its end.
struct RunFolder {
  std::string path = "/tmp/qm_split_" + std::to_string(childtest::OwnerPid());
  RunFolder() { mkdir(path.c_str(), 0700); }
  ~RunFolder() {
    if (!childtest::IsFreshProcess()) convtest::TempDir::RemoveTree(path);
  }
};
const std::string& RunPath() {
  static RunFolder folder;
  return folder.path;
}

// A folder of the current test, empty in the test program's process.
std::string CaseFolder(const std::string& name) {
  const std::string path = RunPath() + "/" + childtest::CurrentTestName() + "_" + name;
  if (!childtest::IsFreshProcess()) convtest::TempDir::RemoveTree(path);
  mkdir(path.c_str(), 0700);
  return path;
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> out;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// An ffmpeg stream written once per run: a file in the run folder.
const Bytes& Stream(const std::string& name, const std::string& arguments) {
  static std::map<std::string, Bytes> streams;
  auto found = streams.find(name);
  if (found != streams.end()) return found->second;
  const std::string path = RunPath() + "/" + name;
  Bytes bytes = demuxtest::ReadFile(path);
  if (bytes.empty()) {
    qmtest::CommandOutput("ffmpeg -nostdin -v error -y " + arguments + " -f mpegts '" + path + ".part' 2>&1 && mv '" +
                          path + ".part' '" + path + "'");
    bytes = demuxtest::ReadFile(path);
  }
  if (bytes.size() % 188) bytes.clear();
  return streams[name] = bytes;
}

// Three programs of noisy 352 x 288 video, 2 s, about 4.1 MB:
//   1: PMT 0x1000, video 0x100, MPEG audio 0x101, AC-3 0x102
//   2: PMT 0x1001, video 0x103, MPEG audio 0x104
//   3: PMT 0x1002, video 0x105, MPEG audio 0x106 and 0x107
const char* const kThreePrograms =
    "-f lavfi -i testsrc=size=352x288:rate=25,noise=alls=30:allf=t -f lavfi -i sine=frequency=1000:sample_rate=48000 "
    "-t 2 -map 0:v -map 1:a -map 1:a -map 0:v -map 1:a -map 0:v -map 1:a -map 1:a -c:v mpeg2video -q:v 3 -g 12 "
    "-bf 2 -c:a mp2 -c:a:1 ac3 -b:a 128k -program program_num=1:st=0:st=1:st=2 -program program_num=2:st=3:st=4 "
    "-program program_num=3:st=5:st=6:st=7";

const Bytes& ThreePrograms() { return Stream("three.ts", kThreePrograms); }

// ---- What the caller of the split tool does (in the fresh process) --------

std::vector<ServiceRecord> ParseServices(const Bytes& stream) {
  std::vector<ServiceRecord> records(32);
  int32_t count = 0;
  ParseServiceInformation(stream.data(), static_cast<int64_t>(stream.size()), 32, records.data(), &count, nullptr);
  records.resize(static_cast<size_t>(count));
  return records;
}

struct Remap {
  std::vector<PidRemapEntry> entries;
  std::vector<uint16_t> removed;
  std::vector<PidRemapEntry*> Pointers() {
    std::vector<PidRemapEntry*> out;
    for (PidRemapEntry& e : entries) out.push_back(&e);
    return out;
  }
};

PidRemapEntry Entry(int pid, int type, int program) {
  PidRemapEntry e{};
  e.nPid = static_cast<int16_t>(pid);
  e.nNewPid = -1;
  e.nType = type;
  e.nContinuityCounter = -1;
  e.nProgramNumber = program;
  return e;
}

// The table for the programs to keep, from the parser's records; the PIDs of
// every other program removed.
Remap RemapFor(const std::vector<ServiceRecord>& records, const std::vector<int>& keep) {
  Remap r;
  r.entries.push_back(Entry(0, kEntryPat, 0));
  auto add = [&](int pid, int type, int program) {
    for (const PidRemapEntry& e : r.entries)
      if (e.nPid == pid) return;
    r.entries.push_back(Entry(pid, type, program));
  };
  for (int program : keep)
    for (const ServiceRecord& s : records)
      if (s.nProgramNumber == program) add(s.nPmtPid, kEntryPmt, program);
  for (int program : keep) {
    for (const ServiceRecord& s : records) {
      if (s.nProgramNumber != program) continue;
      add(s.nVideo & 0xFFFF, s.nVideo >> 16, program);
      if (s.nAudio != -1) add(s.nAudio & 0xFFFF, s.nAudio >> 16, program);
      if (s.nPcrPid != (s.nVideo & 0xFFFF)) add(s.nPcrPid, kEntryPcrOnly, program);
    }
  }
  for (const ServiceRecord& s : records) {
    if (std::find(keep.begin(), keep.end(), s.nProgramNumber) != keep.end()) continue;
    for (int pid : {s.nPmtPid, s.nVideo & 0xFFFF, s.nAudio & 0xFFFF, s.nPcrPid})
      if (pid >= 0 && pid < 0x1FFF && std::find(r.removed.begin(), r.removed.end(), pid) == r.removed.end())
        r.removed.push_back(static_cast<uint16_t>(pid));
  }
  return r;
}

struct Cut {
  int kind;
  int64_t position;
};

struct Options {
  bool listMode = true;
  int partMiB = 64;
  bool splitAtIncludes = false;
  bool keepAsNull = false;
  int verticalSize = 0;
  bool fix1080 = false;
  int videoPid = 0x100;
  ProgressCallback callback = nullptr;
  int32_t value = 0;
};

// Writes the inputs into the folder, lists them with the cut points and splits
// into `name` there; the tool's result.
int SplitFiles(const std::string& folder, const std::vector<Bytes>& inputs, const std::vector<Cut>& cuts,
               const std::string& name, Remap& remap, const Options& o) {
  CInputFileList list;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string path = folder + "/in_" + std::to_string(i) + ".ts";
    convtest::WriteFile(path, inputs[i]);
    list.AddFile(path.c_str(), static_cast<int64_t>(inputs[i].size()), 0);
  }
  for (const Cut& c : cuts)
    if (list.AddCutPoint(c.kind, c.position) == nullptr) return -2;
  CReadAheadFile reader;
  if (!reader.Init(128 * 1024, 4096)) return -3;
  const std::string out = name.empty() || name[0] == '/' ? name : folder + "/" + name;
  return SplitTransportStream(&list, out.c_str(), o.listMode ? 1 : 0, o.videoPid, 0, o.partMiB, &reader, o.callback,
                              o.value, 0, 1, remap.Pointers(), remap.removed, o.splitAtIncludes, o.keepAsNull,
                              o.verticalSize, o.fix1080);
}

// Parses the stream, keeps programs 1 and 3 and splits it: the result, or
// -1 when the services were not found.
int SplitKeepingOneAndThree(const std::string& folder, const Bytes& stream, const std::vector<Cut>& cuts,
                            const std::string& name, const Options& o) {
  const auto records = ParseServices(stream);
  if (records.size() < 4) return -1;
  Remap remap = RemapFor(records, {1, 3});
  return SplitFiles(folder, {stream}, cuts, name, remap, o);
}

// ---- Checks of the output ----------------------------------------------------

Bytes Joined(const std::string& folder, const std::vector<std::string>& names) {
  Bytes out;
  for (const std::string& n : names) {
    const Bytes b = demuxtest::ReadFile(folder + "/" + n);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

// The first packet whose counter does not follow the one before on its PID
// (one on for a packet with payload, the same without), or "".
std::string ContinuityFault(const Bytes& ts) {
  std::map<int, int> last;
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    const uint8_t* p = &ts[at];
    if (p[0] != 0x47) return "no sync byte at " + std::to_string(at);
    const int pid = psitables::PidOf(p);
    if (pid == 0x1FFF) continue;
    const int cc = p[3] & 0x0F;
    auto found = last.find(pid);
    if (found != last.end()) {
      const int expected = (p[3] & 0x10) ? (found->second + 1) & 0x0F : found->second;
      if (cc != expected)
        return "PID " + std::to_string(pid) + " at packet " + std::to_string(at / 188) + ": counter " +
               std::to_string(cc) + " after " + std::to_string(found->second);
    }
    last[pid] = cc;
  }
  return "";
}

std::vector<int> PidsOf(const Bytes& ts) {
  std::vector<int> out;
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) out.push_back(psitables::PidOf(&ts[at]));
  return out;
}

// The payload of a PID's PES packets behind their headers, joined.
Bytes Elementary(const Bytes& ts, int pid) {
  Bytes out;
  for (const auto& pes : convtest::PesOfPid(ts, pid)) out.insert(out.end(), pes.payload.begin(), pes.payload.end());
  return out;
}

TEST(SplitTransportStream, KeepsProgramsOneAndThreeUnderCompactPids) {
  const Bytes& stream = ThreePrograms();
  ASSERT_GT(stream.size(), 3000000u);
  const std::string folder = CaseFolder("list");
  ASSERT_TRUE(childtest::InChild([&] {
    Options o;
    o.partMiB = 1;
    return SplitKeepingOneAndThree(folder, stream, {}, "rec.TLS", o) == 0;
  }));
  const std::vector<std::string> names = FilesIn(folder);
  ASSERT_GE(names.size(), 4u);  // in_0.ts, rec.TLS, rec_000.tp, rec_001.tp, ...
  std::vector<std::string> parts;
  for (const std::string& n : names)
    if (n.compare(0, 4, "rec_") == 0) parts.push_back(n);
  ASSERT_GE(parts.size(), 2u);
  std::string expectedList(kSplitListHeaderLine);
  expectedList.append(8, '\0');
  for (size_t i = 0; i < parts.size(); ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "rec_%03d.tp", static_cast<int>(i % 1000));
    EXPECT_EQ(parts[i], name);
    expectedList += folder + "/" + name + "||";
  }
  const Bytes list = demuxtest::ReadFile(folder + "/rec.TLS");
  EXPECT_EQ(std::string(list.begin(), list.end()), expectedList);

  // Parts of 1 MiB hold 5,577 packets, the last the rest.
  for (size_t i = 0; i + 1 < parts.size(); ++i)
    EXPECT_EQ(demuxtest::ReadFile(folder + "/" + parts[i]).size(), 5577u * 188) << parts[i];
  const Bytes first = demuxtest::ReadFile(folder + "/" + parts[0]);
  // The opening packets: three PATs (counters 0, 1, 2), two copies of each PMT.
  const std::vector<std::pair<int, int>> opening = {{0, 0}, {0, 1}, {0, 2}, {16, 0}, {16, 1}, {32, 0}, {32, 1}};
  for (size_t i = 0; i < opening.size(); ++i) {
    EXPECT_EQ(psitables::PidOf(&first[188 * i]), opening[i].first) << i;
    EXPECT_EQ(first[188 * i + 3] & 0x0F, opening[i].second) << i;
  }
  const auto pat = psitables::DecodePatPackets({Packet(first.begin(), first.begin() + 188)});
  ASSERT_TRUE(pat.decoded);
  EXPECT_EQ(pat.programs, (std::vector<std::pair<uint16_t, uint16_t>>{{1, 16}, {2, 32}}));

  // Every part opens in ffprobe with the two programs under their new PIDs.
  for (const std::string& part : parts) {
    SCOPED_TRACE(part);
    const auto programs = probetest::ProbePrograms(folder + "/" + part);
    ASSERT_EQ(programs.size(), 2u);
    struct Want {
      int number, pmt, pcr;
      std::vector<std::pair<int, std::string>> streams;
    };
    const Want want[] = {{1, 16, 17, {{17, "mpeg2video"}, {20, "mp2"}, {21, "ac3"}}},
                         {2, 32, 33, {{33, "mpeg2video"}, {36, "mp2"}, {37, "mp2"}}}};
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(programs[k].number, want[k].number);
      EXPECT_EQ(programs[k].pmtPid, want[k].pmt);
      EXPECT_EQ(programs[k].pcrPid, want[k].pcr);
      std::vector<std::pair<int, std::string>> streams;
      for (const auto& s : programs[k].streams) streams.emplace_back(s.pid, s.codec);
      EXPECT_EQ(streams, want[k].streams);
    }
  }

  // The counters of every PID run on across the whole output; nothing but the
  // kept PIDs is in it, and the kept streams lost nothing.
  const Bytes output = Joined(folder, parts);
  EXPECT_EQ(ContinuityFault(output), "");
  std::vector<int> pids = PidsOf(output);
  std::sort(pids.begin(), pids.end());
  pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
  EXPECT_EQ(pids, (std::vector<int>{0, 16, 17, 20, 21, 32, 33, 36, 37}));
  const std::pair<int, int> kept[] = {{0x100, 17}, {0x101, 20}, {0x102, 21}, {0x105, 33}, {0x106, 36}, {0x107, 37}};
  for (const auto& [in, out] : kept) EXPECT_EQ(Elementary(output, out), Elementary(stream, in)) << in;
}

TEST(SplitTransportStream, CutPointsGiveTheirPartCounts) {
  const Bytes& stream = ThreePrograms();
  ASSERT_GT(stream.size(), 3000000u);
  const Bytes small(stream.begin(), stream.begin() + 188 * 60);
  struct Case {
    const char* name;
    std::vector<Bytes> inputs;
    std::vector<Cut> cuts;
    bool splitAtIncludes;
    int partMiB;
    size_t parts;
  };
  const Bytes half(stream.begin(), stream.begin() + 188 * 8000);
  const Bytes rest(stream.begin() + 188 * 8000, stream.end());
  const std::vector<Case> cases = {
      {"includes", {stream}, {{kCutExclude, 1000000}, {kCutInclude, 2000000}}, true, 64, 2},
      {"includes_from_0", {stream}, {{kCutExclude, 0}, {kCutInclude, 2000000}}, true, 64, 1},
      {"split_mid_file", {stream}, {{kCutSplit, 1500000}}, false, 64, 2},
      {"split_at_file_end", {half, rest}, {{kCutSplit, 188 * 8000}}, false, 64, 1},
      {"two_splits", {stream}, {{kCutSplit, 1000000}, {kCutSplit, 2000000}}, true, 64, 3},
  };
  std::vector<std::string> folders;
  for (const Case& c : cases) folders.push_back(CaseFolder(c.name));
  ASSERT_TRUE(childtest::InChild([&] {
    for (size_t i = 0; i < cases.size(); ++i) {
      Options o;
      o.splitAtIncludes = cases[i].splitAtIncludes;
      o.partMiB = cases[i].partMiB;
      const auto records = ParseServices(stream);
      Remap remap = RemapFor(records, {1, 3});
      if (SplitFiles(folders[i], cases[i].inputs, cases[i].cuts, "rec.tls", remap, o) != 0) return false;
    }
    return true;
  }));
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    std::vector<std::string> parts;
    for (const std::string& n : FilesIn(folders[i]))
      if (n.compare(0, 4, "rec_") == 0) parts.push_back(n);
    EXPECT_EQ(parts.size(), cases[i].parts);
    EXPECT_EQ(ContinuityFault(Joined(folders[i], parts)), "");
  }

  // A part size of 0: the opening packets alone in the first part, every
  // later packet in a part of its own.
  const std::string zero = CaseFolder("size_0");
  ASSERT_TRUE(childtest::InChild([&] {
    Options o;
    o.partMiB = 0;
    const auto records = ParseServices(stream);
    Remap remap = RemapFor(records, {1, 3});
    return SplitFiles(zero, {small}, {}, "rec.tls", remap, o) == 0;
  }));
  std::vector<std::string> parts;
  for (const std::string& n : FilesIn(zero))
    if (n.compare(0, 4, "rec_") == 0) parts.push_back(n);
  ASSERT_GT(parts.size(), 10u);
  EXPECT_EQ(demuxtest::ReadFile(zero + "/" + parts[0]).size(), 7u * 188);
  for (size_t i = 1; i < parts.size(); ++i) EXPECT_EQ(demuxtest::ReadFile(zero + "/" + parts[i]).size(), 188u) << i;
}

TEST(SplitTransportStream, SyncBytesForeignPatsAndRemovedPids) {
  const Bytes& stream = ThreePrograms();
  ASSERT_GT(stream.size(), 188u * 3000);
  Bytes input(stream.begin(), stream.begin() + 188 * 3000);
  // Packets of kept PIDs beginning 0x72 and 0x29, one without a sync byte,
  // a PAT of another transport_stream_id.
  std::vector<size_t> marked;
  for (size_t i = 100; i < 3000 && marked.size() < 6; i += 37) {
    const int pid = psitables::PidOf(&input[188 * i]);
    if (pid == 0x100 || pid == 0x106) {
      input[188 * i] = marked.size() % 2 ? 0x29 : 0x72;
      marked.push_back(i);
    }
  }
  ASSERT_EQ(marked.size(), 6u);
  size_t noSync = 0;
  for (size_t i = 2000; noSync == 0; ++i)
    if (psitables::PidOf(&input[188 * i]) == 0x100) noSync = i;
  input[188 * noSync] = 0x00;
  Packet foreign = psitables::SectionPacket(0, psitables::PatSection(0x4444, {{1, 0x1000}, {3, 0x1002}}), 7);
  input.insert(input.begin() + 188 * 1500, foreign.begin(), foreign.end());
  const std::string folder = CaseFolder("null");
  ASSERT_TRUE(childtest::InChild([&] {
    Options o;
    o.keepAsNull = true;
    o.listMode = false;
    const auto records = ParseServices(stream);
    Remap remap = RemapFor(records, {1, 3});
    return SplitFiles(folder, {input}, {}, "out.ts", remap, o) == 0;
  }));
  const Bytes output = demuxtest::ReadFile(folder + "/out.ts");
  // Everything but the foreign PAT and the packet without sync byte is
  // written: the removed and unknown PIDs as null packets.
  ASSERT_EQ(output.size(), 7u * 188 + input.size() - 2 * 188);
  EXPECT_EQ(ContinuityFault(output), "");
  size_t nulls = 0;
  for (size_t at = 0; at < output.size(); at += 188) {
    ASSERT_EQ(output[at], 0x47) << at / 188;
    if (psitables::PidOf(&output[at]) == 0x1FFF) ++nulls;
  }
  size_t removed = 0;
  for (size_t at = 0; at + 188 <= input.size(); at += 188) {
    const int pid = psitables::PidOf(&input[at]);
    if (pid == 0x1FFF || pid == 0x1001 || pid == 0x103 || pid == 0x104 || pid == 0x11) ++removed;
  }
  EXPECT_EQ(nulls, removed);
  // no PAT of another stream in the output
  for (size_t at = 0; at < output.size(); at += 188)
    if (psitables::PidOf(&output[at]) == 0) {
      ASSERT_EQ(output[at + 9], 0x01) << at / 188;
    }
}

TEST(SplitTransportStream, PacketsWithoutPayloadKeepTheirCounter) {
  // The reference muxer's stream at a fixed mux rate: its video PID carries
  // packets of a PCR alone, and null packets fill it up.
  const std::string folder = CaseFolder("muxrate");
  demuxtest::WriteReferenceStream(folder + "/muxrate.ts");
  const Bytes stream = demuxtest::ReadFile(folder + "/muxrate.ts");
  ASSERT_EQ(stream.size() % 188, 0u);
  ASSERT_TRUE(childtest::InChild([&] {
    const auto records = ParseServices(stream);
    if (records.size() != 1) return false;
    Remap remap = RemapFor(records, {1});
    Options o;
    o.listMode = false;
    return SplitFiles(folder, {stream}, {}, "out.ts", remap, o) == 0;
  }));
  const Bytes output = demuxtest::ReadFile(folder + "/out.ts");
  EXPECT_EQ(ContinuityFault(output), "");
  size_t pcrOnly = 0;
  for (size_t at = 0; at + 188 <= output.size(); at += 188)
    if (psitables::PidOf(&output[at]) == 17 && ((output[at + 3] >> 4) & 3) == 2) ++pcrOnly;
  EXPECT_GT(pcrOnly, 5u);
  EXPECT_EQ(probetest::ProbePrograms(folder + "/out.ts").at(0).pcrPid, 17);
}

TEST(SplitTransportStream, VerticalSize1088BecomesWhatFfprobeReportsAs1080) {
  const Bytes& hd = Stream("hd.ts",
                           "-f lavfi -i testsrc=size=1920x1088:rate=25 -f lavfi -i sine=sample_rate=48000 -t 0.4 "
                           "-c:v mpeg2video -b:v 4M -c:a mp2");
  ASSERT_FALSE(hd.empty());
  ASSERT_EQ(probetest::ProbePrograms(RunPath() + "/hd.ts").at(0).streams.at(0).height, 1088);
  const std::string folder = CaseFolder("hd");
  ASSERT_TRUE(childtest::InChild([&] {
    const auto records = ParseServices(hd);
    if (records.size() != 1 || records[0].nHeight != 1088) return false;
    Remap remap = RemapFor(records, {1});
    for (bool fix : {true, false}) {
      Options o;
      o.listMode = false;
      o.verticalSize = records[0].nHeight;
      o.fix1080 = fix;
      if (SplitFiles(folder, {hd}, {}, fix ? "fixed.ts" : "kept.ts", remap, o) != 0) return false;
    }
    return true;
  }));
  const auto fixed = probetest::ProbePrograms(folder + "/fixed.ts");
  ASSERT_EQ(fixed.size(), 1u);
  EXPECT_EQ(fixed[0].streams.at(0).height, 1080);
  EXPECT_EQ(fixed[0].streams.at(0).width, 1920);
  EXPECT_EQ(probetest::ProbePrograms(folder + "/kept.ts").at(0).streams.at(0).height, 1088);
}

TEST(SplitTransportStream, NumberingThatRunsOutEndsTheRunWithCompleteParts) {
  const Bytes& stream = ThreePrograms();
  ASSERT_GT(stream.size(), 3000000u);
  const std::string folder = CaseFolder("digits");
  ASSERT_TRUE(childtest::InChild([&] {
    for (const char* name : {"part_9.ts", "nodigits.ts", "rec_98.ts"}) {
      Options o;
      o.listMode = false;
      o.partMiB = 1;
      if (SplitKeepingOneAndThree(folder, stream, {}, name, o) != 0) return false;
    }
    return true;
  }));
  // No part beyond the numbering: rec_99.ts is not followed by rec_00.ts.
  EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"in_0.ts", "nodigits.ts", "part_9.ts", "rec_98.ts", "rec_99.ts"}));
  for (const char* name : {"nodigits.ts", "part_9.ts", "rec_98.ts", "rec_99.ts"}) {
    const Bytes part = demuxtest::ReadFile(folder + "/" + name);
    if (std::string(name) != "rec_99.ts") {
      EXPECT_EQ(part.size(), 5577u * 188) << name;
    }
    EXPECT_EQ(part.size() % 188, 0u);
    EXPECT_EQ(ContinuityFault(part), "") << name;
    EXPECT_EQ(probetest::ProbePrograms(folder + "/" + name).size(), 2u) << name;
  }
}

int g_questions = 0;
std::string g_lastQuestion;
int RetryOnce(const char* question, void*) {
  g_lastQuestion = question;
  return ++g_questions == 1 ? kOpenFailureRetry : 0;
}

int g_calls = 0;
int64_t g_lastRead = -1;
uint8_t StopAtThirdCall(const char* input, const char* output, int64_t position, int64_t read, int64_t total,
                        int64_t written, int32_t, int32_t value) {
  if (value != 77 || std::strstr(input, "in_0.ts") == nullptr || std::strstr(output, "rec_000.tp") == nullptr ||
      read <= g_lastRead || position < 0 || total <= 0 || written < 0) {
    return 1;  // a wrong argument shows as a run that went on to the end
  }
  g_lastRead = read;
  return ++g_calls == 3 ? 0 : 1;
}

TEST(SplitTransportStream, FailuresAndTheCallbacksStop) {
  const Bytes& stream = ThreePrograms();
  ASSERT_GT(stream.size(), 3000000u);
  const Bytes small(stream.begin(), stream.begin() + 188 * 2000);
  const std::string folder = CaseFolder("fail");
  // Without a PAT in the snapshot the tool writes nothing and fails.
  ASSERT_TRUE(childtest::InChild([&] {
    Remap remap;
    Options o;
    return SplitFiles(folder, {small}, {}, "nopat.tls", remap, o) == 1;
  }));
  EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"in_0.ts"}));

  ASSERT_TRUE(childtest::InChild([&] {
    // What failed is told on stderr.
    auto check = [](bool ok, const char* what) {
      if (!ok) std::fprintf(stderr, "failed: %s (last question: %s)\n", what, g_lastQuestion.c_str());
      return ok;
    };
    const auto records = ParseServices(stream);
    Remap remap = RemapFor(records, {1, 3});
    Options o;
    // A list without files.
    CInputFileList empty;
    CReadAheadFile reader;
    reader.Init(128 * 1024, 4096);
    const std::string name = folder + "/empty.tls";
    if (!check(SplitTransportStream(&empty, name.c_str(), 1, 0x100, 0, 64, &reader, nullptr, 0, 0, 1,
                                    remap.Pointers(), remap.removed, 0, 0, 0, 0) == 1,
               "a list without files")) {
      return false;
    }
    // A part that cannot be opened: asked twice (retry, then give up).
    SetOpenFailureQuestion(&RetryOnce, nullptr);
    g_questions = 0;
    if (!check(SplitFiles(folder, {small}, {}, folder + "/no/such/folder/x.ts", remap, Options{false}) == 1 &&
                   g_questions == 2 && g_lastQuestion == "Couldn't open output file\n" + folder + "/no/such/folder/x.ts",
               "a part that cannot be opened")) {
      return false;
    }
    // An input that cannot be opened.
    CInputFileList missing;
    missing.AddFile((folder + "/missing.ts").c_str(), 188 * 100, 0);
    g_questions = 1;  // give up at once
    const std::string out = folder + "/missing_out.ts";
    if (!check(SplitTransportStream(&missing, out.c_str(), 0, 0x100, 0, 64, &reader, nullptr, 0, 0, 1,
                                    remap.Pointers(), remap.removed, 0, 0, 0, 0) == 1 &&
                   g_lastQuestion == "Couldn't open input file\n" + folder + "/missing.ts",
               "an input that cannot be opened")) {
      return false;
    }
    SetOpenFailureQuestion(nullptr, nullptr);
    // A part whose bytes cannot be written: the last flush fails too.
    if (!check(SplitFiles(folder, {small}, {}, "/dev/full", remap, Options{false}) == 1, "a full disk")) return false;
    // The callback's 0 ends the run with result 0 and complete files.
    Options stop;
    stop.callback = &StopAtThirdCall;
    stop.value = 77;
    return check(SplitFiles(folder, {small}, {}, "rec.tls", remap, stop) == 0 && g_calls == 3, "the callback's stop");
  }));
  const Bytes part = demuxtest::ReadFile(folder + "/rec_000.tp");
  // Three calls at passes 64, 128 and 192: 191 packets read, some of them dropped.
  EXPECT_GT(part.size(), 7u * 188);
  EXPECT_LT(part.size(), (7u + 191) * 188);
  EXPECT_EQ(part.size() % 188, 0u);
  EXPECT_EQ(ContinuityFault(part), "");
  const Bytes list = demuxtest::ReadFile(folder + "/rec.tls");
  EXPECT_EQ(std::string(list.begin() + 26, list.end()), folder + "/rec_000.tp||");
}

// ---- ATSC ----------------------------------------------------------------

Bytes VideoPes(uint16_t pts) {
  vhtest::VideoStreamBuilder b;
  b.SequenceHeader({}).SequenceExtension({});
  b.StartCode(0x00).Put(0, 10).Put(1, 3).Put(0xFFFF, 16).Put(0, 1).Align();
  Bytes es = b.bytes();
  const Bytes filler = convtest::Filler(400);
  es.insert(es.end(), filler.begin(), filler.end());
  return convtest::Pes(0xE0, es, pts);
}

// Programs 1 to 3 as in the PSI rewrite tests, with a PAT, PMTs, a channel
// table over two packets and a master guide table repeated, and some PES.
Bytes AtscStream() {
  const std::vector<psitables::Es> p1 = {{0x02, 0x100, {}}, {0x03, 0x101, {}}, {0x81, 0x102, {}}};
  const std::vector<psitables::Es> p2 = {{0x02, 0x110, {}}, {0x81, 0x111, {}}};
  const std::vector<psitables::Es> p3 = {{0x02, 0x120, {}}, {0x03, 0x121, {}}};
  const Bytes longName = {0xA0, 22, 1, 'e', 'n', 'g', 1, 0, 0, 14, 'A', 'T', 'S', 'C', ' ', 'C', 'H', 'A', 'N', 'N', 'E', 'L', ' ', '1'};
  const std::vector<psitables::VctChannel> channels = {
      {"KQED-HD", 9, 1, 1, 0x100, {{0x02, 0x100}, {0x81, 0x102}}, longName},
      {"NEWS", 9, 2, 2, 0x11F, {{0x02, 0x110}, {0x81, 0x111}}, longName},
      {"KIDS", 9, 3, 3, 0x12F, {{0x02, 0x120}, {0x03, 0x121}}, longName},
  };
  const Bytes vct = psitables::VctSection(0xC8, 0x1234, channels);
  const Bytes mgt = psitables::MgtSection({{0x0100, 0x1D00, 300, {}}, {0x0000, kPsipBasePid, 999, {}}});
  Bytes ts;
  uint8_t cc[8] = {};
  Packet null(188, 0xFF);
  null[0] = 0x47;
  null[1] = 0x1F;
  null[2] = 0xFF;
  null[3] = 0x10;
  ts.insert(ts.end(), null.begin(), null.end());
  for (int round = 0; round < 6; ++round) {
    auto put = [&](const Packet& p) { ts.insert(ts.end(), p.begin(), p.end()); };
    put(psitables::SectionPacket(0, psitables::PatSection(0x1234, {{1, 0x1000}, {2, 0x1001}, {3, 0x1002}}), cc[0]++));
    put(psitables::SectionPacket(0x1000, psitables::PmtSection(1, 0x100, p1), cc[1]++));
    put(psitables::SectionPacket(0x1001, psitables::PmtSection(2, 0x11F, p2), cc[2]++));
    put(psitables::SectionPacket(0x1002, psitables::PmtSection(3, 0x12F, p3), cc[3]++));
    for (const Packet& p : psitest::Packetize(kPsipBasePid, vct, &cc[4])) put(p);
    for (const Packet& p : psitest::Packetize(kPsipBasePid, mgt, &cc[4])) put(p);
    uint8_t* es = &cc[5];
    for (int pid : {0x100, 0x110, 0x120}) convtest::PutPes(&ts, pid, es, VideoPes(static_cast<uint16_t>(900 * round)));
    for (int pid : {0x101, 0x102, 0x111, 0x121})
      convtest::PutPes(&ts, pid, &cc[6], convtest::Pes(0xC0, convtest::Filler(300), 900 * round));
  }
  return ts;
}

TEST(SplitTransportStream, AtscChannelAndGuideTablesAreRewritten) {
  const Bytes ts = AtscStream();
  const std::string folder = CaseFolder("atsc");
  ASSERT_TRUE(childtest::InChild([&] {
    const auto records = ParseServices(ts);
    if (records.size() < 4) return false;
    Remap remap = RemapFor(records, {1, 3});
    Options o;
    o.listMode = false;
    return SplitFiles(folder, {ts}, {}, "atsc.ts", remap, o) == 0;
  }));
  const Bytes output = demuxtest::ReadFile(folder + "/atsc.ts");
  ASSERT_FALSE(output.empty());
  EXPECT_EQ(ContinuityFault(output), "");
  std::vector<Packet> psip;
  for (size_t at = 0; at + 188 <= output.size(); at += 188)
    if (psitables::PidOf(&output[at]) == kPsipBasePid) psip.emplace_back(output.begin() + at, output.begin() + at + 188);
  // one channel table and one guide table per round, each in one packet
  ASSERT_EQ(psip.size(), 12u);
  const auto decoded = psitables::DecodeAtscPackets(psip);
  ASSERT_TRUE(decoded.vct.decoded);
  ASSERT_EQ(decoded.vct.channels.size(), 2u);
  EXPECT_EQ(decoded.vct.channels[0].name, "KQED-HD");
  EXPECT_EQ(decoded.vct.channels[0].program, 1);
  EXPECT_EQ(decoded.vct.channels[0].pcrPid, 17);
  EXPECT_EQ(decoded.vct.channels[0].elements, (std::vector<std::pair<uint8_t, uint16_t>>{{0x02, 17}, {0x81, 21}}));
  EXPECT_EQ(decoded.vct.channels[1].name, "KIDS");
  EXPECT_EQ(decoded.vct.channels[1].program, 2);
  EXPECT_EQ(decoded.vct.channels[1].pcrPid, 47);
  EXPECT_EQ(decoded.vct.channels[1].elements, (std::vector<std::pair<uint8_t, uint16_t>>{{0x02, 33}, {0x03, 36}}));
  ASSERT_TRUE(decoded.mgt.decoded);
  ASSERT_EQ(decoded.mgt.tables.size(), 1u);
  EXPECT_EQ(decoded.mgt.tables[0].type, 0);
  EXPECT_EQ(decoded.mgt.tables[0].bytes, psitables::SectionIn(psip[0]).size());
  const auto pmt = psitables::DecodePmtPackets(2, {Packet(output.begin() + 5 * 188, output.begin() + 6 * 188)});
  ASSERT_TRUE(pmt.decoded);
  EXPECT_EQ(pmt.pcrPid, 47);
}

// Corrupted copies of the head of the stream go through the split tool: no
// fault (the sanitizers watch), whole packets out, result 0.
TEST(SplitTransportStreamRobustness, RandomlyCorruptedInput) {
  const Bytes& stream = ThreePrograms();
  ASSERT_GT(stream.size(), 188u * 1500);
  const Bytes head(stream.begin(), stream.begin() + 188 * 1500);
  const std::string folder = CaseFolder("random");
  ASSERT_TRUE(childtest::InChild([&] {
    const auto records = ParseServices(stream);
    std::mt19937 random(112);
    for (int round = 0; round < 12; ++round) {
      Bytes b = head;
      for (int f = 0; f < 300; ++f) b[random() % b.size()] = static_cast<uint8_t>(random());
      for (int k = 0; k < 20; ++k) {
        const size_t at = 188 * (random() % 1500);
        for (int i = 1; i < 16; ++i) b[at + i] = static_cast<uint8_t>(random());
      }
      Remap remap = RemapFor(records, {1, 3});
      Options o;
      o.listMode = false;
      o.keepAsNull = round % 2 == 0;
      o.splitAtIncludes = round % 4 == 1;
      if (SplitFiles(folder, {b}, {{kCutExclude, 100000}, {kCutInclude, 150000}, {kCutSplit, 200000}},
                     "r" + std::to_string(round) + "_000.ts", remap, o) != 0) {
        return false;
      }
    }
    return true;
  }));
  for (const std::string& n : FilesIn(folder)) EXPECT_EQ(demuxtest::ReadFile(folder + "/" + n).size() % 188, 0u) << n;
}

}  // namespace
