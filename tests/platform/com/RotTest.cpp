// The running object table, item monikers and property frames.
#include <cstdlib>

#include "tests/platform/com/ComTestUtil.h"

namespace {

using qmcom_test::ComTest;
using qmcom_test::DebugCapture;
using qmcom_test::g_testObjects;
using qmcom_test::PersistObject;

// The tests tell objects apart by pointer and by live count, so every PersistObject here can share
// this one CLSID.
constexpr CLSID kGraphMarker = MakeGuid("{00000000-0000-0000-0000-0000000000C1}");

// Hands the caller one reference to release. EXPECT_EQ records a failure but does not stop the
// test, so the result can be null, and a test that must not go on with null asserts it.
IMoniker* Item(const wchar_t* delimiter, const wchar_t* item) {
  IMoniker* m = nullptr;
  EXPECT_EQ(CreateItemMoniker(delimiter, item, &m), S_OK);
  return m;
}

// The name arrives in task memory, so it is copied into the string before CoTaskMemFree. A null
// name becomes an empty string, which keeps the std::wstring construction valid.
std::wstring DisplayName(IMoniker* m) {
  LPOLESTR name = nullptr;
  EXPECT_EQ(m->GetDisplayName(nullptr, nullptr, &name), S_OK);
  std::wstring text = name ? name : L"";
  CoTaskMemFree(name);
  return text;
}

// Each call yields a reference that the test has to release itself.
IRunningObjectTable* Rot() {
  IRunningObjectTable* rot = nullptr;
  EXPECT_EQ(GetRunningObjectTable(0, &rot), S_OK);
  return rot;
}

using MonikerTest = ComTest;

// The cases pin the edges of the concatenation: a null delimiter acts like an empty one (null +
// "item" gives "item"), and an empty item leaves the delimiter alone ("!" + "" gives "!").
TEST_F(MonikerTest, DisplayNameIsDelimiterPlusItem) {
  struct Case {
    const wchar_t* delimiter;
    const wchar_t* item;
    const wchar_t* name;
  } cases[] = {
      {L"!", L"FilterGraph 0x55d0c0a0 pid 00000f3c", L"!FilterGraph 0x55d0c0a0 pid 00000f3c"},
      {L"", L"item", L"item"},
      {L"!", L"", L"!"},
      {nullptr, L"item", L"item"},
  };
  for (const Case& c : cases) {
    IMoniker* m = Item(c.delimiter, c.item);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(DisplayName(m), c.name);
    m->Release();
  }
  EXPECT_EQ(CreateItemMoniker(L"!", L"x", nullptr), E_POINTER);
  IMoniker* m = Item(L"!", L"x");
  EXPECT_EQ(m->GetDisplayName(nullptr, nullptr, nullptr), E_POINTER);
  // The pointer starts as a non-null dummy, so the null check after BindToStorage proves that the
  // failing call cleared it.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, &p), E_NOTIMPL);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(m->QueryInterface(IID_IPropertyBag, &p), E_NOINTERFACE);
  m->Release();
}

using RotTest = ComTest;

// Follows one reference count through the whole life of an entry. The new object starts with the
// test's reference, Register adds the table's, and after graph->Release() only the table's is
// left. The raw graph pointer stays usable until Revoke for that reason alone.
TEST_F(RotTest, AnEntryKeepsItsObjectAliveUntilRevoke) {
  IRunningObjectTable* rot = Rot();
  ASSERT_NE(rot, nullptr);
  auto* graph = new PersistObject(kGraphMarker);
  IMoniker* moniker = Item(L"!", L"FilterGraph 0x1000 pid 00000001");
  DWORD cookie = 0;
  ASSERT_EQ(rot->Register(0, graph, moniker, &cookie), S_OK);
  EXPECT_GE(cookie, 1u);
  // The caller lets go of everything but the cookie.
  graph->Release();
  moniker->Release();
  // One live test object means that the entry alone is holding it.
  EXPECT_EQ(g_testObjects.load(), 1);
  EXPECT_GE(qmcom::LiveObjectCount(), 2);  // the entry and its moniker

  // Another moniker with the same name finds the object.
  IMoniker* same = Item(L"!", L"FilterGraph 0x1000 pid 00000001");
  IMoniker* other = Item(L"!", L"FilterGraph 0x2000 pid 00000001");
  EXPECT_EQ(rot->IsRunning(same), S_OK);
  EXPECT_EQ(rot->IsRunning(other), S_FALSE);
  IUnknown* found = nullptr;
  ASSERT_EQ(rot->GetObject(same, &found), S_OK);
  EXPECT_EQ(found, static_cast<IUnknown*>(graph));
  // Two references: the entry's and the one GetObject just handed out through found.
  EXPECT_EQ(graph->Refs(), 2u);
  found->Release();
  // A dummy value again, to show that a failed lookup writes null instead of leaving the old
  // pointer.
  found = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(rot->GetObject(other, &found), MK_E_UNAVAILABLE);
  EXPECT_EQ(found, nullptr);
  // Binding the moniker reaches the running object.
  IPersist* bound = nullptr;
  ASSERT_EQ(same->BindToObject(nullptr, nullptr, IID_IPersist, reinterpret_cast<void**>(&bound)), S_OK);
  EXPECT_EQ(bound, static_cast<IPersist*>(graph));
  bound->Release();
  void* p = nullptr;
  // The two failures differ: here the object is running but lacks the interface, while the next
  // line names an object that is not in the table at all.
  EXPECT_EQ(same->BindToObject(nullptr, nullptr, IID_IMoniker, &p), E_NOINTERFACE);
  EXPECT_EQ(other->BindToObject(nullptr, nullptr, IID_IPersist, &p), MK_E_UNAVAILABLE);

  // Revoke drops the last reference and destroys the object, so graph must not be dereferenced
  // from here on.
  EXPECT_EQ(rot->Revoke(cookie), S_OK);
  EXPECT_EQ(g_testObjects.load(), 0);
  EXPECT_EQ(rot->IsRunning(same), S_FALSE);
  EXPECT_EQ(rot->GetObject(same, &found), MK_E_UNAVAILABLE);
  EXPECT_EQ(same->BindToObject(nullptr, nullptr, IID_IPersist, &p), MK_E_UNAVAILABLE);
  // A cookie is good for one Revoke; a second use is refused as an unknown cookie.
  EXPECT_EQ(rot->Revoke(cookie), E_INVALIDARG);
  same->Release();
  other->Release();
  rot->Release();
}

// One entry is registered with ROTFLAGS_REGISTRATIONKEEPSALIVE and the other with 0, yet both
// outlive the caller's release. Revoking the first must leave the second running and its object
// alive.
TEST_F(RotTest, CookiesCountUpAndEntriesAreIndependent) {
  IRunningObjectTable* rot = Rot();
  auto* a = new PersistObject(kGraphMarker);
  auto* b = new PersistObject(kGraphMarker);
  IMoniker* ma = Item(L"!", L"a");
  IMoniker* mb = Item(L"!", L"b");
  DWORD ca = 0, cb = 0;
  ASSERT_EQ(rot->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, a, ma, &ca), S_OK);
  ASSERT_EQ(rot->Register(0, b, mb, &cb), S_OK);
  // Holds only while nothing else registers between the two calls.
  EXPECT_EQ(cb, ca + 1);
  a->Release();
  b->Release();
  EXPECT_EQ(rot->Revoke(ca), S_OK);
  EXPECT_EQ(g_testObjects.load(), 1);
  EXPECT_EQ(rot->IsRunning(ma), S_FALSE);
  EXPECT_EQ(rot->IsRunning(mb), S_OK);
  EXPECT_EQ(rot->Revoke(cb), S_OK);
  ma->Release();
  mb->Release();
  rot->Release();
}

