// Loading FFmpeg: only at the first creation of an FFmpeg-backed filter; a
// missing library or entry point, or another major version, leaves every
// FFmpeg-backed factory giving E_FAIL while the file source still works; and
// FFmpeg's own messages reach the debugger output.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/dshow/Outside.h"
#include "platform/dshow/ff/FfApi.h"
#include "platform/win/Kernel.h"
#include "platform/win/Sinks.h"
#include "tests/platform/dshow/DShowTest.h"
#include "tests/common/DebugOutputCapture.h"

namespace {

using qmcom::ComPtr;
using qmdshow::ff::FfApi;
using qmdshow::ff::FfLoadOptions;

// An FFmpeg-backed class of the test's own, registered the way the layer's are.
constexpr CLSID kTestBackedClass = MakeGuid("{6C3F0E52-2B7D-4E8A-9A41-0F5D7C2E9B13}");
// Counts the calls that reach CreateBacked, so a test can tell a creation refused beforehand from
// one that ran.
int g_backedCreations = 0;
HRESULT CreateBacked(const FfApi& api, IUnknown* outer, REFIID riid, void** ppv) {
  ++g_backedCreations;
  // Any object will do: a file source stands in.
  EXPECT_NE(api.avformat_version, nullptr);
  return CoCreateInstance(CLSID_AsyncReader, outer, CLSCTX_INPROC_SERVER, riid, ppv);
}
void TestClasses(std::vector<qmcom::BuiltinClass>& classes) {
  classes.push_back(qmdshow::ff::FfBackedClass(kTestBackedClass, L"Test FFmpeg-backed class", &CreateBacked,
                                               MERIT_DO_NOT_USE, {}, {}));
}
// The comma expression runs the registration during static initialisation, before a test asks for
// the class; the bool only gives the call a place to stand and is true whatever the call did.
const bool g_registered = (qmcom::RegisterBuiltinProvider(&TestClasses), true);

// Searches the process's own memory map for a line holding the text. It is a substring match:
// "libavformat.so" finds whatever version is mapped, while "libavformat.so.59" pins the major
// version. If the map cannot be opened the answer is false.
bool Mapped(const char* library) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(library) != std::string::npos) return true;
  return false;
}

using OutputCapture = qmtest::DebugOutputCapture;

class FfApiTest : public qmdshow_test::DShowTest {
 protected:
  void TearDown() override {
    // A test that stops at a failed ASSERT skips its own resets, so both overrides are undone here
    // as well; otherwise a simulated fault would carry over into the next test of the process.
    qmdshow::testing::ForceFfmpegMissing(false);
    qmdshow::ff::SetFfLoadOptionsForTesting(nullptr);
    qmdshow_test::DShowTest::TearDown();
  }
  static HRESULT Create(REFCLSID clsid) {
    ComPtr<IUnknown> object;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.outVoid());
    // Success and a non-null object must go together: a failure that leaves a pointer behind is an
    // error too.
    EXPECT_EQ(SUCCEEDED(hr), static_cast<bool>(object));
    return hr;
  }
  // The file source loads a fixture whatever happens to FFmpeg.
  static void FileSourceWorks() {
    ComPtr<IFileSourceFilter> source;
    // A failed ASSERT leaves only this helper, not the test that called it, and keeps the null
    // source from being used below.
    ASSERT_EQ(CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IFileSourceFilter,
                               source.outVoid()),
              S_OK);
    std::wstring path = qmwin::FromUtf8(std::string(QM_MEDIA_DIR) + "/ps2.mpg");
    EXPECT_EQ(source->Load(path.c_str(), nullptr), S_OK);
  }
};

