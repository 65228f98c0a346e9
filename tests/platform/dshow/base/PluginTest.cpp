// A filter plug-in on the server classes: registered with qm_regsvr, created by
// CLSID, rendering the scripted source, and advises across the module boundary.
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "platform/win/Library.h"
#include "tests/platform/dshow/DShowTest.h"
#include "tests/platform/dshow/base/TestPlugin.h"

namespace qmdshow_test {
namespace {

// The clock's time at Run and the tStart handed to it, so stream times are offset by it: a sample
// stamped 400,000 is due at clock time 1,400,000.
constexpr REFERENCE_TIME kStart = 1000000;

// Resolves symbolic links and relative parts, giving the form that the registered path and the
// instance path are compared with. A path that does not exist gives an empty string.
std::string Real(const std::string& path) {
  char real[PATH_MAX];
  return realpath(path.c_str(), real) ? std::string(real) : std::string();
}

// The symbols a shared object defines for others (nm -D --defined-only).
std::set<std::string> DynamicSymbols(const std::string& path) {
  // If nm cannot be run or fails, the set stays empty, since its error text is discarded. The
  // caller compares with an exact set of names, so that still ends in a failed check.
  std::set<std::string> names;
  FILE* p = popen(("nm -D --defined-only '" + path + "' 2>/dev/null").c_str(), "r");
  if (!p) return names;
  char line[1024];
  while (fgets(line, sizeof line, p)) {
    std::string text(line);
    // The name is whatever follows the last space: "0000000000001139 T DllCanUnloadNow" gives
    // "DllCanUnloadNow". fgets keeps the line end, so it is trimmed before the name is stored.
    size_t space = text.rfind(' ');
    if (space == std::string::npos) continue;
    std::string name = text.substr(space + 1);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    // The version script's own node.
    if (!name.empty() && name.find("@@") == std::string::npos && text.find(" A ") == std::string::npos)
      names.insert(name);
  }
  pclose(p);
  return names;
}

int RunRegSvr(const std::string& args) {
  // The program path is quoted here; callers have to quote the paths inside args themselves,
  // because the shell splits the whole command.
  std::string command = std::string("'") + QMDSHOW_REGSVR + "' " + args + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  char buf[512];
  // The output is read to its end and dropped. Closing the pipe earlier could kill the tool with
  // SIGPIPE while it still writes, and its real exit code would be lost.
  while (fread(buf, 1, sizeof buf, p) > 0) {
  }
  int status = pclose(p);
  // A tool ended by a signal has no exit code. It gives -1, as a failed popen does, so neither can
  // be taken for success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The store file as key -> its value lines; keys without values are left out
// (unregistering keeps the parent keys that registering made).
using StoreText = std::map<std::string, std::set<std::string>>;
StoreText ReadStore(const std::string& folder) {
  StoreText store;
  // If the file does not exist yet, the loop reads nothing and the result is an empty map, which
  // is a valid state to compare with.
  std::ifstream in(folder + "/registry.txt");
  std::string line, key;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // Drops the two brackets: "[A\B]" has five characters, and three from position 1 leave
      // "A\B". Value lines that follow belong to this key until the next header.
      key = line.substr(1, line.size() - 2);
      store[key];
    } else {
      // Values are kept as raw lines in a set, so comparisons cover their type and data but not
      // their order in the file.
      store[key].insert(line);
    }
  }
  // erase returns the next iterator, so the loop steps forward by itself only when it keeps an
  // entry.
  for (auto it = store.begin(); it != store.end();) it = it->second.empty() ? store.erase(it) : std::next(it);
  return store;
}

LPFNCANUNLOADNOW PluginCanUnloadNow() {
  // RTLD_NOLOAD finds the plug-in only if it is already in the process, so a test has to create or
  // try to create one of its objects first. The dlclose gives back just the reference taken here;
  // the returned pointer stays valid only while the module remains loaded by someone else.
  void* h = dlopen(Real(QMDSHOW_TEST_PLUGIN).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) return nullptr;
  auto fn = reinterpret_cast<LPFNCANUNLOADNOW>(dlsym(h, "DllCanUnloadNow"));
  dlclose(h);
  return fn;
}

std::wstring TakeString(LPOLESTR s) {
  // Takes over ownership: the text is copied before the memory is freed. Null is allowed and gives
  // an empty string, as CoTaskMemFree ignores null.
  std::wstring w = s ? s : L"";
  CoTaskMemFree(s);
  return w;
}

class PluginTest : public DShowTest {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/qmdshowreg-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    registry_ = pattern;
    // Set before the tool runs, because the child process inherits it; that way registration goes
    // to this test's folder. The snapshot is taken between the two, so that it shows the store
    // before registering.
    setenv("QM_REGISTRY_DIR", registry_.c_str(), 1);
    before_ = ReadStore(registry_);
    ASSERT_EQ(RunRegSvr(std::string("'") + QMDSHOW_TEST_PLUGIN + "'"), 0);
  }
  void TearDown() override {
    // Unregistering and the comparison need the variable and the folder, so both are removed only
    // afterwards.
    EXPECT_EQ(RunRegSvr(std::string("-u '") + QMDSHOW_TEST_PLUGIN + "'"), 0);
    EXPECT_EQ(ReadStore(registry_), before_) << "unregistering removes what registering wrote";
    unsetenv("QM_REGISTRY_DIR");
    // With an error code remove_all reports failure through it instead of throwing, and a leftover
    // folder does not fail the test.
    std::error_code ec;
    std::filesystem::remove_all(registry_, ec);
    DShowTest::TearDown();
  }
  std::string registry_;
  StoreText before_;
};

