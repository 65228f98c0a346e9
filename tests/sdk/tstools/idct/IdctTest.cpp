// The inverse DCT classes: the IEEE Std 1180-1990 accuracy procedure against a
// double-precision reference, agreement of the MMX and SSE2 classes on every
// block, and the processor query behind SelectIdct.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sdk/tstools/Idct.h"

namespace {

// Random pixel blocks go through a double-precision forward DCT, are rounded to integer
// coefficients, and then feed both the transforms under test and a double-precision inverse whose
// output is the yardstick. A table of plain function pointers lets the same loops drive the two
// classes and the free vector function. Other tests compare the implementations with one another
// bit for bit on extreme and random blocks, in place and off alignment. The last group swaps the
// processor probe and checks which object gets selected; that selection is global and outlives a
// single test. Blocks are 16-byte aligned for the SSE2 code.
struct alignas(16) Block {
  int16_t v[64];
};

// The pseudo-random generator of the IEEE 1180 procedure: a 32-bit linear
// congruential generator giving integers from -L to H.
class Ieee1180Random {
 public:
  long Next(long L, long H) {
    // Unsigned arithmetic makes the step wrap modulo 2^32, which the sequence depends on; a signed
    // type would overflow with undefined behaviour.
    randx_ = randx_ * 1103515245u + 12345u;
    const uint32_t i = randx_ & 0x7ffffffeu;
    // The masked value is at most 0x7ffffffe, so the quotient stays below 1 and the truncated
    // product lies in 0 to L + H. From seed 1 the first state is 1103527590, giving x = 0.5139;
    // with L = 256 and H = 255 that becomes 263.1, then 263, and the result is 7.
    double x = static_cast<double>(i) / static_cast<double>(0x7fffffff);
    x *= static_cast<double>(L + H + 1);
    const long j = static_cast<long>(x);
    return j - L;
  }

 private:
  uint32_t randx_ = 1;
};

// c[k][n] = C(k) / 2 x cos((2n + 1) k pi / 16), C(0) = 1 / sqrt(2), else 1.
struct CosineTable {
  double c[8][8];
  CosineTable() {
    for (int k = 0; k < 8; ++k) {
      for (int n = 0; n < 8; ++n) {
        // With these factors the 8 by 8 matrix is orthonormal, so its transpose is its inverse and
        // one table serves both directions.
        c[k][n] = (k == 0 ? std::sqrt(0.5) : 1.0) / 2.0 * std::cos((2 * n + 1) * k * M_PI / 16.0);
      }
    }
  }
};
const CosineTable kCos;

// Runs the one-dimensional transform over the rows into tmp, then over the columns of tmp, which
// equals the full two-dimensional sum. Each pass scales a flat input by 8 x 0.35355 = 2.828, so a
// block of 100s gives a DC coefficient of 800 and zeros elsewhere, up to rounding.
void ForwardDct(const double in[64], double out[64]) {
  double tmp[64];
  for (int y = 0; y < 8; ++y)
    for (int u = 0; u < 8; ++u) {
      double s = 0;
      for (int x = 0; x < 8; ++x) s += kCos.c[u][x] * in[8 * y + x];
      tmp[8 * y + u] = s;
    }
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) {
      double s = 0;
      for (int y = 0; y < 8; ++y) s += kCos.c[v][y] * tmp[8 * y + u];
      out[8 * v + u] = s;
    }
}

// Uses the same table with the frequency index summed instead of the sample index, which is the
// transpose and so undoes ForwardDct. No rounding happens here; the caller rounds the result.
void InverseDct(const double in[64], double out[64]) {
  double tmp[64];
  for (int v = 0; v < 8; ++v)
    for (int x = 0; x < 8; ++x) {
      double s = 0;
      for (int u = 0; u < 8; ++u) s += kCos.c[u][x] * in[8 * v + u];
      tmp[8 * v + x] = s;
    }
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      double s = 0;
      for (int v = 0; v < 8; ++v) s += kCos.c[v][y] * tmp[8 * v + x];
      out[8 * y + x] = s;
    }
}

// Rounds halves upwards, so 2.5 gives 3 and -2.5 gives -2, and clips only after the conversion to
// long.
long RoundClip(double v, long lo, long hi) { return std::clamp(static_cast<long>(std::floor(v + 0.5)), lo, hi); }

