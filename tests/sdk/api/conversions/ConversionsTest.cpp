// The value conversions between the exported functions and the dispatch
// operations, as tables of cases.
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "sdk/api/Conversions.h"

namespace {

using namespace qm::api;

// Checks the conversion functions on plain values, without a card or a dispatch object. Most tests
// walk a table of inputs and expected outputs and name the failing input in the message. Where a
// function may refuse a value or leave a field alone, the target is filled with a marker first, so
// that an unwanted write shows. The last tests pin the record layouts and the order in which
// arguments go into a record.
struct TimeCodeCase {
  DWORD packed;
  MediaTimeCode fields;
};

class TimeCodes : public ::testing::TestWithParam<TimeCodeCase> {};

// Each row is checked in both directions, so a row must hold fields from 0 to 255; anything larger
// would not survive packing.
TEST_P(TimeCodes, UnpackAndPackAgree) {
  const TimeCodeCase& c = GetParam();
  MediaTimeCode t = UnpackTimeCode(c.packed);
  EXPECT_EQ(t.nHours, c.fields.nHours);
  EXPECT_EQ(t.nMinutes, c.fields.nMinutes);
  EXPECT_EQ(t.nSeconds, c.fields.nSeconds);
  EXPECT_EQ(t.nFrames, c.fields.nFrames);
  EXPECT_EQ(PackTimeCode(c.fields), c.packed);
}

// Hours sit in the top byte and frames in the lowest: 16909060 is 0x01020304, so 1, 2, 3, 4, and
// 2565 is 0x0A05, so 10 seconds and 5 frames. The row of 0xFFFFFFFF shows that a byte of 0xFF
// unpacks to 255 and not to -1.
INSTANTIATE_TEST_SUITE_P(Table, TimeCodes,
                         ::testing::Values(TimeCodeCase{16909060u, {1, 2, 3, 4}}, TimeCodeCase{2565u, {0, 0, 10, 5}},
                                           TimeCodeCase{0u, {0, 0, 0, 0}},
                                           TimeCodeCase{0xFFFFFFFFu, {255, 255, 255, 255}},
                                           TimeCodeCase{0x17003B18u, {23, 0, 59, 24}}));

// A field out of range must not spill into its neighbour: 257 hours leave 1, -1 minutes leave 0xFF
// in their own byte, and 0x1234 frames leave 0x34.
TEST(TimeCodePack, MasksEveryFieldToItsLowByte) {
  EXPECT_EQ(PackTimeCode(MediaTimeCode{257, 2, 3, 4}), 0x01020304u);
  EXPECT_EQ(PackTimeCode(MediaTimeCode{0, -1, 0, 0}), 0x00FF0000u);
  EXPECT_EQ(PackTimeCode(MediaTimeCode{0, 0, 0, 0x1234}), 0x34u);
}

struct MapCase {
  DWORD in;
  DWORD out;
};

// Two codes change their number, 5 to 36 and 32 to 16, and an unknown one becomes 128. The
// dispatch codes 36 and 16 are themselves unknown on this side, so converting a value twice does
// not give it back.
TEST(SyncSource, ToDispatch) {
  const MapCase cases[] = {{0, 0}, {1, 1},   {2, 2},   {128, 128}, {5, 36},
                           {32, 16}, {7, 128}, {3, 128}, {36, 128},  {16, 128}};
  for (const MapCase& c : cases) EXPECT_EQ(SyncSourceToDispatch(c.in), c.out) << c.in;
}

// The reverse of the table above: 36 gives 5 and 16 gives 32, while 5 and 32 are unknown here and
// end as 128.
TEST(SyncSource, FromDispatch) {
  const MapCase cases[] = {{0, 0}, {1, 1}, {2, 2}, {128, 128}, {36, 5}, {16, 32}, {5, 128}, {32, 128}, {99, 128}};
  for (const MapCase& c : cases) EXPECT_EQ(SyncSourceFromDispatch(c.in), c.out) << c.in;
}

// Shares the pair 5 and 36 with the sync source, but an unknown value falls back to 0 instead of
// 128. Even 128 becomes 0, so the two conversions cannot stand in for each other.
TEST(VideoSource, BothWays) {
  const MapCase to[] = {{0, 0}, {1, 1}, {2, 2}, {5, 36}, {3, 0}, {36, 0}, {128, 0}};
  for (const MapCase& c : to) EXPECT_EQ(VideoSourceToDispatch(c.in), c.out) << c.in;
  const MapCase from[] = {{0, 0}, {1, 1}, {2, 2}, {36, 5}, {5, 0}, {7, 0}, {16, 0}};
  for (const MapCase& c : from) EXPECT_EQ(VideoSourceFromDispatch(c.in), c.out) << c.in;
}

// For conversions that can refuse a value; out counts only when accepted is true.
struct OptionalCase {
  DWORD in;
  bool accepted;
  DWORD out;
};

// The dispatch codes count from 0, so 1 gives 0 and 2 gives 1. On a refusal the caller's variable
// must keep its value, which the marker 0xDEAD shows.
TEST(AudioSource, ToDispatch) {
  const OptionalCase cases[] = {{1, true, 0}, {2, true, 1}, {0, false, 0}, {3, false, 0}, {4, false, 0}};
  for (const OptionalCase& c : cases) {
    DWORD code = 0xDEAD;
    EXPECT_EQ(AudioSourceToDispatch(c.in, &code), c.accepted) << c.in;
    EXPECT_EQ(code, c.accepted ? c.out : 0xDEADu) << c.in;
  }
}

// Both 0 and 19 are read as source 1, so code 19 does not survive a round trip: it comes back as
// 0.
TEST(AudioSource, FromDispatch) {
  const OptionalCase cases[] = {{0, true, 1}, {1, true, 2}, {19, true, 1}, {2, false, 0}, {18, false, 0}};
  for (const OptionalCase& c : cases) {
    DWORD source = 0xDEAD;
    EXPECT_EQ(AudioSourceFromDispatch(c.in, &source), c.accepted) << c.in;
    EXPECT_EQ(source, c.accepted ? c.out : 0xDEADu) << c.in;
  }
}

// Video types 10 and 11 are turned into relays 0 and 1, whereas an audio relay is given directly
// as 0 or 1, and 10 is refused there.
TEST(Relays, VideoTypesAndAudioRelays) {
  const OptionalCase video[] = {{10, true, 0}, {11, true, 1}, {0, false, 0}, {1, false, 0}, {12, false, 0}};
  for (const OptionalCase& c : video) {
    DWORD relay = 0xDEAD;
    EXPECT_EQ(VideoRelayFromType(c.in, &relay), c.accepted) << c.in;
    EXPECT_EQ(relay, c.accepted ? c.out : 0xDEADu) << c.in;
  }
  EXPECT_TRUE(IsAudioRelay(0));
  EXPECT_TRUE(IsAudioRelay(1));
  EXPECT_FALSE(IsAudioRelay(2));
  EXPECT_FALSE(IsAudioRelay(10));
  EXPECT_TRUE(IsSubSaturationSelector(0));
  EXPECT_TRUE(IsSubSaturationSelector(1));
  EXPECT_FALSE(IsSubSaturationSelector(2));
}

// The rate is 10000000 divided by the duration, without its fraction: 333667 would be 29.97 and
// gives 29, and 10000001 gives 0. A duration of 0 gives 0 instead of a division by zero. Whole
// numbers of this size are exact in a float, so the comparison needs no tolerance.
TEST(FileInformation, FrameRateIsTheTruncatedIntegerQuotient) {
  struct Case {
    LONGLONG duration;
    float rate;
  };
  const Case cases[] = {{400000, 25.0f}, {0, 0.0f},          {333667, 29.0f}, {417083, 23.0f},
                        {1, 1.0e7f},     {10000001, 0.0f},   {200000, 50.0f}, {-400000, -25.0f}};
  for (const Case& c : cases) EXPECT_EQ(FrameRateFromDuration(c.duration), c.rate) << c.duration;
}

// The kind, count and demultiplexer fields hold different numbers from 5 to 9, so two of them
// swapped on the way would show.
MediaFileRecord SampleRecord() {
  MediaFileRecord r{};
  r.nStatus = 77;
  r.nHours = 0;
  r.nMinutes = 1;
  r.nSeconds = 30;
  r.nFrames = 5;
  r.nMediaKind = 6;
  r.rtAvgTimePerFrame = 400000;
  r.nAspectX = 4;
  r.nAspectY = 3;
  r.nWidth = 720;
  r.nHeight = 576;
  r.nAudioKind = 5;
  r.nAudioCount = 7;
  r.nSubpictureCount = 8;
  r.nDemultiplexerNumber = 9;
  return r;
}

// A field that nobody writes keeps this byte pattern, which is how the tests tell "left alone"
// from "set to zero".
MediaFileInformation Poisoned() {
  MediaFileInformation info;
  std::memset(&info, 0xA5, sizeof info);
  return info;
}

// The length is a packed time code: 0 h, 1 min, 30 s (0x1E) and 5 frames give 0x00011E05. The
// short count must leave nValue9 as it was; the second call, with the full count, fills it from
// the demultiplexer number.
TEST(FileInformation, NineFieldsLeaveTheTenth) {
  MediaFileInformation info = Poisoned();
  const MediaFileInformation poison = Poisoned();
  FillFileInformation(SampleRecord(), &info, kFileInformationFieldsShort);
  EXPECT_EQ(info.dwLength, 0x00011E05u);
  EXPECT_EQ(info.nWidth, 720);
  EXPECT_EQ(info.nHeight, 576);
  EXPECT_EQ(info.fFrameRate, 25.0f);
  EXPECT_EQ(info.fFrameDuration, 400000.0f);
  EXPECT_EQ(info.nAudioType, 5);
  EXPECT_EQ(info.nFileType, 6);
  EXPECT_EQ(info.nValue7, 7);
  EXPECT_EQ(info.nValue8, 8);
  EXPECT_EQ(info.nValue9, poison.nValue9);
  FillFileInformation(SampleRecord(), &info, kFileInformationFieldsAll);
  EXPECT_EQ(info.nValue9, 9);
}

TEST(FileInformation, ClearWritesZerosAndKeepsTheTenthUnlessAsked) {
  MediaFileInformation info = Poisoned();
  const MediaFileInformation poison = Poisoned();
  ClearFileInformation(&info, kFileInformationFieldsShort);
  EXPECT_EQ(info.dwLength, 0u);
  EXPECT_EQ(info.nWidth, 0);
  EXPECT_EQ(info.fFrameRate, 0.0f);
  EXPECT_EQ(info.fFrameDuration, 0.0f);
  EXPECT_EQ(info.nValue8, 0);
  EXPECT_EQ(info.nValue9, poison.nValue9);
  ClearFileInformation(nullptr, kFileInformationFieldsAll);  // nothing to write, no crash
}

// The source is changed after the conversion to show that the string object holds its own
// characters. A null pointer gives an empty string.
TEST(Strings, CopiedIntoAStringObject) {
  wchar_t name[] = L"clip.mpg";
  CString copy = ToStringObject(name);
  name[0] = L'X';
  EXPECT_EQ(std::wstring(copy.GetString()), L"clip.mpg");
  EXPECT_TRUE(ToStringObject(nullptr).IsEmpty());
}

// The address is compared as a pointer: the record refers to the caller's text and does not copy
// it, so that text must outlive the record.
TEST(Records, IpParametersInArgumentOrder) {
  const wchar_t* address = L"239.1.1.1";
  IpParameters p = MakeIpParameters(address, 1234, 5, 6, 1, 0);
  EXPECT_EQ(p.pszAddress, address);
  EXPECT_EQ(p.dwPort, 1234u);
  EXPECT_EQ(p.dwValue1, 5u);
  EXPECT_EQ(p.dwValue2, 6u);
  EXPECT_EQ(p.dwFlag1, 1u);
  EXPECT_EQ(p.dwFlag2, 0u);
}

// The sizes are fixed numbers where a record holds no pointer. MediaFrame starts with one, so its
// offsets are checked against the pointer size, and its last field must end the record without
// padding.
TEST(Records, PublicLayouts) {
  EXPECT_EQ(sizeof(MediaTimeCode), 16u);
  EXPECT_EQ(sizeof(MediaFileInformation), 40u);
  EXPECT_EQ(offsetof(MediaFileInformation, fFrameRate), 12u);
  EXPECT_EQ(offsetof(MediaFileInformation, nValue9), 36u);
  EXPECT_EQ(sizeof(TestCommand), 16u);
  EXPECT_EQ(offsetof(MediaFrame, ulLength), sizeof(void*));
  EXPECT_EQ(offsetof(MediaFrame, nChannelMode) + 4, sizeof(MediaFrame));
}

}  // namespace