// Runs this program again with only the named test, in a fresh process where
// nothing has loaded FFmpeg yet; true when that test passed.
bool PassesInFreshProcess(const char* test) {
  std::string filter = std::string("--gtest_filter=") + test;
  // The marker tells the child to run the test's body; without it the child would start a child of
  // its own.
  std::vector<std::string> env = {"QM_FF_FRESH_PROCESS=1"};
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  // These pointers refer into env's strings, so env has to be complete by now: a later insertion
  // could move the strings and leave envp dangling. The null entry added after the loop ends the
  // array, as posix_spawn needs.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Names the running binary whatever the working directory is. It is a writable array because
  // argv takes char*, not const char*.
  char program[] = "/proc/self/exe";
  char* argv[] = {program, filter.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn returns an error number, not -1, so anything but zero means that no child was
  // started.
  if (posix_spawn(&pid, program, nullptr, nullptr, argv, envp.data()) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  // A child ended by a signal has no exit status, so a crash counts as a failure just as a
  // non-zero exit does.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(FfApiTest, LoadedAtTheFirstCreationOfAnFfmpegBackedFilter) {
  // Other tests of this process may have loaded FFmpeg already, which would spoil the first check
  // below. The parent therefore only starts a child and reports its result; the child finds the
  // variable set and goes on.
  if (!std::getenv("QM_FF_FRESH_PROCESS")) {
    EXPECT_TRUE(PassesInFreshProcess("FfApiTest.LoadedAtTheFirstCreationOfAnFfmpegBackedFilter"));
    return;
  }
  EXPECT_FALSE(Mapped("libavformat.so")) << "FFmpeg loaded before any filter was made";
  FileSourceWorks();
  EXPECT_FALSE(Mapped("libavformat.so")) << "the file source needs no FFmpeg";
  ASSERT_EQ(Create(kTestBackedClass), S_OK);
  // Exactly 1 holds because the counter starts at zero in the fresh process.
  EXPECT_EQ(g_backedCreations, 1);
  // One creation has to bring in all five libraries, each with the major version named here.
  for (const char* library : {"libavformat.so.59", "libavcodec.so.59", "libavutil.so.57", "libswscale.so.6",
                              "libswresample.so.4"})
    EXPECT_TRUE(Mapped(library)) << library;
}

TEST_F(FfApiTest, TheHeadersVersionsLoad) {
  FfApi api;
  std::string reason;
  ASSERT_TRUE(qmdshow::ff::LoadFfApi(FfLoadOptions{}, &api, &reason)) << reason;
  // The version functions pack major, minor and micro as major << 16 | minor << 8 | micro, so
  // 59.27.100 shifted right by 16 gives 59.
  EXPECT_EQ(api.avformat_version() >> 16, static_cast<unsigned>(LIBAVFORMAT_VERSION_MAJOR));
  EXPECT_EQ(api.swresample_version() >> 16, static_cast<unsigned>(LIBSWRESAMPLE_VERSION_MAJOR));
  EXPECT_NE(api.swr_free, nullptr);
  EXPECT_NE(api.sws_scale, nullptr);
  // Debian 12's FFmpeg 5.1.
  EXPECT_EQ(qmdshow::ff::HeaderMajorVersion(qmdshow::ff::kAvFormat), 59);
  EXPECT_EQ(qmdshow::ff::HeaderMajorVersion(qmdshow::ff::kAvUtil), 57);
  EXPECT_EQ(qmdshow::ff::HeaderMajorVersion(qmdshow::ff::kSwScale), 6);
  EXPECT_EQ(qmdshow::ff::HeaderMajorVersion(qmdshow::ff::kSwResample), 4);
}

// The faults a load can meet, each of which makes FFmpeg unusable.
struct Fault {
  const char* what;
  FfLoadOptions options;
  // Text the refusal's reason must contain, so that a load refused for some other cause does not
  // pass.
  const char* reasonHas;
};
// Builds three faults for each library and one for each symbol listed; five libraries would give 3
// * 5 + 5 = 20. Each entry changes a single thing and leaves the other options at their defaults.
std::vector<Fault> Faults() {
  std::vector<Fault> faults;
  for (int i = 0; i < qmdshow::ff::kFfLibraryCount; ++i) {
    Fault missing{"missing library", {}, "cannot load"};
    missing.options.libraries[i] = "qm_no_such_ffmpeg_library.dll";
    faults.push_back(missing);
    Fault newer{"newer major version", {}, "major version"};
    // An offset of one either way makes the versions disagree without another FFmpeg having to be
    // installed.
    newer.options.majorVersionOffset[i] = 1;
    faults.push_back(newer);
    Fault older{"older major version", {}, "major version"};
    older.options.majorVersionOffset[i] = -1;
    faults.push_back(older);
  }
  // One function from each of the five libraries, so the symbol check is exercised in every one of
  // them.
  for (const char* symbol : {"avformat_open_input", "avcodec_send_packet", "av_log_set_callback", "sws_scale",
                             "swr_convert"}) {
    Fault f{"missing entry point", {}, "has no entry point"};
    f.options.replaceSymbol = symbol;
    f.options.replacementSymbol = "qm_no_such_ffmpeg_symbol";
    faults.push_back(f);
  }
  return faults;
}

TEST_F(FfApiTest, EveryLoadFaultIsRefusedWithItsReason) {
  for (const Fault& fault : Faults()) {
    SCOPED_TRACE(fault.what);
    // A new table for each fault, so the null check below cannot be affected by an earlier pass.
    FfApi api;
    std::string reason;
    EXPECT_FALSE(qmdshow::ff::LoadFfApi(fault.options, &api, &reason));
    EXPECT_NE(reason.find(fault.reasonHas), std::string::npos) << reason;
    // A load is all or nothing: a fault met in a later library must not leave behind pointers
    // found in an earlier one. This entry stands for the whole table.
    EXPECT_EQ(api.avformat_open_input, nullptr) << "a refused load filled the table";
  }
}

TEST_F(FfApiTest, WithoutFfmpegEveryBackedFactoryFailsAndTheFileSourceWorks) {
  std::vector<CLSID> backed;
  ASSERT_EQ(Create(kTestBackedClass), S_OK);  // runs the providers, and loads FFmpeg for real
  backed = qmdshow::ff::FfBackedClassIds();
  // An empty list would let the loops below pass without testing anything.
  ASSERT_FALSE(backed.empty());
  // Earlier tests may have raised the counter already, so later checks compare with this value and
  // not with zero.
  int made = g_backedCreations;

  OutputCapture output;
  // The loop hands out the address of each element's options, so the vector must stay alive and
  // unchanged until the pointer is reset to null after the loop.
  std::vector<Fault> faults = Faults();
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.what);
    qmdshow::ff::SetFfLoadOptionsForTesting(&fault.options);
    // FFmpeg was loaded for real above, so these failures also show that the options count after a
    // successful load.
    for (const CLSID& clsid : backed) EXPECT_EQ(Create(clsid), E_FAIL);
    FileSourceWorks();
  }
  qmdshow::ff::SetFfLoadOptionsForTesting(nullptr);
  EXPECT_EQ(g_backedCreations, made) << "a factory ran without FFmpeg";
  EXPECT_NE(output.Text().find("ffmpeg: cannot be used"), std::string::npos) << output.Text();

  qmdshow::testing::ForceFfmpegMissing(true);
  for (const CLSID& clsid : backed) EXPECT_EQ(Create(clsid), E_FAIL);
  FileSourceWorks();
  qmdshow::testing::ForceFfmpegMissing(false);
  // A refusal must not stick: once the override is lifted, the same process creates the class
  // again, and the counter rises by exactly one.
  EXPECT_EQ(Create(kTestBackedClass), S_OK);
  EXPECT_EQ(g_backedCreations, made + 1);
}

