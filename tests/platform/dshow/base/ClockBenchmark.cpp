// Lateness of a clock's advises: 1,000 advises 40 ms apart on the system clock,
// beside clock_nanosleep on the same absolute deadlines, in the same run.
// Target: median within 1 ms and 99th percentile within 2 ms of the reference.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dshow/Streams.h"

namespace {

// The last advise is due 999 * 40 ms = 39.96 s after the first, so one pass takes about 40
// seconds.
constexpr int kAdvises = 1000;
constexpr REFERENCE_TIME kPeriod = 40 * MILLISECONDS;

// Counts in units of 100 ns: a reading of 2 s and 500 ns becomes 2 * 10,000,000 + 5 = 20,000,005.
REFERENCE_TIME Monotonic() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<REFERENCE_TIME>(ts.tv_sec) * UNITS + ts.tv_nsec / 100;
}

// Records when it was called (the clock's time is the monotonic clock).
class LatenessSignal final : public IQmClockSignal {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IQmClockSignal) return GetInterface(this, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are constants because the object lives on the benchmark's stack: no Release may
  // delete it, and it has to outlive its advises.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  void STDMETHODCALLTYPE Signal() override {
    // Read before taking the lock, so that waiting for the mutex does not count as lateness.
    REFERENCE_TIME now = Monotonic();
    std::lock_guard<std::mutex> lock(mutex);
    fired.push_back(now);
    changed.notify_all();
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<REFERENCE_TIME> fired;
};

// Sorts its own copy, leaving the caller's order alone, and picks the nearest rank without
// interpolating. For 1,000 values, p = 0.5 gives index 500 and p = 0.99 gives index 989. Needs at
// least one value.
double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

void BM_AdviseLateness(benchmark::State& state) {
  for (auto _ : state) {
    HRESULT hr = S_OK;
    CUnknown* object = CSystemClock::CreateInstance(nullptr, &hr);
    IQmClockAdvise* advise = nullptr;
    object->NonDelegatingQueryInterface(IID_IQmClockAdvise, reinterpret_cast<void**>(&advise));
    LatenessSignal signal;
    // The lead of 100 ms gives time to register the advises and start the sleeper before the first
    // deadline.
    REFERENCE_TIME base = Monotonic() + 100 * MILLISECONDS;
    std::vector<REFERENCE_TIME> due(kAdvises);
    std::vector<DWORD_PTR> cookies(kAdvises);
    for (int i = 0; i < kAdvises; ++i) {
      due[static_cast<size_t>(i)] = base + i * kPeriod;
      advise->AdviseSignal(base, i * kPeriod, &signal, &cookies[static_cast<size_t>(i)]);
    }
    // The reference: a thread sleeping to the same absolute deadlines.
    std::vector<double> reference;
    std::thread sleeper([&] {
      for (REFERENCE_TIME d : due) {
        // Reverses Monotonic: 20,000,005 becomes 2 s and 5 * 100 = 500 ns.
        timespec ts{static_cast<time_t>(d / UNITS), static_cast<long>((d % UNITS) * 100)};
        // An interrupted sleep returns nonzero and is repeated; the deadline is absolute, so
        // repeating does not move it.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
        }
        reference.push_back(static_cast<double>(Monotonic() - d) / MILLISECONDS);
      }
    });
    {
      std::unique_lock<std::mutex> lock(signal.mutex);
      // The predicate also counts signals that came before this wait.
      signal.changed.wait(lock, [&] { return signal.fired.size() >= static_cast<size_t>(kAdvises); });
    }
    // After the join, reference can be read without a lock.
    sleeper.join();
    std::vector<double> lateness;
    int early = 0;
    for (int i = 0; i < kAdvises; ++i) {
      // Pairs the i-th signal to arrive with the i-th deadline, which relies on signals arriving
      // in deadline order. A negative result is an early advise.
      double late = static_cast<double>(signal.fired[static_cast<size_t>(i)] - due[static_cast<size_t>(i)]) / MILLISECONDS;
      if (late < 0) ++early;
      lateness.push_back(late);
    }
    advise->Release();
    double median = Percentile(lateness, 0.5), p99 = Percentile(lateness, 0.99);
    double refMedian = Percentile(reference, 0.5), refP99 = Percentile(reference, 0.99);
    std::printf("advise lateness (ms):          median %.3f  p99 %.3f  early %d\n", median, p99, early);
    std::printf("clock_nanosleep lateness (ms): median %.3f  p99 %.3f\n", refMedian, refP99);
    // Subtracting the reference leaves out wake-up delay common to both. A single early advise is
    // enough for "NOT MET".
    std::printf("difference (ms):               median %.3f (target <= 1)  p99 %.3f (target <= 2)  %s\n",
                median - refMedian, p99 - refP99,
                median - refMedian <= 1.0 && p99 - refP99 <= 2.0 && early == 0 ? "met" : "NOT MET");
    state.counters["median_ms"] = median;
    state.counters["p99_ms"] = p99;
    state.counters["ref_median_ms"] = refMedian;
    state.counters["ref_p99_ms"] = refP99;
    state.counters["early"] = early;
  }
}
BENCHMARK(BM_AdviseLateness)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
