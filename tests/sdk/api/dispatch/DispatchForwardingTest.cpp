// Every forwarding dispatch operation, driven from the table of operations:
// it reaches its target once, with its arguments unchanged, returns the
// target's result unchanged, and holds exactly its lock while the target runs.
#include <tuple>
#include <vector>
#include <utility>

#include <gtest/gtest.h>

#include "sdk/api/DispatchOps.h"
#include "tests/sdk/api/dispatch/RecordingDoubles.h"

namespace {

using qm::api::DispatchLock;
using qm::api::DispatchOpInfo;
using qm::api::DispatchTarget;
using qm::api::kDispatchOps;
using qm::test::CallLog;
using qm::test::FormatCall;
using qm::test::LockState;
using qm::test::RecordingCard;

// A distinct value of each parameter type for parameter position i.
template <class T>
T Sample(int i) {
  if constexpr (std::is_same_v<T, CString>) {
    CString s;
    s.Format(L"arg%d", i);
    return s;
  } else if constexpr (std::is_pointer_v<T>) {
    // A made-up address with no memory behind it, so nothing between the operation and the
    // recording double may read through it. Position 2 gives 0x10200.
    return reinterpret_cast<T>(static_cast<uintptr_t>(0x10000 + 0x100 * i));
  } else if constexpr (std::is_floating_point_v<T>) {
    // The quarter is exact in float and double, and a detour through an integer would lose it:
    // position 1 gives 1.25, not 1.
    return static_cast<T>(0.25 + i);
  } else if constexpr (std::is_integral_v<T> && sizeof(T) == 8) {
    // Bit 40 makes a cut to 32 bits visible: position 3 gives 2^40 + 3, which would shrink to 3.
    return static_cast<T>((1LL << 40) + i);
  } else if constexpr (std::is_integral_v<T>) {
    return static_cast<T>(100 + i);
  } else if constexpr (std::is_same_v<T, MediaTimeCode>) {
    return MediaTimeCode{i + 1, i + 2, i + 3, i + 4};
  } else if constexpr (std::is_same_v<T, MediaFrame>) {
    MediaFrame f{};
    f.pBuffer = reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(0x20000 + i));
    f.ulLength = 829440;
    f.rtTimeStamp = (1LL << 35) + i;
    f.bStreamStart = 1;
    f.bStreamStop = 2;
    f.rtSampleStart = 777 + i;
    f.rcSource = MediaFrameRect{1, 2, 3, 4};
    f.rcTarget = MediaFrameRect{5, 6, 7, 8};
    f.nWidth = 720;
    f.nHeight = 576;
    f.nAudioLevel = 200;
    f.nChannelMode = 3;
    return f;
  } else if constexpr (std::is_same_v<T, IpParameters>) {
    return IpParameters{reinterpret_cast<const wchar_t*>(static_cast<uintptr_t>(0x30000 + i)),
                        static_cast<DWORD>(5000 + i), 11, 12, 1, 0};
  } else {
    // The condition depends on T, so it fires only when this branch is instantiated. An operation
    // with a new parameter type stops the build here until a sample is added.
    static_assert(sizeof(T) == 0, "no sample for this parameter type");
  }
}

struct Outcome {
  intptr_t result;
  std::string expectedCall;
};

template <class R, class C, class... A, std::size_t... I>
Outcome Invoke(CQm4400ruzplaySdkApi& api, R (C::*op)(A...), const char* target, std::index_sequence<I...>) {
  // The tuple keeps one set of samples for both the call and the expected text. An operation
  // taking a DWORD and then a LONGLONG gets 100 and 2^40 + 1. R cannot be void, because the result
  // is stored.
  std::tuple<A...> args{Sample<A>(static_cast<int>(I))...};
  R result = (api.*op)(std::get<I>(args)...);
  intptr_t value;
  if constexpr (std::is_pointer_v<R>) {
    value = reinterpret_cast<intptr_t>(result);
  } else {
    value = static_cast<intptr_t>(result);
  }
  return Outcome{value, FormatCall(target, std::get<I>(args)...)};
}

