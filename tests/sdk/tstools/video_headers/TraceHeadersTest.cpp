// The sequence and picture records of streams that the ffmpeg command writes
// at test time, field by field against what FFmpeg's trace_headers bitstream
// filter prints for the same headers; and the intra result against the
// picture types that ffprobe gives in coding order.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/tstools/VideoHeaderParser.h"
#include "tests/common/CommandOutput.h"

namespace {

// Runs three parameterised tests over six encodings, comparing what ParseVideoHeaders stores with
// what ffmpeg and ffprobe report. SetUp encodes seven frames into a temporary directory and loads
// the file into bytes_, so every test of every case works on its own freshly written stream.
// PictureStarts gives the offsets at which the tests cut bytes_ into pictures. TracePackets turns
// the filter's log into one name-to-value map per picture, and index k means the same picture in
// both lists, because both follow coding order.
struct TraceCase {
  const char* name;
  const char* options;  // input and encoder options
  // Used in SetUp both as the encoder name and as the output format, so a value must be valid as
  // both. TracePackets also tests it to choose how the file is opened.
  const char* codec = "mpeg2video";
};

std::vector<uint8_t> ReadFile(const std::string& file) {
  // A file that cannot be opened gives an empty vector rather than an error; the tests' checks on
  // the number of pictures then fail.
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Offsets of the picture start codes 00 00 01 00.
std::vector<size_t> PictureStarts(const std::vector<uint8_t>& b) {
  std::vector<size_t> starts;
  // Written as i + 3 < size because size() - 3 would wrap round to a huge unsigned number for
  // buffers shorter than three bytes.
  for (size_t i = 0; i + 3 < b.size(); ++i) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0) starts.push_back(i);
  }
  return starts;
}

class TraceHeadersTest : public ::testing::TestWithParam<TraceCase> {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/qm_trace_headers_XXXXXX";
    // A fatal failure here ends SetUp and googletest skips the test body, so nothing runs with an
    // empty dir_.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    file_ = dir_ + "/stream.m2v";
    // With -v error and stderr joined to stdout, a successful encode prints nothing, so any text
    // is a failure and appears in the test's message. The -f option sets the format, which is why
    // the MPEG-1 case can use the .m2v name too.
    EXPECT_EQ(qmtest::CommandOutput(std::string("ffmpeg -nostdin -v error -y -f lavfi ") + GetParam().options +
                                        " -frames:v 7 -c:v " + GetParam().codec + " -f " + GetParam().codec + " " + file_ +
                                    " 2>&1"),
              "");
    bytes_ = ReadFile(file_);
  }
  void TearDown() override {
    // The file goes first because rmdir removes only empty directories.
    unlink(file_.c_str());
    rmdir(dir_.c_str());
  }
  // Each syntax element's last value in the first packet (the sequence
  // header with its extensions and the first picture), as trace_headers prints it.
  std::map<std::string, int64_t> TraceFirstPacket() {
    std::vector<std::map<std::string, int64_t>> packets = TracePackets();
    // With no packets an empty map is returned, since front() on an empty vector is undefined; the
    // caller's count checks then report the missing trace.
    return packets.empty() ? std::map<std::string, int64_t>() : packets.front();
  }
  // The same for every packet (one picture each), in coding order.
  std::vector<std::map<std::string, int64_t>> TracePackets() {
    std::vector<std::map<std::string, int64_t>> values;
    // The filter reads only streams that say they are MPEG-2; an MPEG-1
    // stream's headers are that syntax without the extensions, so it is
    // read as one.
    const std::string input =
        std::string(GetParam().codec) == "mpeg1video" ? "-f mpegvideo -c:v mpeg2video -i " : "-i ";
    // The trace is log output on stderr, hence 2>&1 and no -v error here. Stream copy passes the
    // packets on without decoding, and the null format discards them.
    std::istringstream lines(qmtest::CommandOutput("ffmpeg -nostdin " + input + file_ +
                                                   " -c:v copy -bsf:v trace_headers -f null - 2>&1"));
    // Matches a log prefix ending in ], then bit position, element name, the bits and the decimal
    // value. From "] 32 horizontal_size_value 001011010000 = 720" it takes the name and 720. Names
    // with an index, such as f_code[0][1], fit too because the name is any run without spaces.
    static const std::regex element(R"(\]\s+\d+\s+(\S+)\s+[01]+ = (-?\d+)\s*$)");
    for (std::string line; std::getline(lines, line);) {
      // Each packet line opens a new map. Elements logged before the first packet are dropped by
      // the empty check below, and a name repeated within a packet keeps its last value.
      if (line.find("] Packet:") != std::string::npos) values.emplace_back();
      std::smatch m;
      if (!values.empty() && std::regex_search(line, m, element)) values.back()[m[1]] = std::stoll(m[2]);
    }
    return values;
  }
  std::string dir_, file_;
  std::vector<uint8_t> bytes_;
};

