// Clips for the runs of the media-file player through the card library, made
// at test time with the ffmpeg command, and what the card showed of them.
//
// Every video clip is 720 x 576 at 25 fps with a display aspect of 4:3. The
// upper half of each picture carries the frame number in binary (stripe k,
// 80 pixels wide, is white when bit k is set); the lower half is a flat grey
// whose level names the clip. Every clip has a tone of its own frequency.
// ffmpeg's own decoding of each video clip, converted to YUY2, is kept on
// disk as the reference for the pictures.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/win/Kernel.h"
#include "tests/common/FrameStripes.h"

namespace qmplayer_test {

inline constexpr int kW = 720;
inline constexpr int kH = 576;
inline constexpr size_t kPictureBytes = static_cast<size_t>(kW) * kH * 2;
inline constexpr int kBits = 9;        // frame numbers up to 511
inline constexpr int kNoClip = -1;     // a picture of no clip (the background)
inline constexpr int kUnreadable = -2; // stripes neither white nor black

struct ClipKind {
  const char* file;
  const char* codecs;  // the ffmpeg output options
  bool video;
  int hz;              // the tone
  int seconds;
  bool lineLower;      // shown one line lower (field order 0)
};

// The lower-half grey of video clip `index`.
inline int ClipLevel(int index) { return 50 + 40 * index; }

// The ffmpeg command that makes a clip; `level` is its lower-half grey.
inline std::string ClipCommand(const ClipKind& kind, int level, const std::string& path) {
  const std::string seconds = std::to_string(kind.seconds);
  std::string c = "ffmpeg -hide_banner -nostdin -loglevel error -y -threads 2 ";
  if (kind.video)
    c += "-f lavfi -i \"color=c=black:s=90x72:r=25:d=" + seconds +
         ",format=yuv420p,"
         "geq=lum='if(lt(Y,36),if(mod(floor(N/pow(2,floor(X/10))),2),235,16)," +
         std::to_string(level) +
         ")':cb=128:cr=128,"
         "scale=720:576:flags=neighbor\" ";
  c += "-f lavfi -i sine=f=" + std::to_string(kind.hz) + ":r=48000:d=" + seconds + " ";
  if (kind.video) c += "-aspect 4:3 ";
  c += std::string(kind.codecs) + " -ac 2 -ar 48000 '" + path + "'";
  return c;
}

// The level of a picture's lower half at its centre (YUY2: luma at even bytes).
inline int LowerLevel(const uint8_t* yuy2) { return yuy2[(static_cast<size_t>(432) * kW + 360) * 2]; }

// The frame number a picture carries; kUnreadable when a stripe is neither
// white nor black.
inline int FrameNumberOf(const uint8_t* yuy2) {
  const int n = qmtest::StripeFrameNumber(yuy2, static_cast<size_t>(kW) * 576 * 2, kW, 576, kBits);
  return n == qmtest::kStripeUnreadable ? kUnreadable : n;
}

// The video clip a picture belongs to by its lower half, or kNoClip.
inline int ClipOf(const uint8_t* yuy2, int clips) {
  const int level = LowerLevel(yuy2);
  for (int i = 0; i < clips; ++i)
    if (std::abs(level - ClipLevel(i)) <= 8) return i;
  return kNoClip;
}

// The PSNR of a card picture against a reference picture, both YUY2, the card
// picture taken `shift` lines lower; 99 for equal pictures.
inline double Psnr(const uint8_t* card, const uint8_t* reference, int shift) {
  const size_t row = static_cast<size_t>(kW) * 2;
  double sum = 0;
  size_t count = 0;
  for (int y = 0; y + shift < kH; ++y) {
    const uint8_t* a = card + (y + shift) * row;
    const uint8_t* b = reference + y * row;
    for (size_t i = 0; i < row; ++i) {
      const double d = static_cast<double>(a[i]) - b[i];
      sum += d * d;
    }
    count += row;
  }
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(count) / sum);
}

// The zero crossings per second of the left channel of 48-kHz stereo
// samples [from, to) of a card sound frame, halved: the tone's frequency; 0
// where they are silent.
inline double FrequencyOf(const std::vector<uint8_t>& frame, size_t from, size_t to) {
  const auto* s = reinterpret_cast<const int16_t*>(frame.data());
  to = std::min(to, frame.size() / 4);
  if (from + 1 >= to) return 0;
  double sum = 0;
  int crossings = 0;
  for (size_t k = from; k < to; ++k) {
    sum += static_cast<double>(s[2 * k]) * s[2 * k];
    if (k > from && (s[2 * k] >= 0) != (s[2 * (k - 1)] >= 0)) ++crossings;
  }
  const double samples = static_cast<double>(to - from);
  if (std::sqrt(sum / samples) / 32768.0 < 0.01) return 0;
  return crossings * 48000.0 / samples / 2;
}

// A sound frame's tone in each of its halves: a frame that holds one tone
// throughout gives it twice; a frame where one sound ends and another (or
// silence) begins does not.
struct Tone {
  double first = 0;
  double second = 0;
};
inline Tone ToneOf(const std::vector<uint8_t>& frame) {
  const size_t half = frame.size() / 8;
  return Tone{FrequencyOf(frame, 0, half), FrequencyOf(frame, half, 2 * half)};
}

// ffmpeg's decoding of a video clip as YUY2 pictures in a file, found by the
// frame number each carries.
class ReferencePictures {
 public:
  // Decodes `clip` into `raw`; false when ffmpeg fails.
  bool Make(const std::string& clip, const std::string& raw) {
    const std::string command = "ffmpeg -hide_banner -nostdin -loglevel error -y -threads 2 -i '" + clip +
                                "' -fps_mode passthrough -an -pix_fmt yuyv422 -f rawvideo '" + raw + "'";
    if (std::system(command.c_str()) != 0) return false;
    fd_ = open(raw.c_str(), O_RDONLY);
    if (fd_ < 0) return false;
    std::vector<uint8_t> picture(kPictureBytes);
    for (off_t at = 0; pread(fd_, picture.data(), kPictureBytes, at) == static_cast<ssize_t>(kPictureBytes);
         at += static_cast<off_t>(kPictureBytes)) {
      const int n = FrameNumberOf(picture.data());
      if (n >= 0 && !offsets_.count(n)) offsets_[n] = at;
    }
    return !offsets_.empty();
  }
  ~ReferencePictures() {
    if (fd_ >= 0) close(fd_);
  }
  int Count() const { return static_cast<int>(offsets_.size()); }
  // The picture with frame number n; false when ffmpeg gave none.
  bool Picture(int n, std::vector<uint8_t>* picture) const {
    const auto it = offsets_.find(n);
    if (it == offsets_.end()) return false;
    picture->resize(kPictureBytes);
    return pread(fd_, picture->data(), kPictureBytes, it->second) == static_cast<ssize_t>(kPictureBytes);
  }

 private:
  int fd_ = -1;
  std::map<int, off_t> offsets_;
};

// The text of the log files this run named (left in place for a look).
inline std::string LogText(const std::string& prefix, std::string* names) {
  std::string text;
  const std::filesystem::path folder = std::filesystem::path(qmwin::HostProgramFolder()) / "Logfile";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().filename().string().rfind(prefix, 0) != 0) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    *names += entry.path().string() + " ";
  }
  return text;
}

inline size_t CountOf(const std::string& text, const std::string& line) {
  size_t n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

}  // namespace qmplayer_test
