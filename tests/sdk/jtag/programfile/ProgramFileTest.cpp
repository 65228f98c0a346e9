// The programming-file classes over temporary files and memory images: bound
// checks of Read and Write, Rewind, the copy made at every read-mode Open, and
// what a write-mode Open does to a file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sdk/jtag/FpgaProgramFile.h"

namespace {

using Bytes = std::vector<BYTE>;

// One temporary folder for the whole program.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/qm_program_file_XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made != nullptr ? made : "";
  }
  ~TempFolder() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

const std::string& Folder() {
  static TempFolder folder;
  return folder.Path();
}

std::string WriteFile(const std::string& name, const Bytes& bytes) {
  const std::string path = Folder() + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes Image(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<BYTE>(i * 37 + 11);
  return b;
}

// Reads the whole image one byte at a time, as the EPCS programmer does.
Bytes ReadAll(CFpgaProgramFile& f) {
  DWORD size = 0;
  EXPECT_EQ(f.GetSize(&size), 1);
  Bytes out;
  BYTE b = 0;
  for (DWORD i = 0; i < size; ++i) {
    if (f.Read(&b, 1) != 1) {
      ADD_FAILURE() << "read " << i << " of " << size;
      break;
    }
    out.push_back(b);
  }
  return out;
}

enum class Source { kFile, kMemory };

// A programming file whose source is a temporary file or caller memory
// holding the same image.
struct Subject {
  Subject(Source source, const Bytes& image, const std::string& name) : source(source), memory(image) {
    if (source == Source::kFile) {
      path = WriteFile(name, image);
      file.SetFileName(CString(path));
    } else {
      file.SetBuffer(memory.data(), static_cast<DWORD>(memory.size()));
    }
  }
  ~Subject() { file.Close(); }

  Source source;
  Bytes memory;  // the caller's memory of the memory source
  std::string path;
  CAlteraFpgaProgramFile file;
};

class ProgramFileTest : public ::testing::TestWithParam<Source> {
 protected:
  static std::string Name() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->name());
    for (char& c : name)
      if (c == '/') c = '_';
    return name;
  }
};

INSTANTIATE_TEST_SUITE_P(Sources, ProgramFileTest, ::testing::Values(Source::kFile, Source::kMemory),
                         [](const auto& info) { return info.param == Source::kFile ? "File" : "Memory"; });

TEST_P(ProgramFileTest, ReadEndingAtTheLastByteThenNothingMore) {
  const Bytes image = Image(10);
  Subject s(GetParam(), image, Name());
  ASSERT_NE(s.file.Open(0), 0);
  DWORD size = 0;
  EXPECT_EQ(s.file.GetSize(&size), 1);
  EXPECT_EQ(size, 10u);
  BYTE head[4] = {}, tail[6] = {};
  ASSERT_EQ(s.file.Read(head, 4), 1);
  ASSERT_EQ(s.file.Read(tail, 6), 1);  // ends exactly at the last byte
  EXPECT_EQ(Bytes(head, head + 4), Bytes(image.begin(), image.begin() + 4));
  EXPECT_EQ(Bytes(tail, tail + 6), Bytes(image.begin() + 4, image.end()));
  BYTE more = 0xEE;
  EXPECT_EQ(s.file.Read(&more, 1), 0);
  EXPECT_EQ(more, 0xEE);
  EXPECT_EQ(s.file.m_nPosition, 10u);

  // A read longer than what is left copies nothing and keeps the position.
  s.file.Rewind();
  BYTE big[11];
  std::fill(std::begin(big), std::end(big), BYTE{0xEE});
  BYTE first = 0;
  ASSERT_EQ(s.file.Read(&first, 1), 1);
  EXPECT_EQ(s.file.Read(big, 10), 0);
  EXPECT_EQ(big[0], 0xEE);
  EXPECT_EQ(s.file.m_nPosition, 1u);
}

TEST_P(ProgramFileTest, EmptyImageOpensWithSizeZero) {
  Subject s(GetParam(), {}, Name());
  ASSERT_NE(s.file.Open(0), 0);
  DWORD size = 99;
  s.file.GetSize(&size);
  EXPECT_EQ(size, 0u);
  BYTE b = 0;
  EXPECT_EQ(s.file.Read(&b, 1), 0);
}

