// How the image benchmark times the project's routines and their references.
//
// Compare() runs the routine and its reference alternately in the same
// benchmark iterations, one call of each per iteration, the order swapped
// every iteration, after warm-up calls of both (so that both find their
// pictures in the caches as they would in a run of frames). Each call is
// timed on its own by the wall clock and by the thread's CPU clock; the
// medians over all iterations are reported as counters and the ratio is the
// routine's median over the reference's. Alone() times a routine without a
// reference the same way. Every result is kept for the summary table that
// the program prints at its end (BenchMain.cpp).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include <time.h>

namespace imaging_bench {

// A target for the summary: a ratio to the reference, or a time of the
// routine alone, in microseconds; none when both are 0.
struct Target {
    double ratio = 0.0;
    double micros = 0.0;
};
inline Target RatioAtMost(double ratio) { return Target{ratio, 0.0}; }
inline Target MicrosAtMost(double micros) { return Target{0.0, micros}; }

// One line of the summary table.
struct Result {
    std::string operation;
    std::string reference;  // empty: timed alone
    double micros = 0.0;
    double referenceMicros = 0.0;
    double cpuMicros = 0.0;
    double referenceCpuMicros = 0.0;
    Target target;
    long long samples = 0;
};

// Keeps a result for the summary; of several runs of one operation the one
// with the most samples (Google Benchmark's final run) stays.
void Record(const Result& result);
// Prints every kept result, in the order the operations were first recorded.
void PrintSummary();

inline double ThreadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return 1e9 * static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec);
}

inline double Median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    const size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + middle, values.end());
    const double upper = values[middle];
    if (values.size() % 2 != 0) return upper;
    return (upper + *std::max_element(values.begin(), values.begin() + middle)) / 2.0;
}

// One routine's timings, per call.
class Timings {
public:
    template <typename Fn>
    void Time(Fn& fn) {
        const double c0 = ThreadCpuNs();
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        benchmark::ClobberMemory();
        const auto t1 = std::chrono::steady_clock::now();
        const double c1 = ThreadCpuNs();
        wall_.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        cpu_.push_back((c1 - c0) / 1000.0);
    }
    double WallMicros() const { return Median(wall_); }
    double CpuMicros() const { return Median(cpu_); }
    long long Samples() const { return static_cast<long long>(wall_.size()); }

private:
    std::vector<double> wall_;
    std::vector<double> cpu_;
};

constexpr int kWarmUpCalls = 3;

// ours and ref are called as they are given (never copied).
template <typename Ours, typename Ref>
void Compare(benchmark::State& state, const std::string& operation, const std::string& reference, Target target,
             Ours&& ours, Ref&& ref) {
    for (int i = 0; i < kWarmUpCalls; ++i) {
        ours();
        ref();
    }
    Timings mine, theirs;
    bool oursFirst = true;
    for (auto _ : state) {
        if (oursFirst) {
            mine.Time(ours);
            theirs.Time(ref);
        } else {
            theirs.Time(ref);
            mine.Time(ours);
        }
        oursFirst = !oursFirst;
    }
    Result r{operation, reference, mine.WallMicros(), theirs.WallMicros(), mine.CpuMicros(), theirs.CpuMicros(),
             target, mine.Samples()};
    state.counters["us"] = r.micros;
    state.counters["ref_us"] = r.referenceMicros;
    state.counters["ratio"] = r.referenceMicros > 0 ? r.micros / r.referenceMicros : 0.0;
    state.counters["cpu_ratio"] = r.referenceCpuMicros > 0 ? r.cpuMicros / r.referenceCpuMicros : 0.0;
    Record(r);
}

template <typename Ours>
void Alone(benchmark::State& state, const std::string& operation, Target target, Ours&& ours) {
    for (int i = 0; i < kWarmUpCalls; ++i) ours();
    Timings mine;
    for (auto _ : state) mine.Time(ours);
    Result r{operation, "", mine.WallMicros(), 0.0, mine.CpuMicros(), 0.0, target, mine.Samples()};
    state.counters["us"] = r.micros;
    state.counters["cpu_us"] = r.cpuMicros;
    Record(r);
}

}  // namespace imaging_bench
