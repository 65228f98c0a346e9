// In-process servers through the registry store: qm_regsvr's keys, creation
// by CLSID, the module cache, DllCanUnloadNow, the plug-in's exports and
// imports, and plug-ins that cannot serve.
#include <dlfcn.h>
#include <link.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "tests/platform/com/ComTestUtil.h"
#include "tests/platform/com/TestPlugin.h"
#include "platform/win/Registry.h"

namespace {

using qmcom_test::ComTest;
using qmcom_test::DebugCapture;
using qmcom_test::PersistObject;
using qmcom_test::TempDir;

// Takes in-process servers through their whole life: the registration tool runs as a child
// process, its store file is compared as text, and objects are then created by CLSID in this
// process. Tool and tests meet in one store, because the child inherits the QM_REGISTRY_DIR that
// the fixture sets. A test must register a class before it creates one, and must create before it
// can fetch DllCanUnloadNow. Paths are compared in resolved form, as the store holds them, and
// Real gives an empty string for a path that does not resolve.
std::string Real(const std::string& path) {
  char real[PATH_MAX];
  return realpath(path.c_str(), real) ? std::string(real) : std::string();
}

// The store file as key -> its value lines (the file's own text).
using StoreText = std::map<std::string, std::set<std::string>>;

// Value lines go into a set, so their order in the file does not matter, and a store file that
// does not exist gives an empty map.
StoreText ReadStore(const std::string& folder) {
  StoreText store;
  std::ifstream in(folder + "/registry.txt");
  std::string line, key;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      key = line.substr(1, line.size() - 2);
      // Makes the entry even when no value follows, so keys without values count in the
      // comparisons.
      store[key];
    } else {
      store[key].insert(line);
    }
  }
  return store;
}

// Inside single quotes the shell takes no escapes, so a quote in the text closes the string, adds
// an escaped quote and opens it again: a'b becomes 'a'\''b'.
std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a command; returns its exit code and what it wrote.
int RunCommand(const std::string& command, std::string* output = nullptr) {
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  // Comes after the read loop has reached the end; closing earlier could stop a child that is
  // still writing.
  int status = pclose(p);
  if (output) *output = text;
  // A command that a signal ended has no exit code and gives -1, which no expected code matches.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Quotes only the tool's own path; callers quote what they put in args, so that options such as -u
// stay separate words.
int RegSvr(const std::string& args, std::string* output = nullptr) {
  return RunCommand(ShellQuote(QMCOM_REGSVR) + " " + args, output);
}

void SetString(const wchar_t* key, const wchar_t* name, const wchar_t* value) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, key, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr), 0);
  // The size is in bytes and takes in the terminator: Other has 5 characters, so (5 + 1) * 4 = 24.
  // A null name sets the key's default value.
  ASSERT_EQ(RegSetValueEx(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                          static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t))),
            0);
  RegCloseKey(k);
}

const std::string kClsidKey = "HKEY_CLASSES_ROOT\\CLSID\\" + qmcom::GuidToUtf8(CLSID_QmComTestObject);
const std::string kCategoryKey = "HKEY_CLASSES_ROOT\\CLSID\\" + qmcom::GuidToUtf8(kTestPluginCategory);
const std::string kInstanceKey = kCategoryKey + "\\Instance\\" + qmcom::GuidToUtf8(CLSID_QmComTestObject);

// The values qm_regsvr must write, in the store's own notation.
StoreText ExpectedKeys() {
  // A value line reads name, registry type, data: type 1 is a string, 4 a DWORD in eight
  // hexadecimal digits, and an empty name is the key's default value. The server path is expected
  // in resolved form, whatever form the tool was given.
  return {
      {kClsidKey, {"\"\"=1:\"Qm COM Test Object\""}},
      {kClsidKey + "\\InprocServer32",
       {"\"\"=1:\"" + Real(QMCOM_TEST_PLUGIN) + "\"", "\"ThreadingModel\"=1:\"Both\""}},
      {kInstanceKey,
       {"\"FriendlyName\"=1:\"Qm COM Test Object\"", "\"CLSID\"=1:\"" + qmcom::GuidToUtf8(CLSID_QmComTestObject) + "\"",
        "\"Merit\"=4:00200000", "\"PinCount\"=4:00000000"}},
  };
}

