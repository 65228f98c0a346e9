// Time bounds of the tests in sanitizer builds. A bound on how long a call
// may take (a stop, a close, a switch) is chosen for the release build on a
// loaded machine; the instrumented code of a sanitizer build runs some times
// slower, so there the bound is the same bound times kTimeFactor: 3 under
// the address sanitizer (with UBSan), 5 under the race detector, 1 otherwise.
// A bound that only catches a hang (a watchdog, a wait of many seconds)
// needs no factor.
#pragma once

namespace qmtest {

#if defined(__SANITIZE_THREAD__)
constexpr int kTimeFactor = 5;
#elif defined(__SANITIZE_ADDRESS__)
constexpr int kTimeFactor = 3;
#else
constexpr int kTimeFactor = 1;
#endif

// The bound of the release build, in this build's time.
constexpr long long TimeBound(long long releaseBound) { return releaseBound * kTimeFactor; }

}  // namespace qmtest
