// Task memory, BSTR, VARIANT and the property bag.
#include "tests/platform/com/ComTestUtil.h"

namespace {

using qmcom_test::ComTest;
using qmcom_test::g_testObjects;
using qmcom_test::PersistObject;

// Checks who owns and frees the memory that passes through COM calls: task memory, strings with a
// length prefix, variants and the property bag that stores them. BytePrefix reads the four bytes
// just before a BSTR's text, so its argument must be a real BSTR and not null. Objects put into
// variants are PersistObject, whose count in g_testObjects shows when the last reference goes. The
// fixture checks that count again after a test, so a forgotten release fails it.
uint32_t BytePrefix(BSTR text) {
  uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<const char*>(text) - sizeof(uint32_t), sizeof bytes);
  return bytes;
}

using TaskMemTest = ComTest;

TEST_F(TaskMemTest, AllocReallocFreeAreTheCLibrarys) {
  auto* p = static_cast<char*>(CoTaskMemAlloc(8));
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "abcdefg", 8);
  // Growing may move the block, so only the returned pointer is used from here on; the old bytes
  // come along.
  p = static_cast<char*>(CoTaskMemRealloc(p, 4096));
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "abcdefg");
  free(p);  // the one C library's malloc/free: memory may cross modules
  void* q = CoTaskMemRealloc(nullptr, 16);
  ASSERT_NE(q, nullptr);
  CoTaskMemFree(q);
  CoTaskMemFree(nullptr);
  // The opposite direction: a block from malloc is given to the COM call.
  void* m = malloc(4);
  CoTaskMemFree(m);
}

using BstrTest = ComTest;

TEST_F(BstrTest, LayoutIsByteLengthThenTextThenNul) {
  struct Case {
    const wchar_t* text;
    UINT len;  // characters taken
    const wchar_t* expected;
  } cases[] = {
      {L"abc", 3, L"abc"},
      {L"abcdef", 3, L"abc"},
      {L"", 0, L""},
      {L"a\0b", 3, L"a\0b"},
      {L"\u6355\u83B7", 2, L"\u6355\u83B7"},
  };
  for (const Case& c : cases) {
    BSTR s = SysAllocStringLen(c.text, c.len);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), c.len);
    // The prefix counts bytes without the terminator: three characters of four bytes give 12.
    EXPECT_EQ(BytePrefix(s), c.len * sizeof(wchar_t));
    // Compares by count, since a string comparison would stop at the NUL inside the fourth text.
    EXPECT_EQ(std::wmemcmp(s, c.expected, c.len), 0);
    EXPECT_EQ(s[c.len], L'\0');
    SysFreeString(s);
  }
  BSTR s = SysAllocString(L"FriendlyName");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 12u);
  EXPECT_EQ(BytePrefix(s), 48u);
  EXPECT_STREQ(s, L"FriendlyName");
  SysFreeString(s);
}

TEST_F(BstrTest, NullTextAndLimits) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  BSTR zeros = SysAllocStringLen(nullptr, 5);
  ASSERT_NE(zeros, nullptr);
  EXPECT_EQ(SysStringLen(zeros), 5u);
  // Runs to 5 inclusive to take in the terminator after the five zeroed characters.
  for (int i = 0; i <= 5; ++i) EXPECT_EQ(zeros[i], L'\0');
  SysFreeString(zeros);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
  // A length whose byte count does not fit the prefix.
  EXPECT_EQ(SysAllocStringLen(nullptr, 0x40000000u), nullptr);
  // The length must be refused before the text is copied, for this text has just one character.
  EXPECT_EQ(SysAllocStringLen(L"x", 0xFFFFFFFFu), nullptr);
}

using VariantTest = ComTest;

