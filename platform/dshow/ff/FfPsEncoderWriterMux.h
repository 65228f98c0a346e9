// The multiplexing core the record writers share: one FFmpeg output context
// writing through a custom AVIO (never an FFmpeg protocol), a video stream and
// an audio stream, each either encoded from YUY2 / PCM s16 or copied as
// rawvideo / pcm_s16le. Not thread-safe: the writer calls it under its lock.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/dshow/DShow.h"
#include "platform/dshow/ff/FfApi.h"

namespace qmdshow::ff {

struct MuxVideo {
  bool present = false;
  std::string codec;  // "mpeg2video", ...; "" copies YUY2 as rawvideo
  int width = 0, height = 0;
  REFERENCE_TIME frameTime = 400000;
  uint32_t bitRate = 0;
  int gop = 12;
  int bFrames = 0;
  bool interlaced = false;  // interlaced coding, top field first
  int sarNum = 1, sarDen = 1;
};

struct MuxAudio {
  bool present = false;
  std::string codec;  // "mp2", ...; "" copies PCM as pcm_s16le
  int rate = 48000;
  int channels = 2;
  int bitRate = 0;
};

struct MuxSettings {
  std::string format;  // "vob", "avi"
  MuxVideo video;
  MuxAudio audio;
};

// Where the muxer's bytes go.
class MuxOutput {
 public:
  virtual ~MuxOutput() = default;
  // 0 or an AVERROR.
  virtual int Write(const uint8_t* data, int size) = 0;
  // As AVIO's seek (SEEK_SET, SEEK_CUR, SEEK_END, AVSEEK_SIZE).
  virtual int64_t Seek(int64_t offset, int whence) = 0;
};
// A local file, created anew (truncated); the name is never interpreted.
// Null with a log line when it cannot be created.
std::unique_ptr<MuxOutput> CreateFileOutput(const std::wstring& path, const char* who);

class MuxFile {
 public:
  // Opens the context on output and writes the header.
  static HRESULT Open(const FfApi& api, std::unique_ptr<MuxOutput> output, const MuxSettings& settings,
                      const char* who, std::unique_ptr<MuxFile>* result);
  ~MuxFile();  // frees everything; without Finish the file has no trailer

  // One YUY2 frame / a block of interleaved s16 samples, start the sample's
  // time (timed false: none).
  HRESULT WriteVideo(const BYTE* data, LONG length, bool timed, REFERENCE_TIME start);
  HRESULT WriteAudio(const BYTE* data, LONG length, bool timed, REFERENCE_TIME start);
  // Flushes the encoders and writes the trailer; once.
  HRESULT Finish();

 private:
  struct Impl;
  explicit MuxFile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qmdshow::ff