TEST_F(RotTest, TheFirstCookieOfAProcessIs1) {
  // The "threadsafe" style starts the test binary afresh for the child, so its table has seen no
  // registrations from earlier tests. A plain fork would inherit the parent's cookie counter, and
  // the first cookie might not be 1.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto firstCookies = [] {
    IRunningObjectTable* rot = nullptr;
    GetRunningObjectTable(0, &rot);
    auto* object = new PersistObject(kGraphMarker);
    IMoniker* m = nullptr;
    CreateItemMoniker(L"!", L"first", &m);
    DWORD first = 0, second = 0;
    rot->Register(0, object, m, &first);
    // The same object and moniker are registered twice on purpose: a duplicate gets its own
    // cookie, here 2, and needs its own Revoke.
    rot->Register(0, object, m, &second);
    rot->Revoke(first);
    rot->Revoke(second);
    object->Release();
    m->Release();
    // The exit code is how the child reports its result to EXPECT_EXIT: 0 only if the cookies were
    // exactly 1 and 2.
    std::exit(first == 1 && second == 2 ? 0 : 1);
  };
  EXPECT_EXIT(firstCookies(),
      ::testing::ExitedWithCode(0), "");
}

TEST_F(RotTest, ArgumentsAreChecked) {
  IRunningObjectTable* rot = Rot();
  EXPECT_EQ(GetRunningObjectTable(0, nullptr), E_POINTER);
  IMoniker* m = Item(L"!", L"args");
  auto* object = new PersistObject(kGraphMarker);
  // Starts at 7 so that the check for 0 shows a refused Register resetting the cookie.
  DWORD cookie = 7;
  EXPECT_EQ(rot->Register(0, nullptr, m, &cookie), E_INVALIDARG);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(rot->Register(0, object, nullptr, &cookie), E_INVALIDARG);
  EXPECT_EQ(rot->Register(0, object, m, nullptr), E_INVALIDARG);
  EXPECT_EQ(rot->IsRunning(nullptr), E_INVALIDARG);
  EXPECT_EQ(rot->GetObject(m, nullptr), E_POINTER);
  // None of the refused registrations may have kept a reference, so only the test's own remains.
  EXPECT_EQ(object->Refs(), 1u);
  object->Release();
  m->Release();
  rot->Release();
}