// The plug-in's DllCanUnloadNow (it must be loaded already).
LPFNCANUNLOADNOW PluginCanUnloadNow() {
  // RTLD_NOLOAD gives a handle only for a module already in the process, so a plug-in that was not
  // loaded gives null here instead of being loaded by the test.
  void* h = dlopen(Real(QMCOM_TEST_PLUGIN).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) return nullptr;
  // The pointer holds no reference to the module and is good only as long as something else keeps
  // it loaded.
  auto fn = reinterpret_cast<LPFNCANUNLOADNOW>(dlsym(h, "DllCanUnloadNow"));
  dlclose(h);  // drops the reference RTLD_NOLOAD took
  return fn;
}

// Compares file names without their folders, so one library loaded from two places counts twice.
int LoadedCount(const std::string& fileName) {
  int count = 0;
  std::pair<const std::string*, int*> args(&fileName, &count);
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* a = static_cast<std::pair<const std::string*, int*>*>(data);
        std::string name = info->dlpi_name ? info->dlpi_name : "";
        size_t slash = name.find_last_of('/');
        if ((slash == std::string::npos ? name : name.substr(slash + 1)) == *a->first) ++*a->second;
        return 0;
      },
      &args);
  return count;
}

int CountOf(const std::vector<std::string>& list, const std::string& s) {
  int n = 0;
  for (const auto& x : list) n += x == s;
  return n;
}

using RegSvrTest = ComTest;

TEST_F(RegSvrTest, WritesExactlyTheServerKeysAndRemovesExactlyThem) {
  // Other entries: a setting, another server, another filter of the category.
  constexpr CLSID kOther = MakeGuid("{1C2D3E4F-5A6B-4C7D-8E9F-A0B1C2D3E4F5}");
  std::wstring other = qmcom::GuidToString(kOther);
  SetString(L"CLSID\\{1C2D3E4F-5A6B-4C7D-8E9F-A0B1C2D3E4F5}\\InprocServer32", nullptr, L"/opt/other.so");
  SetString((L"CLSID\\" + qmcom::GuidToString(kTestPluginCategory) + L"\\Instance\\" + other).c_str(),
            L"FriendlyName", L"Other");
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, L"Software\\Norvane\\Other", 0, nullptr, 0, KEY_WRITE, nullptr, &k,
                           nullptr),
            0);
  DWORD one = 1;
  ASSERT_EQ(RegSetValueEx(k, L"Setting", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one), 0);
  RegCloseKey(k);
  StoreText before = ReadStore(RegistryDir());
  // With an empty snapshot the checks that other entries survive would prove nothing.
  ASSERT_FALSE(before.empty());

  std::string output;
  ASSERT_EQ(RegSvr(ShellQuote(QMCOM_TEST_PLUGIN), &output), 0) << output;
  StoreText after = ReadStore(RegistryDir());
  // Splits the new state: keys unknown before go to added, and the others must have the very
  // values they had.
  StoreText added;
  for (const auto& [key, values] : after) {
    auto it = before.find(key);
    if (it == before.end())
      added[key] = values;
    else
      EXPECT_EQ(values, it->second) << key;  // nothing else changed
  }
  // added holds just the new keys, so a lost key would leave after smaller than the sum.
  EXPECT_EQ(after.size(), before.size() + added.size());  // nothing removed
  EXPECT_EQ(added, ExpectedKeys());
  EXPECT_EQ(qmcom::InprocServerPath(CLSID_QmComTestObject), Real(QMCOM_TEST_PLUGIN));

  // Registering again changes nothing.
  ASSERT_EQ(RegSvr(ShellQuote(QMCOM_TEST_PLUGIN), &output), 0) << output;
  EXPECT_EQ(ReadStore(RegistryDir()), after);

  ASSERT_EQ(RegSvr("-u " + ShellQuote(QMCOM_TEST_PLUGIN), &output), 0) << output;
  // Equal to the first snapshot, which still holds the category and Instance keys, as the other
  // filter stands under them.
  EXPECT_EQ(ReadStore(RegistryDir()), before);
  EXPECT_EQ(qmcom::InprocServerPath(CLSID_QmComTestObject), "");
  // Unregistering what is not there succeeds and changes nothing.
  ASSERT_EQ(RegSvr("-u " + ShellQuote(QMCOM_TEST_PLUGIN), &output), 0) << output;
  EXPECT_EQ(ReadStore(RegistryDir()), before);
}

