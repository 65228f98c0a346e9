// The values the engine dispatches on, as the exported functions pass them.
// The public header names the same values (QM4400RUZPLAY_...); a test holds
// the two sets equal.
#pragma once

#include <cstdint>

namespace engine_values {

// Recorder: the one recorder channel, the types of RecorderOpen,
// RecorderStart, RecorderStop and the modes of the settings record.
inline constexpr uint32_t kRecorderChannel = 0;
inline constexpr uint32_t kRecorderTypeCaptured = 1;  // the captured stream
inline constexpr uint32_t kRecorderTypeOutput = 2;    // the card's output
inline constexpr uint32_t kRecorderTypeProgram = 3;   // one transport-stream service
inline constexpr int32_t kRecorderModeFile = 1;
inline constexpr int32_t kRecorderModeApplication = 2;
inline constexpr int32_t kRecorderModeRecordGraph = 3;

// SetVideoOverlayMode: 0 to 4; 3 and 4 load their optional libraries.
inline constexpr uint32_t kBackgroundOverlayMode = 0;       // no stream drawn
inline constexpr uint32_t kMediaOverCapturedOverlayMode = 1;  // the default
inline constexpr uint32_t kCapturedOverMediaOverlayMode = 2;
inline constexpr uint32_t kMaxOverlayMode = 4;
inline constexpr uint32_t kMattingOverlayMode = 3;
inline constexpr uint32_t kKeyingOverlayMode = 4;

// SetAudioPlayBackMode: 0 to 2; mode 2 takes a source 0 to 2.
inline constexpr uint32_t kSilentAudioPlaybackMode = 0;
inline constexpr uint32_t kAutomaticAudioPlaybackMode = 1;  // the media file while it plays, else the captured stream
inline constexpr uint32_t kSourceAudioPlaybackMode = 2;
inline constexpr uint32_t kMaxAudioPlaybackMode = 2;
inline constexpr uint32_t kCapturedAudioPlaybackSource = 1;
inline constexpr uint32_t kMediaAudioPlaybackSource = 2;
inline constexpr uint32_t kMaxAudioPlaybackSource = 2;  // source 0 plays silence

// Volumes of the captured stream: 0 to 255 (clamped), 255 unchanged.
inline constexpr uint32_t kMaxCapturedVolume = 255;

}  // namespace engine_values