// An object whose destruction uses the table, as a graph removing itself does.
class SelfRevoking final : public IUnknown {
 public:
  SelfRevoking() { ++g_testObjects; }
  ~SelfRevoking() {
    IRunningObjectTable* rot = nullptr;
    GetRunningObjectTable(0, &rot);
    IMoniker* m = nullptr;
    CreateItemMoniker(L"!", L"self", &m);
    // The result goes into a static because the object is gone by the time the test can look at
    // it.
    runningAtDestruction = rot->IsRunning(m);
    m->Release();
    rot->Release();
    --g_testObjects;
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown) return E_NOINTERFACE;
    *ppv = this;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  // Starts as a value that IsRunning is not expected to give, so S_FALSE in the test also proves
  // that the destructor ran.
  static inline HRESULT runningAtDestruction = E_UNEXPECTED;

 private:
  std::atomic<ULONG> refs_{1};
};

TEST_F(RotTest, RevokeReleasesOutsideTheTable) {
  IRunningObjectTable* rot = Rot();
  auto* object = new SelfRevoking;
  IMoniker* m = Item(L"!", L"self");
  DWORD cookie = 0;
  ASSERT_EQ(rot->Register(0, object, m, &cookie), S_OK);
  // Leaves the entry with the last reference, which makes the destructor run inside the Revoke
  // call below.
  object->Release();
  m->Release();
  EXPECT_EQ(rot->Revoke(cookie), S_OK);  // no deadlock
  // S_FALSE means that the entry had already left the table when its object was released; S_OK
  // would mean that the release came first.
  EXPECT_EQ(SelfRevoking::runningAtDestruction, S_FALSE);
  rot->Release();
}

using PropertyFrameTest = ComTest;

TEST_F(PropertyFrameTest, NotImplementedWithOneDebuggerLine) {
  // Has to exist before the call, since it collects the debugger output written during its
  // lifetime.
  DebugCapture capture;
  auto* object = new PersistObject(kGraphMarker);
  IUnknown* objects[] = {object};
  CLSID page = GUID_NULL;
  EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, L"Encoder", 1, objects, 1, &page, 0, 0, nullptr), E_NOTIMPL);
  auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("OleCreatePropertyFrame"), std::string::npos);
  EXPECT_EQ(lines[0].back(), '\n');
  EXPECT_EQ(object->Refs(), 1u);  // nothing kept
  object->Release();
}

}  // namespace