using TransformFn = int (*)(const int16_t*, int16_t*);
// The classes are reached through member calls on global objects, so these wrappers give them the
// plain signature that the table needs.
int M64(const int16_t* in, int16_t* out) { return g_idctM64ASM.Transform(in, out); }
int M128(const int16_t* in, int16_t* out) { return g_idctM128ASM.Transform(in, out); }

struct Implementation {
  const char* name;
  TransformFn fn;
};
const Implementation kImplementations[] = {
    {"idct_M64ASM", &M64}, {"idct_M128ASM", &M128}, {"IdctVectorTransform", &IdctVectorTransform}};

struct Ieee1180Case {
  // Samples are drawn from -L to H and then multiplied by sign, so 256, 255 with sign -1 covers
  // -255 to 256.
  long L, H;
  int sign;
};

// Test names may hold only letters, digits and underscores, so the sign is spelled out, as in
// L256H255Minus; without it the two signs of a range would share a name.
std::string CaseName(const ::testing::TestParamInfo<Ieee1180Case>& info) {
  return "L" + std::to_string(info.param.L) + "H" + std::to_string(info.param.H) +
         (info.param.sign > 0 ? "Plus" : "Minus");
}

class Ieee1180Test : public ::testing::TestWithParam<Ieee1180Case> {};

TEST_P(Ieee1180Test, EveryImplementationStaysWithinTheLimits) {
  const Ieee1180Case c = GetParam();
  constexpr int kBlocks = 10000;
  constexpr int kImpls = sizeof(kImplementations) / sizeof(kImplementations[0]);
  // A fresh generator restarts at seed 1, so each case repeats the same sequence, and within a
  // case the implementations see identical blocks.
  Ieee1180Random rng;
  // Per implementation and sample: sum of errors, sum of squared errors, peak.
  std::vector<std::array<long, 64>> sumErr(kImpls), sumSq(kImpls), peak(kImpls);
  for (int k = 0; k < kImpls; ++k) sumErr[k].fill(0), sumSq[k].fill(0), peak[k].fill(0);

  for (int b = 0; b < kBlocks; ++b) {
    double pixels[64], coefficients[64], reference[64];
    for (int i = 0; i < 64; ++i) pixels[i] = static_cast<double>(c.sign * rng.Next(c.L, c.H));
    ForwardDct(pixels, coefficients);
    Block in;
    for (int i = 0; i < 64; ++i) {
      in.v[i] = static_cast<int16_t>(RoundClip(coefficients[i], -2048, 2047));
      // The reference starts from the rounded and clipped coefficients, not the exact ones.
      // Otherwise the rounding of the input would be counted as error of the transforms.
      coefficients[i] = in.v[i];
    }
    InverseDct(coefficients, reference);
    for (int k = 0; k < kImpls; ++k) {
      Block out;
      EXPECT_EQ(kImplementations[k].fn(in.v, out.v), 0);
      for (int i = 0; i < 64; ++i) {
        // Both sides are clipped to -256..255 before subtracting, so overshoot beyond that range
        // costs nothing: an output of 260 against a reference of 255.2 counts as 0.
        const long err = std::clamp<long>(out.v[i], -256, 255) - RoundClip(reference[i], -256, 255);
        sumErr[k][i] += err;
        sumSq[k][i] += err * err;
        peak[k][i] = std::max(peak[k][i], std::labs(err));
      }
    }
  }

  // Peak, mean square and mean are judged per sample position, then the last two again over all
  // 640000 samples. The limits allow a squared sum of 600 and a signed sum of 150 at one position,
  // and 12800 and 960 overall. Signed errors cancel, so the mean limits catch bias rather than
  // size.
  for (int k = 0; k < kImpls; ++k) {
    SCOPED_TRACE(kImplementations[k].name);
    long totalErr = 0, totalSq = 0, worstPeak = 0;
    double worstMse = 0, worstMean = 0;
    for (int i = 0; i < 64; ++i) {
      totalErr += sumErr[k][i];
      totalSq += sumSq[k][i];
      worstPeak = std::max(worstPeak, peak[k][i]);
      worstMse = std::max(worstMse, static_cast<double>(sumSq[k][i]) / kBlocks);
      worstMean = std::max(worstMean, std::fabs(static_cast<double>(sumErr[k][i]) / kBlocks));
    }
    EXPECT_LE(worstPeak, 1);
    EXPECT_LE(worstMse, 0.06);
    EXPECT_LE(static_cast<double>(totalSq) / (64.0 * kBlocks), 0.02);
    EXPECT_LE(worstMean, 0.015);
    EXPECT_LE(std::fabs(static_cast<double>(totalErr)) / (64.0 * kBlocks), 0.0015);
  }
}