TEST_P(TraceHeadersTest, RecordsEqualTheTracedHeaders) {
  const std::vector<size_t> starts = PictureStarts(bytes_);
  // starts[1] is used below as the length of the first picture's data, so two pictures are needed.
  ASSERT_GE(starts.size(), 2u);
  std::map<std::string, int64_t> t = TraceFirstPacket();
  // These two checks must come before v is used: it gives 0 for a missing name, so a failed trace
  // would otherwise look like headers full of zeros.
  ASSERT_EQ(t.count("horizontal_size_value"), 1u);
  ASSERT_EQ(t.count("picture_coding_type"), 1u);
  auto v = [&](const std::string& name) -> int64_t {
    const auto it = t.find(name);
    return it == t.end() ? 0 : it->second;
  };

  // The sequence header and the first picture, up to the second picture.
  VideoSequenceInfo s;
  VideoPictureInfo p;
  // The fill makes a field the parser never writes show up as 0xAA bytes instead of passing as a
  // correct zero.
  std::memset(&s, 0xAA, sizeof s);
  std::memset(&p, 0xAA, sizeof p);
  const bool intra = ParseVideoHeaders(bytes_.data(), static_cast<int>(starts[1]), 0, &s, nullptr, &p);
  EXPECT_EQ(intra, v("picture_coding_type") == 1);

  VideoSequenceInfo es{};
  es.dwMarker = 0x1B3;
  es.nHorizontalSizeExtension = static_cast<uint8_t>(v("horizontal_size_extension"));
  es.nVerticalSizeExtension = static_cast<uint8_t>(v("vertical_size_extension"));
  es.dwBitRateExtension = static_cast<uint32_t>(v("bit_rate_extension"));
  es.nVbvBufferSizeExtension = static_cast<uint8_t>(v("vbv_buffer_size_extension"));
  // The header carries the low 12 bits and the extension the bits above them: 1920 fits with
  // extension 0, while extension 1 would add 4096. The extension fields must therefore be filled
  // in before these lines.
  es.dwHorizontalSize = static_cast<uint32_t>(v("horizontal_size_value") | es.nHorizontalSizeExtension << 12);
  es.dwVerticalSize = static_cast<uint32_t>(v("vertical_size_value") | es.nVerticalSizeExtension << 12);
  // The low 18 bits come from the sequence header. A rate of 20M is 50000 units of 400 bit/s,
  // below 262144, so its extension is 0.
  es.dwBitRate = static_cast<uint32_t>(v("bit_rate_value") | static_cast<int64_t>(es.dwBitRateExtension) << 18);
  // Ten low bits plus the extension: the 1835008 bits of the Pal576 case are 112 units of 16384.
  es.dwVbvBufferSize = static_cast<uint32_t>(v("vbv_buffer_size_value") | es.nVbvBufferSizeExtension << 10);
  es.nAspectRatio = static_cast<uint8_t>(v("aspect_ratio_information"));
  es.nFrameRateCode = static_cast<uint8_t>(v("frame_rate_code"));
  // Presence of the element, not its value, shows that a sequence extension was there. MPEG-1
  // streams have none, so the expected id stays 0.
  es.nSequenceExtensionId = t.count("profile_and_level_indication") != 0 ? 1 : 0;
  es.nProfileAndLevel = static_cast<uint8_t>(v("profile_and_level_indication"));
  es.nChromaFormat = static_cast<uint8_t>(v("chroma_format"));
  es.nFrameRateExtensionN = static_cast<uint8_t>(v("frame_rate_extension_n"));
  es.nFrameRateExtensionD = static_cast<uint8_t>(v("frame_rate_extension_d"));
  // The position in this list is the bit number in dwFlags, so progressive_sequence at index 3 is
  // 0x08. The order must match the parser's flag bits.
  const char* const sequenceFlags[] = {"constrained_parameters_flag", "load_intra_quantiser_matrix",
                                       "load_non_intra_quantiser_matrix", "progressive_sequence", "low_delay"};
  for (int bit = 0; bit < 5; ++bit) es.dwFlags |= static_cast<uint32_t>(v(sequenceFlags[bit]) & 1) << bit;
  // Entries are compared in the order they are transmitted. When the stream loads no matrix, the
  // expected entries are 0, not the standard's default matrix.
  for (int i = 0; i < 64; ++i) {
    es.intraQuantiserMatrix[i] = static_cast<uint8_t>(v("intra_quantiser_matrix[" + std::to_string(i) + "]"));
    es.nonIntraQuantiserMatrix[i] = static_cast<uint8_t>(v("non_intra_quantiser_matrix[" + std::to_string(i) + "]"));
  }

  VideoPictureInfo ep{};
  ep.dwMarker = 0x100;
  ep.dwTemporalReference = static_cast<uint32_t>(v("temporal_reference"));
  ep.dwVbvDelay = static_cast<uint32_t>(v("vbv_delay"));
  ep.nPictureCodingType = static_cast<uint8_t>(v("picture_coding_type"));
  ep.nForwardFCode = static_cast<uint8_t>(v("forward_f_code"));
  ep.nBackwardFCode = static_cast<uint8_t>(v("backward_f_code"));
  // Decided by presence because an intra_dc_precision of 0 is a valid value; 8 is the picture
  // coding extension's id.
  ep.nCodingExtensionId = t.count("intra_dc_precision") != 0 ? 8 : 0;
  ep.nIntraDcPrecision = static_cast<uint8_t>(v("intra_dc_precision"));
  ep.nPictureStructure = static_cast<uint8_t>(v("picture_structure"));
  ep.nFieldSequence = static_cast<uint8_t>(v("field_sequence"));
  ep.nBurstAmplitude = static_cast<uint8_t>(v("burst_amplitude"));
  ep.nSubCarrierPhase = static_cast<uint8_t>(v("sub_carrier_phase"));
  // As above, index equals bit number: progressive_frame at index 10 is 0x400.
  const char* const pictureFlags[] = {"full_pel_forward_vector", "full_pel_backward_vector", "top_field_first",
                                      "frame_pred_frame_dct",   "concealment_motion_vectors", "q_scale_type",
                                      "intra_vlc_format",       "alternate_scan",            "repeat_first_field",
                                      "chroma_420_type",        "progressive_frame",         "composite_display_flag",
                                      "v_axis",                 "sub_carrier"};
  for (int bit = 0; bit < 14; ++bit) ep.dwFlags |= static_cast<uint32_t>(v(pictureFlags[bit]) & 1) << bit;
  for (int i = 0; i < 4; ++i) {
    // The two-dimensional f_code is stored flat, so i = 2 is f_code[1][0] and i = 3 is
    // f_code[1][1].
    ep.fCodes[i] = static_cast<uint8_t>(v("f_code[" + std::to_string(i / 2) + "][" + std::to_string(i % 2) + "]"));
  }

// The unary plus promotes uint8_t to int, so a failure prints a number rather than a character.
// Comparing field by field first lets a failure name the field, which the memcmp below cannot do.
#define QM_EXPECT_FIELD(record, expected, field) EXPECT_EQ(+record.field, +expected.field) << #field
  QM_EXPECT_FIELD(s, es, dwMarker);
  QM_EXPECT_FIELD(s, es, dwHorizontalSize);
  QM_EXPECT_FIELD(s, es, dwVerticalSize);
  QM_EXPECT_FIELD(s, es, dwBitRate);
  QM_EXPECT_FIELD(s, es, dwVbvBufferSize);
  QM_EXPECT_FIELD(s, es, dwBitRateExtension);
  QM_EXPECT_FIELD(s, es, nAspectRatio);
  QM_EXPECT_FIELD(s, es, nFrameRateCode);
  QM_EXPECT_FIELD(s, es, nSequenceExtensionId);
  QM_EXPECT_FIELD(s, es, nProfileAndLevel);
  QM_EXPECT_FIELD(s, es, nChromaFormat);
  QM_EXPECT_FIELD(s, es, nHorizontalSizeExtension);
  QM_EXPECT_FIELD(s, es, nVerticalSizeExtension);
  QM_EXPECT_FIELD(s, es, nVbvBufferSizeExtension);
  QM_EXPECT_FIELD(s, es, nFrameRateExtensionN);
  QM_EXPECT_FIELD(s, es, nFrameRateExtensionD);
  QM_EXPECT_FIELD(s, es, dwFlags);
  QM_EXPECT_FIELD(p, ep, dwMarker);
  QM_EXPECT_FIELD(p, ep, dwTemporalReference);
  QM_EXPECT_FIELD(p, ep, dwVbvDelay);
  QM_EXPECT_FIELD(p, ep, nPictureCodingType);
  QM_EXPECT_FIELD(p, ep, nForwardFCode);
  QM_EXPECT_FIELD(p, ep, nBackwardFCode);
  QM_EXPECT_FIELD(p, ep, nCodingExtensionId);
  QM_EXPECT_FIELD(p, ep, nIntraDcPrecision);
  QM_EXPECT_FIELD(p, ep, nPictureStructure);
  QM_EXPECT_FIELD(p, ep, nFieldSequence);
  QM_EXPECT_FIELD(p, ep, nBurstAmplitude);
  QM_EXPECT_FIELD(p, ep, nSubCarrierPhase);
  QM_EXPECT_FIELD(p, ep, dwFlags);
#undef QM_EXPECT_FIELD
  // the whole records: the fields that no traced header carries are 0
  EXPECT_EQ(0, std::memcmp(&s, &es, sizeof s));
  // This is also the only check of fCodes in this test, as no field line above covers it.
  EXPECT_EQ(0, std::memcmp(&p, &ep, sizeof p));
  EXPECT_EQ(0, std::memcmp(s.intraQuantiserMatrix, es.intraQuantiserMatrix, 64));
  EXPECT_EQ(0, std::memcmp(s.nonIntraQuantiserMatrix, es.nonIntraQuantiserMatrix, 64));
}

