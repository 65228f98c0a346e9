// Class lookup and creation: built-in classes, run-time registrations,
// aggregation, exceptions inside methods and factories, class contexts.
#include <functional>
#include <stdexcept>
#include <thread>

#include "tests/platform/com/ComTestUtil.h"

namespace {

using qmcom_test::ClassOf;
using qmcom_test::ComTest;
using qmcom_test::g_testObjects;
using qmcom_test::PersistObject;

// Creates objects through the COM calls and tells from the result which source made them. Built-in
// classes come from provider functions such as TestClasses, and run-time ones from a TestFactory
// passed to CoRegisterClassObject. Their objects mostly report a marker as their class id, which
// MadeBy reads back to show which registration won. Inner and Outer form an aggregate whose two
// reference counts the tests follow separately. The class table is shared by the whole process, so
// a test that registers a factory also revokes it, while added providers stay.
constexpr CLSID CLSID_TestBuiltin = MakeGuid("{7A41C0D2-1B3E-4F5A-8C6D-9E0F1A2B3C01}");
constexpr CLSID CLSID_TestInner = MakeGuid("{7A41C0D2-1B3E-4F5A-8C6D-9E0F1A2B3C02}");
constexpr CLSID CLSID_TestThrowsBadAlloc = MakeGuid("{7A41C0D2-1B3E-4F5A-8C6D-9E0F1A2B3C03}");
constexpr CLSID CLSID_TestThrowsRuntime = MakeGuid("{7A41C0D2-1B3E-4F5A-8C6D-9E0F1A2B3C04}");
constexpr CLSID CLSID_TestThrowsInt = MakeGuid("{7A41C0D2-1B3E-4F5A-8C6D-9E0F1A2B3C05}");
constexpr CLSID CLSID_TestNested = MakeGuid("{7A41C0D2-1B3E-4F5A-8C6D-9E0F1A2B3C06}");
constexpr CLSID CLSID_TestLater = MakeGuid("{7A41C0D2-1B3E-4F5A-8C6D-9E0F1A2B3C07}");
// In no provider's list. Some tests register it at run time and revoke it again, so that it is
// unknown to the tests that follow.
constexpr CLSID CLSID_TestUnknown = MakeGuid("{7A41C0D2-1B3E-4F5A-8C6D-9E0F1A2B3CFF}");
// The markers are never registered as classes; they are just the ids that created objects report.
constexpr CLSID kMarkerBuiltin = MakeGuid("{00000000-0000-0000-0000-0000000000B1}");
constexpr CLSID kMarkerReplaced = MakeGuid("{00000000-0000-0000-0000-0000000000B2}");
constexpr CLSID kMarkerLater = MakeGuid("{00000000-0000-0000-0000-0000000000B3}");
constexpr CLSID kMarker1 = MakeGuid("{00000000-0000-0000-0000-000000000001}");
constexpr CLSID kMarker2 = MakeGuid("{00000000-0000-0000-0000-000000000002}");
constexpr CLSID kTestCategory = MakeGuid("{7A41C0D2-1B3E-4F5A-8C6D-9E0F1A2B3CCA}");
constexpr IID IID_ITestThrower = MakeGuid("{7A41C0D2-1B3E-4F5A-8C6D-9E0F1A2B3D01}");
constexpr IID IID_ITestOuter = MakeGuid("{7A41C0D2-1B3E-4F5A-8C6D-9E0F1A2B3D02}");

struct ITestThrower : IUnknown {
  // 0: S_OK; 1: throws std::bad_alloc; 2: std::runtime_error; 3: an int;
  // 4: std::vector's length_error.
  virtual HRESULT STDMETHODCALLTYPE Run(int what) = 0;
  // The count of the object itself (not of its outer).
  virtual ULONG STDMETHODCALLTYPE OwnRefs() = 0;

 protected:
  // Protected and not virtual, so that nobody can delete through the interface pointer; an
  // object's life ends in its own Release.
  ~ITestThrower() = default;
};

struct ITestOuter : IUnknown {
  virtual ULONG STDMETHODCALLTYPE Refs() = 0;

 protected:
  ~ITestOuter() = default;
};

// An object that can be aggregated: its public IUnknown methods go to the
// outer, its non-delegating unknown keeps its own count.
class Inner final : public IPersist, public ITestThrower {
 public:
  // Without an outer, outer_ points at the object's own non-delegating unknown, so the public
  // methods below need no special case: they forward in both situations and end at refs_ when the
  // object stands alone.
  explicit Inner(IUnknown* outer) : nonDelegating_(this), outer_(outer ? outer : &nonDelegating_) { ++g_testObjects; }
  ~Inner() { --g_testObjects; }

