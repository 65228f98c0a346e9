// The header parser and the slice decoder never read outside their buffer:
// streams that end right at a protected page, a bounded run of corrupted and
// truncated streams (run under the address sanitizer too), and eight threads
// parsing different buffers at once (run under the thread sanitizer too).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sdk/tstools/SliceDecoder.h"
#include "tests/common/CommandOutput.h"
#include "tests/sdk/tstools/slice_decoder/SliceStreamWriter.h"

namespace {

using sdtest::Macroblock;
using sdtest::PictureFlags;
using sdtest::SliceWriter;
using vhtest::VideoStreamBuilder;

// A copy of the bytes whose last byte is the last one before a page that
// may not be touched.
class GuardedBuffer {
 public:
  // Rounding up to whole pages and adding one leaves a last page to protect. With 4096-byte pages,
  // 5000 bytes need two data pages, so three are mapped (12288 bytes) and the copy starts at
  // offset 8192 - 5000 = 3192.
  explicit GuardedBuffer(const std::vector<uint8_t>& bytes) : size_(bytes.size()) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t dataPages = (size_ + page - 1) / page;
    mapped_ = (dataPages + 1) * page;
    void* p = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(p, MAP_FAILED);
    base_ = static_cast<uint8_t*>(p);
    EXPECT_EQ(mprotect(base_ + dataPages * page, page, PROT_NONE), 0);
    // For an empty input dataPages is 0, so this points at the protected page itself and reading
    // even the first byte faults.
    data_ = base_ + dataPages * page - size_;
    // The data() of an empty vector may be null, which memcpy does not accept even for zero bytes.
    if (size_ != 0) std::memcpy(data_, bytes.data(), size_);
  }
  ~GuardedBuffer() { munmap(base_, mapped_); }
  // The destructor unmaps the pages, so a copy would unmap them a second time.
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;
  const uint8_t* data() const { return data_; }
  int size() const { return static_cast<int>(size_); }

 private:
  size_t size_, mapped_ = 0;
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
};

// What one parse yields, compared as a whole; the memcmp takes in every field of the sequence
// record, including ones added later.
struct Result {
  bool intra = false;
  VideoSequenceInfo sequence{};
  std::vector<uint8_t> pixels;
  bool operator==(const Result& o) const {
    return intra == o.intra && std::memcmp(&sequence, &o.sequence, sizeof sequence) == 0 && pixels == o.pixels;
  }
};

// The pixels start at 0x55, so those the decoder leaves alone are equal in two runs and the
// comparison shows only what was painted. Rows have no padding: 90 pixels give a stride of 270.
Result ParseWithThumbnail(const uint8_t* data, int size, uint32_t width = 90, uint32_t height = 72) {
  Result r;
  r.pixels.assign(static_cast<size_t>(width) * height * 3, 0x55);
  ThumbnailImage image{};
  image.pPixels = r.pixels.data();
  image.dwWidth = width;
  image.dwHeight = height;
  image.nStride = static_cast<int32_t>(width * 3);
  r.intra = ParseVideoHeaders(data, size, 0, &r.sequence, &image);
  return r;
}

