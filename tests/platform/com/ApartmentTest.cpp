// CoInitialize and friends: the results callers test, per thread.
#include <thread>

#include "tests/platform/com/ComTestUtil.h"

namespace {

using qmcom_test::ComTest;

// Runs short scripts of COM initialise and uninitialise calls and compares what they return, or
// the count they leave, with a table. Op names the calls and Apply turns one into the real call,
// so a script is plain data. The model and the count belong to the thread, so the scripted tables
// run on threads started for them and joined at once, which keeps one script's state out of the
// next. Each script also balances its successful initialisations before its thread ends.
enum class Op { kSta, kMta, kCoInitialize, kOleInitialize, kUninit, kOleUninit };

struct Step {
  Op op;
  HRESULT expected;  // ignored for the uninitialising calls
};

// The uninitialising calls return nothing, so S_OK stands in for them and the callers must not
// read it as a result.
HRESULT Apply(Op op) {
  switch (op) {
    case Op::kSta: return CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    case Op::kMta: return CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    case Op::kCoInitialize: return CoInitialize(nullptr);
    case Op::kOleInitialize: return OleInitialize(nullptr);
    case Op::kUninit: CoUninitialize(); return S_OK;
    case Op::kOleUninit: OleUninitialize(); return S_OK;
  }
  // Reached only for a value outside the enumeration; without a default case a compiler can warn
  // when an Op is added but not handled.
  return E_UNEXPECTED;
}

struct Sequence {
  const char* name;
  std::vector<Step> steps;
};

using ApartmentTest = ComTest;

TEST_F(ApartmentTest, ResultsOfEachSequenceOnAFreshThread) {
  const Sequence sequences[] = {
      // A refused model leaves the count alone: after two uninitialisations
      // the thread is clear and takes the other model.
      {"single, again, other model",
       {{Op::kSta, S_OK}, {Op::kSta, S_FALSE}, {Op::kMta, RPC_E_CHANGED_MODE}, {Op::kUninit, S_OK},
        {Op::kMta, RPC_E_CHANGED_MODE}, {Op::kUninit, S_OK}, {Op::kMta, S_OK}, {Op::kUninit, S_OK}}},
      {"multi first",
       {{Op::kMta, S_OK}, {Op::kMta, S_FALSE}, {Op::kSta, RPC_E_CHANGED_MODE},
        {Op::kCoInitialize, RPC_E_CHANGED_MODE}, {Op::kOleInitialize, RPC_E_CHANGED_MODE}, {Op::kUninit, S_OK},
        {Op::kMta, S_FALSE}, {Op::kUninit, S_OK}, {Op::kUninit, S_OK}, {Op::kSta, S_OK}, {Op::kUninit, S_OK}}},
      {"CoInitialize and OleInitialize are single-threaded",
       {{Op::kCoInitialize, S_OK}, {Op::kOleInitialize, S_FALSE}, {Op::kSta, S_FALSE},
        {Op::kMta, RPC_E_CHANGED_MODE}, {Op::kOleUninit, S_OK}, {Op::kUninit, S_OK}, {Op::kUninit, S_OK},
        {Op::kMta, S_OK}, {Op::kUninit, S_OK}}},
      // The player's destructor uninitialises even after a failed initialisation.
      {"uninitialise at count 0 is harmless",
       {{Op::kUninit, S_OK}, {Op::kUninit, S_OK}, {Op::kMta, S_OK}, {Op::kUninit, S_OK}, {Op::kUninit, S_OK},
        {Op::kSta, S_OK}, {Op::kSta, S_FALSE}, {Op::kUninit, S_OK}, {Op::kUninit, S_OK}, {Op::kUninit, S_OK},
        {Op::kMta, S_OK}, {Op::kUninit, S_OK}}},
  };
  for (const Sequence& s : sequences) {
    // A new thread starts with no model and count 0. The immediate join keeps the captured
    // references valid and the sequences one after another.
    std::thread([&] {
      for (size_t i = 0; i < s.steps.size(); ++i) {
        HRESULT hr = Apply(s.steps[i].op);
        if (s.steps[i].op != Op::kUninit && s.steps[i].op != Op::kOleUninit) {
          EXPECT_EQ(hr, s.steps[i].expected) << s.name << ", step " << i;
        }
      }
    }).join();
  }
}

TEST_F(ApartmentTest, FlagsBesideTheModelDoNotChangeIt) {
  std::thread([] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    // Refused although its extra flag differs from the first call's: the model bits alone decide.
    // It adds nothing to the count, so two uninitialisations balance the two calls before it.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED | COINIT_SPEED_OVER_MEMORY), RPC_E_CHANGED_MODE);
    CoUninitialize();
    CoUninitialize();
  }).join();
}

TEST_F(ApartmentTest, EachThreadKeepsItsOwnRecord) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  std::thread([] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
  }).join();
  // S_FALSE shows that the other thread's CoUninitialize did not touch this thread's record; S_OK
  // here would mean that it had been cleared.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
  CoUninitialize();
  CoUninitialize();
}

TEST_F(ApartmentTest, InitialisationCountFollowsEverySuccessfulCall) {
  struct CountedStep {
    Op op;
    int countAfter;
  };
  // The three successful calls raise the count to 3 whichever function made them, and either
  // uninitialising call takes one off. At 0 it stays at 0 instead of going negative, so the next
  // kMta gives 1. The last kSta is refused, and one kUninit is then enough.
  const std::vector<CountedStep> steps = {
      {Op::kUninit, 0},         // nothing to balance
      {Op::kSta, 1},            {Op::kCoInitialize, 2}, {Op::kOleInitialize, 3},
      {Op::kMta, 3},            // refused: the count stays
      {Op::kUninit, 2},         {Op::kOleUninit, 1},    {Op::kUninit, 0},
      {Op::kUninit, 0},         {Op::kMta, 1},          {Op::kSta, 1},
      {Op::kUninit, 0},
  };
  std::thread([&] {
    EXPECT_EQ(qmcom::ThreadInitCount(), 0);
    for (size_t i = 0; i < steps.size(); ++i) {
      Apply(steps[i].op);
      EXPECT_EQ(qmcom::ThreadInitCount(), steps[i].countAfter) << "step " << i;
    }
  }).join();
}

}  // namespace