  IUnknown* NonDelegating() { return &nonDelegating_; }

  // An interface of the aggregate must answer for the whole of it, so even a query for an
  // interface that Inner has itself goes to the outer first and comes back through
  // NonDelegatingUnknown.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return outer_->QueryInterface(riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return outer_->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return outer_->Release(); }

  STDMETHODIMP GetClassID(CLSID* id) override {
    if (!id) return E_POINTER;
    *id = CLSID_TestInner;
    return S_OK;
  }
  STDMETHODIMP Run(int what) override {
    // Guarded keeps exceptions from crossing the COM boundary and turns them into results:
    // bad_alloc gives E_OUTOFMEMORY, the other three cases E_FAIL.
    return qmcom::Guarded([&]() -> HRESULT {
      switch (what) {
        case 1: throw std::bad_alloc();
        case 2: throw std::runtime_error("inside a method");
        case 3: throw 3;
        // The size is beyond the vector's max_size, so the constructor throws length_error before
        // it allocates anything. The empty() test merely makes a result out of the expression and
        // is not reached.
        case 4: return std::vector<int>(static_cast<size_t>(-1)).empty() ? S_FALSE : S_OK;
        default: return S_OK;
      }
    });
  }
  // In an aggregate this stays at 1, the outer's own hold, however many references clients take on
  // the interfaces.
  STDMETHODIMP_(ULONG) OwnRefs() override { return refs_; }

 private:
  // The one way to Inner's real count and interfaces. The outer holds this pointer; were it given
  // a delegating interface instead, its queries and releases would come straight back to itself.
  class NonDelegatingUnknown final : public IUnknown {
   public:
    explicit NonDelegatingUnknown(Inner* owner) : owner_(owner) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
      if (!ppv) return E_POINTER;
      // IUnknown gives this object and not one of Inner's bases, so that the holder's references
      // land on refs_.
      if (riid == IID_IUnknown) {
        *ppv = this;
        AddRef();
        return S_OK;
      }
      // The casts matter: IPersist and ITestThrower are separate bases with their own IUnknown
      // parts at different addresses, and a plain owner_ stored in a void pointer would carry the
      // wrong one for a caller.
      if (riid == IID_IPersist)
        *ppv = static_cast<IPersist*>(owner_);
      else if (riid == IID_ITestThrower)
        *ppv = static_cast<ITestThrower*>(owner_);
      else {
        *ppv = nullptr;
        return E_NOINTERFACE;
      }
      // The stored pointer is one of Inner's public interfaces, whose AddRef forwards to outer_.
      // An aggregated object therefore raises the outer's count here and leaves refs_ alone; a
      // lone one raises refs_.
      static_cast<IUnknown*>(*ppv)->AddRef();  // through the outer
      return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++owner_->refs_; }
    STDMETHODIMP_(ULONG) Release() override {
      // The new count is kept in a local because this object is a member of the owner and is gone
      // after the delete.
      ULONG n = --owner_->refs_;
      if (n == 0) delete owner_;
      return n;
    }

   private:
    Inner* owner_;
  };

  std::atomic<ULONG> refs_{1};
  NonDelegatingUnknown nonDelegating_;
  // Held without a reference. The outer already owns the inner, so a counted pointer back would be
  // a cycle in which neither count reaches 0.
  IUnknown* outer_;
};

// An outer object aggregating an Inner created by its CLSID.
class Outer final : public ITestOuter {
 public:
  Outer() { ++g_testObjects; }
  ~Outer() { --g_testObjects; }