// Builds an intra picture of three slices with five macroblocks each. The structure is 3 for a
// frame, 1 for a top field and 2 for a bottom field.
std::vector<uint8_t> HandBuilt(uint32_t structure, bool concealment, bool intraVlc) {
  PictureFlags f;
  f.structure = structure;
  f.concealment = concealment;
  f.intraVlc = intraVlc;
  // The writer adds f_code - 1 = 2 residual bits behind each nonzero motion code.
  f.fCodes[0] = f.fCodes[1] = 3;
  f.dcPrecision = 1;
  VideoStreamBuilder b;
  VideoStreamBuilder::Sequence s;
  b.SequenceHeader(s).SequenceExtension(VideoStreamBuilder::SequenceExt{}).GroupOfPictures().PictureHeader(1);
  sdtest::PictureCoding(b, f);
  SliceWriter w(b, f);
  for (int row = 1; row <= 3; ++row) {
    std::vector<Macroblock> mbs(5);
    for (int i = 0; i < 5; ++i) {
      // The shift matches dcPrecision 1, where values count double: row 1, macroblock 0, block 0
      // gives 71 << 1 = 142, coded as -114 against the predictor 256.
      for (int k = 0; k < 6; ++k) mbs[i].dc[k] = (60 + 30 * i + 9 * k + 11 * row) << 1;
      // The motion codes must stay within -16 to 16, the writer's table. The zeros at i == 2 here
      // and at i == 0 below give codes without sign or residual.
      mbs[i].motion[0] = i - 2;
      mbs[i].motion[1] = 3 * i;
      mbs[i].acPair = (i + row) % 2 == 0;
      // 36 is written as one escape (33) and the increment 3, and it resets the predictors. What
      // is left after the escapes must be 1 to 7, the codes the writer knows.
      mbs[i].increment = i == 3 ? 36 : 1;
    }
    w.Slice(row, mbs);
  }
  return b.bytes();
}

// Returns the bytes of an MPEG-2 stream made by ffmpeg, or an empty vector if no directory or file
// came about, so callers check the size.
std::vector<uint8_t> Encode(const std::string& options) {
  // mkdtemp writes the final name into this array, so it cannot be a string literal.
  char pattern[] = "/tmp/qm_slice_robust_XXXXXX";
  if (mkdtemp(pattern) == nullptr) return {};
  const std::string file = std::string(pattern) + "/s.m2v";
  const std::string errors = qmtest::CommandOutput("ffmpeg -nostdin -v error -y -f lavfi " + options +
                                                   " -c:v mpeg2video -f mpeg2video " + file + " 2>&1");
  EXPECT_EQ(errors, "");
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file goes first because rmdir removes only an empty directory.
  unlink(file.c_str());
  rmdir(pattern);
  return bytes;
}

// Encoded once, at the first call, and shared by the tests, which copy the bytes before changing
// them.
const std::vector<uint8_t>& FfmpegStream() {
  static const std::vector<uint8_t> bytes =
      Encode("-i testsrc2=size=352x288:rate=25 -frames:v 3 -g 2 -bf 1 -qscale:v 3 -intra_vlc 1");
  return bytes;
}

