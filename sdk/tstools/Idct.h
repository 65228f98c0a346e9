// The inverse DCT of the MPEG-2 video routines: 8 x 8 blocks of 16-bit
// coefficients (element 8v + u holds vertical frequency v, horizontal
// frequency u) to 8 x 8 16-bit samples (element 8y + x), in 16-bit fixed point
// with the row tables and butterflies of Intel's AP-922 / AP-945 notes.
#pragma once

#include <cstdint>

class idct {
 public:
  // Always 0. pInput and pOutput may be the same block.
  virtual int Transform(const int16_t* pInput, int16_t* pOutput) = 0;

 protected:
  ~idct() = default;
};

// 64-bit MMX registers plus the SSE integer word shuffle; no alignment needed.
class idct_M64ASM final : public idct {
 public:
  int Transform(const int16_t* pInput, int16_t* pOutput) override;
};

// 128-bit SSE2 registers; both blocks must be 16-byte aligned.
class idct_M128ASM final : public idct {
 public:
  int Transform(const int16_t* pInput, int16_t* pOutput) override;
};

// The same transform on 128-bit vectors, except that the additions and
// subtractions of the column pass wrap instead of saturating. Always 0.
int IdctVectorTransform(const int16_t* pInput, int16_t* pOutput);

// The process-wide instances and the selected one (null until SelectIdct
// succeeds; written once, before any full decode starts).
extern idct_M64ASM g_idctM64ASM;
extern idct_M128ASM g_idctM128ASM;
idct* GetSelectedIdct();

// Selects idct_M128ASM when the processor has SSE2, else idct_M64ASM when it
// has SSE; otherwise leaves the selection as it was and returns false.
bool SelectIdct();

// The processor query behind SelectIdct; tests put their own in place.
enum class IdctCpuFeature { kSse, kSse2 };
using IdctCpuSupports = bool (*)(IdctCpuFeature feature);
// Null puts the processor's own query back.
void SetIdctCpuSupports(IdctCpuSupports query);