// Deduces the parameter types from the member pointer and numbers them. C is deduced too, because
// the address of an inherited member has the base class's pointer type.
template <class R, class C, class... A>
Outcome Invoke(CQm4400ruzplaySdkApi& api, R (C::*op)(A...), const char* target) {
  return Invoke(api, op, target, std::index_sequence_for<A...>{});
}

using Runner = std::function<Outcome(CQm4400ruzplaySdkApi&, const char* target)>;

std::map<std::string, Runner> Runners() {
  std::map<std::string, Runner> runners;
#define QM_RUNNER(name) \
  runners[#name] = [](CQm4400ruzplaySdkApi& api, const char* target) { \
    return Invoke(api, &CQm4400ruzplaySdkApi::name, target);           \
  };
  // The key is the operation's name as spelled in the list, so a forwarding row of kDispatchOps
  // without an entry here makes runners.at throw.
  QM_FOR_EACH_DISPATCH_OP(QM_RUNNER)
#undef QM_RUNNER
  return runners;
}

// A lock value other than these three leaves the flags false, so the test then requires that no
// dispatch lock is held.
LockState Expected(DispatchLock lock) {
  LockState s;
  s.api = lock == DispatchLock::kApi;
  s.cg = lock == DispatchLock::kCg;
  s.clock = lock == DispatchLock::kClock;
  return s;
}

class Forwarding : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Forwarding, ReachesItsTargetUnderItsLock) {
  const DispatchOpInfo& op = kDispatchOps[GetParam()];
  static const std::map<std::string, Runner> runners = Runners();
  RecordingCard card;
  card.log.probeApi = &card.api;
  // Differs from row to row, so that the result can be traced to the target: row 7 must return
  // 1007.
  card.log.defaultResult = 1000 + static_cast<intptr_t>(GetParam());
  const std::string target =
      std::string(op.target == DispatchTarget::kEngine ? "engine." : "board.") + op.targetName;
  Outcome outcome = runners.at(op.name)(card.api, target.c_str());
  auto entries = card.log.Take();
  ASSERT_EQ(entries.size(), 1u) << op.name;
  EXPECT_EQ(entries[0].call, outcome.expectedCall) << op.name;
  EXPECT_EQ(outcome.result, card.log.defaultResult) << op.name << " returns its target's result";
  EXPECT_EQ(entries[0].locks, Expected(op.lock)) << op.name;
}

std::string OpName(const ::testing::TestParamInfo<std::size_t>& info) { return kDispatchOps[info.param].name; }

// Every operation that forwards; those with bodies of their own have tests of
// their own.
std::vector<std::size_t> ForwardingOps() {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < qm::api::kDispatchOpCount; ++i)
    if (kDispatchOps[i].target != DispatchTarget::kOwn) out.push_back(i);
  return out;
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, Forwarding, ::testing::ValuesIn(ForwardingOps()), OpName);

TEST(DispatchTable, SlotOrderStartsAndEndsAsDeclared) {
  EXPECT_STREQ(kDispatchOps[0].name, "RestoreDefault");
  EXPECT_STREQ(kDispatchOps[qm::api::kDispatchOpCount - 1].name, "SetSendParameter");
  std::size_t forwarding = 0;
  for (const DispatchOpInfo& op : kDispatchOps) forwarding += op.target != DispatchTarget::kOwn;
  // 17 rows have bodies of their own. Adding such an operation, or turning a forwarding one into
  // one, changes this number.
  EXPECT_EQ(forwarding, qm::api::kDispatchOpCount - 17);
}

TEST(DispatchTable, TheBaseSerialNumberTakesNoLock) {
  RecordingCard card;
  // Without the probe the entry's locks would keep their false defaults, and the comparison with
  // LockState{} would hold whatever was locked.
  card.log.probeApi = &card.api;
  DWORD serial = 0;
  // The qualified name bypasses virtual dispatch and runs the base class's version on the same
  // object.
  card.api.CSdkApi::GetSerialNumber(&serial);
  auto entries = card.log.Take();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].locks, LockState{});
}

}  // namespace