TEST_F(VariantTest, ClearFreesTheStringReleasesTheObjectAndLeavesEmpty) {
  VARIANT v;
  VariantInit(&v);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(VariantClear(&v), S_OK);

  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(L"Capture");
  EXPECT_EQ(VariantClear(&v), S_OK);  // ASan sees the string freed
  EXPECT_EQ(v.vt, VT_EMPTY);

  // The new object starts with one reference, which the variant takes over without AddRef;
  // clearing the variant therefore deletes the object.
  auto* object = new PersistObject(GUID_NULL);
  v.vt = VT_UNKNOWN;
  v.punkVal = object;  // takes the reference
  EXPECT_EQ(g_testObjects.load(), 1);
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(g_testObjects.load(), 0);
  EXPECT_EQ(v.vt, VT_EMPTY);

  v.vt = VT_I4;
  v.lVal = -5;
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);

  // An unknown type gives no way to tell what to free, so the variant keeps its type and the call
  // reports an error.
  v.vt = 0x4444;
  EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
  EXPECT_EQ(v.vt, 0x4444);
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

TEST_F(VariantTest, CopyIsDeep) {
  VARIANT a, b;
  VariantInit(&a);
  VariantInit(&b);
  a.vt = VT_BSTR;
  a.bstrVal = SysAllocString(L"Video Capture");
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  EXPECT_EQ(b.vt, VT_BSTR);
  EXPECT_NE(b.bstrVal, a.bstrVal);
  EXPECT_STREQ(b.bstrVal, L"Video Capture");
  EXPECT_EQ(SysStringLen(b.bstrVal), 13u);

  auto* object = new PersistObject(GUID_NULL);
  VARIANT u;
  VariantInit(&u);
  u.vt = VT_UNKNOWN;
  u.punkVal = object;
  ASSERT_EQ(VariantCopy(&b, &u), S_OK);  // frees b's string first
  EXPECT_EQ(b.punkVal, object);
  // One reference each for u and b; the object goes when both are cleared below.
  EXPECT_EQ(object->Refs(), 2u);
  VariantClear(&u);
  VariantClear(&b);
  VariantClear(&a);
}

using PropertyBagTest = ComTest;

TEST_F(PropertyBagTest, ReadGivesACopyOfWhatWasWritten) {
  IPropertyBag* bag = nullptr;
  ASSERT_EQ(qmcom::CreatePropertyBag(&bag), S_OK);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(L"\u6355\u83B7 Device");
  ASSERT_EQ(bag->Write(L"FriendlyName", &v), S_OK);
  // Clearing the source first means that the text read below can only be the bag's own copy.
  VariantClear(&v);

  VARIANT read;
  VariantInit(&read);
  ASSERT_EQ(bag->Read(L"FriendlyName", &read, nullptr), S_OK);
  EXPECT_EQ(read.vt, VT_BSTR);
  EXPECT_STREQ(read.bstrVal, L"\u6355\u83B7 Device");
  VariantClear(&read);

  // Asked for the stored type, or any type with VT_EMPTY.
  read.vt = VT_BSTR;
  read.bstrVal = nullptr;
  EXPECT_EQ(bag->Read(L"FriendlyName", &read, nullptr), S_OK);
  VariantClear(&read);
  // The stored value is a string, and it is refused, not converted, for a caller that asks for a
  // number.
  read.vt = VT_I4;
  EXPECT_EQ(bag->Read(L"FriendlyName", &read, nullptr), E_INVALIDARG);
  VariantInit(&read);
  EXPECT_EQ(bag->Read(L"DevicePath", &read, nullptr), E_INVALIDARG);
  EXPECT_EQ(read.vt, VT_EMPTY);
  EXPECT_EQ(bag->Read(nullptr, &read, nullptr), E_POINTER);
  EXPECT_EQ(bag->Read(L"FriendlyName", nullptr, nullptr), E_POINTER);

  // Writing again replaces; the bag releases what it holds.
  v.vt = VT_UNKNOWN;
  v.punkVal = new PersistObject(GUID_NULL);
  ASSERT_EQ(bag->Write(L"FriendlyName", &v), S_OK);
  // Drops the creator's reference; the count of 1 that follows is the bag's hold alone.
  VariantClear(&v);
  EXPECT_EQ(g_testObjects.load(), 1);
  ASSERT_EQ(bag->Read(L"FriendlyName", &read, nullptr), S_OK);
  EXPECT_EQ(read.vt, VT_UNKNOWN);
  VariantClear(&read);
  EXPECT_EQ(qmcom::LiveObjectCount(), 1);
  bag->Release();
  EXPECT_EQ(g_testObjects.load(), 0);
}

}  // namespace