// Every prefix of the hand-built streams, and the ffmpeg stream, ending at a
// protected page; a cut-off stream reads zeros beyond its end.
TEST(SliceRobustnessTest, StreamsEndingAtAProtectedPageAreReadWithinTheirBytes) {
  std::vector<std::vector<uint8_t>> streams = {HandBuilt(3, false, false), HandBuilt(1, true, true), HandBuilt(3, true, false)};
  for (const std::vector<uint8_t>& stream : streams) {
    // Shows that the uncut stream reaches its intra picture; otherwise the prefixes below would
    // prove little.
    const Result whole = ParseWithThumbnail(stream.data(), static_cast<int>(stream.size()));
    EXPECT_TRUE(whole.intra);
    // Both ends count: length 0 is the empty buffer and the last length is the whole stream. The
    // results are ignored, since a stray read would kill the process.
    for (size_t length = 0; length <= stream.size(); ++length) {
      GuardedBuffer buffer(std::vector<uint8_t>(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(length)));
      ParseWithThumbnail(buffer.data(), buffer.size());
    }
  }
  ASSERT_GT(FfmpegStream().size(), 1000u);
  GuardedBuffer buffer(FfmpegStream());
  const Result guarded = ParseWithThumbnail(buffer.data(), buffer.size());
  EXPECT_TRUE(guarded.intra);
  EXPECT_EQ(guarded.sequence.dwHorizontalSize, 352u);
  // Equal results from the guarded copy and the ordinary vector show that nothing behind the end
  // influences the outcome.
  EXPECT_TRUE(guarded == ParseWithThumbnail(FfmpegStream().data(), static_cast<int>(FfmpegStream().size())));

  // The slice decoder alone on a slice cut in the middle of a macroblock.
  const std::vector<uint8_t> stream = HandBuilt(3, true, false);
  // Zero can mean "not found" because a match gives at least 4. The bytes behind the start code of
  // slice 1 begin with its quantiser.
  size_t slice = 0;
  for (size_t i = 0; i + 3 < stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && stream[i + 3] == 1) slice = i + 4;
  }
  ASSERT_NE(slice, 0u);
  // DecodeSlice is called without the header parser here, so these records must repeat by hand
  // what HandBuilt wrote, such as f codes 3 and DC precision 1.
  VideoSequenceInfo sequence{};
  sequence.dwHorizontalSize = 720;
  sequence.dwVerticalSize = 576;
  sequence.nChromaFormat = 1;
  VideoPictureInfo picture{};
  picture.nPictureCodingType = 1;
  picture.nPictureStructure = 3;
  picture.dwFlags = (1u << 3) | (1u << 4);
  picture.fCodes[0] = picture.fCodes[1] = 3;
  picture.nIntraDcPrecision = 1;
  // The stream must hold at least 39 bytes behind the start code, or the iterators below would run
  // past its end.
  for (size_t length = 0; length < 40; ++length) {
    GuardedBuffer cut(std::vector<uint8_t>(stream.begin() + static_cast<std::ptrdiff_t>(slice),
                                           stream.begin() + static_cast<std::ptrdiff_t>(slice + length)));
    for (bool full : {false, true}) {
      // Reading moves the bit position on, so each call gets a fresh state.
      BitStreamState state;
      BitStreamInit(state, const_cast<uint8_t*>(cut.data()), static_cast<size_t>(cut.size()), false);
      std::vector<uint8_t> pixels(90 * 72 * 3);
      ThumbnailImage image{pixels.data(), 90, 72, 270, 0, 0, 0, 0};
      DecodeSlice(state, 1, full, &image, sequence, picture);
    }
  }
}

