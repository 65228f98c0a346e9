/*
 * These tests exercise a Windows-style API running on Linux: a registry kept in a text file,
 * library loading, bitmaps and fonts, code page 936 text, device and plain files, access lists and
 * debug or message-box sinks. They call Windows-named functions and inspect the results through
 * return codes, GetLastError and helpers in the qmwin namespace. Much of the state is
 * process-wide, namely environment variables, device providers, output sinks and object counts, so
 * tests set it, compare against a baseline taken at the start, and put it back. Fake devices and
 * providers count their live objects and record the paths they were asked for, which shows where a
 * call was routed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/Windows.h"
#include "tests/platform/win/TestUtil.h"

namespace {

// ---------------------------------------------------------------- registry
class RegistryTest : public ::testing::Test {
 protected:
  // Each test gets its own store directory, so values written by one test cannot be found by
  // another. The directory is only named here, not created.
  void SetUp() override {
    dir_ = "/tmp/" + qmwin_test::UniqueName("reg");
    setenv("QM_REGISTRY_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("QM_REGISTRY_DIR");
    std::string cmd = "rm -rf " + dir_;
    // With -f, rm also succeeds when the directory was never created, so a nonzero result here
    // points to a real cleanup failure.
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
  std::string dir_;
};

// Writes values through one key handle, closes it and reads them through a second handle opened
// with different letter case. The data must therefore survive in the store rather than in the
// handle, and key and value names must match without regard to case.
TEST_F(RegistryTest, ValuesRoundTripThroughTheFile) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, L"Software\\Norvane\\Card", 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_ALL_ACCESS, nullptr, &key, &disposition),
            static_cast<LONG>(ERROR_SUCCESS));
  // The store starts empty, so the key has to be reported as newly created and not as opened.
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  DWORD number = 0x12345678;
  EXPECT_EQ(RegSetValueEx(key, L"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number),
            static_cast<LONG>(ERROR_SUCCESS));
  // The text has a quote, a line break, a non-ASCII letter and a final backslash, each of which
  // could break a line-based quoted format if it were not escaped on writing and restored on
  // reading.
  const wchar_t text[] = L"C:/line \"one\"\nline \u00e9 two\\";
  EXPECT_EQ(RegSetValueEx(key, L"Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
            static_cast<LONG>(ERROR_SUCCESS));
  // The size of 4 covers the three letters and the terminating null. Registry string sizes are
  // bytes, with the terminator included by the caller.
  EXPECT_EQ(RegSetValueEx(key, "Narrow", 0, REG_SZ, reinterpret_cast<const BYTE*>("abc"), 4),
            static_cast<LONG>(ERROR_SUCCESS));
  EXPECT_EQ(RegCloseKey(key), static_cast<LONG>(ERROR_SUCCESS));
  // A closed key handle is no longer valid, so closing it again must report an error instead of
  // success.
  EXPECT_NE(RegCloseKey(key), static_cast<LONG>(ERROR_SUCCESS));

  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"software\\NORVANE\\card", 0, KEY_READ, &key),
            static_cast<LONG>(ERROR_SUCCESS));
  DWORD type = 0, value = 0, size = sizeof value;
  EXPECT_EQ(RegQueryValueEx(key, L"number", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
            static_cast<LONG>(ERROR_SUCCESS));
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(value, number);
  size = 0;
  // A null data pointer asks for the size alone. The answer is in bytes and includes the
  // terminator, hence the comparison with sizeof text and not with a character count.
  EXPECT_EQ(RegQueryValueEx(key, L"Text", nullptr, &type, nullptr, &size), static_cast<LONG>(ERROR_SUCCESS));
  EXPECT_EQ(size, sizeof text);
  wchar_t back[64];
  DWORD small = 8;
  // Eight bytes hold just two 4-byte Linux wchar_t characters, so the call must answer
  // ERROR_MORE_DATA rather than hand back a cut string as a success.
  EXPECT_EQ(RegQueryValueEx(key, L"Text", nullptr, &type, reinterpret_cast<BYTE*>(back), &small),
            static_cast<LONG>(ERROR_MORE_DATA));
  size = sizeof back;
  EXPECT_EQ(RegQueryValueEx(key, L"Text", nullptr, &type, reinterpret_cast<BYTE*>(back), &size),
            static_cast<LONG>(ERROR_SUCCESS));
  EXPECT_EQ(type, REG_SZ);
  EXPECT_STREQ(back, text);
  char narrow[8];
  size = sizeof narrow;
  // The value was stored through the narrow call and is read through it too, so the size and the
  // text are those of a char string, whatever form the store uses.
  EXPECT_EQ(RegQueryValueEx(key, "Narrow", nullptr, nullptr, reinterpret_cast<BYTE*>(narrow), &size),
            static_cast<LONG>(ERROR_SUCCESS));
  EXPECT_STREQ(narrow, "abc");
  EXPECT_EQ(RegDeleteValue(key, L"Number"), static_cast<LONG>(ERROR_SUCCESS));
  size = sizeof value;
  EXPECT_EQ(RegQueryValueEx(key, L"Number", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
            static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  RegCloseKey(key);

  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"Software\\Missing", 0, KEY_READ, &key),
            static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  // Deleting the parent removes its subkeys too: Card lies below Norvane and cannot be opened in
  // the next step.
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, L"Software\\Norvane"), static_cast<LONG>(ERROR_SUCCESS));
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"Software\\Norvane\\Card", 0, KEY_READ, &key),
            static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(qmwin::RegistryFilePath(), dir_ + "/registry.txt");
}

// A key name with a line break could not be one line of the store: every call
// that names a key refuses it, and nothing reaches the file.
TEST_F(RegistryTest, KeyNamesWithALineBreakAreRefused) {
  HKEY good = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, L"Software\\Good", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &good,
                           nullptr),
            static_cast<LONG>(ERROR_SUCCESS));
  // The names cover a line feed and a carriage return in the middle, at the end and alone, and a
  // bad last part below a key that does exist.
  const char* const names[] = {"Software\\A\nB", "Software\\A\rB", "Line\n", "\r\n", "Software\\Good\\x\ny"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::wstring wide = qmwin::FromUtf8(name);
    // The handle starts as a non-null value so that the check for null proves the failing create
    // call cleared it, rather than finding it null from the start.
    HKEY key = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, wide.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              static_cast<LONG>(ERROR_INVALID_NAME));
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              static_cast<LONG>(ERROR_INVALID_NAME));
    EXPECT_EQ(RegCreateKey(HKEY_CURRENT_USER, wide.c_str(), &key), static_cast<LONG>(ERROR_INVALID_NAME));
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, wide.c_str(), 0, KEY_READ, &key), static_cast<LONG>(ERROR_INVALID_NAME));
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, name, 0, KEY_READ, &key), static_cast<LONG>(ERROR_INVALID_NAME));
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, wide.c_str()), static_cast<LONG>(ERROR_INVALID_NAME));
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, name), static_cast<LONG>(ERROR_INVALID_NAME));
  }
  RegCloseKey(good);
  std::ifstream in(qmwin::RegistryFilePath());
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  // Creating Software\Good also wrote a line for its parent Software. The exact comparison of the
  // whole file shows that none of the refused names left a trace, not even a parent or a partial
  // line.
  EXPECT_EQ(lines, (std::vector<std::string>{"# registry store", "[HKEY_CURRENT_USER\\Software]",
                                             "[HKEY_CURRENT_USER\\Software\\Good]"}));
}

// Lines of the store that cannot be read are kept as they are through every
// later write, each reported on the debug output; a value whose data cannot
// be read fails its query until it is set again.
TEST_F(RegistryTest, UnreadableLinesAreKeptAndValuesWithBadDataFailTheirRead) {
  // The order matters: the first three entries are written before the readable Card key, the rest
  // below it. The third follows a broken key header, so it has no readable key to belong to. The
  // others differ from a good line in one way each, such as nine hex digits, an odd number of
  // digits or a missing closing quote.
  const std::vector<std::string> unreadable = {
      "stray line before any key",
      "[HKEY_LOCAL_MACHINE\\Software\\Broken] trailing",
      "\"InBrokenKey\"=4:00000001",
      "not a value line",
      "\"BadDword\"=4:xyz",
      "\"EmptyDword\"=4:",
      "\"LongDword\"=4:123456789",
      "\"SpacedDword\"=4:12 34",
      "\"PrefixedDword\"=4:0x2a",
      "\"BadType\"=abc:00",
      "\"OddHex\"=3:abc",
      "\"NotHex\"=3:0g",
      "\"Unterminated\"=1:\"text",
      "\"TrailingText\"=1:\"text\"junk",
      "\"NoColon\"=4",
  };
  // The store file is written by hand here, and ofstream does not create directories. The trailing
  // slash marks the last part of the path as a directory to create, not as a file name.
  MakeSureDirectoryPathExists((dir_ + "/").c_str());
  {
    std::ofstream out(qmwin::RegistryFilePath());
    out << "# registry store\n" << unreadable[0] << "\n" << unreadable[1] << "\n" << unreadable[2] << "\n";
    // Both values are 42, as 0x2a. The second one shows that fewer than eight digits and capital
    // letters are accepted, which sets the limit between a short number and the empty or overlong
    // ones that are refused.
    out << "[HKEY_LOCAL_MACHINE\\Software\\Card]\n\"Good\"=4:0000002a\n\"Short\"=4:2A\n";
    for (size_t i = 3; i < unreadable.size(); ++i) out << unreadable[i] << "\n";
  }
  std::vector<std::string> log;
  // The sink is installed before the key is opened, so that reports made during the first reading
  // of the store are caught as well.
  qmwin::SetDebugOutputSink([&](const std::string& s) { log.push_back(s); });
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"Software\\Card", 0, KEY_ALL_ACCESS, &key),
            static_cast<LONG>(ERROR_SUCCESS));
  // The output is filled with a marker before each query. If a failing query wrote anything into
  // the caller's buffer, the marker would be gone and the check after the call would show it.
  auto query = [&](const wchar_t* name, DWORD* value) {
    DWORD size = sizeof(DWORD);
    *value = 0xDEADBEEF;
    return RegQueryValueEx(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
  };
  DWORD value = 0;
  EXPECT_EQ(query(L"Good", &value), static_cast<LONG>(ERROR_SUCCESS));
  EXPECT_EQ(value, 42u);
  EXPECT_EQ(query(L"Short", &value), static_cast<LONG>(ERROR_SUCCESS));
  EXPECT_EQ(value, 42u);
  for (const wchar_t* bad : {L"BadDword", L"EmptyDword", L"LongDword", L"SpacedDword", L"PrefixedDword", L"BadType",
                             L"OddHex", L"NotHex", L"Unterminated", L"TrailingText", L"NoColon"}) {
    // Such a value exists but has unusable data, so the error is ERROR_CANTREAD. Answering
    // ERROR_FILE_NOT_FOUND would make it look as if the value had never been set.
    EXPECT_EQ(query(bad, &value), static_cast<LONG>(ERROR_CANTREAD)) << qmwin::ToUtf8(bad);
    EXPECT_EQ(value, 0xDEADBEEFu) << qmwin::ToUtf8(bad);
  }
  HKEY broken = nullptr;
  // A header with trailing text does not define a key: it is kept as a line but cannot be opened.
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"Software\\Broken", 0, KEY_READ, &broken),
            static_cast<LONG>(ERROR_FILE_NOT_FOUND));

  // A write keeps every line it cannot read.
  const DWORD seven = 7;
  ASSERT_EQ(RegSetValueEx(key, L"New", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seven), sizeof seven),
            static_cast<LONG>(ERROR_SUCCESS));
  // Reads the file directly rather than through the registry calls, because the lines of interest
  // are those the registry cannot turn into values.
  auto fileLines = [&] {
    std::ifstream in(qmwin::RegistryFilePath());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  std::vector<std::string> lines = fileLines();
  for (const std::string& u : unreadable) {
    // A count of exactly one catches both ways a rewrite can go wrong: a line that is dropped and
    // a line that is written twice.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), u), 1) << u;
  }
  EXPECT_EQ(query(L"New", &value), static_cast<LONG>(ERROR_SUCCESS));
  EXPECT_EQ(value, 7u);
  EXPECT_EQ(query(L"BadDword", &value), static_cast<LONG>(ERROR_CANTREAD)) << "still unreadable after the write";
  // Each unreadable line was reported once, with its text.
  for (const std::string& u : unreadable) {
    const auto n = std::count_if(log.begin(), log.end(), [&](const std::string& l) {
      return l.find("cannot be read") != std::string::npos && l.find(u) != std::string::npos;
    });
    // By now the store has been queried many times and rewritten once, yet each bad line may
    // appear in the log a single time. Repeated access must not repeat the report.
    EXPECT_EQ(n, 1) << u;
  }

  // Set again, the value reads; deleted, its unreadable line goes.
  ASSERT_EQ(RegSetValueEx(key, L"BadDword", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seven), sizeof seven),
            static_cast<LONG>(ERROR_SUCCESS));
  EXPECT_EQ(query(L"BadDword", &value), static_cast<LONG>(ERROR_SUCCESS));
  EXPECT_EQ(value, 7u);
  EXPECT_EQ(RegDeleteValue(key, L"NotHex"), static_cast<LONG>(ERROR_SUCCESS));
  lines = fileLines();
  // The new value replaces the unreadable line instead of standing beside it. Otherwise the name
  // would occur twice in the file.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "\"BadDword\"=4:xyz"), 0);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "\"NotHex\"=3:0g"), 0);
  // Changing or deleting named values leaves a line that carries no value name untouched.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "not a value line"), 1);
  // The sink refers to the local log, so it is removed before that vector goes out of scope.
  qmwin::SetDebugOutputSink(nullptr);
  RegCloseKey(key);
}

// ---------------------------------------------------------------- libraries
TEST(LibraryTest, WindowsNamesMapToLinuxLibraries) {
  // The FFmpeg names map to a library with a fixed major version, in any of the letter cases tried
  // here. A name outside that group just gets the lib prefix and the .so ending, and keeps its own
  // case.
  EXPECT_EQ(qmwin::LinuxLibraryName("avformat.dll"), "libavformat.so.59");
  EXPECT_EQ(qmwin::LinuxLibraryName("AVCODEC.DLL"), "libavcodec.so.59");
  EXPECT_EQ(qmwin::LinuxLibraryName("avutil.dll"), "libavutil.so.57");
  EXPECT_EQ(qmwin::LinuxLibraryName("swscale.dll"), "libswscale.so.6");
  EXPECT_EQ(qmwin::LinuxLibraryName("SwResample.dll"), "libswresample.so.4");
  EXPECT_EQ(qmwin::LinuxLibraryName("WinRing0x64.dll"), "libWinRing0x64.so");

  HMODULE avutil = LoadLibrary(L"avutil.dll");
  ASSERT_NE(avutil, nullptr);
  auto version = reinterpret_cast<unsigned (*)()>(GetProcAddress(avutil, "avutil_version"));
  ASSERT_NE(version, nullptr);
  // FFmpeg packs its version as major, minor and micro, with the major number above bit 16. It has
  // to agree with the 57 in the file name libavutil.so.57.
  EXPECT_EQ(version() >> 16, 57u);
  char path[4096];
  ASSERT_GT(GetModuleFileName(avutil, path, sizeof path), 0u);
  EXPECT_NE(std::string(path).find("libavutil.so.57"), std::string::npos);
  EXPECT_EQ(GetProcAddress(avutil, "no_such_function"), nullptr);
  // The last error is read directly after the failing call, since a later call may overwrite it.
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_TRUE(FreeLibrary(avutil));
  // The first call released the single reference taken by LoadLibrary, so the handle is now
  // unknown and must be refused.
  EXPECT_FALSE(FreeLibrary(avutil));
  // By the host program's folder, as the card library asks for it.
  for (const char* name : {"avformat.dll", "avcodec.dll", "avutil.dll"}) {
    HMODULE h = LoadLibrary((qmwin::HostProgramFolder() + name).c_str());
    EXPECT_NE(h, nullptr) << name;
    if (h) FreeLibrary(h);
  }
  // The same library loads by its bare name, so this failure shows that a foreign folder in the
  // path is respected and not simply dropped.
  EXPECT_EQ(LoadLibrary("/nonexistent-folder/avutil.dll"), nullptr);

  std::vector<std::string> log;
  qmwin::SetDebugOutputSink([&](const std::string& s) { log.push_back(s); });
  EXPECT_EQ(LoadLibrary("qm_no_such_library.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  qmwin::SetDebugOutputSink(nullptr);
  // One failed load gives exactly one message, and that message names the library as the caller
  // wrote it.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("qm_no_such_library.dll"), std::string::npos);
}

// QM_LOADLIBRARY_FAIL holds a comma-separated list of library names that LoadLibrary must treat as
// missing, which lets a test run the failure path on a machine where the library is installed.
TEST(LibraryTest, NamesListedInTheSwitchAreMissing) {
  setenv("QM_LOADLIBRARY_FAIL", "nothing.dll,AVCODEC.dll", 1);
  std::vector<std::string> log;
  qmwin::SetDebugOutputSink([&](const std::string& s) { log.push_back(s); });
  EXPECT_EQ(LoadLibrary("avcodec.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  // The list is compared with the file name alone and without regard to case, so a full path to
  // the host folder does not get past it.
  EXPECT_EQ(LoadLibrary((qmwin::HostProgramFolder() + "avcodec.dll").c_str()), nullptr);
  HMODULE other = LoadLibrary("avutil.dll");  // not listed
  EXPECT_NE(other, nullptr);
  if (other) FreeLibrary(other);
  qmwin::SetDebugOutputSink(nullptr);
  unsetenv("QM_LOADLIBRARY_FAIL");
  // Two refused loads give two messages, and the load of avutil.dll, which is not listed, adds
  // none.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].find("QM_LOADLIBRARY_FAIL"), std::string::npos);
  // With the variable removed the same name loads again, so the earlier refusal was not
  // remembered.
  HMODULE codec = LoadLibrary("avcodec.dll");
  EXPECT_NE(codec, nullptr);
  if (codec) FreeLibrary(codec);
}

// ---------------------------------------------------------------- bitmaps
TEST(GdiTest, MemoryBitmapsKeepTheirPixels) {
  // Counts are compared with this baseline instead of zero, because other live objects in the
  // process would be counted too.
  size_t live = qmwin::GdiObjectCount();
  const uint32_t pixels[6] = {1, 2, 3, 4, 5, 6};
  {
    CBitmap bitmap;
    // The arguments are width, height, planes and bits per pixel. A row of 3 pixels at 4 bytes is
    // 12 bytes, and two rows make the 24 bytes read back below.
    ASSERT_TRUE(bitmap.CreateBitmap(3, 2, 1, 32, pixels));
    EXPECT_FALSE(bitmap.CreateBitmap(1, 1, 1, 32, nullptr));  // holds one already
    EXPECT_EQ(qmwin::GdiObjectCount(), live + 1);
    BITMAP bm{};
    EXPECT_EQ(bitmap.GetBitmap(&bm), static_cast<int>(sizeof(BITMAP)));
    EXPECT_EQ(bm.bmWidth, 3);
    EXPECT_EQ(bm.bmHeight, 2);
    EXPECT_EQ(bm.bmWidthBytes, 12);
    EXPECT_EQ(bm.bmPlanes, 1);
    EXPECT_EQ(bm.bmBitsPixel, 32);
    uint32_t out[6] = {};
    EXPECT_EQ(bitmap.GetBitmapBits(sizeof out, out), sizeof out);
    EXPECT_EQ(std::vector<uint32_t>(out, out + 6), std::vector<uint32_t>(pixels, pixels + 6));
    // The return value is the number of bytes copied, limited here by the caller's size and not by
    // the 24 bytes of the bitmap.
    EXPECT_EQ(bitmap.GetBitmapBits(8, out), 8u);  // a shorter read
  }
  EXPECT_EQ(qmwin::GdiObjectCount(), live);  // the object deleted its bitmap

  // Rows of a 1-bit and a 24-bit bitmap are padded to whole words.
  HBITMAP mono = CreateBitmap(17, 1, 1, 1, nullptr);
  HBITMAP rgb = CreateBitmap(3, 1, 1, 24, nullptr);
  BITMAP bm{};
  ASSERT_EQ(GetObject(mono, sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmWidthBytes, 4);
  ASSERT_EQ(GetObject(rgb, sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmWidthBytes, 10);
  EXPECT_TRUE(DeleteObject(mono));
  EXPECT_TRUE(DeleteObject(rgb));
  EXPECT_FALSE(DeleteObject(rgb));
  EXPECT_EQ(GetObject(rgb, sizeof bm, &bm), 0);

  // Refused in turn are a zero width, two planes, a depth of 12 bits, and a size of 100000 x
  // 100000 x 4 = 40,000,000,000 bytes, which does not fit in 32 bits. The count that follows shows
  // that the failures left no object behind.
  EXPECT_EQ(CreateBitmap(0, 1, 1, 32, nullptr), nullptr);
  EXPECT_EQ(CreateBitmap(1, 1, 2, 32, nullptr), nullptr);
  EXPECT_EQ(CreateBitmap(1, 1, 1, 12, nullptr), nullptr);
  EXPECT_EQ(CreateBitmap(100000, 100000, 1, 32, nullptr), nullptr);
  EXPECT_EQ(qmwin::GdiObjectCount(), live);

  size_t beeps = qmwin::BeepCount();
  EXPECT_TRUE(MessageBeep(MB_OK));
  EXPECT_EQ(qmwin::BeepCount(), beeps + 1);
}

// Follows one font from creation to deletion, and checks that fonts and bitmaps share one handle
// space and one count without being mistaken for each other.
TEST(GdiTest, FontObjectsKeepTheirDescription) {
  const size_t live = qmwin::GdiObjectCount();
  LOGFONT lf{};
  lf.lfHeight = 120;
  lf.lfWidth = 30;
  lf.lfWeight = 1000;
  // Filling the whole array leaves no terminating null, so code that treated the name as an
  // ordinary string would run past the record.
  std::memset(lf.lfFaceName, 'A', sizeof lf.lfFaceName);  // a face name without its end
  HFONT font = CreateFontIndirect(&lf);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(qmwin::GdiObjectCount(), live + 1);
  LOGFONT back{};
  // With a null buffer GetObject returns the size needed. With a buffer one byte too small it
  // returns 0 and not a partial record.
  EXPECT_EQ(GetObject(font, 0, nullptr), static_cast<int>(sizeof(LOGFONT)));
  EXPECT_EQ(GetObject(font, sizeof back - 1, &back), 0);
  ASSERT_EQ(GetObject(font, sizeof back, &back), static_cast<int>(sizeof(LOGFONT)));
  EXPECT_EQ(back.lfHeight, 120);
  EXPECT_EQ(back.lfWidth, 30);
  EXPECT_EQ(back.lfWeight, 1000);
  EXPECT_EQ(std::strlen(back.lfFaceName), sizeof back.lfFaceName - 1);  // cut to stay inside the record
  BITMAP notABitmap{};
  EXPECT_EQ(GetObject(font, sizeof notABitmap - 1, &notABitmap), 0);
  EXPECT_TRUE(qmwin::FontDescription(font, &back));
  EXPECT_EQ(CreateFontIndirect(nullptr), nullptr);

  // A bitmap is not a font, and both go through the one DeleteObject.
  HBITMAP bitmap = CreateBitmap(2, 1, 1, 32, nullptr);
  // The handle is valid but of another kind, so the lookup has to check the type of the object and
  // not just whether the handle exists.
  EXPECT_FALSE(qmwin::FontDescription(reinterpret_cast<HFONT>(bitmap), &back));
  const uint32_t two[2] = {0x00FFFFFF, 0x00123456};
  EXPECT_EQ(SetBitmapBits(bitmap, sizeof two, two), static_cast<LONG>(sizeof two));
  // The request names 64 bytes while the bitmap and the source array hold 8. The copy must stop at
  // the bitmap's size, or it would read past the array as well.
  EXPECT_EQ(SetBitmapBits(bitmap, 64, two), static_cast<LONG>(sizeof two));  // cut at the bitmap's size
  uint32_t out[2] = {};
  EXPECT_EQ(GetBitmapBits(bitmap, sizeof out, out), static_cast<LONG>(sizeof out));
  EXPECT_EQ(out[1], 0x00123456u);
  // The reverse mix-up: a font passed as a bitmap takes no bytes.
  EXPECT_EQ(SetBitmapBits(reinterpret_cast<HBITMAP>(font), sizeof two, two), 0);
  EXPECT_TRUE(DeleteObject(font));
  EXPECT_FALSE(DeleteObject(font));
  // After deletion the handle is looked up and not found, so a stale font handle gives a plain
  // failure.
  EXPECT_FALSE(qmwin::FontDescription(font, &back));
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_EQ(qmwin::GdiObjectCount(), live);
}

// ---------------------------------------------------------------- code page 936
TEST(TextTest, CodePage936ConvertsBothWays) {
  // The byte length is stored separately because the conversion takes a length, not a terminated
  // string. In the third case four two-byte characters and 13 ASCII ones make 8 + 13 = 21 bytes.
  struct Case {
    const char* gbk;
    size_t length;
    const wchar_t* wide;
  } cases[] = {
      {"Card 3", 6, L"Card 3"},
      // The caption text: 9 characters in 18 bytes.
      {"\xD7\xD6\xC4\xBB\xBF\xA8\xD7\xD6\xC4\xBB\xCF\xD4\xCA\xBE\xD1\xDD\xCA\xBE", 18, L"字幕卡字幕显示演示"},
      {"\xB0\xE5\xBF\xA8\xD1\xA1\xD4\xF1(Card Select)", 21, L"板卡选择(Card Select)"},
      {"spend time\xA3\xBA" "5 ms\xA3\xAC", 18, L"spend time：5 ms，"},  // full-width colon and comma
      {"\x80", 1, L"€"},                                            // the code page's single euro byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qmwin::ToUtf8(c.wide));
    EXPECT_EQ(qmwin::FromGbk(c.gbk, c.length), std::wstring(c.wide));
    // The way back must give identical bytes, so each case has to be the one form that the encoder
    // picks for its text.
    EXPECT_EQ(qmwin::ToGbk(c.wide), std::string(c.gbk, c.length));
  }
  // Not GBK: a lead byte cut off at the end, a lead byte before a byte that
  // cannot trail, a trail byte alone; each bad byte costs one character.
  EXPECT_EQ(qmwin::FromGbk("ab\xD7", 3), std::wstring(L"ab\uFFFD"));
  // The line feed cannot be a trail byte, so the lead byte alone becomes U+FFFD and the line feed
  // is decoded as itself. Swallowing both would lose a line break after one damaged byte.
  EXPECT_EQ(qmwin::FromGbk("\xD7\x0A" "x", 3), std::wstring(L"\uFFFD\nx"));
  // The literal is split because the letter a is a hex digit and would otherwise be taken into the
  // \xFF escape.
  EXPECT_EQ(qmwin::FromGbk("\xFF" "a", 2), std::wstring(L"\uFFFDa"));
  // A null pointer gives an empty string even when the length is not zero.
  EXPECT_EQ(qmwin::FromGbk(nullptr, 4), std::wstring());
  // A character the code page has no place for.
  EXPECT_EQ(qmwin::ToGbk(L"a\u0E01b"), std::string("a?b"));
}

// Loads a library through its Windows name and looks up functions by name and by ordinal.
// MAKEINTRESOURCEA puts the number itself in the pointer argument, so GetProcAddress must
// recognise a small value and not read it as a string.
TEST(LibraryTest, HostFolderAndOrdinals) {
  HMODULE lib = LoadLibrary("qmwintestlib.dll");  // libqmwintestlib.so beside the program
  ASSERT_NE(lib, nullptr);
  auto answer = reinterpret_cast<int (*)()>(GetProcAddress(lib, "QmTestAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  auto third = reinterpret_cast<int (*)()>(GetProcAddress(lib, MAKEINTRESOURCEA(3)));
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third(), 3);
  EXPECT_EQ(GetProcAddress(lib, MAKEINTRESOURCEA(4)), nullptr);
  FreeLibrary(lib);
}

// Goes from an address to its module and back to a path. The address of a function in the loaded
// library is the starting point, so the library stays loaded until the last lookup on it is done.
TEST(LibraryTest, ModulesFoundByAnAddressInside) {
  HMODULE lib = LoadLibrary("qmwintestlib.dll");
  ASSERT_NE(lib, nullptr);
  auto answer = GetProcAddress(lib, "QmTestAnswer");
  ASSERT_NE(answer, nullptr);
  char real[4096];
  // The expected path is resolved with realpath, because the program folder may be reached through
  // a symbolic link and the comparison is by exact text.
  ASSERT_NE(realpath((qmwin::HostProgramFolder() + "libqmwintestlib.so").c_str(), real), nullptr);
  EXPECT_EQ(qmwin::ModulePathOfAddress(reinterpret_cast<const void*>(answer)), real);
  // The module's base stands for it in GetModuleFileName, like a LoadLibrary handle.
  HMODULE base = qmwin::ModuleOfAddress(reinterpret_cast<const void*>(answer));
  ASSERT_NE(base, nullptr);
  // The base address lies inside its own module, so looking it up again must give the same value.
  EXPECT_EQ(qmwin::ModuleOfAddress(base), base);
  char path[4096];
  ASSERT_GT(GetModuleFileName(base, path, sizeof path), 0u);
  EXPECT_STREQ(path, real);
  wchar_t wide[4096];
  // The wide call takes its size in characters, so it gets 4096. Passing sizeof wide would claim
  // four times the room on Linux.
  ASSERT_GT(GetModuleFileName(base, wide, 4096), 0u);
  EXPECT_EQ(qmwin::ToUtf8(wide), real);
  FreeLibrary(lib);

  // The program itself, and addresses outside every module.
  static int inProgram = 0;
  EXPECT_EQ(qmwin::ModulePathOfAddress(&inProgram), qmwin::HostProgramPath());
  int onStack = 0;
  EXPECT_EQ(qmwin::ModulePathOfAddress(&onStack), "");
  EXPECT_EQ(qmwin::ModuleOfAddress(&onStack), nullptr);
  EXPECT_EQ(qmwin::ModulePathOfAddress(nullptr), "");
  // An address that is not a module gives a length of 0 rather than a path.
  EXPECT_EQ(GetModuleFileName(reinterpret_cast<HMODULE>(&onStack), path, sizeof path), 0u);
}

// ---------------------------------------------------------------- devices
class FakeDevice : public qmwin::IDeviceFile {
 public:
  // The device holds a pointer to its provider's counter, raised here and lowered in the
  // destructor, so a test can see when the device is destroyed. The provider has to outlive the
  // devices it opened.
  explicit FakeDevice(int* alive) : alive_(alive) { ++*alive_; }
  ~FakeDevice() override { --*alive_; }
  // Accepts one control code with a 4-byte input and room for 4 bytes of output, and returns the
  // input plus one: 41 gives 42. Other requests fail with no bytes returned and a last error that
  // the caller of DeviceIoControl should see unchanged.
  BOOL IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override {
    if (code != 0x222000 || inSize != 4 || outSize < 4) {
      *returned = 0;
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    uint32_t v;
    // Copying through memcpy avoids assuming that the caller's untyped buffer is aligned for a
    // 32-bit read.
    memcpy(&v, in, 4);
    v += 1;
    memcpy(out, &v, 4);
    *returned = 4;
    return TRUE;
  }

 private:
  int* alive_;
};

class FakeProvider : public qmwin::IDeviceProvider {
 public:
  std::unique_ptr<qmwin::IDeviceFile> Open(const std::string& path, DWORD* error) override {
    // The path is recorded before the decision, so refused names are listed too and a test can
    // tell a refusal from a call that never arrived.
    opened.push_back(path);
    if (path != "\\\\.\\Plx8311_v631-0") {
      *error = ERROR_FILE_NOT_FOUND;
      return nullptr;
    }
    // The caller owns the returned device. The provider keeps just the count.
    return std::make_unique<FakeDevice>(&alive);
  }
  int alive = 0;
  std::vector<std::string> opened;
};

// Follows a device name from CreateFile through the provider to the device and on to CloseHandle,
// including the failures before a provider is set and after the handle is closed.
TEST(DeviceTest, CreateFileReachesTheProvider) {
  size_t handles = qmwin::OpenHandleCount();
  EXPECT_EQ(CreateFile("\\\\.\\Plx8311_v631-0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                       nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  FakeProvider provider;
  qmwin::SetDeviceProvider(&provider);
  HANDLE h = CreateFile(L"\\\\.\\Plx8311_v631-0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(provider.alive, 1);
  uint32_t in = 41, out = 0;
  // The value 99 is one the device never reports, so the later check for 4 proves that the count
  // was written.
  DWORD returned = 99;
  EXPECT_TRUE(DeviceIoControl(h, 0x222000, &in, 4, &out, 4, &returned, nullptr));
  EXPECT_EQ(out, 42u);
  EXPECT_EQ(returned, 4u);
  // The error set inside the device must reach the caller, and is not replaced by a general one.
  EXPECT_FALSE(DeviceIoControl(h, 0x1, &in, 4, &out, 4, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateFile("\\\\.\\Other", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(CloseHandle(h));
  // Closing the last handle destroys the device object at once, and not when the provider is
  // removed.
  EXPECT_EQ(provider.alive, 0);
  EXPECT_FALSE(DeviceIoControl(h, 0x222000, &in, 4, &out, 4, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // The provider is a local object that the layer just points to, so it is unregistered before it
  // goes out of scope.
  qmwin::SetDeviceProvider(nullptr);
  // Two, not three: the first CreateFile ran before the provider was set.
  EXPECT_EQ(provider.opened.size(), 2u);
  EXPECT_EQ(qmwin::OpenHandleCount(), handles);
}

// Providers that claim names beside the default one: the longest claiming
// prefix decides, its refusal is final, and removing a provider gives its
// names back to the default.
TEST(DeviceTest, ClaimingProvidersBesideTheDefault) {
  // Opens exactly one name and refuses the rest with an error chosen by the test. Different
  // refusal codes make it visible in GetLastError which provider made the decision.
  class OneName : public qmwin::IDeviceProvider {
   public:
    OneName(std::string name, DWORD refusal) : name_(std::move(name)), refusal_(refusal) {}
    std::unique_ptr<qmwin::IDeviceFile> Open(const std::string& path, DWORD* error) override {
      opened.push_back(path);
      if (path == name_) return std::make_unique<FakeDevice>(&alive);
      *error = refusal_;
      return nullptr;
    }
    int alive = 0;
    std::vector<std::string> opened;

   private:
    std::string name_;
    DWORD refusal_;
  };
  FakeProvider fallback;  // answers "\\.\Plx8311_v631-0" only
  OneName port("\\\\.\\ALTLPT1", ERROR_ACCESS_DENIED);
  OneName port2("\\\\.\\ALTLPT2", ERROR_GEN_FAILURE);
  qmwin::SetDeviceProvider(&fallback);
  qmwin::AddDeviceProvider("\\\\.\\ALTLPT", &port);
  // Both prefixes fit a name such as \\.\ALTLPT22. The longer one claims it, so the refusal has to
  // be ERROR_GEN_FAILURE from port2 and not ERROR_ACCESS_DENIED from port.
  qmwin::AddDeviceProvider("\\\\.\\ALTLPT2", &port2);
  size_t handles = qmwin::OpenHandleCount();
  struct Case {
    const char* path;
    bool opens;
    DWORD error;
  } cases[] = {
      {"\\\\.\\Plx8311_v631-0", true, 0},              // not claimed: the default
      {"\\\\.\\ALTLPT1", true, 0},                     // claimed by the shorter prefix
      {"\\\\.\\ALTLPT2", true, 0},                     // the longer prefix wins
      {"\\\\.\\ALTLPT3", false, ERROR_ACCESS_DENIED},  // refused by its claimer, default not asked
      {"\\\\.\\ALTLPT22", false, ERROR_GEN_FAILURE},
      {"\\\\.\\altlpt1", false, ERROR_FILE_NOT_FOUND},  // prefixes compare as given
  };
  std::vector<HANDLE> open;
  for (const Case& c : cases) {
    HANDLE h = CreateFile(c.path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << c.path;
    if (h != INVALID_HANDLE_VALUE) open.push_back(h);
    if (!c.opens) {
      EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
  }
  // The recorded paths prove the routing more strictly than the errors do: a claimed name never
  // reaches the default, even after its claimer refuses it.
  EXPECT_EQ(fallback.opened, (std::vector<std::string>{"\\\\.\\Plx8311_v631-0", "\\\\.\\altlpt1"}));
  EXPECT_EQ(port.opened, (std::vector<std::string>{"\\\\.\\ALTLPT1", "\\\\.\\ALTLPT3"}));
  EXPECT_EQ(port2.opened, (std::vector<std::string>{"\\\\.\\ALTLPT2", "\\\\.\\ALTLPT22"}));
  // One open device for each of the three providers.
  EXPECT_EQ(fallback.alive + port.alive + port2.alive, 3);
  // Each device answers through its own provider's file.
  for (HANDLE h : open) {
    uint32_t in = 1, out = 0;
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(h, 0x222000, &in, 4, &out, 4, &returned, nullptr));
    EXPECT_EQ(out, 2u);
    EXPECT_TRUE(CloseHandle(h));
  }
  EXPECT_EQ(fallback.alive + port.alive + port2.alive, 0);
  // Added again, a provider keeps one claim with the new prefix.
  qmwin::AddDeviceProvider("\\\\.\\ALTLPT1", &port);
  qmwin::RemoveDeviceProvider(&port2);
  HANDLE h = CreateFile("\\\\.\\ALTLPT2", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fallback.opened.back(), "\\\\.\\ALTLPT2");
  qmwin::RemoveDeviceProvider(&port);
  h = CreateFile("\\\\.\\ALTLPT1", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fallback.opened.back(), "\\\\.\\ALTLPT1");
  // Still the two paths from the table above: neither of the last two opens reached port.
  EXPECT_EQ(port.opened.size(), 2u);
  qmwin::SetDeviceProvider(nullptr);
  EXPECT_EQ(qmwin::OpenHandleCount(), handles);
}

// Opens on another thread while a claiming provider comes and goes: once
// RemoveDeviceProvider has returned, the provider is never called again.
TEST(DeviceTest, RemovedProviderIsNotCalledAfterwards) {
  // Counts calls that arrive while the removed flag is set. The flag and counters are atomic
  // because the opener thread calls Open while the main thread changes the flag.
  class Watched : public qmwin::IDeviceProvider {
   public:
    std::unique_ptr<qmwin::IDeviceFile> Open(const std::string&, DWORD* error) override {
      if (removed.load()) lateCalls.fetch_add(1);
      calls.fetch_add(1);
      *error = ERROR_ACCESS_DENIED;
      return nullptr;
    }
    std::atomic<bool> removed{false};
    std::atomic<int> calls{0};
    std::atomic<int> lateCalls{0};
  };
  Watched provider;
  std::atomic<bool> stop{false};
  // The thread uses the provider and the stop flag by reference, so it must be joined before
  // either goes out of scope. Between claims its opens simply fail.
  std::thread opener([&] {
    while (!stop.load()) {
      HANDLE h = CreateFile("\\\\.\\WATCHED", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
  });
  // The race window is small, so the add and remove steps are repeated many times to give the
  // opener a chance to be inside Open during a removal.
  for (int i = 0; i < 500; ++i) {
    // The flag is cleared before the provider is added and set only after the removal has
    // returned. In any other order a permitted call could be counted as late. The removal must
    // therefore wait for a call already in progress.
    provider.removed.store(false);
    qmwin::AddDeviceProvider("\\\\.\\WATCHED", &provider);
    std::this_thread::yield();
    qmwin::RemoveDeviceProvider(&provider);
    provider.removed.store(true);
  }
  stop.store(true);
  // Joining first makes sure that no call is still running when the late count is read.
  opener.join();
  EXPECT_EQ(provider.lateCalls.load(), 0);
}

// ---------------------------------------------------------------- files
TEST(FileTest, CreateFileDispositionsAndErrors) {
  // Works in a fresh directory so that the checks for missing and existing files do not depend on
  // what an earlier run left in /tmp.
  std::string dir = "/tmp/" + qmwin_test::UniqueName("files");
  ASSERT_TRUE(CreateDirectory(dir.c_str(), nullptr));
  EXPECT_FALSE(CreateDirectory(dir.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(GetFileAttributes(dir.c_str()) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
  std::string file = dir + "/x.dat";
  EXPECT_EQ(GetFileAttributes(file.c_str()), INVALID_FILE_ATTRIBUTES);
  // The missing part is the folder, not the file, so even CREATE_ALWAYS fails, and with
  // ERROR_PATH_NOT_FOUND instead of ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(CreateFile((dir + "/missing/x").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  HANDLE h = CreateFile(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
  EXPECT_EQ(n, 10u);
  // From offset 4 of 10 bytes a read of 16 returns the remaining 6. The buffer starts zeroed, so
  // those bytes can be compared as a terminated string.
  EXPECT_EQ(SetFilePointer(h, 4, nullptr, FILE_BEGIN), 4u);
  char buf[16] = {};
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 6u);
  EXPECT_STREQ(buf, "456789");
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 0u) << "end of file is success with 0 bytes";
  // Starts at 1 to show that the upper half of the size is really written as 0.
  DWORD high = 1;
  EXPECT_EQ(GetFileSize(h, &high), 10u);
  EXPECT_EQ(high, 0u);
  EXPECT_TRUE(FlushFileBuffers(h));
  CloseHandle(h);
  EXPECT_EQ(CreateFile(file.c_str(), GENERIC_READ, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  h = CreateFile(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  // Here the open succeeds and the last error still says that the file was there before. It is how
  // a caller of OPEN_ALWAYS can tell an opened file from a new one.
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(h);
  EXPECT_TRUE(DeleteFile(file.c_str()));
  // The directory must be empty to be removed, so the file is deleted first.
  EXPECT_TRUE(RemoveDirectory(dir.c_str()));
}

// ---------------------------------------------------------------- security
TEST(SecurityTest, AccessListGrantingEveryoneGivesASameUserObject) {
  OSVERSIONINFO version{};
  // The caller states the size of the structure before the call, as the Windows function requires.
  version.dwOSVersionInfoSize = sizeof version;
  ASSERT_TRUE(GetVersionEx(&version));
  EXPECT_EQ(version.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_GT(version.dwMajorVersion, 3u);

  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  SID_IDENTIFIER_AUTHORITY creator = SECURITY_CREATOR_SID_AUTHORITY;
  PSID everyone = nullptr, owner = nullptr;
  // The count of 1 means that just the first of the eight sub-authority values is used; the zeros
  // fill the fixed parameter list.
  ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
  ASSERT_TRUE(AllocateAndInitializeSid(&creator, 1, SECURITY_CREATOR_OWNER_RID, 0, 0, 0, 0, 0, 0, 0, &owner));
  EXPLICIT_ACCESS_A entries[2] = {};
  entries[0].grfAccessPermissions = GENERIC_READ | GENERIC_WRITE;
  entries[0].grfAccessMode = SET_ACCESS;
  entries[0].grfInheritance = NO_INHERITANCE;
  entries[0].Trustee.TrusteeForm = TRUSTEE_IS_SID;
  entries[0].Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  // With TRUSTEE_IS_SID the name field carries a SID pointer and not text, hence the cast. The
  // SIDs have to stay allocated while the entries are in use.
  entries[0].Trustee.ptstrName = static_cast<LPSTR>(everyone);
  // Copies the whole first entry, then changes the rights and the trustee. The access mode,
  // inheritance and trustee form stay the same.
  entries[1] = entries[0];
  entries[1].grfAccessPermissions = STANDARD_RIGHTS_ALL;
  entries[1].Trustee.ptstrName = static_cast<LPSTR>(owner);
  // SetEntriesInAclA is fetched at run time, so the loader has to offer Advapi32.dll and this
  // export under their Windows names.
  HMODULE advapi = LoadLibrary("Advapi32.dll");
  ASSERT_NE(advapi, nullptr);
  auto setEntries = reinterpret_cast<PSET_ENTRIES_IN_ACL_A>(GetProcAddress(advapi, "SetEntriesInAclA"));
  ASSERT_NE(setEntries, nullptr);
  PACL acl = nullptr;
  ASSERT_EQ(setEntries(2, entries, nullptr, &acl), ERROR_SUCCESS);
  auto* sd = static_cast<PSECURITY_DESCRIPTOR>(LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH));
  ASSERT_TRUE(InitializeSecurityDescriptor(sd, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(sd, TRUE, acl, FALSE));
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  std::string name = qmwin_test::UniqueName("acl");
  HANDLE map = CreateFileMapping(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE, 0, 0x10000, name.c_str());
  ASSERT_NE(map, nullptr);
  struct stat st;
  // Looks at the file behind the named mapping, since its permission bits are what Linux enforces.
  ASSERT_EQ(stat(qmwin_test::SegmentPath("map", name).c_str(), &st), 0);
  // The list grants access to everyone, yet the file is readable and writable by its owner alone:
  // the object is shared between processes of the same user and is not opened to other users.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  CloseHandle(map);
  LocalFree(acl);
  LocalFree(sd);
  FreeSid(everyone);
  FreeSid(owner);
  EXPECT_TRUE(FreeLibrary(advapi));
}

// ---------------------------------------------------------------- sinks
TEST(SinkTest, DebugOutputAndMessageBoxes) {
  std::vector<std::string> log;
  // Both OutputDebugString and the message boxes write to this sink, so one list records them in
  // call order.
  qmwin::SetDebugOutputSink([&](const std::string& s) { log.push_back(s); });
  OutputDebugString(L"wide \u00e9\n");
  OutputDebugString("narrow\n");
  struct Case {
    UINT type;
    int answer;
  };
  // Without a handler a message box answers with its default button. MB_DEFBUTTON2 picks the
  // second one, which is No for MB_YESNO and Retry for MB_ABORTRETRYIGNORE; with no such flag it
  // is the first.
  const Case cases[] = {
      {MB_OK, IDOK},
      {MB_OKCANCEL | MB_ICONQUESTION, IDOK},
      {MB_YESNO, IDYES},
      {MB_YESNO | MB_DEFBUTTON2, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {MB_RETRYCANCEL, IDRETRY},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageBox(nullptr, L"Question?", L"Title", c.type), c.answer) << c.type;
  // Two debug lines and one entry for each box, so 2 + 7 = 9.
  ASSERT_EQ(log.size(), 2u + std::size(cases));
  // Wide text arrives at the sink as UTF-8: U+00E9 becomes the two bytes C3 A9.
  EXPECT_EQ(log[0], "wide \xC3\xA9\n");
  EXPECT_EQ(log[1], "narrow\n");
  EXPECT_NE(log[2].find("Question?"), std::string::npos);
  EXPECT_NE(log[2].find("Title"), std::string::npos);

  std::string seen;
  // An installed handler decides the answer itself. It returns No where the default for MB_YESNO
  // would be Yes, so the result must have come from it.
  qmwin::SetMessageBoxHandler([&](HWND, const std::string& text, const std::string&, UINT) {
    seen = text;
    return IDNO;
  });
  EXPECT_EQ(MessageBox(nullptr, "Real?", nullptr, MB_YESNO), IDNO);
  EXPECT_EQ(seen, "Real?");
  qmwin::SetMessageBoxHandler(nullptr);
  qmwin::SetDebugOutputSink(nullptr);
}

// Points file descriptor 2 at a temporary file, writes one line with QM_DEBUG_OUTPUT unset and one
// with it set, then restores the descriptor and reads what was captured.
TEST(SinkTest, DebugOutputGoesToStderrOnlyWhenAsked) {
  std::string path = "/tmp/" + qmwin_test::UniqueName("stderr");
  // Flushing first keeps earlier buffered text out of the capture file.
  fflush(stderr);
  // The duplicate keeps the original stderr open. Without it, dup2 would close the stream for good
  // and later test output would be lost.
  int saved = dup(2);
  FILE* capture = fopen(path.c_str(), "w+");
  ASSERT_NE(capture, nullptr);
  dup2(fileno(capture), 2);
  unsetenv("QM_DEBUG_OUTPUT");
  OutputDebugString("hidden line\n");
  setenv("QM_DEBUG_OUTPUT", "1", 1);
  OutputDebugString(L"shown line\n");
  unsetenv("QM_DEBUG_OUTPUT");
  // Text still buffered has to go to the capture file before descriptor 2 is switched back.
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text;
  char buf[256];
  // Descriptor 2 and the capture stream share one file position, which the writes have moved to
  // the end, so reading must start over from the beginning.
  rewind(capture);
  while (fgets(buf, sizeof buf, capture)) text += buf;
  fclose(capture);
  unlink(path.c_str());
  // Just the second line is present, so the variable is looked at on each call and not once at
  // startup.
  EXPECT_EQ(text, "shown line\n");
}

}  // namespace