  // Must succeed before an inner interface is asked for. It passes this object as the outer and
  // asks for IUnknown, the one interface allowed with an outer, so inner_ receives the
  // non-delegating unknown with one reference.
  HRESULT Init() {
    return CoCreateInstance(CLSID_TestInner, this, CLSCTX_INPROC_SERVER, IID_IUnknown,
                            reinterpret_cast<void**>(&inner_));
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // The outer answers for IUnknown itself and never asks the inner, which would return its own
    // unknown and give the aggregate a second identity.
    if (riid == IID_IUnknown || riid == IID_ITestOuter) {
      *ppv = static_cast<ITestOuter*>(this);
      AddRef();
      return S_OK;
    }
    // inner_ is the non-delegating unknown, so the question ends there. The reference that comes
    // with the answer is counted on this object.
    if (inner_) return inner_->QueryInterface(riid, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG n = --refs_;
    if (n == 0) {
      // With the count back at 1, a paired AddRef and Release during the inner's teardown goes 1,
      // 2, 1 and does not reach 0, which would start a second delete.
      refs_ = 1;  // the inner's release may come back through us
      if (inner_) inner_->Release();
      delete this;
    }
    return n;
  }
  STDMETHODIMP_(ULONG) Refs() override { return refs_; }

 private:
  std::atomic<ULONG> refs_{1};
  IUnknown* inner_ = nullptr;
};

// A class factory over a function (for run-time registrations).
class TestFactory final : public IClassFactory {
 public:
  using Create = std::function<HRESULT(IUnknown*, REFIID, void**)>;
  // Starts with one reference, the maker's. Tests drop it after registering, and from then on the
  // registration keeps the factory alive.
  explicit TestFactory(Create create) : create_(std::move(create)) { ++g_testObjects; }
  ~TestFactory() { --g_testObjects; }

