// Helpers of the COM tests: a fixture that checks that nothing is left
// alive, counted test objects, captured debugger output, temporary folders.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/Com.h"
#include "platform/win/Sinks.h"
#include "tests/common/DebugOutputCapture.h"

namespace qmcom_test {

// Live objects of the tests' own classes.
inline std::atomic<long> g_testObjects{0};

// A fresh folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qmcomtest-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Every test has a registry store of its own (lookups of unknown classes
// read it), and ends with nothing of the layer or of the tests alive.
class ComTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("QM_REGISTRY_DIR", registry_.path().c_str(), 1); }
  void TearDown() override {
    EXPECT_EQ(qmcom::LiveObjectCount(), 0);
    EXPECT_EQ(g_testObjects.load(), 0);
    unsetenv("QM_REGISTRY_DIR");
  }
  const std::string& RegistryDir() const { return registry_.path(); }

 private:
  TempDir registry_;
};


// A counted object with IPersist, whose class id tells the tests who made it.
class PersistObject final : public IPersist {
 public:
  explicit PersistObject(REFCLSID id) : id_(id) { ++g_testObjects; }
  ~PersistObject() { --g_testObjects; }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPersist) {
      *ppv = static_cast<IPersist*>(this);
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
  STDMETHODIMP GetClassID(CLSID* id) override {
    if (!id) return E_POINTER;
    *id = id_;
    return S_OK;
  }
  ULONG Refs() const { return refs_; }

 private:
  std::atomic<ULONG> refs_{1};
  CLSID id_;
};

// The class id an IUnknown's IPersist reports (GUID_NULL when none).
inline CLSID ClassOf(IUnknown* object) {
  IPersist* persist = nullptr;
  CLSID id = GUID_NULL;
  if (object && SUCCEEDED(object->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)))) {
    persist->GetClassID(&id);
    persist->Release();
  }
  return id;
}

using DebugCapture = qmtest::DebugOutputCapture;

inline std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

}  // namespace qmcom_test