TEST_F(FfApiTest, FfmpegsWarningsReachTheDebuggerOutput) {
  // Fetched before a capture starts, so that nothing written while loading can end up in the exact
  // texts compared below.
  const FfApi* api = qmdshow::ff::Ffmpeg();
  ASSERT_NE(api, nullptr);
  unsetenv("QM_FFMPEG_LOG");
  {
    OutputCapture output;
    api->av_log(nullptr, AV_LOG_WARNING, "a warning %d\n", 7);
    // This message has no newline, so it is joined with the next one and the prefix appears once
    // for the whole line.
    api->av_log(nullptr, AV_LOG_ERROR, "an error in ");
    api->av_log(nullptr, AV_LOG_ERROR, "two parts\n");
    api->av_log(nullptr, AV_LOG_INFO, "some information\n");
    api->av_log(nullptr, AV_LOG_DEBUG, "some detail\n");
    EXPECT_EQ(output.Text(), "ffmpeg: a warning 7\nffmpeg: an error in two parts\n");
  }
  // The table is already loaded, so the new level has to take effect without another load.
  setenv("QM_FFMPEG_LOG", "info", 1);
  {
    OutputCapture output;
    api->av_log(nullptr, AV_LOG_INFO, "some information\n");
    api->av_log(nullptr, AV_LOG_DEBUG, "some detail\n");
    EXPECT_EQ(output.Text(), "ffmpeg: some information\n");
  }
  setenv("QM_FFMPEG_LOG", "quiet", 1);  // cannot hide warnings
  {
    OutputCapture output;
    api->av_log(nullptr, AV_LOG_WARNING, "still here\n");
    EXPECT_EQ(output.Text(), "ffmpeg: still here\n");
  }
  unsetenv("QM_FFMPEG_LOG");
}

std::string RunCommand(const std::string& command) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  // This text holds no "NEEDED", so the caller's first assertion fails and prints it.
  if (!pipe) return "(cannot run " + command + ")";
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  pclose(pipe);
  return text;
}

// The card library loads without FFmpeg: it names none of its libraries, and
// it carries the outside filters' layer, which loads them when asked.
TEST(FfCardLibraryTest, TheCardLibraryCarriesTheLayerButDoesNotNeedFfmpeg) {
  std::string needed = RunCommand(std::string("objdump -p '") + QM_CARD_LIBRARY + "'");
  // Guards the searches below: if objdump failed, its output would name no FFmpeg library either
  // and they would pass for nothing.
  ASSERT_NE(needed.find("NEEDED"), std::string::npos) << needed;
  for (const char* library : {"libavformat", "libavcodec", "libavutil", "libswscale", "libswresample"})
    EXPECT_EQ(needed.find(library), std::string::npos) << library << " in\n" << needed;
  // The -t option lists the full symbol table, so the anchor is found even if it is not exported;
  // a stripped library would not show it.
  std::string symbols = RunCommand(std::string("objdump -t '") + QM_CARD_LIBRARY + "'");
  EXPECT_NE(symbols.find("qm_dshow_ff_anchor"), std::string::npos);
}

}  // namespace
