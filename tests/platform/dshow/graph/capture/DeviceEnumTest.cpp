// The system device enumerator: the devices of the test hook, device
// monikers, property bags, and the system's search of a device by name.
#include "tests/platform/dshow/graph/capture/CaptureTest.h"

namespace qmdshow_test {
namespace {

using qmdshow::testing::CaptureDevice;
using qmdshow::testing::SetCaptureDevices;

// Checks the path from a list of capture devices to a usable filter: the enumerator turns the list
// into monikers, and each moniker gives a property bag with the device's names or a new filter.
// Tests set the list first and enumerate afterwards, because an enumerator keeps the devices it
// was created with. The helpers fold the COM steps and pass the HRESULT out separately, and the
// base fixture restores the default list after each test.
class DeviceEnumTest : public CaptureTest {};

// The result code is passed out beside the pointer because an empty category is a success,
// S_FALSE, with no enumerator.
Ptr<IEnumMoniker> Enumerate(HRESULT* hr, REFCLSID category = CLSID_VideoInputDeviceCategory) {
  auto devEnum = CreateObject<ICreateDevEnum>(CLSID_SystemDeviceEnum, IID_ICreateDevEnum);
  Ptr<IEnumMoniker> e;
  *hr = devEnum ? devEnum->CreateClassEnumerator(category, e.out(), 0) : E_FAIL;
  return e;
}

// Reads from the current position and leaves the enumerator at its end, so a caller must Reset it
// or read a Clone to see the items again.
std::vector<Ptr<IMoniker>> All(IEnumMoniker* e) {
  std::vector<Ptr<IMoniker>> out;
  Ptr<IMoniker> m;
  while (e->Next(1, m.out(), nullptr) == S_OK) out.push_back(m);
  return out;
}

// Empty text can mean a failed bind, a failed read, a value that is no string or a string that is
// empty; only hr tells them apart.
std::wstring ReadString(IMoniker* moniker, const wchar_t* name, HRESULT* hr) {
  Ptr<IPropertyBag> bag;
  *hr = moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.outVoid());
  if (FAILED(*hr)) return L"";
  VARIANT v;
  // An empty variant asks the bag for the value in its stored type.
  VariantInit(&v);
  *hr = bag->Read(name, &v, nullptr);
  // A BSTR carries its own length, so text behind an embedded null would still reach the
  // comparison.
  std::wstring text = SUCCEEDED(*hr) && v.vt == VT_BSTR ? std::wstring(v.bstrVal, SysStringLen(v.bstrVal)) : L"";
  // Must precede VariantClear, which resets vt to VT_EMPTY.
  if (SUCCEEDED(*hr) && v.vt != VT_BSTR) *hr = E_UNEXPECTED;
  VariantClear(&v);
  return text;
}

std::wstring DisplayName(IMoniker* moniker) {
  LPOLESTR name = nullptr;
  EXPECT_EQ(moniker->GetDisplayName(nullptr, nullptr, &name), S_OK);
  std::wstring text = name ? name : L"";
  // The moniker allocates the name with the COM task allocator and the caller frees it; null is
  // accepted.
  CoTaskMemFree(name);
  return text;
}

TEST_F(DeviceEnumTest, DefaultListHasOneSyntheticDeviceWithItsBag) {
  HRESULT hr;
  Ptr<IEnumMoniker> e = Enumerate(&hr);
  ASSERT_EQ(hr, S_OK);
  ASSERT_TRUE(e);
  auto monikers = All(e.get());
  ASSERT_EQ(monikers.size(), 1u);
  EXPECT_EQ(ReadString(monikers[0].get(), L"FriendlyName", &hr), L"Synthetic Video Capture");
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(ReadString(monikers[0].get(), L"DevicePath", &hr), L"\\\\?\\qm-synthetic#video#0");
  EXPECT_EQ(hr, S_OK);
  // The display name is the device path behind the prefix @device:pnp:.
  EXPECT_EQ(DisplayName(monikers[0].get()), L"@device:pnp:\\\\?\\qm-synthetic#video#0");
  ReadString(monikers[0].get(), L"CLSID", &hr);
  EXPECT_EQ(hr, E_INVALIDARG) << "the bag holds only the two names";
}

TEST_F(DeviceEnumTest, ListsTheDevicesOfTheHookInOrder) {
  SetCaptureDevices({{L"Camera A", {}}, {L"Camera B", {}}, {L"Camera C", {}}});
  HRESULT hr;
  Ptr<IEnumMoniker> e = Enumerate(&hr);
  ASSERT_EQ(hr, S_OK);

  IMoniker* three[3] = {};
  ULONG fetched = 0;
  ASSERT_EQ(e->Next(3, three, &fetched), S_OK);
  ASSERT_EQ(fetched, 3u);
  std::vector<std::wstring> names, paths;
  // Next hands out a reference with each moniker, so each is released once its names are read.
  for (IMoniker* m : three) {
    names.push_back(ReadString(m, L"FriendlyName", &hr));
    paths.push_back(ReadString(m, L"DevicePath", &hr));
    m->Release();
  }
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Camera A", L"Camera B", L"Camera C"}));
  EXPECT_NE(paths[0], paths[1]);
  EXPECT_NE(paths[1], paths[2]);
  IMoniker* none = nullptr;
  // Running past the end is S_FALSE with a count of zero, not an error.
  EXPECT_EQ(e->Next(1, &none, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);

  // Reset, Skip and Clone keep to the same snapshot.
  EXPECT_EQ(e->Reset(), S_OK);
  // Reset goes to position 0 and Skip(1) to 1. The clone copies that position, so it yields Camera
  // B and Camera C, two monikers.
  EXPECT_EQ(e->Skip(1), S_OK);
  Ptr<IEnumMoniker> clone;
  ASSERT_EQ(e->Clone(clone.out()), S_OK);
  auto rest = All(clone.get());
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(ReadString(rest[0].get(), L"FriendlyName", &hr), L"Camera B");
  // Only two devices remain, so skipping five stops at the end, as the next read confirms.
  EXPECT_EQ(e->Skip(5), S_FALSE);
  EXPECT_EQ(e->Next(1, &none, nullptr), S_FALSE);
  IMoniker* two[2] = {};
  EXPECT_EQ(e->Next(2, two, nullptr), E_INVALIDARG) << "several need the fetched count";
}

// S_FALSE passes a SUCCEEDED test, so callers must also check the enumerator pointer before using
// it.
TEST_F(DeviceEnumTest, EmptyListAndOtherCategoriesGiveSFalseWithoutEnumerator) {
  struct Case {
    const char* what;
    std::vector<CaptureDevice> devices;
    GUID category;
  };
  const GUID audioInput = MakeGuid("{33D9A762-90C8-11D0-BD43-00A0C911CE86}");
  // The last three rows do list a camera, so there it is the category alone that empties the
  // result.
  const std::vector<Case> cases = {
      {"no device", {}, CLSID_VideoInputDeviceCategory},
      {"filter category", {{L"Camera", {}}}, CLSID_LegacyAmFilterCategory},
      {"audio input category", {{L"Camera", {}}}, audioInput},
      {"null category", {{L"Camera", {}}}, GUID_NULL},
  };
  for (const Case& c : cases) {
    SetCaptureDevices(c.devices);
    auto devEnum = CreateObject<ICreateDevEnum>(CLSID_SystemDeviceEnum, IID_ICreateDevEnum);
    ASSERT_TRUE(devEnum);
    // Never dereferenced; it shows that the call itself writes null.
    IEnumMoniker* e = reinterpret_cast<IEnumMoniker*>(&devEnum);  // anything not null
    EXPECT_EQ(devEnum->CreateClassEnumerator(c.category, &e, 0), S_FALSE) << c.what;
    EXPECT_EQ(e, nullptr) << c.what;
  }
  auto devEnum = CreateObject<ICreateDevEnum>(CLSID_SystemDeviceEnum, IID_ICreateDevEnum);
  EXPECT_EQ(devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, nullptr, 0), E_POINTER);
}

TEST_F(DeviceEnumTest, EnumeratorKeepsTheDevicesItListed) {
  HRESULT hr;
  Ptr<IEnumMoniker> e = Enumerate(&hr);
  ASSERT_EQ(hr, S_OK);
  // Emptied between listing and reading: an enumerator that looked at the live list would now
  // yield nothing. The moniker can still create its filter as well.
  SetCaptureDevices({});
  auto monikers = All(e.get());
  ASSERT_EQ(monikers.size(), 1u);
  Ptr<IBaseFilter> device;
  EXPECT_EQ(monikers[0]->BindToObject(nullptr, nullptr, IID_IBaseFilter, device.outVoid()), S_OK);
}

TEST_F(DeviceEnumTest, BindToObjectCreatesANewDeviceFilterEachTime) {
  SetCaptureDevices({{L"Camera", {L"Video", L"Preview"}}});
  HRESULT hr;
  Ptr<IEnumMoniker> e = Enumerate(&hr);
  auto monikers = All(e.get());
  ASSERT_EQ(monikers.size(), 1u);
  Ptr<IBaseFilter> first, second;
  ASSERT_EQ(monikers[0]->BindToObject(nullptr, nullptr, IID_IBaseFilter, first.outVoid()), S_OK);
  ASSERT_EQ(monikers[0]->BindToObject(nullptr, nullptr, IID_IBaseFilter, second.outVoid()), S_OK);
  // Both filters are still held here, so the second cannot have reused the address of a released
  // first.
  EXPECT_NE(first.get(), second.get());
  CLSID clsid = GUID_NULL;
  EXPECT_EQ(first->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_SyntheticVideoCapture);
  EXPECT_TRUE(PinNamed(first.get(), L"Video"));
  EXPECT_TRUE(PinNamed(first.get(), L"Preview"));

  Ptr<IUnknown> other;
  // The two binds are not interchangeable: BindToObject gives the filter but not the bag,
  // BindToStorage the bag but not the filter.
  EXPECT_EQ(monikers[0]->BindToObject(nullptr, nullptr, IID_IPropertyBag, other.outVoid()), E_NOINTERFACE);
  EXPECT_FALSE(other);
  EXPECT_EQ(monikers[0]->BindToStorage(nullptr, nullptr, IID_IBaseFilter, other.outVoid()), E_NOINTERFACE);
  EXPECT_FALSE(other);
  EXPECT_EQ(monikers[0]->BindToObject(nullptr, nullptr, IID_IBaseFilter, nullptr), E_POINTER);
}

TEST_F(DeviceEnumTest, BagReadsWithTheStoredTypeOrAskedForIt) {
  HRESULT hr;
  Ptr<IEnumMoniker> e = Enumerate(&hr);
  auto monikers = All(e.get());
  Ptr<IPropertyBag> bag;
  ASSERT_EQ(monikers[0]->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.outVoid()), S_OK);
  VARIANT v;
  VariantInit(&v);
  // A type set before Read asks for the value in that type. The string pointer is nulled with it
  // so that the variant is valid going in.
  v.vt = VT_BSTR;
  v.bstrVal = nullptr;
  ASSERT_EQ(bag->Read(L"FriendlyName", &v, nullptr), S_OK);
  EXPECT_EQ(std::wstring(v.bstrVal), L"Synthetic Video Capture");
  // Frees the string and empties the variant, so it can be reused for the number.
  VariantClear(&v);
  v.vt = VT_I4;
  v.lVal = 0;
  // This name cannot be converted to an integer, so the read must fail; which error it gives is
  // left open.
  EXPECT_TRUE(FAILED(bag->Read(L"FriendlyName", &v, nullptr)));
  VariantClear(&v);
}