  static TestFactory* Making(REFCLSID marker) {
    // marker arrives by reference but is captured as a copy, since the function is called long
    // after Making has returned.
    return new TestFactory([marker](IUnknown*, REFIID riid, void** ppv) {
      auto* object = new PersistObject(marker);
      HRESULT hr = object->QueryInterface(riid, ppv);
      // Drops the creator's reference. After a successful query the caller's is left; after a
      // refused one this destroys the object.
      object->Release();
      return hr;
    });
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  // ppv must not be null. It is cleared before the function runs, so a create_ that refuses or
  // throws need not touch it and the caller still finds null.
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    *ppv = nullptr;
    return create_(outer, riid, ppv);
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

 private:
  std::atomic<ULONG> refs_{1};
  Create create_;
};

HRESULT MakePersist(REFCLSID marker, IUnknown* outer, REFIID riid, void** ppv) {
  // The objects have no non-delegating unknown and so cannot be part of an aggregate; an outer is
  // refused before anything is allocated.
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* object = new PersistObject(marker);
  HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

void TestClasses(std::vector<qmcom::BuiltinClass>& classes) {
  qmcom::BuiltinClass c;
  c.clsid = CLSID_TestBuiltin;
  c.name = L"Test Builtin";
  c.create = [](IUnknown* outer, REFIID riid, void** ppv) { return MakePersist(kMarkerBuiltin, outer, riid, ppv); };
  // Creation does not use merit, category or the pin types here; they are set so that a test can
  // read them back from the class table.
  c.merit = 0x00600000;
  c.category = kTestCategory;
  c.inputs = {{FourccGuid('vids'), FourccGuid('YUY2')}};
  c.outputs = {{FourccGuid('vids'), GUID_NULL}};
  classes.push_back(c);

  qmcom::BuiltinClass inner;
  inner.clsid = CLSID_TestInner;
  inner.name = L"Test Inner";
  inner.create = [](IUnknown* outer, REFIID riid, void** ppv) {
    // The count goes 1 at construction, 2 after the query, 1 after the release, and that last one
    // is the caller's. With an outer, riid must be IUnknown: another interface would be counted on
    // the outer, so the release here would reach 0 and delete the object under the returned
    // pointer. AnOuterWithAnotherInterfaceIsRefused checks that such a request is turned down.
    auto* object = new Inner(outer);
    HRESULT hr = object->NonDelegating()->QueryInterface(riid, ppv);
    object->NonDelegating()->Release();
    return hr;
  };
  classes.push_back(inner);

  auto thrower = [&](REFCLSID clsid, std::function<void()> body) {
    qmcom::BuiltinClass t;
    t.clsid = clsid;
    t.name = L"Test Thrower";
    // body is copied into the function because the class entry outlives this call; classes is used
    // by reference just while TestClasses runs.
    t.create = [body](IUnknown*, REFIID, void**) -> HRESULT {
      body();
      return S_OK;
    };
    classes.push_back(t);
  };
  thrower(CLSID_TestThrowsBadAlloc, [] { throw std::bad_alloc(); });
  thrower(CLSID_TestThrowsRuntime, [] { throw std::runtime_error("inside a factory"); });
  thrower(CLSID_TestThrowsInt, [] { throw 7; });

  // A factory that creates another class itself.
  qmcom::BuiltinClass nested;
  nested.clsid = CLSID_TestNested;
  nested.name = L"Test Nested";
  // Calls back into class creation from inside a creation. This would hang if a non-recursive lock
  // on the class table were held while a factory runs.
  nested.create = [](IUnknown*, REFIID riid, void** ppv) {
    return CoCreateInstance(CLSID_TestBuiltin, nullptr, CLSCTX_INPROC_SERVER, riid, ppv);
  };
  classes.push_back(nested);
}

// Registered from a static initializer, as the layers register theirs.
const bool g_registered = (qmcom::RegisterBuiltinProvider(&TestClasses), true);

HRESULT Create(REFCLSID clsid, IUnknown** object, DWORD clsctx = CLSCTX_INPROC_SERVER) {
  return CoCreateInstance(clsid, nullptr, clsctx, IID_IUnknown, reinterpret_cast<void**>(object));
}

// The class id of a new object of clsid (GUID_NULL when creation fails).
CLSID MadeBy(REFCLSID clsid) {
  IUnknown* object = nullptr;
  // GUID_NULL equals none of the markers, so a failed creation also fails the comparison in the
  // calling test.
  if (FAILED(Create(clsid, &object))) return GUID_NULL;
  CLSID id = ClassOf(object);
  object->Release();
  return id;
}

using BuiltinTest = ComTest;

TEST_F(BuiltinTest, ProvidersRegisteredAtStartAreAskedAtTheFirstLookup) {
  ASSERT_TRUE(g_registered);
  EXPECT_EQ(MadeBy(CLSID_TestBuiltin), kMarkerBuiltin);
  // The loop below counts the entries for the class: exactly one may be there, although the
  // provider has been handed over twice.
  qmcom::RegisterBuiltinProvider(&TestClasses);  // again: no effect
  int found = 0;
  for (const qmcom::BuiltinClass& c : qmcom::BuiltinClasses()) {
    if (c.clsid != CLSID_TestBuiltin) continue;
    ++found;
    EXPECT_EQ(c.name, L"Test Builtin");
    EXPECT_EQ(c.merit, 0x00600000u);
    EXPECT_EQ(c.category, kTestCategory);
    ASSERT_EQ(c.inputs.size(), 1u);
    EXPECT_EQ(c.inputs[0].subtype, FourccGuid('YUY2'));
    ASSERT_EQ(c.outputs.size(), 1u);
    EXPECT_EQ(c.outputs[0].subtype, GUID_NULL);
  }
  EXPECT_EQ(found, 1);
}

void LaterClasses(std::vector<qmcom::BuiltinClass>& classes) {
  qmcom::BuiltinClass later;
  later.clsid = CLSID_TestLater;
  later.name = L"Test Later";
  later.create = [](IUnknown* outer, REFIID riid, void** ppv) { return MakePersist(kMarkerLater, outer, riid, ppv); };
  classes.push_back(later);
}

// Offers the same CLSID as LaterClasses with another name and marker, so that both the table entry
// and the created object show which one is in force.
void ReplacingClasses(std::vector<qmcom::BuiltinClass>& classes) {
  qmcom::BuiltinClass c;
  c.clsid = CLSID_TestLater;
  c.name = L"Test Later, replaced";
  c.create = [](IUnknown* outer, REFIID riid, void** ppv) { return MakePersist(kMarkerReplaced, outer, riid, ppv); };
  classes.push_back(c);
}

TEST_F(BuiltinTest, AProviderAddedLaterIsAskedAtTheNextLookupAndReplacesByClsid) {
  EXPECT_EQ(MadeBy(CLSID_TestBuiltin), kMarkerBuiltin);  // the table is filled
  // Needs a process in which LaterClasses has not yet been registered, as this test leaves it
  // registered. The failed lookup also shows that a miss is not remembered: the same class is
  // found right after its provider is added.
  EXPECT_EQ(MadeBy(CLSID_TestLater), GUID_NULL);
  qmcom::RegisterBuiltinProvider(&LaterClasses);
  EXPECT_EQ(MadeBy(CLSID_TestLater), kMarkerLater);
  qmcom::RegisterBuiltinProvider(&ReplacingClasses);
  EXPECT_EQ(MadeBy(CLSID_TestLater), kMarkerReplaced);
  // Creation alone would not show a stale entry left behind the new one, so the table itself is
  // searched: one entry, with the new name.
  int found = 0;
  for (const qmcom::BuiltinClass& c : qmcom::BuiltinClasses())
    if (c.clsid == CLSID_TestLater) {
      ++found;
      EXPECT_EQ(c.name, L"Test Later, replaced");
    }
  EXPECT_EQ(found, 1);
}

TEST_F(BuiltinTest, AFactoryMayCreateObjectsItself) { EXPECT_EQ(MadeBy(CLSID_TestNested), kMarkerBuiltin); }

using LookupTest = ComTest;

TEST_F(LookupTest, TheNewestRunTimeRegistrationWinsAndRevokesRestoreTheOlder) {
  TestFactory* f1 = TestFactory::Making(kMarker1);
  TestFactory* f2 = TestFactory::Making(kMarker2);
  DWORD c1 = 0, c2 = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_TestBuiltin, f1, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &c1), S_OK);
  // A run-time registration hides the built-in class of the same CLSID. The answers go kMarker1,
  // kMarker2, then back to kMarker1 and at last kMarkerBuiltin as the cookies are revoked.
  EXPECT_EQ(MadeBy(CLSID_TestBuiltin), kMarker1);
  ASSERT_EQ(CoRegisterClassObject(CLSID_TestBuiltin, f2, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &c2), S_OK);
  EXPECT_NE(c1, c2);
  EXPECT_EQ(MadeBy(CLSID_TestBuiltin), kMarker2);
  // The registrations hold the factories.
  f1->Release();
  f2->Release();
  EXPECT_EQ(CoRevokeClassObject(c2), S_OK);
  EXPECT_EQ(MadeBy(CLSID_TestBuiltin), kMarker1);
  EXPECT_EQ(CoRevokeClassObject(c1), S_OK);
  EXPECT_EQ(MadeBy(CLSID_TestBuiltin), kMarkerBuiltin);
  // A cookie is good for one revoke, and 0 is no registration's cookie.
  EXPECT_EQ(CoRevokeClassObject(c1), CO_E_OBJNOTREG);
  EXPECT_EQ(CoRevokeClassObject(0), CO_E_OBJNOTREG);
}

TEST_F(LookupTest, RevokingTheOlderRegistrationKeepsTheNewer) {
  TestFactory* f1 = TestFactory::Making(kMarker1);
  TestFactory* f2 = TestFactory::Making(kMarker2);
  DWORD c1 = 0, c2 = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_TestUnknown, f1, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &c1), S_OK);
  ASSERT_EQ(CoRegisterClassObject(CLSID_TestUnknown, f2, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &c2), S_OK);
  f1->Release();
  f2->Release();
  // The cookie, not the age, decides what is removed, so the newer factory goes on answering.
  EXPECT_EQ(CoRevokeClassObject(c1), S_OK);
  EXPECT_EQ(MadeBy(CLSID_TestUnknown), kMarker2);
  EXPECT_EQ(CoRevokeClassObject(c2), S_OK);
  // CLSID_TestUnknown has no built-in class to fall back on, so after the last revoke it is not
  // registered at all.
  IUnknown* object = nullptr;
  EXPECT_EQ(Create(CLSID_TestUnknown, &object), REGDB_E_CLASSNOTREG);
}