TEST_P(ProgramFileTest, RewindDeliversTheImageAgain) {
  const Bytes image = Image(300);
  Subject s(GetParam(), image, Name());
  ASSERT_NE(s.file.Open(0), 0);
  EXPECT_EQ(ReadAll(s.file), image);
  // The whole image was taken at Open: changing the file or the caller's
  // memory now does not change what is read.
  if (s.source == Source::kFile)
    WriteFile(Name(), Image(5));
  else
    s.memory.assign(s.memory.size(), 0);
  s.file.Rewind();
  EXPECT_EQ(s.file.m_nPosition, 0u);
  EXPECT_EQ(ReadAll(s.file), image);
  s.file.Close();

  // The next Open takes the source again.
  ASSERT_NE(s.file.Open(0), 0);
  EXPECT_EQ(ReadAll(s.file), s.source == Source::kFile ? Image(5) : Bytes(300, 0));
}

TEST_P(ProgramFileTest, WriteAfterAReadModeOpenIsRefused) {
  const Bytes image = Image(8);
  Subject s(GetParam(), image, Name());
  ASSERT_NE(s.file.Open(0), 0);
  const BYTE b = 0x5A;
  EXPECT_EQ(s.file.Write(&b, 1), 0);
  s.file.Close();
  if (s.source == Source::kFile) {
    EXPECT_EQ(ReadFile(s.path), image);
  }
  EXPECT_EQ(s.memory, image);
}

TEST_P(ProgramFileTest, NoImageBeforeOpenAndAfterClose) {
  const Bytes image = Image(8);
  Subject s(GetParam(), image, Name());
  BYTE b = 0;
  BYTE* buffer = &b;
  EXPECT_EQ(s.file.Read(&b, 1), 0);
  EXPECT_EQ(s.file.GetBuffer(&buffer), 1);
  EXPECT_EQ(buffer, nullptr);

  ASSERT_NE(s.file.Open(0), 0);
  ASSERT_EQ(s.file.GetBuffer(&buffer), 1);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(Bytes(buffer, buffer + 8), image);
  s.file.Close();
  EXPECT_EQ(s.file.Read(&b, 1), 0);
  s.file.GetBuffer(&buffer);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(s.file.m_pFile, nullptr);
  // The source survives Close: the object opens again.
  ASSERT_NE(s.file.Open(0), 0);
  EXPECT_EQ(ReadAll(s.file), image);
}

TEST_P(ProgramFileTest, OpeningAgainWithoutCloseLosesNothing) {
  const Bytes image = Image(16);
  Subject s(GetParam(), image, Name());
  ASSERT_NE(s.file.Open(0), 0);
  BYTE b = 0;
  ASSERT_EQ(s.file.Read(&b, 1), 1);
  ASSERT_NE(s.file.Open(0), 0);  // the earlier image and file go (ASan checks)
  EXPECT_EQ(ReadAll(s.file), image);
}

// ------------------------------------------------------------ memory source

TEST(ProgramFileMemoryTest, WritesUpToTheSizeAndOneByteMoreIsRefused) {
  Bytes caller(5, 0x11);
  CAlteraFpgaProgramFile f;
  f.SetBuffer(caller.data(), 5);
  ASSERT_EQ(f.Open(1), 1);
  BYTE* image = nullptr;
  f.GetBuffer(&image);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(Bytes(image, image + 5), Bytes(5, 0));  // nothing stale before a write
  for (BYTE i = 0; i < 5; ++i) EXPECT_EQ(f.Write(&i, 1), 1) << int(i);
  const BYTE extra = 9;
  EXPECT_EQ(f.Write(&extra, 1), 0);
  EXPECT_EQ(f.m_nPosition, 5u);
  EXPECT_EQ(Bytes(image, image + 5), (Bytes{0, 1, 2, 3, 4}));
  // A write-mode image is not read: reading is for read-mode Opens.
  f.Rewind();
  const BYTE two[2] = {7, 8};
  EXPECT_EQ(f.Write(two, 2), 1);
  EXPECT_EQ(Bytes(image, image + 5), (Bytes{7, 8, 2, 3, 4}));
  EXPECT_EQ(f.Write(two, 4), 0);  // only 3 bytes of room left
  f.Close();
  // The written bytes lived in the object's copy only.
  EXPECT_EQ(caller, Bytes(5, 0x11));
  f.GetBuffer(&image);
  EXPECT_EQ(image, nullptr);
  const BYTE b = 1;
  EXPECT_EQ(f.Write(&b, 1), 0);  // closed: nothing to write into
}