TEST_F(RegSvrTest, InAnEmptyStoreTheParentsOfTheKeysStayEmptyAfterUnregistering) {
  std::string output;
  ASSERT_EQ(RegSvr(ShellQuote(QMCOM_TEST_PLUGIN), &output), 0) << output;
  StoreText expected = ExpectedKeys();
  for (const std::string& parent :
       {std::string("HKEY_CLASSES_ROOT\\CLSID"), kCategoryKey, kCategoryKey + "\\Instance"})
    expected[parent];
  EXPECT_EQ(ReadStore(RegistryDir()), expected);
  ASSERT_EQ(RegSvr("-u " + ShellQuote(QMCOM_TEST_PLUGIN), &output), 0) << output;
  StoreText parents = {{"HKEY_CLASSES_ROOT\\CLSID", {}}, {kCategoryKey, {}}, {kCategoryKey + "\\Instance", {}}};
  EXPECT_EQ(ReadStore(RegistryDir()), parents);
}

TEST_F(RegSvrTest, RefusesBadUseAndPlugInsItCannotCall) {
  // Exit code 2 stands for a wrong command line, 1 for a plug-in that is missing, does not load or
  // lacks the entry point asked for.
  struct Case {
    std::string args;
    int code;
    std::string message;
  } cases[] = {
      {"", 2, "usage: qm_regsvr [-u] <plug-in>"},
      {"-u", 2, "usage"},
      {"-x " + ShellQuote(QMCOM_TEST_PLUGIN), 2, "usage"},
      {ShellQuote(QMCOM_TEST_PLUGIN) + " " + ShellQuote(QMCOM_TEST_PLUGIN), 2, "usage"},
      {ShellQuote(RegistryDir() + "/missing.so"), 1, "cannot find"},
      {ShellQuote(QMCOM_BROKEN_PLUGIN), 1, "qm_com_test_missing_import"},
      {"-u " + ShellQuote(QMCOM_NOENTRY_PLUGIN), 1, "has no DllUnregisterServer"},
      // Its DllRegisterServer fails: no path of its own to register.
  };
  for (const Case& c : cases) {
    std::string output;
    EXPECT_EQ(RegSvr(c.args, &output), c.code) << c.args << ": " << output;
    EXPECT_NE(output.find(c.message), std::string::npos) << c.args << ": " << output;
  }
  EXPECT_EQ(RegSvr(ShellQuote(QMCOM_NOENTRY_PLUGIN)), 0);  // its DllRegisterServer does nothing
  // Covers the whole table as well: none of the refused calls may have left a key behind.
  EXPECT_TRUE(ReadStore(RegistryDir()).empty());
}

using PluginTest = ComTest;

