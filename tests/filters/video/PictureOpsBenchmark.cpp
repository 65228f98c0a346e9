// Per-frame costs of the video renderer's picture work at 720 x 576 beside
// references timed in the same run: the hand-over copy against memcpy of
// 829,440 bytes, Blend and FieldInterpolate against libyuv's
// InterpolatePlane over the same 1,440 x 576 bytes. Prints each ratio
// (targets: at most 1.5).
#include <libyuv/planar_functions.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "filters/video/PictureOps.h"

namespace {

constexpr int kWidth = 720, kHeight = 576, kStride = 2 * kWidth;
constexpr size_t kFrame = static_cast<size_t>(kStride) * kHeight;

BYTE* Frame(size_t bytes, int seed) {
  auto* p = static_cast<BYTE*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64));
  for (size_t i = 0; i < bytes; ++i) p[i] = static_cast<BYTE>(i * 31 + seed);
  return p;
}

// Median microseconds per call over rounds of 50 calls.
double Cost(const std::function<void()>& body) {
  for (int i = 0; i < 20; ++i) body();
  std::vector<double> rounds;
  for (int r = 0; r < 31; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; ++i) body();
    auto t1 = std::chrono::steady_clock::now();
    rounds.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count() / 50);
  }
  std::sort(rounds.begin(), rounds.end());
  return rounds[rounds.size() / 2];
}

void Report(const char* name, double cost, const char* reference, double referenceCost) {
  std::printf("%-34s %8.1f us   %-34s %8.1f us   ratio %.2f %s\n", name, cost, reference, referenceCost,
              cost / referenceCost, cost / referenceCost <= 1.5 ? "(target met)" : "(TARGET MISSED)");
}

}  // namespace

int main() {
  BYTE* a = Frame(kFrame, 1);
  BYTE* b = Frame(kFrame, 2);
  BYTE* dst = Frame(kFrame, 3);
  BYTE* card = Frame(4177920, 4);
  // An upstream sample one byte off its block, as allocators may hand them out.
  BYTE* loose = Frame(kFrame + 1, 5) + 1;

  const RECT whole{0, 0, kWidth, kHeight};
  double copy = Cost([&] {
    qmfilters::CopyRect(loose, kWidth, kHeight, kStride, whole, nullptr, card, kStride, kWidth, kHeight, 0, 0, nullptr,
                        nullptr);
  });
  double memcpyCost = Cost([&] { std::memcpy(card, loose, kFrame); });
  Report("hand-over copy (CopyRect)", copy, "memcpy 829,440 bytes", memcpyCost);

  double interpolate = Cost([&] { libyuv::InterpolatePlane(a, kStride, b, kStride, dst, kStride, kStride, kHeight, 100); });
  double blend = Cost([&] { qmfilters::Blend(dst, a, b, 100, kStride, kStride, kWidth, kHeight); });
  Report("Blend (weight 100)", blend, "libyuv InterpolatePlane", interpolate);
  double field = Cost([&] { qmfilters::FieldInterpolate(dst, a, kStride, kStride, 1, kStride, kHeight); });
  Report("FieldInterpolate", field, "libyuv InterpolatePlane", interpolate);
  std::free(a);
  std::free(b);
  std::free(dst);
  std::free(card);
  std::free(loose - 1);
  return 0;
}