TEST_F(LookupTest, ARegistrationThatRefusesMakesABuiltinClassNotInstalled) {
  // The refusal is the final answer: lookup does not go on to the built-in class behind it.
  // Revoking the registration brings that class back.
  auto* refusing = new TestFactory([](IUnknown*, REFIID, void**) { return REGDB_E_CLASSNOTREG; });
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_TestBuiltin, refusing, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  refusing->Release();
  // Starts as a non-null dummy, here and in later tests, so that finding null proves the failing
  // call cleared it.
  IUnknown* object = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(Create(CLSID_TestBuiltin, &object), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  EXPECT_EQ(MadeBy(CLSID_TestBuiltin), kMarkerBuiltin);
}

TEST_F(LookupTest, RegistrationArgumentsAreChecked) {
  DWORD cookie = 5;
  EXPECT_EQ(CoRegisterClassObject(CLSID_TestUnknown, nullptr, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            E_INVALIDARG);
  // A failed registration overwrites the 5, so a caller cannot take an old value for a valid
  // cookie.
  EXPECT_EQ(cookie, 0u);
  TestFactory* f = TestFactory::Making(kMarker1);
  // Without a place for the cookie the registration could never be revoked, so it is refused.
  EXPECT_EQ(CoRegisterClassObject(CLSID_TestUnknown, f, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, nullptr),
            E_INVALIDARG);
  f->Release();
}

TEST_F(LookupTest, UnknownClassesAndContextsWithoutAnInProcessServerAreNotRegistered) {
  // The context must contain an in-process bit, server or handler. CLSCTX_ALL passes because it
  // includes them, whatever else it carries; local, remote, both together and 0 do not.
  struct Case {
    CLSID clsid;
    DWORD clsctx;
    HRESULT expected;
  } cases[] = {
      {CLSID_TestUnknown, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
      {CLSID_TestUnknown, CLSCTX_ALL, REGDB_E_CLASSNOTREG},
      {CLSID_TestBuiltin, CLSCTX_INPROC_SERVER, S_OK},
      {CLSID_TestBuiltin, CLSCTX_INPROC_HANDLER, S_OK},
      {CLSID_TestBuiltin, CLSCTX_INPROC, S_OK},
      {CLSID_TestBuiltin, CLSCTX_ALL, S_OK},
      {CLSID_TestBuiltin, CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
      {CLSID_TestBuiltin, CLSCTX_REMOTE_SERVER, REGDB_E_CLASSNOTREG},
      {CLSID_TestBuiltin, CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER, REGDB_E_CLASSNOTREG},
      {CLSID_TestBuiltin, 0, REGDB_E_CLASSNOTREG},
  };
  // The same answers for a class registered at run time.
  TestFactory* f = TestFactory::Making(kMarker1);
  DWORD cookie = 0;
  constexpr CLSID kRegistered = MakeGuid("{7A41C0D2-1B3E-4F5A-8C6D-9E0F1A2B3C10}");
  ASSERT_EQ(CoRegisterClassObject(kRegistered, f, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  f->Release();
  for (bool registered : {false, true}) {
    for (const Case& c : cases) {
      // The second pass puts the run-time class in place of the built-in one and leaves the
      // unknown rows as they are, so one table of expected results serves both sources.
      CLSID clsid = registered && c.clsid == CLSID_TestBuiltin ? kRegistered : c.clsid;
      IUnknown* object = reinterpret_cast<IUnknown*>(1);
      EXPECT_EQ(Create(clsid, &object, c.clsctx), c.expected) << qmcom::GuidToUtf8(clsid) << " " << c.clsctx;
      EXPECT_EQ(object != nullptr, c.expected == S_OK);
      if (object) object->Release();
      IClassFactory* factory = reinterpret_cast<IClassFactory*>(1);
      // Fetching the factory must give the same result as creating an object, and the out pointer
      // is set exactly when the result is S_OK.
      EXPECT_EQ(CoGetClassObject(clsid, c.clsctx, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
                c.expected);
      EXPECT_EQ(factory != nullptr, c.expected == S_OK);
      if (factory) factory->Release();
    }
  }
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

TEST_F(LookupTest, NullOutArgumentsAndUnsupportedInterfaces) {
  EXPECT_EQ(CoCreateInstance(CLSID_TestBuiltin, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(CoGetClassObject(CLSID_TestBuiltin, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, nullptr), E_POINTER);
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_TestBuiltin, nullptr, CLSCTX_INPROC_SERVER, IID_IMoniker, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  p = reinterpret_cast<void*>(1);
  // The interface asked for here is the factory's, not that of the objects it makes, so IPersist
  // is refused even though its objects have a class id to report.
  EXPECT_EQ(CoGetClassObject(CLSID_TestBuiltin, CLSCTX_INPROC_SERVER, nullptr, IID_IPersist, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_TestBuiltin, CLSCTX_INPROC_SERVER, nullptr, IID_IUnknown,
                             reinterpret_cast<void**>(&unknown)),
            S_OK);
  unknown->Release();
}

using AggregationTest = ComTest;

TEST_F(AggregationTest, EveryInterfaceOfTheAggregateGivesTheOuterAsIUnknown) {
  auto* outer = new Outer;
  ASSERT_EQ(outer->Init(), S_OK);
  IUnknown* identity = nullptr;
  ASSERT_EQ(outer->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(outer));

  IPersist* persist = nullptr;
  ITestThrower* thrower = nullptr;
  ASSERT_EQ(outer->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)), S_OK);
  ASSERT_EQ(persist->QueryInterface(IID_ITestThrower, reinterpret_cast<void**>(&thrower)), S_OK);
  // As plain IUnknown pointers these three need not be equal; COM identity is what a query for
  // IID_IUnknown returns, and the loop compares that.
  IUnknown* interfaces[] = {outer, persist, thrower};
  for (IUnknown* i : interfaces) {
    IUnknown* u = nullptr;
    ASSERT_EQ(i->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u)), S_OK);
    EXPECT_EQ(u, identity);
    u->Release();
    ITestOuter* back = nullptr;
    // The way back: an interface that belongs to Inner must also reach one that only the outer
    // has.
    ASSERT_EQ(i->QueryInterface(IID_ITestOuter, reinterpret_cast<void**>(&back)), S_OK);
    EXPECT_EQ(back, static_cast<ITestOuter*>(outer));
    back->Release();
  }
  CLSID id{};
  EXPECT_EQ(persist->GetClassID(&id), S_OK);
  EXPECT_EQ(id, CLSID_TestInner);

  thrower->Release();
  persist->Release();
  identity->Release();
  // The references were the creator's, identity, persist and thrower, four in all, and the loop
  // returned its own. A result other than 0 would mean a miscounted reference.
  EXPECT_EQ(outer->Release(), 0u);
}

TEST_F(AggregationTest, ReferencesOnTheInnerInterfacesGoToTheOuter) {
  auto* outer = new Outer;
  ASSERT_EQ(outer->Init(), S_OK);
  ITestThrower* thrower = nullptr;
  ASSERT_EQ(outer->QueryInterface(IID_ITestThrower, reinterpret_cast<void**>(&thrower)), S_OK);
  // The outer has its creator's reference and the one behind thrower, 2 in all, while the inner
  // has just the outer's. AddRef on thrower makes it 3, and the two releases give 2 and 1.
  EXPECT_EQ(outer->Refs(), 2u);
  EXPECT_EQ(thrower->OwnRefs(), 1u);
  EXPECT_EQ(thrower->AddRef(), 3u);
  EXPECT_EQ(outer->Refs(), 3u);
  EXPECT_EQ(thrower->OwnRefs(), 1u);
  EXPECT_EQ(thrower->Release(), 2u);
  EXPECT_EQ(thrower->Release(), 1u);
  EXPECT_EQ(outer->Release(), 0u);  // releases the inner too
}

TEST_F(AggregationTest, AnObjectWithoutOuterIsItsOwnIdentity) {
  IPersist* persist = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TestInner, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist,
                             reinterpret_cast<void**>(&persist)),
            S_OK);
  ITestThrower* thrower = nullptr;
  ASSERT_EQ(persist->QueryInterface(IID_ITestThrower, reinterpret_cast<void**>(&thrower)), S_OK);
  IUnknown* a = nullptr;
  IUnknown* b = nullptr;
  ASSERT_EQ(persist->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a)), S_OK);
  ASSERT_EQ(thrower->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b)), S_OK);
  EXPECT_EQ(a, b);
  // persist, thrower, a and b hold one reference each. With no outer they all land on the object's
  // own count.
  EXPECT_EQ(thrower->OwnRefs(), 4u);
  a->Release();
  b->Release();
  thrower->Release();
  persist->Release();
}