INSTANTIATE_TEST_SUITE_P(Ranges, Ieee1180Test,
                         ::testing::Values(Ieee1180Case{256, 255, 1}, Ieee1180Case{256, 255, -1}, Ieee1180Case{5, 5, 1},
                                           Ieee1180Case{5, 5, -1}, Ieee1180Case{300, 300, 1},
                                           Ieee1180Case{300, 300, -1}),
                         CaseName);

TEST(IdctTest, ZeroBlockGivesZeroAndDcOf800GivesOneHundredEverywhere) {
  for (const Implementation& impl : kImplementations) {
    SCOPED_TRACE(impl.name);
    Block zero{}, out;
    // The fill leaves 0x5555 in each sample, so a transform that skips part of the output cannot
    // pass as having written zero.
    std::memset(out.v, 0x55, sizeof(out.v));
    impl.fn(zero.v, out.v);
    for (int16_t s : out.v) ASSERT_EQ(s, 0);
    Block dc{};
    // The DC term reaches each sample scaled by 0.35355 squared, which is 1/8, so 800 gives
    // exactly 100.
    dc.v[0] = 800;
    impl.fn(dc.v, out.v);
    for (int16_t s : out.v) ASSERT_EQ(s, 100);
  }
}

// Blocks for the agreement of the two classes: the extremes alone and
// together, and random blocks over the whole coefficient range at several
// densities.
std::vector<Block> AgreementBlocks() {
  std::vector<Block> blocks;
  for (int16_t extreme : {int16_t{-2048}, int16_t{2047}}) {
    for (int i = 0; i < 64; ++i) {
      Block b{};
      b.v[i] = extreme;
      blocks.push_back(b);
    }
    Block all;
    std::fill(std::begin(all.v), std::end(all.v), extreme);
    blocks.push_back(all);
  }
  Block checker, rows, columns;
  for (int i = 0; i < 64; ++i) {
    checker.v[i] = ((i / 8 + i % 8) % 2) ? 2047 : -2048;
    rows.v[i] = (i / 8 % 2) ? 2047 : -2048;
    columns.v[i] = (i % 2) ? 2047 : -2048;
  }
  blocks.push_back(checker), blocks.push_back(rows), blocks.push_back(columns);
  // A fixed seed keeps a failing block number meaningful from run to run.
  std::mt19937 rng(1180);
  std::uniform_int_distribution<int> value(-2048, 2047), position(0, 63), pick(0, 2);
  for (int density : {1, 4, 16, 64}) {
    for (int n = 0; n < 20000; ++n) {
      Block b{};
      for (int k = 0; k < density; ++k) {
        const int p = pick(rng);
        // Two draws in three are an extreme value. Positions may repeat and overwrite, so density
        // is an upper bound on the nonzero coefficients, not their exact count.
        b.v[position(rng)] = static_cast<int16_t>(p == 0 ? -2048 : p == 1 ? 2047 : value(rng));
      }
      blocks.push_back(b);
    }
  }
  return blocks;
}

TEST(IdctTest, MmxAndSse2ClassesAgreeOnEveryBlockIncludingTheExtremes) {
  const std::vector<Block> blocks = AgreementBlocks();
  for (size_t n = 0; n < blocks.size(); ++n) {
    Block a, b;
    g_idctM64ASM.Transform(blocks[n].v, a.v);
    g_idctM128ASM.Transform(blocks[n].v, b.v);
    // The index identifies the block: 0 to 63 hold a lone -2048 at that position, 64 is all -2048,
    // 65 to 128 hold a lone 2047 at index - 65, 129 is all 2047, 130 to 132 are the patterns, and
    // random blocks start at 133 with 20000 per density.
    ASSERT_EQ(0, std::memcmp(a.v, b.v, sizeof(a.v))) << "block " << n;
  }
}

