#include "platform/card/model/Crc32c.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <nmmintrin.h>
#define QM_CRC32C_X86 1
#endif

namespace qmcard::model {

namespace {

constexpr uint32_t kPoly = 0x82F63B78u;  // reflected

// The hardware form runs three streams of kStream bytes side by side (the
// instruction's latency is three times its throughput) and joins them with
// the shift of a register over kStream and 2 x kStream zero bytes.
constexpr size_t kStream = 8192;

// a x b modulo the polynomial, both reflected (bit 31 is x^0).
uint32_t MultiplyModP(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t m = 1u << 31; m != 0; m >>= 1) {
    if (a & m) product ^= b;
    b = (b & 1) ? (b >> 1) ^ kPoly : b >> 1;
  }
  return product;
}

// x^(8 x bytes) modulo the polynomial: what running the register over
// `bytes` zero bytes multiplies it by.
uint32_t ZeroBytesOperator(size_t bytes) {
  uint32_t result = 1u << 31;  // x^0
  uint32_t square = 1u << 23;  // x^8
  for (size_t n = bytes; n != 0; n >>= 1) {
    if (n & 1) result = MultiplyModP(result, square);
    square = MultiplyModP(square, square);
  }
  return result;
}

struct Tables {
  uint32_t byByte[8][256];  // slicing by eight
  uint32_t shift1[4][256];  // the register after kStream zero bytes, by its bytes
  uint32_t shift2[4][256];  // after 2 x kStream zero bytes

  Tables() {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPoly : c >> 1;
      byByte[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; ++n)
      for (int t = 1; t < 8; ++t) byByte[t][n] = (byByte[t - 1][n] >> 8) ^ byByte[0][byByte[t - 1][n] & 0xff];
    const uint32_t one = ZeroBytesOperator(kStream), two = ZeroBytesOperator(2 * kStream);
    for (uint32_t k = 0; k < 4; ++k)
      for (uint32_t n = 0; n < 256; ++n) {
        shift1[k][n] = MultiplyModP(one, n << (8 * k));
        shift2[k][n] = MultiplyModP(two, n << (8 * k));
      }
  }

  static const Tables& Get() {
    static const Tables tables;
    return tables;
  }
};

inline uint32_t Shift(const uint32_t (&t)[4][256], uint32_t c) {
  return t[0][c & 0xff] ^ t[1][(c >> 8) & 0xff] ^ t[2][(c >> 16) & 0xff] ^ t[3][c >> 24];
}

// The register (no presetting, no inversion) run over the bytes.
uint32_t SoftwareRegister(uint32_t c, const uint8_t* p, size_t n) {
  const Tables& t = Tables::Get();
  for (; n >= 8; n -= 8, p += 8) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + 4, 4);
    lo ^= c;  // little-endian byte order, as on every machine the card runs on
    c = t.byByte[7][lo & 0xff] ^ t.byByte[6][(lo >> 8) & 0xff] ^ t.byByte[5][(lo >> 16) & 0xff] ^
        t.byByte[4][lo >> 24] ^ t.byByte[3][hi & 0xff] ^ t.byByte[2][(hi >> 8) & 0xff] ^
        t.byByte[1][(hi >> 16) & 0xff] ^ t.byByte[0][hi >> 24];
  }
  for (; n != 0; --n, ++p) c = (c >> 8) ^ t.byByte[0][(c ^ *p) & 0xff];
  return c;
}

#ifdef QM_CRC32C_X86
// With kCopy the bytes are stored to `dst` as they are read: the copy and the
// checksum take one pass over the source.
template <bool kCopy>
__attribute__((target("sse4.2"))) uint32_t HardwareStreams(uint32_t c, const uint8_t* p, size_t n, uint8_t* dst) {
  const Tables& t = Tables::Get();
  for (; n >= 3 * kStream; n -= 3 * kStream, p += 3 * kStream) {
    uint64_t a = c, b = 0, d = 0;
    for (size_t i = 0; i < kStream; i += 8) {
      uint64_t x, y, z;
      std::memcpy(&x, p + i, 8);
      std::memcpy(&y, p + i + kStream, 8);
      std::memcpy(&z, p + i + 2 * kStream, 8);
      a = _mm_crc32_u64(a, x);
      b = _mm_crc32_u64(b, y);
      d = _mm_crc32_u64(d, z);
      if constexpr (kCopy) {
        std::memcpy(dst + i, &x, 8);
        std::memcpy(dst + i + kStream, &y, 8);
        std::memcpy(dst + i + 2 * kStream, &z, 8);
      }
    }
    if constexpr (kCopy) dst += 3 * kStream;
    c = Shift(t.shift2, static_cast<uint32_t>(a)) ^ Shift(t.shift1, static_cast<uint32_t>(b)) ^ static_cast<uint32_t>(d);
  }
  uint64_t r = c;
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    r = _mm_crc32_u64(r, v);
    if constexpr (kCopy) {
      std::memcpy(dst, &v, 8);
      dst += 8;
    }
  }
  for (; n != 0; --n, ++p) {
    r = _mm_crc32_u8(static_cast<uint32_t>(r), *p);
    if constexpr (kCopy) *dst++ = *p;
  }
  return static_cast<uint32_t>(r);
}
#endif

}  // namespace

uint32_t Crc32cSoftware(const uint8_t* data, size_t bytes) { return ~SoftwareRegister(~0u, data, bytes); }

bool Crc32cHardwareAvailable() {
#ifdef QM_CRC32C_X86
  // __builtin_cpu_init first: this may run before the library's constructors.
  static const bool available = (__builtin_cpu_init(), __builtin_cpu_supports("sse4.2"));
  return available;
#else
  return false;
#endif
}

uint32_t Crc32cHardware(const uint8_t* data, size_t bytes) {
#ifdef QM_CRC32C_X86
  return ~HardwareStreams<false>(~0u, data, bytes, nullptr);
#else
  return Crc32cSoftware(data, bytes);
#endif
}

uint32_t Crc32c(const uint8_t* data, size_t bytes) {
  return Crc32cHardwareAvailable() ? Crc32cHardware(data, bytes) : Crc32cSoftware(data, bytes);
}

uint32_t Crc32cCopyHardware(uint8_t* dst, const uint8_t* src, size_t bytes) {
#ifdef QM_CRC32C_X86
  return ~HardwareStreams<true>(~0u, src, bytes, dst);
#else
  std::memcpy(dst, src, bytes);
  return Crc32cSoftware(dst, bytes);
#endif
}

uint32_t Crc32cCopy(uint8_t* dst, const uint8_t* src, size_t bytes) {
  if (Crc32cHardwareAvailable()) return Crc32cCopyHardware(dst, src, bytes);
  std::memcpy(dst, src, bytes);
  return Crc32cSoftware(dst, bytes);
}

}  // namespace qmcard::model
