// The DVD sub-picture overlay of the video decoder: DVD sub-picture units
// decoded with libavcodec's "dvdsub" decoder, held with their display window,
// and blended onto the YUY2 pictures whose time falls inside that window.
//
// The 16-entry palette comes in as YUV (AM_PROPERTY_SPPAL); a new palette
// reopens the codec with it (as RGB) and decodes the held units again, so a
// picture already on screen takes the new colours. Without a palette the
// codec guesses grey levels.
//
// Threads: Receive runs on the sub-picture input's delivery thread, Blend on
// the video's, SetPalette on any; one mutex guards the codec and the held
// units, and the video never waits for more than one blend's worth of it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dshow/Outside.h"
#include "platform/dshow/ff/FfApi.h"
#include "platform/win/Kernel.h"

namespace qmdshow::ff {

class SubPictureOverlay {
 public:
  SubPictureOverlay(const FfApi& api, std::wstring owner);
  ~SubPictureOverlay();
  SubPictureOverlay(const SubPictureOverlay&) = delete;
  SubPictureOverlay& operator=(const SubPictureOverlay&) = delete;

  // Opens the codec (with the palette when one was set); E_FAIL without dvdsub.
  HRESULT Open();
  // Closes the codec and forgets every held unit (the palette stays).
  void Close();

  // Sets the palette: the codec opens again with it and the held units are decoded again.
  HRESULT SetPalette(const AM_PROPERTY_SPPAL& palette);
  // The palette set last; false when none was set.
  bool GetPalette(AM_PROPERTY_SPPAL* palette) const;

  // One sub-picture unit (or a part of one), stamped with the time its display
  // counts from; hasTime false when the sample has none (the last time stays).
  HRESULT Receive(const uint8_t* data, size_t size, REFERENCE_TIME start, bool hasTime);
  // Forgets the held units (a flush).
  void Flush();

  // Blends what shows at time t onto a YUY2 picture of width x height (stride
  // in bytes); the units' coordinates are in a sourceWidth x sourceHeight
  // picture and are scaled to the output. Units that ended before t are let go.
  void Blend(REFERENCE_TIME t, uint8_t* yuy2, int width, int height, int stride, int sourceWidth, int sourceHeight);

  // The number of units held (for the tests).
  size_t HeldCount() const;

 private:
  struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    std::vector<uint8_t> y8, u8, v8, a8;  // per pixel: Y, U, V and alpha (0..255)
  };
  struct Unit {
    std::vector<uint8_t> packet;  // kept for a palette change
    REFERENCE_TIME pts = 0;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME end = 0;  // MAX_TIME: until the next unit
    std::vector<Rect> rects;
  };

  HRESULT OpenLocked();
  void CloseLocked();
  // Decodes a packet; a decoded unit goes into *unit (false: nothing decoded).
  bool DecodeLocked(const std::vector<uint8_t>& packet, REFERENCE_TIME pts, Unit* unit);
  void Log(const std::string& text) const;

  const FfApi& m_api;
  const std::wstring m_owner;
  mutable std::mutex m_mutex;
  AVCodecContext* m_ctx = nullptr;
  AVPacket* m_packet = nullptr;
  bool m_open = false;
  bool m_havePalette = false;
  AM_PROPERTY_SPPAL m_palette{};
  REFERENCE_TIME m_lastTime = 0;
  std::vector<Unit> m_units;  // in start order
};

}  // namespace qmdshow::ff
