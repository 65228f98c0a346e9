// Writes the slices of intra macroblocks, DC values only, for the slice
// decoder tests, on top of the header builder of the header parser tests.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "tests/sdk/tstools/video_headers/VideoStreamBuilder.h"

namespace sdtest {

using vhtest::VideoStreamBuilder;

struct PictureFlags {
  uint32_t structure = 3;
  uint32_t dcPrecision = 0;
  bool framePredFrameDct = true;
  bool concealment = false;
  bool intraVlc = false;
  bool qScaleType = false;
  bool alternateScan = false;
  uint32_t sliceQuant = 8;  // quantiser_scale_code of the slice headers
  uint32_t fCodes[4] = {15, 15, 15, 15};
};

// A picture coding extension with the given fields.
inline void PictureCoding(VideoStreamBuilder& b, const PictureFlags& f) {
  b.StartCode(0xB5).Put(8, 4);
  for (uint32_t code : f.fCodes) b.Put(code, 4);
  b.Put(f.dcPrecision, 2).Put(f.structure, 2);
  b.Put(1, 1).Put(f.framePredFrameDct ? 1 : 0, 1).Put(f.concealment ? 1 : 0, 1).Put(f.qScaleType ? 1 : 0, 1);
  b.Put(f.intraVlc ? 1 : 0, 1).Put(f.alternateScan ? 1 : 0, 1).Put(0, 1).Put(1, 1).Put(f.framePredFrameDct ? 1 : 0, 1);
  b.Put(0, 1);
}

// One intra macroblock: address increment, the DC values of its six blocks
// (4:2:0) and, for concealment pictures, one vector per component.
struct Macroblock {
  int increment = 1;
  int dc[6] = {128, 128, 128, 128, 128, 128};
  int motion[2] = {0, 0};  // motion codes -16 to 16 for the two components
  bool quant = false;
  bool acPair = false;  // a (run 0, level 1) code and a 13-bit code before end of block
  int quantCode = 4;    // quantiser_scale_code of a macroblock with quant
  // Escape-coded (run, level) pairs of each block, after the pair above.
  std::vector<std::pair<int, int>> ac[6];
};

class SliceWriter {
 public:
  SliceWriter(VideoStreamBuilder& b, const PictureFlags& f, int codingType = 1) : b_(b), f_(f), type_(codingType) {}

  // The slice header and its macroblocks; the predictors start at 128 << p
  // and are reset by an increment above 1.
  void Slice(int code, const std::vector<Macroblock>& macroblocks) {
    b_.StartCode(static_cast<uint8_t>(code)).Put(f_.sliceQuant, 5).Put(0, 1);
    ResetPredictors();
    for (const Macroblock& mb : macroblocks) Write(mb);
    b_.Align();
  }

 private:
  void ResetPredictors() {
    for (int& p : predictor_) p = 128 << f_.dcPrecision;
  }
  void Increment(int n) {
    for (; n > 33; n -= 33) b_.Put(0x008, 11);
    static const char* const codes[] = {nullptr, "1", "011", "010", "0011", "0010", "00011", "00010"};
    Bits(codes[n]);  // the tests use increments 1 to 7 behind the escapes
  }
  void Bits(const char* s) {
    for (; *s != '\0'; ++s) b_.Put(*s == '1' ? 1 : 0, 1);
  }
  void Dc(bool luminance, int diff) {
    int size = 0;
    while ((std::abs(diff) >> size) != 0) ++size;
    static const char* const lum[] = {"100",     "00",       "01",        "101",        "110",         "1110",
                                      "11110",   "111110",   "1111110",   "11111110",   "111111110",   "111111111"};
    static const char* const chr[] = {"00",       "01",        "10",         "110",         "1110",       "11110",
                                      "111110",   "1111110",   "11111110",   "111111110",   "1111111110", "1111111111"};
    Bits(luminance ? lum[size] : chr[size]);
    if (size != 0) b_.Put(static_cast<uint32_t>(diff < 0 ? diff + (1 << size) - 1 : diff), size);
  }
  void Motion(int code) {
    static const char* const codes[] = {"1",          "01",         "001",        "0001",        "000011",      "0000101",
                                        "0000100",    "0000011",    "000001011",  "000001010",   "000001001",   "0000010001",
                                        "0000010000", "0000001111", "0000001110", "0000001101",  "0000001100"};
    Bits(codes[std::abs(code)]);
    if (code != 0) b_.Put(code < 0 ? 1 : 0, 1);
  }
  void Write(const Macroblock& mb) {
    Increment(mb.increment);
    if (mb.increment > 1) ResetPredictors();
    if (type_ == 1) Bits(mb.quant ? "01" : "1");
    else Bits(mb.quant ? "000001" : "00011");  // intra in P and B pictures
    if (f_.structure == 3 && !f_.framePredFrameDct) b_.Put(0, 1);  // dct_type
    if (mb.quant) b_.Put(static_cast<uint32_t>(mb.quantCode), 5);
    if (f_.concealment) {
      if (f_.structure != 3) b_.Put(1, 1);  // motion_vertical_field_select
      for (int t = 0; t < 2; ++t) {
        Motion(mb.motion[t]);
        const int rSize = static_cast<int>(f_.fCodes[t]) - 1;
        if (rSize > 0 && mb.motion[t] != 0) b_.Put(1, rSize);  // motion_residual
      }
      b_.Put(1, 1);  // marker
    }
    for (int i = 0; i < 6; ++i) {
      const int cc = i < 4 ? 0 : i - 3;
      Dc(i < 4, mb.dc[i] - predictor_[cc]);
      predictor_[cc] = mb.dc[i];
      if (mb.acPair) {
        // (0, 1) and (1, 7): 11s in table zero, 111s... in table one; then
        // a 13-bit code of table zero (run 1, level 7) or its equal in table one
        Bits(f_.intraVlc ? "10" : "11");
        b_.Put(1, 1);
        Bits("0000000010101");
        b_.Put(0, 1);
      }
      for (const auto& [run, level] : mb.ac[i]) {
        Bits("000001");  // escape: 6-bit run, 12-bit level
        b_.Put(static_cast<uint32_t>(run), 6).Put(static_cast<uint32_t>(level) & 0xFFF, 12);
      }
      Bits(f_.intraVlc ? "0110" : "10");  // end of block
    }
  }

  VideoStreamBuilder& b_;
  PictureFlags f_;
  int type_;
  int predictor_[3] = {128, 128, 128};
};

}  // namespace sdtest