TEST_F(PluginTest, RegistersItsTemplates) {
  StoreText after = ReadStore(registry_);
  std::string renderer = "HKEY_CLASSES_ROOT\\CLSID\\" + qmcom::GuidToUtf8(CLSID_QmDShowTestRenderer);
  std::string clock = "HKEY_CLASSES_ROOT\\CLSID\\" + qmcom::GuidToUtf8(CLSID_QmDShowTestClock);
  std::string instance = "HKEY_CLASSES_ROOT\\CLSID\\" + qmcom::GuidToUtf8(CLSID_LegacyAmFilterCategory) +
                         "\\Instance\\" + qmcom::GuidToUtf8(CLSID_QmDShowTestRenderer);
  std::string path = Real(QMDSHOW_TEST_PLUGIN);
  // Indexing a missing key gives an empty set, so an entry that was not written shows up as a
  // readable mismatch.
  EXPECT_EQ(after[renderer], (std::set<std::string>{"\"\"=1:\"Qm DShow Test Renderer\""}));
  EXPECT_EQ(after[renderer + "\\InprocServer32"],
            (std::set<std::string>{"\"\"=1:\"" + path + "\"", "\"ThreadingModel\"=1:\"Both\""}));
  EXPECT_EQ(after[clock], (std::set<std::string>{"\"\"=1:\"Qm DShow Test Clock\""}));
  EXPECT_EQ(after[instance],
            (std::set<std::string>{"\"FriendlyName\"=1:\"Qm DShow Test Renderer\"",
                                   "\"CLSID\"=1:\"" + qmcom::GuidToUtf8(CLSID_QmDShowTestRenderer) + "\"",
                                   "\"Merit\"=4:00200000", "\"PinCount\"=4:00000000"}));
  // The clock has no setup record: no filter entry.
  std::string clockInstance = "HKEY_CLASSES_ROOT\\CLSID\\" + qmcom::GuidToUtf8(CLSID_LegacyAmFilterCategory) +
                              "\\Instance\\" + qmcom::GuidToUtf8(CLSID_QmDShowTestClock);
  // Uses count because indexing would itself create the entry being looked for.
  EXPECT_EQ(after.count(clockInstance), 0u);

  // The server's entry points are exported (linked from its objects), and nothing else.
  EXPECT_EQ(DynamicSymbols(QMDSHOW_TEST_PLUGIN),
            (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"}));
}

TEST_F(PluginTest, CreatedByClsidItRendersTheScriptedSource) {
  Ptr<IBaseFilter> filter;
  ASSERT_EQ(CoCreateInstance(CLSID_QmDShowTestRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             filter.outVoid()),
            S_OK);
  Ptr<IQmTestRendererProbe> probe = filter.As<IQmTestRendererProbe>(IID_IQmTestRendererProbe);
  ASSERT_TRUE(probe);
  LONG inits = 0;
  probe->GetInitCalls(&inits);
  EXPECT_EQ(inits, 1) << "DllEntryPoint ran the template's initialisation once";
  LPOLESTR instancePath = nullptr;
  ASSERT_EQ(probe->GetInstancePath(&instancePath), S_OK);
  EXPECT_EQ(qmwin::ToUtf8(TakeString(instancePath)), Real(QMDSHOW_TEST_PLUGIN));
  CLSID id{};
  filter->GetClassID(&id);
  // The filter reports the class ID of the recording renderer, which is not the one it was created
  // with.
  EXPECT_EQ(id, CLSID_RecordingRenderer);

  // Possible only now that creating the filter has loaded the plug-in. The living filter then
  // makes it answer S_FALSE.
  LPFNCANUNLOADNOW canUnload = PluginCanUnloadNow();
  ASSERT_NE(canUnload, nullptr);
  EXPECT_EQ(canUnload(), S_FALSE);

  // Scheduled on this module's clock: the handle of neither module crosses.
  Ptr<ManualClock> clock(ManualClock::Create(kStart));
  Ptr<StubGraph> graph(StubGraph::Create());
  Ptr<ScriptedSource> source(ScriptedSource::Create({VideoType()}));
  source->SetScript({ScriptItem::At(0, 400000), ScriptItem::At(400000, 800000)});
  Ptr<IPin> pin;
  ASSERT_EQ(filter->FindPin(L"In", pin.out()), S_OK);
  source->Filter()->JoinFilterGraph(graph.get(), L"Source");
  filter->JoinFilterGraph(graph.get(), L"Plug-in renderer");
  source->Filter()->SetSyncSource(clock->Clock());
  filter->SetSyncSource(clock->Clock());
  ASSERT_EQ(source->Pin()->Connect(pin.get(), nullptr), S_OK);
  // The renderer goes first in both Pause and Run, so it is ready before the source starts to
  // deliver. GetState then waits up to 5 s for the first sample to complete the pause.
  ASSERT_EQ(filter->Pause(), S_OK);
  ASSERT_EQ(source->Filter()->Pause(), S_OK);
  FILTER_STATE state;
  EXPECT_EQ(filter->GetState(5000, &state), S_OK);
  ASSERT_EQ(filter->Run(kStart), S_OK);
  ASSERT_EQ(source->Filter()->Run(kStart), S_OK);
  // The loop below reads the render count through the comma operator, and only once two advises
  // have been counted. After 5000 turns it gives up without failing, which leaves the report to
  // the checks that follow.
  LONG rendered = 0;
  // The pre-rolled sample renders at Run; the next one is scheduled.
  for (int i = 0; i < 5000 && (clock->SignalAdvises() < 2 || (probe->GetRenderCount(&rendered), rendered) < 1); ++i)
    Sleep(1);
  // One unit before the second sample is due at 1,400,000, so only the pre-rolled sample may have
  // been drawn once the advise pass is over.
  clock->SetTime(kStart + 399999);
  ASSERT_TRUE(WaitForAdvisePass(clock->Clock(), kStart + 399999));
  probe->GetRenderCount(&rendered);
  EXPECT_EQ(rendered, 1);
  // The end time of the last sample. One step makes the second sample due and also lets the end of
  // stream complete.
  clock->SetTime(kStart + 800000);
  ASSERT_TRUE(graph->WaitFor(EC_COMPLETE, 1));
  probe->GetRenderCount(&rendered);
  EXPECT_EQ(rendered, 2);
  REFERENCE_TIME start = 0, at = 0;
  probe->GetRender(1, &start, &at);
  EXPECT_EQ(start, 400000);
  EXPECT_GE(at, kStart + 400000);
  EXPECT_EQ(clock->HandleAdvises(), 0) << "the plug-in advised this module's clock through signals";

  // Both filters are stopped before the pins are disconnected, then they give up the clock and the
  // graph. A reference still held by a pin or a filter would keep the plug-in busy in the checks
  // below.
  filter->Stop();
  source->Filter()->Stop();
  pin->Disconnect();
  source->Pin()->Disconnect();
  filter->SetSyncSource(nullptr);
  source->Filter()->SetSyncSource(nullptr);
  filter->JoinFilterGraph(nullptr, nullptr);
  source->Filter()->JoinFilterGraph(nullptr, nullptr);
  // The pin and probe pointers go first, so that the filter pointer alone accounts for the S_FALSE
  // and its release for the change to S_OK.
  pin.Reset();
  probe.Reset();
  EXPECT_EQ(canUnload(), S_FALSE);
  filter.Reset();
  EXPECT_EQ(canUnload(), S_OK) << "no object of the plug-in is left";

  // A server lock keeps it loaded as well.
  Ptr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_QmDShowTestRenderer, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             factory.outVoid()),
            S_OK);
  // The lock belongs to the module and not to this factory: it outlives the factory's release
  // below, and a second factory object takes it back.
  factory->LockServer(TRUE);
  Ptr<IUnknown> aggregated;
  // An outer object makes this a request for aggregation, which is refused. Nothing is created, so
  // the later unload answers depend on the lock alone.
  EXPECT_EQ(factory->CreateInstance(graph->GetOwner(), IID_IBaseFilter, aggregated.outVoid()),
            CLASS_E_NOAGGREGATION);
  factory.Reset();
  EXPECT_EQ(canUnload(), S_FALSE);
  ASSERT_EQ(CoGetClassObject(CLSID_QmDShowTestRenderer, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             factory.outVoid()),
            S_OK);
  factory->LockServer(FALSE);
  factory.Reset();
  EXPECT_EQ(canUnload(), S_OK);
}

