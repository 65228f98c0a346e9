// The named values of the public header against the values the library
// dispatches on: one row per constant.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/api/Conversions.h"
#include "sdk/api/Qm4400ruzplay.h"
#include "sdk/engine/EngineValues.h"
#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "sdk/hardware/Qm4400ruzioboardsupport.h"
#include "sdk/imaging/ops/VideoImageOps.h"
#include "sdk/media/DXGraph.h"
#include "sdk/media/FilterGraph.h"

namespace {

using namespace qm::api;

// A pair that must be equal, held in 64 bits so that constants of different integer and enum types
// can share one table. The name is used only to label a failure.
struct ValueRow {
  const char* name;
  // Not always the bare constant: for the sources and relays it is the constant after its
  // conversion, so the row checks the conversion function along with the number.
  uint64_t published;
  // Usually the value used inside the library, but the unknown and read-back rows put a public
  // constant here, because the conversion is expected to end at one.
  uint64_t internal;
};

// The card's own code of a video decoder's input: 16 x decoder + input.
constexpr uint64_t ChannelCode(unsigned decoder, unsigned input) { return 16u * decoder + input; }

// Folds the converter's two outputs, a success flag and a value written through a pointer, into
// one number that fits a table column.
DWORD VideoRelayOf(DWORD type) {
  // 99 stands for a refused type. The relay rows expect 0 or 1, so a refusal can never match by
  // accident.
  DWORD relay = 99;
  return VideoRelayFromType(type, &relay) ? relay : 99;
}

// Does the same for audio sources, whose rows expect the codes 0 and 1. A source the converter
// refuses shows up as 99 in the failure text.
DWORD AudioCodeOf(DWORD source) {
  DWORD code = 99;
  return AudioSourceToDispatch(source, &code) ? code : 99;
}

// ChannelCode(0, 2) is 2 and ChannelCode(1, 0) is 16, so the second decoder's first input follows
// directly after the sixteen codes of the first. The sub-saturation rows need the selector to be
// accepted as well as equal, since a refused one turns into 99. VOLUME_MAX has two rows because
// one public constant must match two separate limits, the media file's and the captured stream's;
// changing either limit alone breaks a row.
const ValueRow kRows[] = {
    {"VIDEO_MODE_NTSC", QM4400RUZPLAY_VIDEO_MODE_NTSC, CBoardSupport::kNtscMode},
    {"VIDEO_MODE_PAL", QM4400RUZPLAY_VIDEO_MODE_PAL, CBoardSupport::kPalMode},
    // The sync sources as the dispatch layer passes them to the card.
    {"SYNC_SOURCE_INPUT_0", SyncSourceToDispatch(QM4400RUZPLAY_SYNC_SOURCE_INPUT_0), ChannelCode(0, 0)},
    {"SYNC_SOURCE_INPUT_1", SyncSourceToDispatch(QM4400RUZPLAY_SYNC_SOURCE_INPUT_1), ChannelCode(0, 1)},
    {"SYNC_SOURCE_INPUT_2", SyncSourceToDispatch(QM4400RUZPLAY_SYNC_SOURCE_INPUT_2), ChannelCode(0, 2)},
    {"SYNC_SOURCE_ASI", SyncSourceToDispatch(QM4400RUZPLAY_SYNC_SOURCE_ASI),
     static_cast<uint64_t>(CQm4400ruzplayMainFunc::kAsiVideoSource)},
    {"SYNC_SOURCE_SECOND_DECODER", SyncSourceToDispatch(QM4400RUZPLAY_SYNC_SOURCE_SECOND_DECODER),
     ChannelCode(1, 0)},
    {"SYNC_SOURCE_INTERNAL", SyncSourceToDispatch(QM4400RUZPLAY_SYNC_SOURCE_INTERNAL), 128},
    {"SYNC_SOURCE unknown", SyncSourceToDispatch(7), QM4400RUZPLAY_SYNC_SOURCE_INTERNAL},
    {"SYNC_SOURCE read back", SyncSourceFromDispatch(SyncSourceToDispatch(QM4400RUZPLAY_SYNC_SOURCE_ASI)),
     QM4400RUZPLAY_SYNC_SOURCE_ASI},
    // The video sources as SetVideoSource passes them on, and read back.
    {"VIDEO_SOURCE_INPUT_0", VideoSourceToDispatch(QM4400RUZPLAY_VIDEO_SOURCE_INPUT_0), ChannelCode(0, 0)},
    {"VIDEO_SOURCE_INPUT_1", VideoSourceToDispatch(QM4400RUZPLAY_VIDEO_SOURCE_INPUT_1), ChannelCode(0, 1)},
    {"VIDEO_SOURCE_INPUT_2", VideoSourceToDispatch(QM4400RUZPLAY_VIDEO_SOURCE_INPUT_2), ChannelCode(0, 2)},
    {"VIDEO_SOURCE_ASI", VideoSourceToDispatch(QM4400RUZPLAY_VIDEO_SOURCE_ASI),
     static_cast<uint64_t>(CQm4400ruzplayMainFunc::kAsiVideoSource)},
    {"VIDEO_SOURCE_ASI read back", VideoSourceFromDispatch(CQm4400ruzplayMainFunc::kAsiVideoSource),
     QM4400RUZPLAY_VIDEO_SOURCE_ASI},
    {"BOARD_ID_5100", QM4400RUZPLAY_BOARD_ID_5100, static_cast<uint64_t>(QM_BOARD_ID_5100)},
    {"BOARD_ID_5110", QM4400RUZPLAY_BOARD_ID_5110, static_cast<uint64_t>(QM_BOARD_ID_5110)},
    // The audio sources as the codec's input codes, and read back.
    {"AUDIO_SOURCE_INPUT_0", AudioCodeOf(QM4400RUZPLAY_AUDIO_SOURCE_INPUT_0), ChannelCode(0, 0)},
    {"AUDIO_SOURCE_INPUT_1", AudioCodeOf(QM4400RUZPLAY_AUDIO_SOURCE_INPUT_1), ChannelCode(0, 1)},
    {"AUDIO_SOURCE_UNCHANGED", QM4400RUZPLAY_AUDIO_SOURCE_UNCHANGED, kAudioSourceNoCall},
    {"SUB_SATURATION_CB", IsSubSaturationSelector(QM4400RUZPLAY_SUB_SATURATION_CB) ? QM4400RUZPLAY_SUB_SATURATION_CB : 99,
     0},
    {"SUB_SATURATION_CR", IsSubSaturationSelector(QM4400RUZPLAY_SUB_SATURATION_CR) ? QM4400RUZPLAY_SUB_SATURATION_CR : 99,
     1},
    {"VIDEO_RELAY_0", VideoRelayOf(QM4400RUZPLAY_VIDEO_RELAY_0), 0},
    {"VIDEO_RELAY_1", VideoRelayOf(QM4400RUZPLAY_VIDEO_RELAY_1), 1},
    {"RELAY_OFF", QM4400RUZPLAY_RELAY_OFF, 0},
    {"RELAY_ON", QM4400RUZPLAY_RELAY_ON, 1},
    {"TEST_DECODER_WRITE_READ", QM4400RUZPLAY_TEST_DECODER_WRITE_READ, CBoardSupport::kTestDecoderWriteRead},
    {"TEST_ENCODER_WRITE_READ", QM4400RUZPLAY_TEST_ENCODER_WRITE_READ, CBoardSupport::kTestEncoderWriteRead},
    {"TEST_DECODER_READ", QM4400RUZPLAY_TEST_DECODER_READ, CBoardSupport::kTestDecoderRead},
    {"TEST_ENCODER_READ", QM4400RUZPLAY_TEST_ENCODER_READ, CBoardSupport::kTestEncoderRead},
    {"TEST_FPGA_CHANNEL_MODE_4", QM4400RUZPLAY_TEST_FPGA_CHANNEL_MODE_4, CBoardSupport::kTestFpgaChannelMode4},
    {"TEST_FPGA_WRITE_READ", QM4400RUZPLAY_TEST_FPGA_WRITE_READ, CBoardSupport::kTestFpgaWriteRead},
    {"TEST_FPGA_READ", QM4400RUZPLAY_TEST_FPGA_READ, CBoardSupport::kTestFpgaRead},
    {"OVERLAY_MODE_BACKGROUND", QM4400RUZPLAY_OVERLAY_MODE_BACKGROUND, engine_values::kBackgroundOverlayMode},
    {"OVERLAY_MODE_MEDIA_OVER_CAPTURED", QM4400RUZPLAY_OVERLAY_MODE_MEDIA_OVER_CAPTURED,
     engine_values::kMediaOverCapturedOverlayMode},
    {"OVERLAY_MODE_CAPTURED_OVER_MEDIA", QM4400RUZPLAY_OVERLAY_MODE_CAPTURED_OVER_MEDIA,
     engine_values::kCapturedOverMediaOverlayMode},
    {"OVERLAY_MODE_MATTING", QM4400RUZPLAY_OVERLAY_MODE_MATTING, engine_values::kMattingOverlayMode},
    {"OVERLAY_MODE_KEYING", QM4400RUZPLAY_OVERLAY_MODE_KEYING, engine_values::kKeyingOverlayMode},
    {"OVERLAY_MODE_MAX", QM4400RUZPLAY_OVERLAY_MODE_MAX, engine_values::kMaxOverlayMode},
    {"AUDIO_PLAYBACK_MODE_SILENT", QM4400RUZPLAY_AUDIO_PLAYBACK_MODE_SILENT, engine_values::kSilentAudioPlaybackMode},
    {"AUDIO_PLAYBACK_MODE_AUTOMATIC", QM4400RUZPLAY_AUDIO_PLAYBACK_MODE_AUTOMATIC,
     engine_values::kAutomaticAudioPlaybackMode},
    {"AUDIO_PLAYBACK_SOURCE_CAPTURED", QM4400RUZPLAY_AUDIO_PLAYBACK_SOURCE_CAPTURED,
     engine_values::kCapturedAudioPlaybackSource},
    {"AUDIO_PLAYBACK_SOURCE_MEDIA", QM4400RUZPLAY_AUDIO_PLAYBACK_SOURCE_MEDIA, engine_values::kMediaAudioPlaybackSource},
    {"AUDIO_PLAYBACK_MODE_SOURCE", QM4400RUZPLAY_AUDIO_PLAYBACK_MODE_SOURCE, engine_values::kSourceAudioPlaybackMode},
    {"AUDIO_PLAYBACK_MODE_MAX", QM4400RUZPLAY_AUDIO_PLAYBACK_MODE_MAX, engine_values::kMaxAudioPlaybackMode},
    {"AUDIO_PLAYBACK_SOURCE_MAX", QM4400RUZPLAY_AUDIO_PLAYBACK_SOURCE_MAX, engine_values::kMaxAudioPlaybackSource},
    {"RECORDER_TYPE_CAPTURED", QM4400RUZPLAY_RECORDER_TYPE_CAPTURED, engine_values::kRecorderTypeCaptured},
    {"RECORDER_TYPE_OUTPUT", QM4400RUZPLAY_RECORDER_TYPE_OUTPUT, engine_values::kRecorderTypeOutput},
    {"RECORDER_TYPE_PROGRAM", QM4400RUZPLAY_RECORDER_TYPE_PROGRAM, engine_values::kRecorderTypeProgram},
    {"RECORDER_MODE_FILE", QM4400RUZPLAY_RECORDER_MODE_FILE, engine_values::kRecorderModeFile},
    {"RECORDER_MODE_APPLICATION", QM4400RUZPLAY_RECORDER_MODE_APPLICATION, engine_values::kRecorderModeApplication},
    {"RECORDER_MODE_RECORD_GRAPH", QM4400RUZPLAY_RECORDER_MODE_RECORD_GRAPH, engine_values::kRecorderModeRecordGraph},
    {"MEDIA_STATUS_NO_FILE", QM4400RUZPLAY_MEDIA_STATUS_NO_FILE, CDXGraph::kStateNone},
    {"MEDIA_STATUS_PAUSED", QM4400RUZPLAY_MEDIA_STATUS_PAUSED, CDXGraph::kStatePaused},
    {"MEDIA_STATUS_RUNNING", QM4400RUZPLAY_MEDIA_STATUS_RUNNING, CDXGraph::kStateRunning},
    {"MEDIA_STATUS_STOPPED", QM4400RUZPLAY_MEDIA_STATUS_STOPPED, CDXGraph::kStateStopped},
    {"VOLUME_MAX (media)", QM4400RUZPLAY_VOLUME_MAX, CFilterGraph::kMaxLevel},
    {"VOLUME_MAX (captured)", QM4400RUZPLAY_VOLUME_MAX, engine_values::kMaxCapturedVolume},
    // The media file's level goes through the same volume step as the captured stream's.
    {"MEDIA_VOLUME_UNITY", QM4400RUZPLAY_MEDIA_VOLUME_UNITY, engine_values::kMaxCapturedVolume},
    {"CAPTURED_VOLUME_UNITY", QM4400RUZPLAY_CAPTURED_VOLUME_UNITY, engine_values::kMaxCapturedVolume},
    // The level at which the decoder's contrast and saturation factor is 1.0.
    {"PICTURE_NEUTRAL", QM4400RUZPLAY_PICTURE_NEUTRAL, CFilterGraph::kNeutralLevel},
};

// A constant is covered only through its row, so a new public value needs one added to the table.
TEST(PublicValues, EachNamedValueIsTheOneTheLibraryUses) {
  for (const ValueRow& row : kRows) {
    // An EXPECT keeps the loop going, so one run lists every value that has drifted, each by name.
    EXPECT_EQ(row.published, row.internal) << row.name;
  }
}

// The audio channel modes as the audio write-to-card thread mixes a frame
// with them: the left and right sample every pair of the frame ends with.
TEST(PublicValues, EachAudioChannelModeMixesTheChannelsAsNamed) {
  // A mode together with the left and right samples that the fixed input pair of 1000 and 3000
  // must turn into.
  struct Row {
    const char* name;
    uint32_t mode;
    int16_t left, right;
  };
  // The inputs differ and their average, (1000 + 3000) / 2 = 2000, equals neither, so the four
  // modes give four different results and no mode can pass for another.
  const Row rows[] = {
      {"AUDIO_CHANNEL_STEREO", QM4400RUZPLAY_AUDIO_CHANNEL_STEREO, 1000, 3000},
      {"AUDIO_CHANNEL_LEFT", QM4400RUZPLAY_AUDIO_CHANNEL_LEFT, 1000, 1000},
      {"AUDIO_CHANNEL_RIGHT", QM4400RUZPLAY_AUDIO_CHANNEL_RIGHT, 3000, 3000},
      {"AUDIO_CHANNEL_MIX", QM4400RUZPLAY_AUDIO_CHANNEL_MIX, 2000, 2000},
  };
  // Counts left and right pairs, so the buffer below needs twice as many 16-bit samples.
  constexpr int kPairs = CVideoImageOps::kAudioSamplesPerFrame;
  for (const Row& row : rows) {
    // Mixing overwrites the frame in place, so each mode starts from a newly filled one; otherwise
    // a mode would mix the previous mode's output.
    std::vector<int16_t> frame(2 * kPairs);
    for (int i = 0; i < kPairs; ++i) {
      // The samples are interleaved, with left at the even index and right at the odd one after
      // it.
      frame[2 * i] = 1000;
      frame[2 * i + 1] = 3000;
    }
    // An ASSERT, because the samples mean nothing if the mixer did not report 1. It ends the whole
    // test, so the modes after a failing one are not tried.
    ASSERT_EQ(CVideoImageOps().MixAudioChannels(frame.data(), static_cast<int>(row.mode), 0), 1) << row.name;
    // The step of kPairs - 1 visits just the first and the last pair, which is enough to notice a
    // mixer that stops short of the frame's end. It relies on kPairs being greater than 1, since a
    // step of 0 would never finish.
    for (int i = 0; i < kPairs; i += kPairs - 1) {
      EXPECT_EQ(frame[2 * i], row.left) << row.name << " pair " << i;
      EXPECT_EQ(frame[2 * i + 1], row.right) << row.name << " pair " << i;
    }
  }
}

}  // namespace