// Corrupted bytes and cut-off ends, a fixed seed: every run ends, and the
// thumbnail, which ends at a protected page too, is written only inside.
TEST(SliceRobustnessTest, CorruptedAndTruncatedStreamsEndWithoutAFault) {
  std::vector<std::vector<uint8_t>> sources = {FfmpegStream(), HandBuilt(3, true, true), HandBuilt(2, false, false)};
  // The standard fixes the output of mt19937, so a failing run comes back at the same number.
  // Adding or moving a draw changes all later runs.
  std::mt19937 random(42);
  for (int run = 0; run < 300; ++run) {
    std::vector<uint8_t> bytes = sources[static_cast<size_t>(run) % sources.size()];
    const int flips = 1 + static_cast<int>(random() % 40);
    for (int i = 0; i < flips; ++i) bytes[random() % bytes.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
    // The new length is 0 to size - 1, so at least one byte goes and the stream may become empty.
    if (run % 3 == 0) bytes.resize(random() % bytes.size());
    // The size check keeps the unsigned size - 16 from reaching zero or wrapping. The index runs
    // from 4 to size - 13: 4 to 7 for 20 bytes.
    if (run % 7 == 0 && bytes.size() > 16) bytes[random() % (bytes.size() - 16) + 4] = 0xB3;  // headers in odd places
    GuardedBuffer buffer(bytes);
    const size_t thumbnailBytes = 90 * 72 * 3;
    GuardedBuffer thumbnail(std::vector<uint8_t>(thumbnailBytes, 0));
    ThumbnailImage image{const_cast<uint8_t*>(thumbnail.data()), 90, 72, 270, 0, 0, 0, 0};
    VideoSequenceInfo info{};
    ParseVideoHeaders(buffer.data(), buffer.size(), 0, &info, &image);
  }
}

// The slice decoder alone on random bits with random records (coding types,
// structures, flags, f codes, chroma formats, scalable modes, sizes): every
// run ends inside its buffer and its thumbnail.
TEST(SliceRobustnessTest, RandomSlicesWithRandomRecordsEndWithoutAFault) {
  std::mt19937 random(7);
  for (int run = 0; run < 400; ++run) {
    std::vector<uint8_t> bytes(random() % 300);
    // Extra zeros make the long codes likelier, since those start with runs of zero bits.
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random() % 4 == 0 ? 0 : random());
    GuardedBuffer buffer(bytes);
    VideoSequenceInfo sequence{};
    sequence.dwHorizontalSize = random() % 2000;
    sequence.dwVerticalSize = random() % 3000;
    sequence.nChromaFormat = static_cast<uint8_t>(random() % 4);
    sequence.nScalableExtensionId = random() % 2 ? 5 : 0;
    sequence.nScalableMode = static_cast<uint8_t>(random() % 4);
    VideoPictureInfo picture{};
    // Values outside the I, P and B types 1 to 3 are wanted too, here 0 and 4.
    picture.nPictureCodingType = static_cast<uint8_t>(random() % 5);
    picture.nPictureStructure = static_cast<uint8_t>(random() % 4);
    picture.nIntraDcPrecision = static_cast<uint8_t>(random() % 4);
    picture.nWeightCodeTableIndex = static_cast<uint8_t>(random() % 4);
    picture.dwFlags = static_cast<uint32_t>(random());
    for (uint8_t& f : picture.fCodes) f = static_cast<uint8_t>(random() % 16);
    for (uint8_t& w : picture.intraQuantiserMatrix) w = static_cast<uint8_t>(random());
    GuardedBuffer thumbnail(std::vector<uint8_t>(40 * 30 * 3, 0));
    ThumbnailImage image{const_cast<uint8_t*>(thumbnail.data()), 40, 30, 120, 0, 0, 0, 0};
    BitStreamState state;
    BitStreamInit(state, const_cast<uint8_t*>(buffer.data()), static_cast<size_t>(buffer.size()), false);
    // The slice number covers 1 to 0xAF, the full range of slice start codes.
    DecodeSlice(state, 1 + static_cast<int>(random() % 0xAF), run % 2 == 0, &image, sequence, picture);
  }
}

// Eight threads, each on a buffer of its own, give what serial runs give.
TEST(SliceRobustnessTest, EightThreadsGiveTheSerialResults) {
  std::vector<std::vector<uint8_t>> streams = {FfmpegStream(),
                                              HandBuilt(3, false, false),
                                              HandBuilt(1, true, true),
                                              HandBuilt(2, false, true),
                                              HandBuilt(3, true, false),
                                              Encode("-i testsrc2=size=720x576:rate=25 -frames:v 1 -dc 10"),
                                              Encode("-i testsrc2=size=720x480:rate=30000/1001 -frames:v 1 -intra_vlc 1"),
                                              Encode("-i testsrc=size=1920x1080:rate=25 -frames:v 1 -b:v 8M")};
  // The expected results are computed before any thread starts, and the threads only read them.
  std::vector<Result> serial;
  for (const std::vector<uint8_t>& s : streams) {
    ASSERT_FALSE(s.empty());
    serial.push_back(ParseWithThumbnail(s.data(), static_cast<int>(s.size()), 240, 135));
    EXPECT_TRUE(serial.back().intra);
  }
  // Each thread counts in its own int, so no lock is needed; a vector<bool> would pack neighbours
  // together and race.
  std::vector<int> mismatches(streams.size(), 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < streams.size(); ++t) {
    // t is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        if (!(ParseWithThumbnail(streams[t].data(), static_cast<int>(streams[t].size()), 240, 135) == serial[t])) {
          ++mismatches[t];
        }
      }
    });
  }
  // The counts may be read only after the joins. A nonzero entry then tells by its index which
  // stream differed.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(streams.size(), 0));
}

}  // namespace