TEST_F(AggregationTest, AnOuterWithAnotherInterfaceIsRefused) {
  // Init is not called: the object serves just as an outer pointer to be refused.
  auto* outer = new Outer;
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_TestInner, outer, CLSCTX_INPROC_SERVER, IID_IPersist, &p), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(p, nullptr);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_TestInner, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  p = reinterpret_cast<void*>(1);
  // Asking the factory directly is refused as well, so going round CoCreateInstance does not avoid
  // the rule.
  EXPECT_EQ(factory->CreateInstance(outer, IID_IPersist, &p), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(factory->CreateInstance(outer, IID_ITestThrower, &p), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IPersist, nullptr), E_POINTER);
  factory->Release();
  // Even before the class is looked up.
  EXPECT_EQ(CoCreateInstance(CLSID_TestUnknown, outer, CLSCTX_INPROC_SERVER, IID_IPersist, &p),
            CLASS_E_NOAGGREGATION);
  // A class that cannot be aggregated refuses an outer asking for IUnknown.
  EXPECT_EQ(CoCreateInstance(CLSID_TestBuiltin, outer, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(p, nullptr);
  // None of the refused calls may keep a reference to the outer; the one left is the creator's.
  EXPECT_EQ(outer->Refs(), 1u);
  outer->Release();
}

using ExceptionTest = ComTest;

TEST_F(ExceptionTest, ExceptionsInsideAFactoryBecomeResults) {
  struct Case {
    CLSID clsid;
    HRESULT expected;
  } cases[] = {
      {CLSID_TestThrowsBadAlloc, E_OUTOFMEMORY},
      {CLSID_TestThrowsRuntime, E_FAIL},
      {CLSID_TestThrowsInt, E_FAIL},
  };
  for (const Case& c : cases) {
    // The throwing functions never write the out pointer, so the null found afterwards comes from
    // the creation call.
    IUnknown* object = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(Create(c.clsid, &object), c.expected);
    EXPECT_EQ(object, nullptr);
  }
  // A run-time registered factory of this module that throws.
  auto* throwing = new TestFactory([](IUnknown*, REFIID, void**) -> HRESULT { throw std::bad_alloc(); });
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_TestUnknown, throwing, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  throwing->Release();
  IUnknown* object = reinterpret_cast<IUnknown*>(1);
  // A factory registered at run time gets the same treatment as the built-in ones: its bad_alloc
  // arrives as E_OUTOFMEMORY.
  EXPECT_EQ(Create(CLSID_TestUnknown, &object), E_OUTOFMEMORY);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

TEST_F(ExceptionTest, ExceptionsInsideAMethodBecomeResults) {
  ITestThrower* thrower = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TestInner, nullptr, CLSCTX_INPROC_SERVER, IID_ITestThrower,
                             reinterpret_cast<void**>(&thrower)),
            S_OK);
  // Indexed by the argument of Run: 0 succeeds, 1 is bad_alloc, and 2 to 4 are the exceptions
  // without a result of their own.
  const HRESULT expected[] = {S_OK, E_OUTOFMEMORY, E_FAIL, E_FAIL, E_FAIL};
  for (int what = 0; what < 5; ++what) EXPECT_EQ(thrower->Run(what), expected[what]) << what;
  thrower->Release();
}