TEST_F(PluginTest, CreatedByClsidOnceLoadedAndCountedByDllCanUnloadNow) {
  // The card library is in the process before the plug-in that needs it.
  void* card = dlopen(QMCOM_CARD_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(card, nullptr) << dlerror();
  ASSERT_EQ(RegSvr(ShellQuote(QMCOM_TEST_PLUGIN)), 0);
  const std::string real = Real(QMCOM_TEST_PLUGIN);

  IQmComTestObject* object = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_QmComTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IQmComTestObject,
                             reinterpret_cast<void**>(&object)),
            S_OK);
  LPFNCANUNLOADNOW canUnload = PluginCanUnloadNow();
  ASSERT_NE(canUnload, nullptr);
  EXPECT_EQ(canUnload(), S_FALSE);

  // Its import of the card library is the library already loaded.
  void* function = nullptr;
  ASSERT_EQ(object->GetLibraryFunction(&function), S_OK);
  EXPECT_EQ(function, dlsym(card, "Norvane_Qm4400ruzplay_GetSdkVersion"));
  EXPECT_EQ(LoadedCount("libQm4400ruzplay.so"), 1);
  // It finds its own path (the text crosses in task memory).
  LPOLESTR path = nullptr;
  ASSERT_EQ(object->GetModulePath(&path), S_OK);
  EXPECT_EQ(qmwin::ToUtf8(path), real);
  CoTaskMemFree(path);

  // A second object comes from the same, cached module.
  IUnknown* second = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_QmComTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&second)),
            S_OK);
  EXPECT_EQ(CountOf(qmcom::LoadedServerPaths(), real), 1);
  object->Release();
  EXPECT_EQ(canUnload(), S_FALSE);
  second->Release();
  EXPECT_EQ(canUnload(), S_OK);

  // A server lock counts as well; so does a class object that lives.
  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_QmComTestObject, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  EXPECT_EQ(canUnload(), S_FALSE);
  // After the release below, the lock alone keeps the answer at S_FALSE.
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory->Release();
  EXPECT_EQ(canUnload(), S_FALSE);
  ASSERT_EQ(CoGetClassObject(CLSID_QmComTestObject, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  // Unlocks through a newly fetched class object: the lock must belong to the module, not to the
  // reference that took it.
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  void* p = reinterpret_cast<void*>(1);
  // A non-null outer object asks for aggregation, which this class refuses, so the factory itself
  // can serve as one.
  EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory), IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
  factory->Release();
  EXPECT_EQ(canUnload(), S_OK);

  // Another CLSID naming the plug-in through a link is served by the same
  // module, whose DllGetClassObject does not know it.
  TempDir links;
  std::string link = links.path() + "/alias.so";
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  constexpr CLSID kAlias = MakeGuid("{5D1E7F20-3A4B-4C5D-9E6F-708192A3B4C5}");
  ASSERT_EQ(qmcom::RegisterInprocServer(kAlias, L"Alias", link), S_OK);
  EXPECT_EQ(CoCreateInstance(kAlias, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(CountOf(qmcom::LoadedServerPaths(), real), 1);
  // The cache lists the resolved path, so the link adds no second entry.
  EXPECT_EQ(CountOf(qmcom::LoadedServerPaths(), link), 0);
  EXPECT_EQ(LoadedCount("libqmcomtestplugin.so"), 1);

  // A run-time registration overrides the store; its revoke restores it.
  class Local final : public IClassFactory {
   public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
      if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
      *ppv = this;
      return S_OK;
    }
    // The object lives on the stack and is never deleted, so the counts are constants. It must be
    // revoked before the test ends, or the registration would point to a dead object.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
      // Starts with one reference; QueryInterface adds the caller's, and the Release below drops
      // the first, which also deletes the object when the interface is refused.
      auto* o = new PersistObject(CLSID_QmComTestObject);
      HRESULT hr = o->QueryInterface(riid, ppv);
      o->Release();
      return hr;
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
  } local;
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_QmComTestObject, &local, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  IUnknown* made = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_QmComTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&made)),
            S_OK);
  EXPECT_EQ(qmcom_test::ClassOf(made), CLSID_QmComTestObject);  // the local object has IPersist
  made->Release();
  EXPECT_EQ(canUnload(), S_OK);
  ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_QmComTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&made)),
            S_OK);
  EXPECT_EQ(qmcom_test::ClassOf(made), GUID_NULL);  // the plug-in's object has none
  EXPECT_EQ(canUnload(), S_FALSE);
  made->Release();
  EXPECT_EQ(canUnload(), S_OK);

  // Unregistered, the class is gone although its module stays loaded.
  ASSERT_EQ(RegSvr("-u " + ShellQuote(QMCOM_TEST_PLUGIN)), 0);
  EXPECT_EQ(CoCreateInstance(CLSID_QmComTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
            REGDB_E_CLASSNOTREG);
}