// A read-back into the caller's memory ends by copying the written image
// out through GetBuffer before Close discards it.
TEST(ProgramFileMemoryTest, AReadBackIntoMemoryIsTakenThroughGetBufferBeforeClose) {
  Bytes caller(4, 0);
  CAlteraFpgaProgramFile f;
  f.SetBuffer(caller.data(), static_cast<DWORD>(caller.size()));
  ASSERT_EQ(f.Open(1), 1);
  for (BYTE v : {0xDE, 0xAD, 0xBE, 0xEF}) ASSERT_EQ(f.Write(&v, 1), 1);
  BYTE* image = nullptr;
  DWORD size = 0;
  f.GetBuffer(&image);
  f.GetSize(&size);
  ASSERT_EQ(size, caller.size());
  std::copy(image, image + size, caller.begin());
  f.Close();
  EXPECT_EQ(caller, (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
}

TEST(ProgramFileMemoryTest, ReadModeWithoutCallerMemoryFails) {
  CAlteraCpldProgramFile f;
  f.SetBuffer(nullptr, 16);
  EXPECT_EQ(f.Open(0), 0);
  BYTE b = 0;
  EXPECT_EQ(f.Read(&b, 1), 0);
  f.SetBuffer(nullptr, 0);
  EXPECT_EQ(f.Open(0), 1);
  f.Close();
}

// ------------------------------------------------------------ file source

TEST(ProgramFileFileTest, AWriteModeOpenEmptiesAnExistingFile) {
  const std::string path = WriteFile("existing", Image(100));
  CAlteraFpgaProgramFile f;
  f.SetFileName(CString(path));
  ASSERT_NE(f.Open(1), 0);
  EXPECT_TRUE(ReadFile(path).empty());
  // No image in file write mode: reading gives nothing.
  BYTE* image = reinterpret_cast<BYTE*>(1);
  f.GetBuffer(&image);
  EXPECT_EQ(image, nullptr);
  BYTE b = 0;
  EXPECT_EQ(f.Read(&b, 1), 0);

  const Bytes data = {1, 2, 3, 4};
  for (BYTE v : data) ASSERT_EQ(f.Write(&v, 1), 1);
  // Rewind moves the file back to its beginning: the next bytes overwrite.
  f.Rewind();
  const BYTE nine = 9;
  ASSERT_EQ(f.Write(&nine, 1), 1);
  f.Close();
  EXPECT_EQ(ReadFile(path), (Bytes{9, 2, 3, 4}));
  EXPECT_EQ(f.Write(&nine, 1), 0);  // closed
}

TEST(ProgramFileFileTest, MissingFilesFailToOpen) {
  CAlteraCpldProgramFile f;
  f.SetFileName(CString(Folder() + "/no-such-file"));
  EXPECT_EQ(f.Open(0), 0);
  EXPECT_EQ(f.m_pFile, nullptr);
  BYTE b = 0;
  EXPECT_EQ(f.Read(&b, 1), 0);
  f.SetFileName(CString(Folder() + "/no-such-folder/out"));
  EXPECT_EQ(f.Open(1), 0);
  EXPECT_EQ(f.m_pFile, nullptr);
  EXPECT_EQ(f.Write(&b, 1), 0);
  f.Close();
}

TEST(ProgramFileFileTest, SourcesSwitchAtTheNextOpen) {
  const Bytes fromFile = Image(3);
  const Bytes memory = {0xA0, 0xA1};
  const std::string path = WriteFile("switch", fromFile);
  CAlteraCpldProgramFile f;
  EXPECT_EQ(f.m_nSource, 1);  // a new object reads a (named) file
  f.SetBuffer(memory.data(), 2);
  f.SetFileName(CString(path));
  ASSERT_NE(f.Open(0), 0);
  EXPECT_EQ(ReadAll(f), fromFile);
  f.Close();
  f.SetBuffer(memory.data(), 2);
  ASSERT_EQ(f.Open(0), 1);
  EXPECT_EQ(ReadAll(f), memory);
  f.Close();
}

// An owner that forgets Close loses no file and no image (ASan checks).
TEST(ProgramFileFileTest, DeletingAnOpenObjectReleasesIt) {
  const std::string path = WriteFile("forgotten", Image(64));
  auto* f = new CAlteraFpgaProgramFile;
  f->SetFileName(CString(path));
  ASSERT_NE(f->Open(0), 0);
  delete f;
}

}  // namespace
