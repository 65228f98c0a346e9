// Builds MPEG-2 video elementary streams bit by bit, header by header, as
// ISO/IEC 13818-2 lays them out, for the header parser tests.
#pragma once

#include <cstdint>
#include <vector>

namespace vhtest {

// The motion vector fields of a picture header: forward ones in P and B
// pictures, backward ones in B pictures only; then the bytes of
// extra_information_picture.
struct PictureVectors {
  uint32_t fullPelForward = 0, forwardFCode = 7, fullPelBackward = 0, backwardFCode = 7;
  std::vector<uint8_t> extraInformation;
};

class VideoStreamBuilder {
 public:
  // The low n bits of value, most significant first.
  VideoStreamBuilder& Put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (bits_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1u) bytes_.back() |= static_cast<uint8_t>(0x80u >> (bits_ % 8));
      ++bits_;
    }
    return *this;
  }
  VideoStreamBuilder& Align() {
    while (bits_ % 8 != 0) Put(0, 1);
    return *this;
  }
  VideoStreamBuilder& StartCode(uint8_t value) {
    Align();
    return Put(0x000001, 24).Put(value, 8);
  }
  VideoStreamBuilder& Bytes(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) Put(b, 8);
    return *this;
  }

  struct Sequence {
    uint32_t width = 720, height = 576, aspect = 2, frameRateCode = 3, bitRate = 10000, vbv = 112;
    bool constrained = false;
    std::vector<uint8_t> intraMatrix, nonIntraMatrix;  // loaded when 64 bytes are given
  };
  VideoStreamBuilder& SequenceHeader(const Sequence& s) {
    StartCode(0xB3).Put(s.width, 12).Put(s.height, 12).Put(s.aspect, 4).Put(s.frameRateCode, 4);
    Put(s.bitRate, 18).Put(1, 1).Put(s.vbv, 10).Put(s.constrained ? 1 : 0, 1);
    Put(s.intraMatrix.empty() ? 0 : 1, 1).Bytes(s.intraMatrix);
    return Put(s.nonIntraMatrix.empty() ? 0 : 1, 1).Bytes(s.nonIntraMatrix);
  }

  struct SequenceExt {
    uint32_t profileLevel = 0x48, chroma = 1, widthExt = 0, heightExt = 0, bitRateExt = 0, vbvExt = 0;
    uint32_t frameRateN = 0, frameRateD = 0;
    bool progressive = true, lowDelay = false;
  };
  VideoStreamBuilder& SequenceExtension(const SequenceExt& e) {
    StartCode(0xB5).Put(1, 4).Put(e.profileLevel, 8).Put(e.progressive ? 1 : 0, 1).Put(e.chroma, 2);
    Put(e.widthExt, 2).Put(e.heightExt, 2).Put(e.bitRateExt, 12).Put(1, 1).Put(e.vbvExt, 8);
    return Put(e.lowDelay ? 1 : 0, 1).Put(e.frameRateN, 2).Put(e.frameRateD, 5);
  }
  VideoStreamBuilder& SequenceDisplayExtension() {
    return StartCode(0xB5).Put(2, 4).Put(5, 3).Put(0, 1).Put(720, 14).Put(1, 1).Put(576, 14);
  }
  // Spatial mode 1 and temporal mode 3 carry fields; others only mode and layer.
  VideoStreamBuilder& SequenceScalableExtension(uint32_t mode, uint32_t layer) {
    StartCode(0xB5).Put(5, 4).Put(mode, 2).Put(layer, 4);
    if (mode == 1) Put(360, 14).Put(1, 1).Put(288, 14).Put(1, 5).Put(2, 5).Put(3, 5).Put(4, 5);
    if (mode == 3) Put(1, 1).Put(1, 1).Put(5, 3).Put(6, 3);
    return *this;
  }
  VideoStreamBuilder& GroupOfPictures() {
    return StartCode(0xB8).Put(0x00, 25).Put(1, 1).Put(0, 1);
  }
  // Coding type 1 I, 2 P, 3 B.
  VideoStreamBuilder& PictureHeader(uint32_t codingType, uint32_t temporalReference = 0,
                                    const PictureVectors& v = PictureVectors()) {
    StartCode(0x00).Put(temporalReference, 10).Put(codingType, 3).Put(0xFFFF, 16);
    if (codingType == 2 || codingType == 3) Put(v.fullPelForward, 1).Put(v.forwardFCode, 3);
    if (codingType == 3) Put(v.fullPelBackward, 1).Put(v.backwardFCode, 3);
    for (uint8_t b : v.extraInformation) Put(1, 1).Put(b, 8);
    return Put(0, 1);
  }
  // Picture structure 1 top field, 2 bottom field, 3 frame.
  VideoStreamBuilder& PictureCodingExtension(uint32_t structure) {
    StartCode(0xB5).Put(8, 4).Put(0xFFFF, 16).Put(0, 2).Put(structure, 2);
    return Put(structure == 3 ? 0x0F0 : 0x0B0, 10);  // top_field_first .. composite_display_flag
  }
  VideoStreamBuilder& PictureDisplayExtension() {
    return StartCode(0xB5).Put(7, 4).Put(0, 16).Put(1, 1).Put(0, 16).Put(1, 1);
  }
  // A quant matrix extension that loads only the intra matrix, whose 64
  // values begin with 3 zero bits and then the given bytes (byte-aligned in
  // the stream), the rest zero.
  VideoStreamBuilder& QuantMatrixExtension(const std::vector<uint8_t>& alignedBytes) {
    StartCode(0xB5).Put(3, 4).Put(1, 1).Put(0, 3).Bytes(alignedBytes);
    for (int left = 512 - 3 - 8 * static_cast<int>(alignedBytes.size()); left > 0; --left) Put(0, 1);
    return Put(0, 3);
  }
  // A slice header and a few bytes that hold no start code.
  VideoStreamBuilder& Slice(uint8_t code) {
    return StartCode(code).Put(8, 5).Put(0, 1).Bytes({0x12, 0x34, 0x56, 0x78, 0x9A});
  }
  VideoStreamBuilder& Slices(int first, int last) {
    for (int code = first; code <= last; ++code) Slice(static_cast<uint8_t>(code));
    return *this;
  }

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  size_t size() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
  int64_t bits_ = 0;
};

}  // namespace vhtest