TEST_F(PluginTest, ExportsOnlyTheFourEntryPointsAndNeedsTheCardLibraryBesideIt) {
  std::string output;
  ASSERT_EQ(RunCommand("nm -D --defined-only " + ShellQuote(QMCOM_TEST_PLUGIN), &output), 0) << output;
  std::set<std::string> defined;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (fields >> address >> type >> name) defined.insert(name);
  }
  std::set<std::string> expected = {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer",
                                    "DllUnregisterServer"};
  // Compares whole sets, so a fifth exported symbol fails as surely as a missing entry point.
  EXPECT_EQ(defined, expected) << output;

  ASSERT_EQ(RunCommand("readelf -d " + ShellQuote(QMCOM_TEST_PLUGIN), &output), 0) << output;
  EXPECT_NE(output.find("(NEEDED)             Shared library: [libQm4400ruzplay.so]"), std::string::npos) << output;
  // $ORIGIN is the folder of the plug-in itself, so the loader looks for the card library beside
  // it, whatever the working directory.
  EXPECT_NE(output.find("(RUNPATH)            Library runpath: [$ORIGIN]"), std::string::npos) << output;
  // The parenthesis matters: (RUNPATH) does not contain (RPATH), so the entry expected above does
  // not trip this check.
  EXPECT_EQ(output.find("(RPATH)"), std::string::npos) << output;
}

TEST_F(PluginTest, PlugInsThatCannotServeFailCreationAndHarmNothing) {
  // 0x8007007E is Win32 error 126, module not found, as an HRESULT; it covers both a missing
  // symbol and a missing library. The third plug-in loads but has no DllGetClassObject, hence the
  // other code.
  struct Case {
    const char* path;
    CLSID clsid;
    HRESULT expected;
    const char* message;  // in the one debugger-output line
  } cases[] = {
      {QMCOM_BROKEN_PLUGIN, MakeGuid("{9A0B1C2D-3E4F-4051-8263-7485960A1B01}"), static_cast<HRESULT>(0x8007007Eu),
       "undefined symbol: qm_com_test_missing_import"},
      {QMCOM_NOLIB_PLUGIN, MakeGuid("{9A0B1C2D-3E4F-4051-8263-7485960A1B02}"), static_cast<HRESULT>(0x8007007Eu),
       "libqmcomgone.so: cannot open shared object file"},
      {QMCOM_NOENTRY_PLUGIN, MakeGuid("{9A0B1C2D-3E4F-4051-8263-7485960A1B03}"), CO_E_ERRORINDLL,
       "has no DllGetClassObject"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(qmcom::RegisterInprocServer(c.clsid, L"Cannot serve", Real(c.path)), S_OK);
    // Tries twice, since the first failure must not change the second: the same code and one line
    // of output again.
    for (int attempt = 0; attempt < 2; ++attempt) {
      DebugCapture capture;
      // Not null to begin with, so the check below shows that a failed creation clears the output.
      void* p = reinterpret_cast<void*>(1);
      EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), c.expected) << c.path;
      EXPECT_EQ(p, nullptr);
      auto lines = capture.Lines();
      ASSERT_EQ(lines.size(), 1u) << c.path;
      EXPECT_NE(lines[0].find(c.message), std::string::npos) << lines[0];
      EXPECT_NE(lines[0].find(Real(c.path)), std::string::npos) << lines[0];
    }
    EXPECT_EQ(CountOf(qmcom::LoadedServerPaths(), Real(c.path)), 0);
  }
  // The good plug-in still serves.
  ASSERT_EQ(RegSvr(ShellQuote(QMCOM_TEST_PLUGIN)), 0);
  IUnknown* object = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_QmComTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&object)),
            S_OK);
  object->Release();
  // The module stays loaded after its last object is released; were it gone, the lookup would give
  // null.
  EXPECT_EQ(PluginCanUnloadNow()(), S_OK);
}

}  // namespace
