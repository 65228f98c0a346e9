// The image benchmark's program: Google Benchmark's run, then one summary
// table of every routine timed: of the final runs of each (one per round,
// --benchmark_repetitions), the round of the median time.

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/sdk/imaging/bench/BenchCompare.h"

namespace imaging_bench {

namespace {

// Collects the timing results that the benchmarks hand over while they run and prints them as one
// table at the end. Record files each result under its operation's name and drops those with fewer
// samples than the best seen; PrintSummary then picks one round per operation through MedianRound.
// Both work on the single Kept object from Store and hold its lock throughout. The vector beside
// the map preserves the order of first recording, which the map, sorted by name, would lose.
struct Kept {
    std::vector<std::string> order;
    std::map<std::string, std::vector<Result>> results;  // the final runs (most samples)
    std::mutex lock;
};

Kept& Store() {
    // Built on the first call, so the store exists whenever a result arrives.
    static Kept kept;
    return kept;
}

// The format must take exactly one double; text beyond 63 characters is cut off.
std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

void Record(const Result& result) {
    Kept& kept = Store();
    std::lock_guard<std::mutex> hold(kept.lock);
    auto found = kept.results.find(result.operation);
    if (found == kept.results.end()) {
        kept.order.push_back(result.operation);
        kept.results.emplace(result.operation, std::vector<Result>{result});
        return;
    }
    std::vector<Result>& runs = found->second;
    // The kept runs all have the same sample count, so the first speaks for all. Sample counts
    // arriving as 10, 100, 100, 50 leave the two runs of 100.
    if (result.samples > runs.front().samples) runs.clear();
    // The empty check must come first, since front() is not allowed on the vector just cleared.
    if (runs.empty() || result.samples == runs.front().samples) runs.push_back(result);
}

// The round of the median time (of an even count, the faster of the middle two).
const Result& MedianRound(std::vector<Result>& runs) {
    std::sort(runs.begin(), runs.end(), [](const Result& a, const Result& b) { return a.micros < b.micros; });
    // Four rounds give index 1, five give index 2. The list must not be empty, which Record
    // ensures; the sort reorders the caller's vector, and the returned reference points into it.
    return runs[(runs.size() - 1) / 2];
}

void PrintSummary() {
    Kept& kept = Store();
    std::lock_guard<std::mutex> hold(kept.lock);
    if (kept.order.empty()) return;
    // Nine is the length of both headings, "operation" and "reference", so the columns never get
    // narrower than their titles.
    size_t nameWidth = 9, referenceWidth = 9;
    for (const std::string& name : kept.order) {
        nameWidth = std::max(nameWidth, name.size());
        referenceWidth = std::max(referenceWidth, kept.results[name].front().reference.size());
    }
    std::printf("\nSummary (medians over a final run's samples, of the rounds the one of the median time; project "
                "and reference alternate in each sample)\n");
    std::printf("%-*s  %10s  %-*s  %10s  %7s  %9s  %5s  %8s  %6s\n", static_cast<int>(nameWidth), "operation", "us",
                static_cast<int>(referenceWidth), "reference", "ref us", "ratio", "target", "holds", "samples",
                "rounds");
    for (const std::string& name : kept.order) {
        std::vector<Result>& runs = kept.results[name];
        const Result& r = MedianRound(runs);
        const bool hasReference = !r.reference.empty();
        const double ratio = hasReference && r.referenceMicros > 0 ? r.micros / r.referenceMicros : 0.0;
        std::string target = "-", holds = "-";
        // A ratio target takes precedence over a time target. The verdict uses the unrounded
        // value: a ratio of 1.004 against a target of 1.00 prints as 1.00x but does not hold.
        if (r.target.ratio > 0) {
            target = Format("<= %.2fx", r.target.ratio);
            holds = ratio <= r.target.ratio ? "yes" : "no";
        } else if (r.target.micros > 0) {
            target = Format("<= %.0f us", r.target.micros);
            holds = r.micros <= r.target.micros ? "yes" : "no";
        }
        // The strings made by Format live until the whole printf statement ends, so their c_str()
        // pointers stay valid for the call.
        std::printf("%-*s  %10.1f  %-*s  %10s  %7s  %9s  %5s  %8lld  %6zu\n", static_cast<int>(nameWidth), name.c_str(),
                    r.micros, static_cast<int>(referenceWidth), hasReference ? r.reference.c_str() : "-",
                    hasReference ? Format("%.1f", r.referenceMicros).c_str() : "-",
                    hasReference ? Format("%.2fx", ratio).c_str() : "-", target.c_str(), holds.c_str(), r.samples,
                    runs.size());
    }
}

}  // namespace imaging_bench

int main(int argc, char** argv) {
    // Initialize takes the flags it knows out of argv, so whatever is left counts as unrecognized
    // and ends the program with 1 before any timing.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    imaging_bench::PrintSummary();
    benchmark::Shutdown();
    return 0;
}