using ThreadTest = ComTest;

TEST_F(ThreadTest, EveryCallWorksOnAThreadThatNeverInitialised) {
  // The new thread makes no CoInitialize call at all, and class creation, registration, the
  // running object table, monikers and the allocators must work all the same.
  std::thread([] {
    EXPECT_EQ(MadeBy(CLSID_TestBuiltin), kMarkerBuiltin);
    TestFactory* f = TestFactory::Making(kMarker1);
    DWORD cookie = 0;
    EXPECT_EQ(CoRegisterClassObject(CLSID_TestUnknown, f, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    f->Release();
    EXPECT_EQ(MadeBy(CLSID_TestUnknown), kMarker1);
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);

    IRunningObjectTable* rot = nullptr;
    // ASSERT_EQ returns from the lambda alone, ending the thread's work; the join outside still
    // takes place.
    ASSERT_EQ(GetRunningObjectTable(0, &rot), S_OK);
    IMoniker* moniker = nullptr;
    ASSERT_EQ(CreateItemMoniker(L"!", L"thread", &moniker), S_OK);
    auto* object = new PersistObject(kMarker2);
    DWORD rotCookie = 0;
    EXPECT_EQ(rot->Register(0, object, moniker, &rotCookie), S_OK);
    EXPECT_EQ(rot->IsRunning(moniker), S_OK);
    // Revoked before the test drops its own reference, so the object is alive for the whole time
    // it is in the table.
    EXPECT_EQ(rot->Revoke(rotCookie), S_OK);
    object->Release();
    moniker->Release();
    rot->Release();

    void* block = CoTaskMemAlloc(16);
    EXPECT_NE(block, nullptr);
    CoTaskMemFree(block);
    BSTR text = SysAllocString(L"thread");
    EXPECT_EQ(SysStringLen(text), 6u);
    SysFreeString(text);
    CLSID id{};
    EXPECT_EQ(CLSIDFromString(L"{7A41C0D2-1B3E-4F5A-8C6D-9E0F1A2B3C01}", &id), S_OK);
    EXPECT_EQ(id, CLSID_TestBuiltin);
  }).join();
}

TEST_F(ThreadTest, ConcurrentCreationAndRegistration) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      CLSID own = CLSID_TestUnknown;
      // Gives each thread a CLSID of its own, so that no thread sees another's registration: t = 0
      // turns the leading 7A41 into 7A40, t = 3 into 7A45. The built-in classes keep 7A41 and are
      // not hidden either.
      own.Data1 ^= static_cast<uint32_t>(t + 1) << 16;
      for (int i = 0; i < 200; ++i) {
        // All four threads look up the same built-in class while the others add and remove
        // registrations, so lookups and changes of the table overlap 200 times a thread.
        EXPECT_EQ(MadeBy(CLSID_TestBuiltin), kMarkerBuiltin);
        TestFactory* f = TestFactory::Making(kMarker1);
        DWORD cookie = 0;
        EXPECT_EQ(CoRegisterClassObject(own, f, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
        f->Release();
        // Between its own register and revoke a thread must find its factory, whatever the other
        // three are doing to the table.
        EXPECT_EQ(MadeBy(own), kMarker1);
        EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
      }
    });
  }
  for (auto& th : threads) th.join();
}

}  // namespace