TEST_F(PluginTest, FailedCreationsLeaveNothingBehind) {
  Ptr<IUnknown> object;
  EXPECT_EQ(CoCreateInstance(CLSID_QmDShowTestRefused, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.outVoid()),
            E_ACCESSDENIED);
  EXPECT_FALSE(object);
  EXPECT_EQ(CoCreateInstance(CLSID_QmDShowTestThrowing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.outVoid()),
            E_OUTOFMEMORY) << "no exception leaves the plug-in";
  // This class can be created but does not offer the interface asked for, so the object made for
  // the query has to be deleted again.
  EXPECT_EQ(CoCreateInstance(CLSID_QmDShowTestClock, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, object.outVoid()),
            E_NOINTERFACE);
  LPFNCANUNLOADNOW canUnload = PluginCanUnloadNow();
  ASSERT_NE(canUnload, nullptr);
  EXPECT_EQ(canUnload(), S_OK) << "the refused objects were deleted";
  // The plug-in's own answers for classes and interfaces it does not serve.
  void* h = dlopen(Real(QMDSHOW_TEST_PLUGIN).c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(h, nullptr);
  auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(h, "DllGetClassObject"));
  dlclose(h);
  ASSERT_NE(getClassObject, nullptr);
  // Not null, so the check for null below shows that the refusal clears the output pointer.
  void* factory = reinterpret_cast<void*>(1);
  EXPECT_EQ(getClassObject(CLSID_FilterGraph, IID_IClassFactory, &factory), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(factory, nullptr);
  EXPECT_EQ(getClassObject(CLSID_QmDShowTestClock, IID_IBaseFilter, &factory), E_NOINTERFACE);
}

TEST_F(PluginTest, RecordingRendererScheduledOnThePluginClockRendersEachSampleAfterItsTime) {
  Ptr<IReferenceClock> clock;
  ASSERT_EQ(CoCreateInstance(CLSID_QmDShowTestClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                             clock.outVoid()),
            S_OK);
  Ptr<IQmTestClockControl> control = clock.As<IQmTestClockControl>(IID_IQmTestClockControl);
  ASSERT_TRUE(control);
  // Set before the bench runs, so that the clock already stands at the tStart used later.
  control->SetTime(kStart);
  {
    Bench bench({VideoType()});
    bench.UseClock(clock.get());
    std::vector<ScriptItem> script;
    // Four samples, each starting where the one before ends: 0, 400,000, 800,000 and 1,200,000,
    // the last ending at 1,600,000.
    for (int i = 0; i < 4; ++i) script.push_back(ScriptItem::At(i * 400000, (i + 1) * 400000));
    bench.source->SetScript(script);
    ASSERT_EQ(bench.Connect(), S_OK);
    ASSERT_EQ(bench.Pause(), S_OK);
    ASSERT_TRUE(bench.renderer->WaitFor(Ev::FirstSample, 1));
    ASSERT_EQ(bench.Run(kStart), S_OK);
    ASSERT_TRUE(bench.renderer->WaitFor(Ev::Render, 1));
    // Sample 0 is already drawn. For i = 1 the due time is 1,400,000: at 1,399,999 the count must
    // still be 1, and one unit later it must reach 2. Each turn waits for its render before the
    // clock moves on, so no two samples become due together.
    for (int i = 1; i < 4; ++i) {
      REFERENCE_TIME due = kStart + i * 400000;
      control->SetTime(due - 1);
      ASSERT_TRUE(WaitForAdvisePass(clock.get(), due - 1));
      EXPECT_EQ(bench.renderer->Count(Ev::Render), static_cast<size_t>(i)) << "sample " << i << " early";
      control->SetTime(due);
      ASSERT_TRUE(bench.renderer->WaitFor(Ev::Render, static_cast<size_t>(i + 1)));
    }
    control->SetTime(kStart + 1600000);
    ASSERT_TRUE(bench.graph->WaitFor(EC_COMPLETE, 1));
    auto rendered = bench.renderer->Events(Ev::Render);
    for (size_t i = 0; i < rendered.size(); ++i) EXPECT_GE(rendered[i].clockTime, kStart + rendered[i].start);
  }
  // Starting at -1 makes both checks below fail if the call does not write the counts.
  LONG handles = -1, signals = -1;
  control->GetAdviseCounts(&handles, &signals);
  EXPECT_EQ(handles, 0) << "no handle of this module reached the plug-in";
  // A lower bound, one advise for each sample including the pre-rolled one, as other waits of the
  // renderer may add to it.
  EXPECT_GE(signals, 4);
}

}  // namespace
}  // namespace qmdshow_test