TEST(IdctTest, TransformInPlaceAndTheMmxClassOnAnUnalignedBlock) {
  const std::vector<Block> blocks = AgreementBlocks();
  // The stride of 97 takes 827 of the 80133 blocks, reaching the single-coefficient blocks and all
  // four densities.
  for (size_t n = 0; n < blocks.size(); n += 97) {
    Block expected;
    g_idctM128ASM.Transform(blocks[n].v, expected.v);
    for (const Implementation& impl : kImplementations) {
      Block inPlace = blocks[n];
      impl.fn(inPlace.v, inPlace.v);
      // The vector function still runs in place, but its result is not compared, because it may
      // differ on these extreme blocks.
      if (impl.fn != &IdctVectorTransform) {
        ASSERT_EQ(0, std::memcmp(inPlace.v, expected.v, sizeof(expected.v))) << impl.name;
      }
    }
    // raw is 16-byte aligned, so raw + 1 is two bytes off. The 64 samples fill indices 1 to 64.
    // Only the MMX class is given this pointer.
    alignas(16) int16_t raw[66];
    std::memcpy(raw + 1, blocks[n].v, sizeof(blocks[n].v));
    g_idctM64ASM.Transform(raw + 1, raw + 1);
    ASSERT_EQ(0, std::memcmp(raw + 1, expected.v, sizeof(expected.v))) << "block " << n;
  }
}

// The vector transform wraps where the classes saturate, so they may differ
// only on blocks whose column-pass values leave the 16-bit range; on sample-
// sized inputs they agree.
TEST(IdctTest, VectorTransformMatchesTheClassesOnBlocksOfSampleRange) {
  std::mt19937 rng(1990);
  std::uniform_int_distribution<int> value(-300, 300);
  for (int n = 0; n < 20000; ++n) {
    double pixels[64], coefficients[64];
    for (double& p : pixels) p = value(rng);
    ForwardDct(pixels, coefficients);
    Block in, a, b;
    // The clip matters even here: a flat block of 300 has a DC coefficient of 2400, which becomes
    // 2047.
    for (int i = 0; i < 64; ++i) in.v[i] = static_cast<int16_t>(RoundClip(coefficients[i], -2048, 2047));
    IdctVectorTransform(in.v, a.v);
    g_idctM128ASM.Transform(in.v, b.v);
    ASSERT_EQ(0, std::memcmp(a.v, b.v, sizeof(a.v))) << "block " << n;
  }
}

bool Sse2Processor(IdctCpuFeature) { return true; }
bool SseOnlyProcessor(IdctCpuFeature f) { return f == IdctCpuFeature::kSse; }
bool PlainProcessor(IdctCpuFeature) { return false; }

class SelectIdctTest : public ::testing::Test {
 protected:
  // Runs after each test so that a probe installed by one does not stay in force for the next. The
  // selected class is not reset here.
  void TearDown() override { SetIdctCpuSupports(nullptr); }
};

TEST_F(SelectIdctTest, Sse2SelectsTheSse2Class) {
  SetIdctCpuSupports(&Sse2Processor);
  EXPECT_TRUE(SelectIdct());
  EXPECT_EQ(GetSelectedIdct(), static_cast<idct*>(&g_idctM128ASM));
}

TEST_F(SelectIdctTest, SseWithoutSse2SelectsTheMmxClass) {
  SetIdctCpuSupports(&SseOnlyProcessor);
  EXPECT_TRUE(SelectIdct());
  EXPECT_EQ(GetSelectedIdct(), static_cast<idct*>(&g_idctM64ASM));
}

TEST_F(SelectIdctTest, NeitherSelectsNothingAndKeepsAnEarlierChoice) {
  SetIdctCpuSupports(&PlainProcessor);
  // An earlier test in the same process may have left a selection, so the value is captured
  // instead of assumed null. The second half makes a known selection first, then checks that a
  // failed call leaves it alone.
  idct* const before = GetSelectedIdct();  // null when this test runs alone
  EXPECT_FALSE(SelectIdct());
  EXPECT_EQ(GetSelectedIdct(), before);
  SetIdctCpuSupports(&SseOnlyProcessor);
  ASSERT_TRUE(SelectIdct());
  SetIdctCpuSupports(&PlainProcessor);
  EXPECT_FALSE(SelectIdct());
  EXPECT_EQ(GetSelectedIdct(), static_cast<idct*>(&g_idctM64ASM));
}

// Installs no probe of its own, so it relies on TearDown having cleared those of the other tests.
TEST_F(SelectIdctTest, ThisProcessorGetsTheSse2Class) {
  // Every x86-64 processor has SSE2.
  EXPECT_TRUE(SelectIdct());
  EXPECT_EQ(GetSelectedIdct(), static_cast<idct*>(&g_idctM128ASM));
}

}  // namespace