// The picture header of every picture on its own, P and B ones among them,
// against the traced one: coding type, temporal reference, the forward and
// backward f_codes and their full-pel flags, and the coding extension's
// f_codes behind them.
TEST_P(TraceHeadersTest, EveryPicturesVectorFieldsEqualTheTracedHeader) {
  std::vector<size_t> starts = PictureStarts(bytes_);
  const std::vector<std::map<std::string, int64_t>> packets = TracePackets();
  // Both lists are indexed by k below, so they must be equally long. This has to be checked before
  // the end offset is appended.
  ASSERT_EQ(packets.size(), starts.size());
  // The end of the data serves as the start after the last picture, so starts[k + 1] is valid for
  // every k.
  starts.push_back(bytes_.size());
  int bPictures = 0;
  for (size_t k = 0; k < packets.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "picture " << k);
    auto v = [&](const std::string& name) -> int64_t {
      const auto it = packets[k].find(name);
      return it == packets[k].end() ? 0 : it->second;
    };
    VideoSequenceInfo s{};
    VideoPictureInfo p;
    std::memset(&p, 0xAA, sizeof p);
    // The data begins at the picture's own start code, with no sequence header before it. Only p
    // is examined; s and the result are not.
    ParseVideoHeaders(bytes_.data() + starts[k], static_cast<int>(starts[k + 1] - starts[k]), 0, &s, nullptr, &p);
    // Fatal, since the f_code comparisons mean little once the coding type is wrong.
    ASSERT_EQ(p.nPictureCodingType, v("picture_coding_type"));
    bPictures += p.nPictureCodingType == 3 ? 1 : 0;
    EXPECT_EQ(p.dwTemporalReference, v("temporal_reference"));
    EXPECT_EQ(p.nForwardFCode, v("forward_f_code"));
    EXPECT_EQ(p.nBackwardFCode, v("backward_f_code"));
    EXPECT_EQ(p.dwFlags & 1u, v("full_pel_forward_vector"));
    EXPECT_EQ((p.dwFlags >> 1) & 1u, v("full_pel_backward_vector"));
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(p.fCodes[i], v("f_code[" + std::to_string(i / 2) + "][" + std::to_string(i % 2) + "]")) << i;
    }
  }
  // Type 3 is a B picture. Without one, the backward f_code comparisons would see no real backward
  // vectors.
  EXPECT_GE(bPictures, 1);
}