// The system's device search (the capture-device graph's first steps): exact
// and case-sensitive.
TEST_F(DeviceEnumTest, FindDeviceByNameIsExactAndCaseSensitive) {
  // One name is the start of another, so a prefix or substring match would show up in the cases
  // below.
  SetCaptureDevices({{L"USB Camera", {}}, {L"Synthetic Video Capture", {}}, {L"Synthetic Video Capture 2", {}}});
  struct Case {
    std::wstring name;
    bool found;
  };
  const std::vector<Case> cases = {
      {L"Synthetic Video Capture", true}, {L"USB Camera", true},
      {L"synthetic video capture", false}, {L"Synthetic Video", false},
      {L"Synthetic Video Capture ", false}, {L"", false},
  };
  for (const Case& c : cases) {
    // Each case needs a new enumerator because the search reads forward and stops at its match.
    // After finding the second device, a shared one would miss USB Camera, the first.
    Ptr<IEnumMoniker> e;
    ASSERT_EQ(CreateVideoInputEnumerator(&e), S_OK);
    Ptr<IBaseFilter> device;
    HRESULT hr = FindDeviceByName(e.get(), c.name, &device);
    EXPECT_EQ(hr, c.found ? S_OK : E_FAIL) << qmwin::ToUtf8(c.name);
    EXPECT_EQ(static_cast<bool>(device), c.found) << qmwin::ToUtf8(c.name);
  }

  // No device at all: the enumerator step passes without enumerator, the search fails.
  SetCaptureDevices({});
  Ptr<IEnumMoniker> e;
  EXPECT_EQ(CreateVideoInputEnumerator(&e), S_FALSE);
  EXPECT_FALSE(e);
  Ptr<IBaseFilter> device;
  // The search takes the null enumerator and fails at once, so the two steps can be chained
  // without a check between them.
  EXPECT_EQ(FindDeviceByName(e.get(), L"Synthetic Video Capture", &device), E_FAIL);
}

// Creation by class ID names no device, so the pins prove that the filter came from the list. The
// FindInterface fixture gets its device this way.
TEST_F(DeviceEnumTest, SyntheticDeviceClassCreatesTheFirstDevice) {
  SetCaptureDevices({{L"Camera", {L"Out A", L"Out B"}}});
  auto device = CreateObject<IBaseFilter>(CLSID_SyntheticVideoCapture, IID_IBaseFilter);
  ASSERT_TRUE(device);
  EXPECT_TRUE(PinNamed(device.get(), L"Out A"));
  EXPECT_TRUE(PinNamed(device.get(), L"Out B"));
}

}  // namespace
}  // namespace qmdshow_test
