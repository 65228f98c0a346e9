/*
 * Checks string formatting and editing, a growable array, local time, file access and thread locks
 * through classes with MFC names. Most string checks are tables: a small lambda formats one set of
 * arguments and a loop compares each result with its literal. The time test changes the
 * process-wide time zone and clock, which its fixture puts back afterwards. The file test works in
 * a directory of its own under /tmp and compares the number of open handles before and after. The
 * lock tests ask from a second thread whether a lock is held, because the owner could simply take
 * it again.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/win/Afx.h"
#include "tests/platform/win/TestUtil.h"

namespace {

// The result is held by value, so it outlives the temporary that the lambda returned; the expected
// text is a literal and needs no owner.
struct FormatCase {
  const wchar_t* expected;
  CString actual;
};

TEST(CStringTest, FormatFollowsUnicodeMfc) {
  CString wide(L"wide");
  std::string narrow = "n\xC3\xA4rrow";  // UTF-8 "närrow"
  // The arguments arrive with their C++ types, so a CString or std::string can be passed whole and
  // Format can tell narrow from wide text. The FormatV test further down has no such knowledge.
  auto fmt = [](const wchar_t* f, auto... args) {
    CString s;
    s.Format(f, args...);
    return s;
  };
  // Plain %s stands for wide text and %S or %hs for narrow UTF-8. Precision cuts before width
  // pads: %5.2s turns abc into ab and then fills up to five places.
  const FormatCase cases[] = {
      {L"[wide]", fmt(L"[%s]", wide)},
      {L"[wide]", fmt(L"[%s]", static_cast<LPCTSTR>(wide))},
      {L"[n\u00e4rrow]", fmt(L"[%S]", narrow.c_str())},
      {L"[n\u00e4rrow]", fmt(L"[%hs]", narrow.c_str())},
      {L"[wide]", fmt(L"[%ls]", L"wide")},
      {L"[  -42|42  ]", fmt(L"[%5d|%-4d]", -42, 42)},
      {L"[00042]", fmt(L"[%05u]", 42u)},
      {L"[ff|FF|0x1f]", fmt(L"[%x|%X|%#x]", 255u, 255u, 31u)},
      {L"[-9000000000|18446744073709551615]", fmt(L"[%lld|%llu]", -9000000000LL, ~0ull)},
      {L"[123456789012|7]", fmt(L"[%I64d|%ld]", 123456789012LL, 7L)},
      {L"[3.14|2.50e+00]", fmt(L"[%.2f|%.2e]", 3.14159, 2.5)},
      {L"[x|y|%]", fmt(L"[%c|%C|%%]", L'x', 'y')},
      {L"[abc  |   ab]", fmt(L"[%-5s|%5.2s]", L"abc", L"abc")},
      {L"[(null)]", fmt(L"[%s]", static_cast<const wchar_t*>(nullptr))},
      {L"[  7]", fmt(L"[%*d]", 3, 7)},
      {L"[n\u00e4rrow|wide]", fmt(L"[%s|%s]", narrow, std::wstring(L"wide"))},  // typed: narrow under %s
      {L"[-5|ffffffff|4294967295]", fmt(L"[%ld|%x|%u]", static_cast<LONG>(-5), -1, static_cast<DWORD>(~0u))},
      {L"[1|]", fmt(L"[%d|%s]", 1)},  // a missing argument reads as empty
  };
  for (const auto& c : cases) EXPECT_STREQ(c.actual, c.expected);
  CString a(L"x=");
  // Appends to what is already there, where Format would replace it.
  a.AppendFormat(L"%d,%s", 1, L"two");
  EXPECT_STREQ(a, L"x=1,two");
}

// The format is the last named parameter because va_start needs one that is not a reference; out
// therefore comes first. FormatV has to finish before va_end.
void FormatThroughVaList(CString& out, const wchar_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  out.FormatV(format, ap);
  va_end(ap);
}

TEST(CStringTest, FormatVReadsTheVaList) {
  CString s;
  // A va_list carries no types, so each argument must match its specifier exactly. The value 0.25
  // lies exactly halfway and prints as 0.2, since ties go to the even digit.
  FormatThroughVaList(s, L"%s=%S %d %I64u %.1f %c", L"w", "n\xC3\xA9", -3, 1ull << 40, 0.25, L'z');
  EXPECT_STREQ(s, L"w=n\u00e9 -3 1099511627776 0.2 z");
}

// Widens byte by byte without decoding, which is right for ASCII only.
std::wstring Widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// The Windows integer sizes and the '*' fields, alike in CString and CStringA.
TEST(CStringTest, WindowsSizesAndStarFieldsInBothWidths) {
  // Formats the same arguments through both string classes, so that one table row checks the two
  // of them.
  auto both = [](const char* format, auto... args) {
    CStringA narrow;
    narrow.Format(format, args...);
    CString wide;
    wide.Format(Widen(format).c_str(), args...);
    return std::make_pair(narrow.str(), wide.str());
  };
  // Together with the one printed character this makes 4096, the limit to which a huge field width
  // is cut. INT_MIN as a width means left-aligned, but its magnitude does not fit an int, so it
  // cannot simply be negated.
  const std::string pad(4095, ' ');
  const struct {
    std::string expected;
    std::pair<std::string, std::wstring> actual;
  } cases[] = {
      {"[-123456789012]", both("[%I64d]", -123456789012LL)},
      {"[18446744073709551615]", both("[%I64u]", ~0ull)},
      {"[123456789abcdef|123456789ABCDEF]", both("[%I64x|%I64X]", 0x123456789abcdefULL, 0x123456789abcdefULL)},
      {"[   42|42   |00042]", both("[%5I64d|%-5I64d|%05I64u]", 42LL, 42LL, 42ULL)},
      {"[-5|ffffffff|4294967295]", both("[%I32d|%I32x|%I32u]", -5, -1, -1)},
      {"[5|5]", both("[%I32d|%d]", 0x100000005LL, 0x100000005LL)},  // 32 bits are read
      {"[-7|1099511627776|10000000000]", both("[%Id|%Iu|%Ix]", static_cast<ptrdiff_t>(-7), size_t{1} << 40,
                                               size_t{1} << 40)},
      {"[  7|7   |7]", both("[%*d|%*d|%.*d]", 3, 7, -4, 7, -2, 7)},
      {"[7" + pad + "]", both("[%*d]", INT_MIN, 7)},  // left-aligned, capped
      {"[" + pad + "7]", both("[%*d]", INT_MAX, 7)},
      {"[7]", both("[%.*d]", INT_MIN, 7)},  // a negative precision counts as none
      {"[x" + pad + "]", both("[%*s]", INT_MIN, "x")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.actual.first, c.expected);
    // The expected text is ASCII throughout, as Widen requires.
    EXPECT_EQ(c.actual.second, Widen(c.expected));
  }
}

// CStringA's own meanings: %s narrow bytes as they are, %S wide text as UTF-8.
TEST(CStringTest, NarrowFormatTakesNarrowTextAsItIs) {
  auto fmt = [](const char* f, auto... args) {
    CStringA s;
    s.Format(f, args...);
    return s.str();
  };
  // The bytes B0 A1 are not valid UTF-8, so any decoding on the way would change them; under %s
  // they must come out untouched. Wide arguments do get encoded: U+00E9 becomes C3 A9.
  const struct {
    const char* expected;
    std::string actual;
  } cases[] = {
      {"[\xB0\xA1]", fmt("[%s]", "\xB0\xA1")},  // GBK bytes stay
      {"[\xC3\xA9|\xC3\xA9]", fmt("[%S|%ls]", L"\u00e9", L"\u00e9")},
      {"[x|\xC3\xA9|y]", fmt("[%c|%C|%hC]", 'x', L'\u00e9', 'y')},
      {"[(null)]", fmt("[%s]", static_cast<const char*>(nullptr))},
      {"[ab   |  abc]", fmt("[%-5.2s|%5s]", "abc", std::string("abc"))},
      {"[1|]", fmt("[%d|%s]", 1)},  // a missing argument reads as empty
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
  CStringA a("x=");
  a.AppendFormat("%I64d", -1LL);
  EXPECT_STREQ(a, "x=-1");
}

TEST(CStringTest, SearchAndSlices) {
  CString s(L"C:/media/clip.final.ts");
  EXPECT_EQ(s.GetLength(), 22);
  EXPECT_EQ(s.Find(L'/'), 2);
  // The search starts at index 3, past the slash at 2, so it finds the next one at 8.
  EXPECT_EQ(s.Find(L'/', 3), 8);
  EXPECT_EQ(s.Find(L"clip"), 9);
  EXPECT_EQ(s.Find(L"none"), -1);
  // A start beyond the end reports not found instead of reading out of range.
  EXPECT_EQ(s.Find(L'C', 100), -1);
  EXPECT_EQ(s.ReverseFind(L'.'), 19);
  EXPECT_EQ(s.ReverseFind(L'#'), -1);
  // The earliest position in the text wins, not the order of the set: the colon at 1 comes before
  // the first dot at 13.
  EXPECT_EQ(s.FindOneOf(L".:"), 1);
  struct Slice {
    CString got;
    const wchar_t* want;
  };
  // Positions and counts out of range are clipped. Mid(-3, 2) starts at 0 and still takes two
  // characters, a count beyond the end stops there, and a negative count gives an empty string.
  const Slice slices[] = {
      {s.Mid(9), L"clip.final.ts"}, {s.Mid(9, 4), L"clip"},     {s.Mid(20, 100), L"ts"}, {s.Mid(50), L""},
      {s.Mid(-3, 2), L"C:"},        {s.Left(2), L"C:"},         {s.Left(99), s},         {s.Left(-1), L""},
      {s.Right(2), L"ts"},          {s.Right(0), L""},          {s.Right(99), s},
  };
  for (const auto& c : slices) EXPECT_STREQ(c.got, c.want);
}

TEST(CStringTest, EditingMembers) {
  CString s(L"  Hello World \t\n");
  s.Trim();
  EXPECT_STREQ(s, L"Hello World");
  // The result is the number of replacements, not of characters: two letters become four zeros,
  // which is why the next call returns 4.
  EXPECT_EQ(s.Replace(L"o", L"00"), 2);
  EXPECT_STREQ(s, L"Hell00 W00rld");
  EXPECT_EQ(s.Replace(L'0', L'o'), 4);
  s.MakeUpper();
  EXPECT_STREQ(s, L"HELLOO WOORLD");
  s.MakeLower();
  EXPECT_EQ(s.Compare(L"helloo woorld"), 0);
  EXPECT_EQ(s.CompareNoCase(L"HELLOO WOORLD"), 0);
  EXPECT_LT(CString(L"abc").Compare(L"abd"), 0);
  EXPECT_TRUE(CString(L"a") < CString(L"b"));
  EXPECT_TRUE(CString(L"a") == L"a");
  EXPECT_TRUE(CString(L"a") != CString(L"b"));
  s.SetAt(0, L'J');
  EXPECT_EQ(s.GetAt(0), L'J');
  // Reading past the end gives 0.
  EXPECT_EQ(s.GetAt(100), 0);
  CString t = CString(L"a") + L"b" + CString(L"c") + L'd';
  t += "e";
  EXPECT_STREQ(t, L"abcde");
  // Asks for room for 16 characters, enough for the ten written next and their terminator.
  // ReleaseBuffer must follow direct writing, as it takes the new length from the terminator.
  wchar_t* buf = t.GetBuffer(16);
  wcscpy(buf, L"0123456789");
  t.ReleaseBuffer();
  EXPECT_EQ(t.GetLength(), 10);
  // GetBuffer(0) keeps the present content, so a zero at index 3 shortens the text to its first
  // three characters.
  t.GetBuffer(0)[3] = 0;
  t.ReleaseBuffer();
  EXPECT_STREQ(t, L"012");
  t.Empty();
  EXPECT_TRUE(t.IsEmpty());
  CString x(L"xxabcxx");
  x.Trim(L'x');
  EXPECT_STREQ(x, L"abc");
}

TEST(CStringTest, Utf8RoundTrip) {
  const std::string utf8 = "A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x8E\xAC";  // A é 中 🎬
  CString s(utf8.c_str());
  // Ten bytes of UTF-8 (1 + 2 + 3 + 4) become four characters, because a wchar_t here is wide
  // enough for a whole code point. No surrogate pair is used for the last one.
  ASSERT_EQ(s.GetLength(), 4);
  EXPECT_EQ(s[1], L'\u00e9');
  EXPECT_EQ(s[2], L'\u4e2d');
  EXPECT_EQ(static_cast<uint32_t>(s[3]), 0x1F3ACu);
  EXPECT_EQ(s.ToUtf8(), utf8);
  EXPECT_EQ(CString::FromUtf8(utf8), s);
  // The literal is split because the letter a would otherwise be read as a further hex digit. The
  // bad byte turns into U+FFFD and decoding goes on after it.
  EXPECT_EQ(qmwin::FromUtf8("\xFF" "a"), std::wstring(L"\uFFFDa"));  // invalid input
  CStringA a(s);
  EXPECT_EQ(a.str(), utf8);
  a.Format("%s-%d", "x", 5);
  EXPECT_STREQ(a, "x-5");
}

TEST(CArrayTest, Members) {
  CArray<int, int> a;
  EXPECT_EQ(a.Add(1), 0);
  a.Add(2);
  a.Add(4);
  // Index first, then value: 3 goes in at position 2 and moves the 4 up to position 3.
  a.InsertAt(2, 3);
  ASSERT_EQ(a.GetSize(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a[i], i + 1);
  // Removes two elements from index 0 on, which leaves 3 and 4.
  a.RemoveAt(0, 2);
  EXPECT_EQ(a.GetCount(), 2);
  EXPECT_EQ(a.GetAt(0), 3);
  a.ElementAt(1) = 9;
  EXPECT_EQ(a.GetData()[1], 9);
  a.SetSize(5);
  // Elements added by growing are zero.
  EXPECT_EQ(a[4], 0);
  a.RemoveAll();
  EXPECT_EQ(a.GetData(), nullptr);
}

// Pins the time zone to UTC for each test and restores the zone and the real clock afterwards,
// since both are shared by the whole process.
class CTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    // Remembers unset separately from empty, so that TearDown can remove the variable again
    // instead of setting it to an empty text.
    hadTz_ = tz != nullptr;
    // Copied before setenv, which may make the pointer from getenv invalid.
    if (tz) oldTz_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    CTime::SetClockForTesting(nullptr);
    if (hadTz_)
      setenv("TZ", oldTz_.c_str(), 1);
    else
      unsetenv("TZ");
    // The C library picks up the changed variable here; without it the zone of the test could
    // linger.
    tzset();
  }
  bool hadTz_ = false;
  std::string oldTz_;
};

TEST_F(CTimeTest, FormatsTheInjectedClockInLocalTime) {
  CTime::SetClockForTesting([] { return static_cast<time_t>(1700000000); });  // 2023-11-14 22:13:20 UTC
  CTime now = CTime::GetCurrentTime();
  EXPECT_EQ(now.GetTime(), 1700000000);
  EXPECT_STREQ(now.Format(L"%Y%m%d-%H%M%S"), L"20231114-221320");
  EXPECT_EQ(now.GetYear(), 2023);
  EXPECT_EQ(now.GetMonth(), 11);
  EXPECT_EQ(now.GetDay(), 14);
  EXPECT_EQ(now.GetHour(), 22);
  EXPECT_EQ(now.GetMinute(), 13);
  EXPECT_EQ(now.GetSecond(), 20);
  // Days are counted from Sunday as 1.
  EXPECT_EQ(now.GetDayOfWeek(), 3);  // Tuesday
  // POSIX writes the offset with the sign reversed, so JST-9 is nine hours ahead of UTC. The
  // stored instant stays the same; the zone is applied on formatting, and 22:13 becomes 07:13 on
  // the next day.
  setenv("TZ", "JST-9", 1);
  tzset();
  EXPECT_STREQ(now.Format(L"%Y-%m-%d %H:%M"), L"2023-11-15 07:13");
  // The constructor reads its fields as local time in the zone now in force, so it leads back to
  // the same instant.
  EXPECT_EQ(CTime(2023, 11, 15, 7, 13, 20).GetTime(), 1700000000);
  CTime::SetClockForTesting(nullptr);
  EXPECT_NEAR(static_cast<double>(CTime::GetCurrentTime().GetTime()), static_cast<double>(time(nullptr)), 2.0);
}

TEST(CFileTest, WriteReadSeek) {
  std::string dir = "/tmp/" + qmwin_test::UniqueName("cfile");
  ASSERT_TRUE(MakeSureDirectoryPathExists((dir + "/a/b/").c_str()));
  CString path((dir + "/a/b/f.bin").c_str());
  // Taken before any file is opened, for the comparison after the block.
  size_t handles = qmwin::OpenHandleCount();
  {
    CFile f;
    CFileException ex;
    EXPECT_FALSE(f.Open(path, CFile::modeRead, &ex));
    EXPECT_EQ(ex.m_cause, CFileException::fileNotFound);
    ASSERT_TRUE(f.Open(path, CFile::modeCreate | CFile::modeWrite | CFile::typeBinary));
    EXPECT_TRUE(f.Write("hello world", 11));
    EXPECT_EQ(f.GetLength(), 11u);
    EXPECT_EQ(f.GetPosition(), 11u);
    f.Close();
    EXPECT_FALSE(f.IsOpen());
    ASSERT_TRUE(f.Open(path, CFile::modeCreate | CFile::modeNoTruncate | CFile::modeReadWrite |
                                 CFile::shareDenyNone));
    EXPECT_EQ(f.GetLength(), 11u) << "modeNoTruncate keeps the content";
    EXPECT_EQ(f.SeekToEnd(), 11u);
    f.Write("!", 1);
    f.SeekToBegin();
    // Zero-filled, so that the 12 bytes read are followed by a terminator for the string
    // comparison.
    char buf[32] = {};
    EXPECT_EQ(f.Read(buf, sizeof buf), 12u);
    EXPECT_STREQ(buf, "hello world!");
    EXPECT_EQ(f.Seek(6, CFile::begin), 6u);
    EXPECT_EQ(f.Read(buf, 5), 5u);
    // The buffer still holds the rest of the earlier read behind these five bytes, hence the
    // explicit length.
    EXPECT_EQ(std::string(buf, 5), "world");
    // Two back from the end of 12 bytes is position 10.
    EXPECT_EQ(f.Seek(-2, CFile::end), 10u);
    f.Flush();
    // Destructor closes.
  }
  EXPECT_EQ(qmwin::OpenHandleCount(), handles);
  CFile g;
  ASSERT_TRUE(g.Open(path, CFile::modeCreate | CFile::modeWrite));
  EXPECT_EQ(g.GetLength(), 0u) << "modeCreate alone truncates";
  g.Close();
  EXPECT_TRUE(DeleteFile(path));
  EXPECT_FALSE(DeleteFile(path));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  std::string cmd = "rm -rf " + dir;
  EXPECT_EQ(system(cmd.c_str()), 0);
}

TEST(SyncClassTest, CriticalSectionAndSingleLock) {
  CCriticalSection cs;
  {
    CSingleLock lock(&cs, TRUE);
    EXPECT_TRUE(lock.IsLocked());
    // Without the second argument the lock starts out not held.
    CSingleLock again(&cs);
    EXPECT_TRUE(again.Lock());  // recursive
    BOOL otherGot = TRUE;
    // Only another thread can see the exclusion, since this one may enter again. It gives up after
    // 20 ms, and the join comes before its result is read.
    std::thread t([&] {
      CSingleLock l(&cs);
      otherGot = l.Lock(20);
    });
    t.join();
    EXPECT_FALSE(otherGot);
    // Gives back only this object's own entry; the first lock still holds the section until the
    // block ends.
    EXPECT_TRUE(again.Unlock());
    EXPECT_FALSE(again.IsLocked());
  }
  BOOL otherGot = FALSE;
  std::thread t([&] {
    CSingleLock l(&cs);
    otherGot = l.Lock(0);
  });
  t.join();
  EXPECT_TRUE(otherGot) << "the destructor unlocked";
}

TEST(SyncClassTest, NamedCMutexExcludesOtherThreads) {
  std::string name = qmwin_test::UniqueName("cmutex");
  CMutex a(FALSE, name.c_str());
  // Two objects with the same name share one mutex, so holding it through a must shut out a thread
  // that tries b.
  CMutex b(FALSE, name.c_str());
  ASSERT_NE(a.m_hObject, nullptr);
  {
    CSingleLock lock(&a, TRUE);
    ASSERT_TRUE(lock.IsLocked());
    BOOL otherGot = TRUE;
    std::thread t([&] {
      CSingleLock l(&b);
      otherGot = l.Lock(20);
    });
    t.join();
    EXPECT_FALSE(otherGot);
  }
  CSingleLock l(&b);
  EXPECT_TRUE(l.Lock(0));
  // Starts unsignalled and with manual reset, so after SetEvent both waits succeed; an automatic
  // reset would let only the first through.
  CEvent e(FALSE, TRUE);
  EXPECT_FALSE(e.Lock(0));
  e.SetEvent();
  EXPECT_TRUE(e.Lock(0));
  EXPECT_TRUE(e.Lock(0));
}

}  // namespace