// Each picture on its own (from its start code to the next) is intra
// exactly when ffprobe gives the picture of that coding number type I.
TEST_P(TraceHeadersTest, IntraResultFollowsFfprobesPictureTypes) {
  // Frames are listed in display order, so coded_picture_number is needed to bring the types back
  // into the coding order of bytes_.
  std::istringstream lines(qmtest::CommandOutput("ffprobe -v error -show_frames -show_entries "
                                                 "frame=pict_type,coded_picture_number -of default=nw=1 " + file_));
  std::map<int, char> types;
  char type = '?';
  for (std::string line; std::getline(lines, line);) {
    // "pict_type=" is 10 characters and "coded_picture_number=" is 21, hence the offsets. The type
    // is remembered until the number's line, which relies on the type being printed first.
    if (line.rfind("pict_type=", 0) == 0) type = line[10];
    if (line.rfind("coded_picture_number=", 0) == 0) types[std::stoi(line.substr(21))] = type;
  }
  std::vector<size_t> starts = PictureStarts(bytes_);
  // Guards the lookups below, where operator[] would silently insert a zero character for a
  // missing number.
  ASSERT_EQ(starts.size(), types.size());
  starts.push_back(bytes_.size());
  int intraPictures = 0;
  for (size_t k = 0; k + 1 < starts.size(); ++k) {
    VideoSequenceInfo info{};
    const bool intra =
        ParseVideoHeaders(bytes_.data() + starts[k], static_cast<int>(starts[k + 1] - starts[k]), 0, &info, nullptr);
    EXPECT_EQ(intra, types[static_cast<int>(k)] == 'I') << k << " " << types[static_cast<int>(k)];
    intraPictures += intra ? 1 : 0;
  }
  // With groups of 3 or 4, seven pictures span more than one group, so an intra picture other than
  // the first must be recognised too.
  EXPECT_GE(intraPictures, 2);
}

