// GUID text in both directions, compile-time GUIDs and FOURCC subtypes.
#include <unordered_set>

#include "tests/platform/com/ComTestUtil.h"

namespace {

using qmcom_test::ComTest;

// Checks that GUID text, GUID values and FOURCC subtypes convert into each other exactly. kGraph,
// parsed from text at compile time, is the value most checks compare against; the static_asserts
// below settle MakeGuid first, so a wrong constant stops the build before it can mislead a
// run-time test. The tests then take CLSIDFromString and StringFromGUID2 through good input, bad
// input and short buffers, and end with equality and hashing.
constexpr GUID kGraph = MakeGuid("{E436EBB3-524F-11CE-9F53-0020AF0BA770}");
static_assert(kGraph.Data1 == 0xE436EBB3u && kGraph.Data2 == 0x524F && kGraph.Data3 == 0x11CE);
static_assert(kGraph.Data4[0] == 0x9F && kGraph.Data4[1] == 0x53 && kGraph.Data4[7] == 0x70);
static_assert(MakeGuid("e436ebb3-524f-11ce-9f53-0020af0ba770") == kGraph);
// The literal 'YUY2' is an int with its first character in the highest byte, 0x59555932, yet the
// GUID needs the characters in memory order: the bytes 59 55 59 32, read as a little-endian
// number, give 0x32595559.
static_assert(FourccGuid('YUY2') == MakeGuid("{32595559-0000-0010-8000-00AA00389B71}"));
static_assert(FourccGuid('vids') == MakeGuid("{73646976-0000-0010-8000-00AA00389B71}"));

using ParseGuidTest = ComTest;

TEST_F(ParseGuidTest, AcceptsBracesOrNoneInEitherCase) {
  const wchar_t* texts[] = {
      L"{E436EBB3-524F-11CE-9F53-0020AF0BA770}",
      L"E436EBB3-524F-11CE-9F53-0020AF0BA770",
      L"{e436ebb3-524f-11ce-9f53-0020af0ba770}",
      L"e436EBB3-524f-11Ce-9F53-0020aF0Ba770",
  };
  for (const wchar_t* text : texts) {
    CLSID id = GUID_NULL;
    EXPECT_EQ(CLSIDFromString(text, &id), S_OK) << qmcom_test::Narrow(text);
    EXPECT_EQ(id, kGraph) << qmcom_test::Narrow(text);
  }
}

TEST_F(ParseGuidTest, RefusesBadTextWithClassString) {
  const wchar_t* texts[] = {
      L"",
      L"{}",
      L"{E436EBB3-524F-11CE-9F53-0020AF0BA770",    // no closing brace
      L"E436EBB3-524F-11CE-9F53-0020AF0BA770}",    // no opening brace
      L"(E436EBB3-524F-11CE-9F53-0020AF0BA770)",   // wrong brackets
      L"{E436EBB3-524F-11CE-9F53-0020AF0BA77}",    // a digit short
      L"{E436EBB3-524F-11CE-9F53-0020AF0BA7700}",  // a digit too many
      L"{E436EBB3-524F-11CE-9F530-020AF0BA770}",   // '-' misplaced
      L"{E436EBB3:524F-11CE-9F53-0020AF0BA770}",   // not a '-'
      L"{G436EBB3-524F-11CE-9F53-0020AF0BA770}",   // not hexadecimal
      L"{E436EBB3-524F-11CE-9F53-0020AF0BA77 }",   // a space
      L" {E436EBB3-524F-11CE-9F53-0020AF0BA770}",  // leading space
      L"{E436EBB3-524F-11CE-9F53-0020AF0BA770} ",  // trailing space
      L"{+436EBB3-524F-11CE-9F53-0020AF0BA770}",   // a sign
      L"Filter Graph",                             // a name
  };
  for (const wchar_t* text : texts) {
    // Starts from a value other than GUID_NULL, so the check below shows that a refused text
    // clears the output and does not just leave it alone.
    CLSID id = kGraph;
    EXPECT_EQ(CLSIDFromString(text, &id), CO_E_CLASSSTRING) << qmcom_test::Narrow(text);
    EXPECT_EQ(id, GUID_NULL) << qmcom_test::Narrow(text);
  }
  CLSID id = kGraph;
  EXPECT_EQ(CLSIDFromString(nullptr, &id), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromString(L"{E436EBB3-524F-11CE-9F53-0020AF0BA770}", nullptr), E_INVALIDARG);
}

TEST_F(ParseGuidTest, StringFromGuid2WritesUpperCaseWithBracesOr0ForAShortBuffer) {
  wchar_t text[64];
  wmemset(text, L'#', 64);
  // 39 is the exact fit: 32 digits, 4 hyphens and 2 braces make 38 characters, plus the
  // terminator, which the result counts too.
  EXPECT_EQ(StringFromGUID2(MakeGuid("e436ebb3-524f-11ce-9f53-0020af0ba770"), text, 39), 39);
  EXPECT_STREQ(text, L"{E436EBB3-524F-11CE-9F53-0020AF0BA770}");
  EXPECT_EQ(text[39], L'#');  // nothing past the terminator

  wmemset(text, L'#', 64);
  // One short: the 38 characters would fit but the terminator would not, so the call gives 0 and
  // the first '#' stays.
  EXPECT_EQ(StringFromGUID2(kGraph, text, 38), 0);
  EXPECT_EQ(text[0], L'#');
  EXPECT_EQ(StringFromGUID2(kGraph, text, 0), 0);
  EXPECT_EQ(StringFromGUID2(kGraph, nullptr, 39), 0);

  EXPECT_EQ(StringFromGUID2(GUID_NULL, text, 64), 39);
  EXPECT_STREQ(text, L"{00000000-0000-0000-0000-000000000000}");
}

TEST_F(ParseGuidTest, TextRoundTrips) {
  const GUID guids[] = {kGraph, GUID_NULL, FourccGuid('YUY2'), MakeGuid("{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"),
                        MakeGuid("{01234567-89AB-CDEF-0123-456789ABCDEF}")};
  for (const GUID& g : guids) {
    std::wstring text = qmcom::GuidToString(g);
    EXPECT_EQ(text.size(), 38u);
    GUID back{};
    EXPECT_EQ(CLSIDFromString(text.c_str(), &back), S_OK);
    EXPECT_EQ(back, g);
    EXPECT_EQ(qmcom::GuidToUtf8(g), qmcom_test::Narrow(text));
  }
}

TEST_F(ParseGuidTest, FourccSubtypesFromLiteralsStoredCodesAndWaveTags) {
  // FourccGuid must tell codes apart by more than their type: 'YUY2' and 0x55 are both int, but
  // only the first has its bytes reversed. The stored code 0x32595559, a DWORD, is already in
  // order and goes into Data1 as it is.
  struct Case {
    GUID guid;
    const wchar_t* text;
  } cases[] = {
      {FourccGuid('YUY2'), L"{32595559-0000-0010-8000-00AA00389B71}"},
      {FourccGuid('vids'), L"{73646976-0000-0010-8000-00AA00389B71}"},
      {FourccGuid('auds'), L"{73647561-0000-0010-8000-00AA00389B71}"},
      // A FOURCC as stored in a format block (biCompression).
      {FourccGuid(static_cast<DWORD>(0x32595559u)), L"{32595559-0000-0010-8000-00AA00389B71}"},
      // WAVE format tags.
      {FourccGuid(0x55), L"{00000055-0000-0010-8000-00AA00389B71}"},
      {FourccGuid(static_cast<uint16_t>(0x161)), L"{00000161-0000-0010-8000-00AA00389B71}"},
      {FourccGuid(1), L"{00000001-0000-0010-8000-00AA00389B71}"},
  };
  for (const Case& c : cases) EXPECT_EQ(qmcom::GuidToString(c.guid), c.text);
}

TEST_F(ParseGuidTest, EqualityAndHashFollowAllSixteenBytes) {
  std::unordered_set<GUID> set;
  GUID g = kGraph;
  set.insert(g);
  for (int byte = 0; byte < 16; ++byte) {
    GUID other = g;
    reinterpret_cast<uint8_t*>(&other)[byte] ^= 1;
    EXPECT_NE(other, g) << byte;
    EXPECT_FALSE(IsEqualGUID(other, g)) << byte;
    set.insert(other);
  }
  // 17 is the original plus 16 copies that each differ from it in the lowest bit of one byte.
  EXPECT_EQ(set.size(), 17u);
  // A GUID made anew from text is found only if equal values hash alike.
  EXPECT_EQ(set.count(MakeGuid("{E436EBB3-524F-11CE-9F53-0020AF0BA770}")), 1u);
}

}  // namespace
