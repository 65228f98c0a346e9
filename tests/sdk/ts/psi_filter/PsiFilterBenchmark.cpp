// The section filter's worst case on one core: every packet of the stream
// lies on a registered PID and carries table sections (PAT, PMT, SDT and NIT
// on their PIDs; many small sections in one packet and sections that run
// across packets). Each packet goes through PushPacket; whenever that stores
// something, ReadSection hands the sections out and they are parsed by table
// id. The rate is reported in packets per second and as a multiple of the ASI
// link's 143,617 packets of 188 bytes per second (216 Mbit/s), over the
// thread's processor time. Each case runs three rounds (unless told
// otherwise); the summary gives the median and minimum multiple against the
// goal of ten times the link rate.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sdk/ts/PsiSectionFilter.h"
#include "tests/sdk/ts/psi_filter/FilterPackets.h"
#include "tests/sdk/ts/psi_filter/ParseByTableId.h"

namespace {

using filtertest::Bytes;

constexpr double kAsiPacketsPerSecond = 143617.0;
constexpr double kGoalTimesLink = 10.0;
constexpr uint16_t kPatPid = 0x0000, kNitPid = 0x0010, kSdtPid = 0x0011, kPmtPid = 0x0100;

void Put16(Bytes& b, unsigned v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

Bytes Pat(uint16_t tsId, uint8_t version, uint8_t number, uint8_t last, int programs) {
  Bytes s = psitest::SectionHeader(0x00, tsId, version, number, last);
  for (int i = 0; i < programs; ++i) {
    Put16(s, static_cast<unsigned>(number * 16 + i + 1));
    Put16(s, 0xE000u | static_cast<unsigned>(kPmtPid + i));
  }
  return psitest::FinishSection(s);
}

Bytes Pmt(uint16_t program, uint8_t version, int streams) {
  Bytes s = psitest::SectionHeader(0x02, program, version, 0, 0);
  Put16(s, 0xE000u | 0x200u);  // PCR PID
  Put16(s, 0xF000u | 6u);      // program info: one CA descriptor
  for (uint8_t b : {0x09, 0x04, 0x0B, 0x00, 0xE3, 0x00}) s.push_back(b);
  for (int i = 0; i < streams; ++i) {
    s.push_back(i == 0 ? 0x02 : 0x04);
    Put16(s, 0xE000u | static_cast<unsigned>(0x200 + i));
    Put16(s, 0xF000u | 6u);
    for (int b : {0x0A, 0x04, int{'e'}, int{'n'}, int{'g'}, 0x00}) s.push_back(static_cast<uint8_t>(b));
  }
  return psitest::FinishSection(s);
}

Bytes Sdt(uint16_t tsId, uint8_t version, uint8_t number, uint8_t last, int services) {
  Bytes s = psitest::SectionHeader(0x42, tsId, version, number, last);
  Put16(s, 0x2000);  // original_network_id
  s.push_back(0xFF);
  for (int i = 0; i < services; ++i) {
    Put16(s, static_cast<unsigned>(number * 16 + i + 1));
    s.push_back(0xFC | 0x03);
    const char provider[] = "Provider";
    const char name[] = "Service name";
    const unsigned descriptorBytes = 2 + 3 + (sizeof(provider) - 1) + (sizeof(name) - 1);
    Put16(s, 0x8000u | descriptorBytes);  // running, not scrambled
    s.push_back(0x48);
    s.push_back(static_cast<uint8_t>(descriptorBytes - 2));
    s.push_back(0x01);
    s.push_back(static_cast<uint8_t>(sizeof(provider) - 1));
    s.insert(s.end(), provider, provider + sizeof(provider) - 1);
    s.push_back(static_cast<uint8_t>(sizeof(name) - 1));
    s.insert(s.end(), name, name + sizeof(name) - 1);
  }
  return psitest::FinishSection(s);
}

Bytes Nit(uint16_t networkId, uint8_t version, uint8_t number, uint8_t last, int streams) {
  Bytes s = psitest::SectionHeader(0x40, networkId, version, number, last);
  const char name[] = "Network";
  Put16(s, 0xF000u | (2 + sizeof(name) - 1));
  s.push_back(0x40);
  s.push_back(static_cast<uint8_t>(sizeof(name) - 1));
  s.insert(s.end(), name, name + sizeof(name) - 1);
  const unsigned loopBytes = static_cast<unsigned>(streams) * (6 + 13 + 2 + 3 * 4);
  Put16(s, 0xF000u | loopBytes);
  for (int i = 0; i < streams; ++i) {
    Put16(s, static_cast<unsigned>(number * 32 + i + 1));
    Put16(s, 0x2000);
    Put16(s, 0xF000u | (13 + 2 + 3 * 4));
    // cable delivery: 346.0000 MHz, FEC outer 2, 64-QAM, 6.8750 Msymbol/s, FEC inner 0xF
    for (uint8_t b : {0x44, 0x0B, 0x03, 0x46, 0x00, 0x00, 0xFF, 0xF2, 0x03, 0x00, 0x68, 0x75, 0x0F}) s.push_back(b);
    s.push_back(0x41);
    s.push_back(3 * 4);
    for (int k = 0; k < 4; ++k) {
      Put16(s, static_cast<unsigned>(i * 4 + k + 1));
      s.push_back(0x01);
    }
  }
  return psitest::FinishSection(s);
}

// The four PIDs' sections packed tightly and interleaved packet by packet.
// With one version the tables repeat unchanged, as in a broadcast; with
// several every table changes that often in each pass, so that the parsers
// rebuild their records each time.
std::vector<Bytes> MakeStream(int versions) {
  std::mt19937 rng(143617);
  std::vector<Bytes> pat, nit, sdt, pmt;
  for (uint8_t version = 0; version < versions; ++version) {
    for (int repeat = 0; repeat < 24; ++repeat) {
      pat.push_back(Pat(0x1001, version, 0, 1, 2));  // 24 bytes: seven in one packet
      pat.push_back(Pat(0x1001, version, 1, 1, 1));
      pmt.push_back(Pmt(1, version, 1 + static_cast<int>(rng() % 12)));
    }
    for (int repeat = 0; repeat < 6; ++repeat) {
      sdt.push_back(Sdt(0x1001, version, 0, 1, 20));
      sdt.push_back(Sdt(0x1001, version, 1, 1, 3));
      nit.push_back(Nit(0x3001, version, 0, 1, 30));
      nit.push_back(Nit(0x3001, version, 1, 1, 2));
    }
  }
  uint8_t cc[4] = {};
  const std::vector<Bytes> perPid[4] = {filtertest::PackSections(kPatPid, pat, &cc[0]),
                                        filtertest::PackSections(kNitPid, nit, &cc[1]),
                                        filtertest::PackSections(kSdtPid, sdt, &cc[2]),
                                        filtertest::PackSections(kPmtPid, pmt, &cc[3])};
  std::vector<Bytes> stream;
  size_t at[4] = {};
  bool more = true;
  while (more) {
    more = false;
    for (int i = 0; i < 4; ++i) {
      if (at[i] < perPid[i].size()) {
        stream.push_back(perPid[i][at[i]++]);
        more = true;
      }
    }
  }
  return stream;
}

std::unique_ptr<CPsiSectionFilter> RegisteredFilter() {
  auto f = std::make_unique<CPsiSectionFilter>();
  f->ResetPidSlots();
  const struct {
    uint16_t pid;
    uint8_t table;
  } wanted[] = {{kPatPid, 0x00}, {kNitPid, 0x40}, {kSdtPid, 0x42}, {kPmtPid, 0x02}};
  for (const auto& w : wanted) {
    f->AddPid(w.pid);
    const PsiFilterDescription spec = filtertest::TableIdFilter(w.table);
    f->AddSectionFilter(w.pid, &spec);
  }
  return f;
}

// The rates count the thread's processor time, so that other work on a
// shared machine does not lower them.
double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_SectionFilterWorstCase(benchmark::State& state) {
  const std::vector<Bytes> stream = MakeStream(static_cast<int>(state.range(0)));
  auto f = RegisteredFilter();
  auto records = std::make_unique<filtertest::TableRecords>();
  filtertest::ResetRecords(*records);
  Bytes section(4096);
  int64_t packets = 0;
  int64_t sections = 0;
  const double start = ThreadCpuSeconds();
  for (auto _ : state) {
    for (const Bytes& packet : stream) {
      if (f->PushPacket(packet.data()) != 1) continue;
      const uint16_t pid = static_cast<uint16_t>(((packet[1] & 0x1F) << 8) | packet[2]);
      while (f->ReadSection(section.data(), 4096, pid) == 1) {
        benchmark::DoNotOptimize(filtertest::ParseByTableId(*f, *records, section.data(), pid));
        ++sections;
      }
    }
    packets += static_cast<int64_t>(stream.size());
  }
  const double seconds = ThreadCpuSeconds() - start;
  const double rate = seconds > 0 ? static_cast<double>(packets) / seconds : 0.0;
  state.counters["packets_per_s"] = benchmark::Counter(rate);
  state.counters["x_asi_link"] = benchmark::Counter(rate / kAsiPacketsPerSecond);
  state.counters["sections_per_packet"] =
      benchmark::Counter(static_cast<double>(sections) / static_cast<double>(packets > 0 ? packets : 1));
}
// The argument is the number of table versions in one pass of the stream.
BENCHMARK(BM_SectionFilterWorstCase)->Arg(1)->Arg(8)->Repetitions(3)->Unit(benchmark::kMillisecond);

// The console's report, and each round's multiple of the link rate kept by
// case for the summary.
class RoundsReporter : public benchmark::ConsoleReporter {
 public:
  RoundsReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}
  void ReportRuns(const std::vector<Run>& reports) override {
    for (const Run& run : reports) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const auto counter = run.counters.find("x_asi_link");
      if (counter != run.counters.end()) rounds[run.run_name.args].push_back(counter->second.value);
    }
    ConsoleReporter::ReportRuns(reports);
  }
  std::map<std::string, std::vector<double>> rounds;
};

void PrintSummary(const RoundsReporter& reporter) {
  for (const auto& [name, values] : reporter.rounds) {
    std::vector<double> v = values;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    const char* what = name == "1" ? "one version, tables repeating" : "versions changing, tables rebuilt";
    std::printf("RATIO PSI analysis, %s version(s) a pass (%s) = %.2fx the ASI link (median of %zu rounds), "
                "%.2fx (minimum); goal >= %.0fx: %s\n",
                name.c_str(), what, median, n, v.front(), kGoalTimesLink, median >= kGoalTimesLink ? "met" : "MISSED");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // One thread on one core: the first CPU this process may use.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        if (sched_setaffinity(0, sizeof(one), &one) == 0) std::printf("pinned to CPU %d, one thread\n", cpu);
        break;
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RoundsReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintSummary(reporter);
  benchmark::Shutdown();
  return 0;
}