// Builds 64 comma-separated values from first to first + 49. For Matrix(8), i = 8 gives 8 + 56 %
// 50 = 14. Neighbouring entries differ, so a wrong storage order shows, and Matrix(8) and
// Matrix(16) differ at every index, so swapped matrices show as well.
std::string Matrix(int first) {
  std::string m;
  for (int i = 0; i < 64; ++i) m += (i ? "," : "") + std::to_string(first + (i * 7) % 50);
  return m;
}
// A named string at namespace scope, because TraceCase keeps only the c_str() pointer and a
// temporary would leave it dangling. It must stay defined above the instantiation that uses it.
const std::string kMatrixOptions = "-i testsrc2=size=720x576:rate=25 -g 3 -bf 1 -intra_matrix " + Matrix(8) +
                                   " -inter_matrix " + Matrix(16) + " -dc 11 -profile:v 1";

// The -dc values 9, 10 and 11 are stored as intra_dc_precision 1, 2 and 3, and cases without the
// option cover 0. Each case name becomes part of a test name, so it may hold only letters, digits
// and underscores and must be unique.
INSTANTIATE_TEST_SUITE_P(
    Streams, TraceHeadersTest,
    ::testing::Values(
        TraceCase{"Pal576", "-i testsrc2=size=720x576:rate=25 -g 4 -bf 2 -b:v 4M -maxrate 5M -bufsize 1835008 -aspect 16:9"},
        TraceCase{"Ntsc480", "-i testsrc2=size=720x480:rate=30000/1001 -g 3 -bf 1 -aspect 4:3 -dc 10"},
        TraceCase{"Hd1080", "-i testsrc2=size=1920x1080:rate=25 -g 3 -bf 1 -b:v 20M -maxrate 20M -bufsize 9000000 -dc 9"},
        TraceCase{"Matrices", kMatrixOptions.c_str()},
        TraceCase{"InterlacedTableOne", "-i testsrc2=size=720x576:rate=25 -g 3 -bf 1 -flags +ilme+ildct -alternate_scan 1 "
                                        "-intra_vlc 1 -qmax 28 -non_linear_quant 1 -top 1"},
        TraceCase{"Mpeg1Cif", "-i testsrc2=size=352x288:rate=25 -g 3 -bf 1 -b:v 1M", "mpeg1video"}),
    [](const ::testing::TestParamInfo<TraceCase>& info) { return std::string(info.param.name); });

}  // namespace
