// Processor detection and the code-variant dispatch of the image-processing
// core. This translation unit is built for the x86-64 baseline only.

#include "sdk/imaging/core/ImagingCore.h"
#include "sdk/imaging/core/CpuidOnce.h"
#include "sdk/imaging/core/DispatchState.h"

#include <cpuid.h>

#include <atomic>
#include <cstring>

namespace {

int ProcessorHasCpuid(void*)
{
    // Bit 21 (ID) of the flags register can be toggled when the instruction exists.
    uint64_t before = 0;
    uint64_t after = 0;
    // The first pop saves the flags in before, and a copy with bit 21 flipped is then loaded and
    // read back into after, so the two differ in that bit only if the flip held. The closing push
    // and pop restore the saved flags; without them the caller would go on with the altered bit.
    __asm__ volatile(
        "pushfq\n\t"
        "popq %0\n\t"
        "movq %0, %1\n\t"
        "xorq $0x200000, %1\n\t"
        "pushq %1\n\t"
        "popfq\n\t"
        "pushfq\n\t"
        "popq %1\n\t"
        "pushq %0\n\t"
        "popfq\n\t"
        : "=&r"(before), "=&r"(after)
        :
        : "cc");
    return ((before ^ after) & 0x200000u) != 0 ? 1 : 0;
}

// The subleaf must reach the instruction because leaf 4 answers differently for each one. Readers
// of regs rely on the order EAX, EBX, ECX, EDX.
void ProcessorQuery(void*, uint32_t leaf, uint32_t subleaf, uint32_t regs[4])
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid_count(leaf, subleaf, a, b, c, d);
    regs[0] = a;
    regs[1] = b;
    regs[2] = c;
    regs[3] = d;
}

const CpuidSource kProcessorSource = {nullptr, &ProcessorHasCpuid, &ProcessorQuery};
std::atomic<const CpuidSource*> g_cpuidSource{&kProcessorSource};

const CpuidSource& Source()
{
    return *g_cpuidSource.load(std::memory_order_acquire);
}

}  // namespace

// The process-wide variant index; generic until the first detection.
std::atomic<int32_t> g_imagingVariant{kVariantGeneric};

namespace {
std::atomic<uint32_t> g_cpuidSourceGeneration{0};
}

// Only the pointer is kept, so a source must outlive its installation; null brings back the
// processor itself. The variant in use does not change until InitCpuDispatch runs again.
void SetCpuidSource(const CpuidSource* source)
{
    // The pointer is stored before the generation is raised, so a reader that sees the new
    // generation also sees the new source. In the reverse order OncePerCpuidSource could keep the
    // old source's value under the new generation.
    g_cpuidSource.store(source != nullptr ? source : &kProcessorSource, std::memory_order_release);
    g_cpuidSourceGeneration.fetch_add(1, std::memory_order_acq_rel);
}

uint32_t GetCpuidSourceGeneration()
{
    return g_cpuidSourceGeneration.load(std::memory_order_acquire);
}

void QueryCpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4])
{
    const CpuidSource& s = Source();
    // A source that leaves a register unwritten then reports zero, which reads as a missing
    // feature. The leaf is not checked against the supported range here.
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
    s.query(s.context, leaf, subleaf, regs);
}

int HasCpuid()
{
    const CpuidSource& s = Source();
    return s.hasCpuid(s.context) != 0 ? 1 : 0;
}

int GetMaxCpuidLeaf()
{
    uint32_t r[4];
    QueryCpuid(0, 0, r);
    return static_cast<int>(r[0]);
}

int IsGenuineIntel()
{
    uint32_t r[4];
    QueryCpuid(0, 0, r);
    // EBX "Genu", EDX "ineI", ECX "ntel".
    return (r[1] == 0x756E6547u && r[3] == 0x49656E69u && r[2] == 0x6C65746Eu) ? 1 : 0;
}

int GetCoresPerPackage()
{
    if (!HasCpuid()) {
        return 1;
    }
    // Leaf 4 carries the core count, and a processor with a lower maximum leaf counts as having
    // one core.
    if (GetMaxCpuidLeaf() < 4) {
        return 1;
    }
    uint32_t r[4];
    QueryCpuid(4, 0, r);
    // Bits 26 to 31 of EAX hold the highest core number, so a field of 3 gives 4 cores.
    return static_cast<int>((r[0] >> 26) & 0x3Fu) + 1;
}

void ReadCpuInfo(CpuInfo* info)
{
    // Clearing first matters for intel64, which is written only when the extended leaf exists and
    // must otherwise read as 0.
    std::memset(info, 0, sizeof(*info));
    uint32_t l1[4];
    QueryCpuid(1, 0, l1);
    uint32_t l2[4];
    QueryCpuid(2, 0, l2);
    const uint32_t eax = l1[0], ebx = l1[1], ecx = l1[2], edx = l1[3];
    // Only the four-bit base family and model are taken, so processors that differ just in the
    // extended fields look alike to GetCpuType.
    info->family = static_cast<int32_t>((eax >> 8) & 0xFu);
    info->stepping = static_cast<int32_t>(eax & 0xFu);
    info->model = static_cast<int32_t>((eax >> 4) & 0xFu);
    info->featureEdx = edx;
    info->leaf2Eax = l2[0];
    info->leaf2Edx = l2[3];
    info->mmx = (edx >> 23) & 1u;
    info->sse = (edx >> 25) & 1u;
    info->sse2 = (edx >> 26) & 1u;
    // The feature bit alone is not enough: the logical processor count in EBX bits 16 to 23 must
    // also exceed one.
    info->hyperThreading = (((edx >> 28) & 1u) != 0 && ((ebx >> 16) & 0xFFu) > 1) ? 1 : 0;
    info->sse3 = ecx & 1u;
    info->ssse3 = (ecx >> 9) & 1u;
    uint32_t ext[4];
    QueryCpuid(0x80000000u, 0, ext);
    // Leaf 0x80000000 returns the highest extended leaf, so the long-mode bit is read only where
    // leaf 0x80000001 is reported.
    if (ext[0] >= 0x80000001u) {
        uint32_t e1[4];
        QueryCpuid(0x80000001u, 0, e1);
        info->intel64 = (e1[3] >> 29) & 1u;
    }
    info->coresPerPackage = GetCoresPerPackage();
}

// Gives a type code that CpuTypeToVariant turns into a code variant. Intel processors are sorted
// by family first; other makers, and Intel families without a case, fall through to the plain
// feature tests at the end.
int GetCpuType()
{
    if (!HasCpuid()) {
        return 0;
    }
    CpuInfo c;
    ReadCpuInfo(&c);
    if (IsGenuineIntel()) {
        switch (c.family) {
        case 5:
            return c.mmx ? 2 : 1;
        case 6:
            // The newest feature set is tested first because newer processors also report the
            // older ones. With SSE2, SSSE3 and 4 cores the result is 34, with 2 cores 33, and both
            // select the SSSE3 variant.
            if (c.sse2 && c.ssse3) {
                return c.coresPerPackage > 2 ? 34 : 33;
            }
            if (c.sse2 && c.sse3) {
                return c.coresPerPackage > 1 ? 11 : 10;
            }
            if (c.sse2) {
                return 9;
            }
            return c.sse ? 5 : (c.mmx ? 4 : 3);
        case 7:
            return 16;
        case 15:
            if (!c.sse2) {
                return 17;
            }
            if (c.sse3) {
                if (!c.intel64) {
                    return 8;
                }
                if (!c.ssse3) {
                    return 32;
                }
                return c.coresPerPackage > 2 ? 34 : 33;
            }
            if (c.ssse3) {
                return 67;
            }
            return c.hyperThreading ? 7 : 6;
        default:
            break;
        }
    }
    // The order runs from the newest extension down, so the first match names the best one
    // present. Code 68 is reached only without any of the four SSE levels and maps to the generic
    // variant, as 0 does.
    if (c.ssse3) return 67;
    if (c.sse3) return 66;
    if (c.sse2) return 65;
    if (c.sse) return 64;
    if (c.intel64) return 68;
    return 0;
}

int CpuTypeToVariant(int cpuType)
{
    switch (cpuType) {
    case 5: case 16: case 17: case 64:
        return kVariantSse;
    case 6: case 7: case 9: case 65:
        return kVariantSse2;
    case 8: case 10: case 11: case 32: case 66:
        return kVariantSse3;
    case 33: case 34: case 35: case 67:
        return kVariantSsse3;
    default:
        return kVariantGeneric;
    }
}

namespace {
// The detection's outcome: the variant in bits 8..15, the status (kImgOk or
// kImgNotIntel) in the low byte.
std::atomic<uint64_t> g_detectionEntry{0};
}  // namespace

int InitCpuDispatch()
{
    // The derivation runs again only after SetCpuidSource has raised the generation. Variant index
    // 4 with status s is packed as 0x400 | s and taken apart again below.
    const uint32_t outcome = OncePerCpuidSource(g_detectionEntry, [] {
        const int variant = CpuTypeToVariant(GetCpuType());
        // HasCpuid comes first so that the vendor query is skipped where the instruction is
        // missing. The status does not limit the variant: a processor of another maker still gets
        // the one its features allow.
        const int status = (HasCpuid() && IsGenuineIntel()) ? kImgOk : kImgNotIntel;
        return static_cast<uint32_t>(variant) << 8 | static_cast<uint32_t>(status);
    });
    const int32_t variant = static_cast<int32_t>((outcome >> 8) & 0xFFu);
    // Repeated calls with an unchanged result only read the index, so they do not disturb the
    // threads that load it on every dispatched call.
    if (g_imagingVariant.load(std::memory_order_relaxed) != variant) {
        g_imagingVariant.store(variant, std::memory_order_relaxed);
    }
    return static_cast<int>(outcome & 0xFFu);
}

// Asks the real processor once and keeps the answer, so a source installed with SetCpuidSource has
// no effect here.
int ProcessorHasAvx2()
{
    // The compiler's run-time check also asks the system whether it saves the
    // 256-bit registers.
    static const int has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? 1 : 0;
    }();
    return has;
}

int GetCpuDispatchVariant()
{
    return g_imagingVariant.load(std::memory_order_relaxed);
}

namespace {
// Nothing is kept between calls: each of the feature tests below repeats the whole series of CPUID
// queries, so callers in a loop should hold on to the result.
CpuInfo CurrentInfo()
{
    CpuInfo c;
    ReadCpuInfo(&c);
    return c;
}
}  // namespace

int HasTsc() { return (CurrentInfo().featureEdx >> 4) & 1u; }
int HasMmx() { return CurrentInfo().mmx; }
int HasSse() { return CurrentInfo().sse; }
int HasSse2() { return CurrentInfo().sse2; }
int HasSse3() { return CurrentInfo().sse3; }
int HasSsse3() { return CurrentInfo().ssse3; }
int HasHyperThreading() { return CurrentInfo().hyperThreading; }
int HasIntel64() { return CurrentInfo().intel64; }

uint64_t ReadTimeStampCounter()
{
    uint32_t lo = 0, hi = 0;
    // The instruction does not wait for earlier ones to finish, so very short measurements can
    // include or miss neighbouring work.
    __asm__ volatile("rdtsc" : "=a"(lo), "=d"(hi));
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

uint32_t GetFpuControlWord()
{
    uint16_t cw = 0;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    return cw;
}

uint32_t GetFpuStatusWord()
{
    uint16_t sw = 0;
    __asm__ volatile("fnstsw %0" : "=m"(sw));
    return sw;
}

uint32_t GetMxcsr()
{
    uint32_t v = 0;
    __asm__ volatile("stmxcsr %0" : "=m"(v));
    return v;
}

void LoadFpuControlWord(uint32_t value)
{
    const uint16_t cw = static_cast<uint16_t>(value);
    __asm__ volatile("fldcw %0" : : "m"(cw));
}

void LoadMxcsr(uint32_t value)
{
    // Setting a bit the processor does not support raises a fault, so check HasDenormalsAreZero
    // before setting bit 6.
    __asm__ volatile("ldmxcsr %0" : : "m"(value));
}

uint32_t ClearFpuStatus()
{
    // The status has to be read before fnclex, which wipes the exception flags that are returned.
    const uint32_t sw = GetFpuStatusWord();
    __asm__ volatile("fnclex");
    return sw;
}

uint32_t SetFpuControlBits(uint32_t value, uint32_t mask)
{
    const uint32_t old = GetFpuControlWord();
    LoadFpuControlWord((old & ~mask) | (value & mask));
    return old;
}

uint32_t SetMxcsrBits(uint32_t value, uint32_t mask)
{
    const uint32_t old = GetMxcsr();
    LoadMxcsr((old & ~mask) | (value & mask));
    return old;
}

// Bits of value outside mask are ignored, and the load is skipped when the field already matches.
// From 0x37F, value and mask 0xC00 load 0xF7F and return 0x37F, which LoadFpuControlWord can later
// put back.
uint32_t SetFpuControlIfChanged(uint32_t value, uint32_t mask)
{
    const uint32_t old = GetFpuControlWord();
    if ((old & mask) != (value & mask)) {
        LoadFpuControlWord((old & ~mask) | (value & mask));
    }
    return old;
}

uint32_t SetMxcsrRounding(uint32_t value)
{
    const uint32_t mask = 0x6000u;
    const uint32_t old = GetMxcsr();
    if ((old & mask) != (value & mask)) {
        LoadMxcsr((old & ~mask) | (value & mask));
    }
    return old;
}

uint32_t ResetMxcsr()
{
    const uint32_t old = GetMxcsr();
    // This is the processor's reset value: all exceptions masked, rounding to nearest, no flags
    // set.
    LoadMxcsr(0x1F80u);
    return old;
}

namespace {
// x87 exception bits 0..5 (invalid, denormal, zero divide, overflow,
// underflow, inexact) and their portable flags.
constexpr uint32_t kPortableException[6] = {0x10u, 0x80000u, 0x8u, 0x4u, 0x2u, 0x1u};

uint32_t ExceptionBitsToPortable(uint32_t bits)
{
    uint32_t flags = 0;
    for (int i = 0; i < 6; ++i) {
        if (bits & (1u << i)) {
            flags |= kPortableException[i];
        }
    }
    return flags;
}

uint32_t PortableToExceptionBits(uint32_t flags)
{
    uint32_t bits = 0;
    for (int i = 0; i < 6; ++i) {
        if (flags & kPortableException[i]) {
            bits |= 1u << i;
        }
    }
    return bits;
}

// The usual control word 0x37F has all six exceptions masked, rounding to nearest and 64-bit
// precision, and becomes 0x8001F.
uint32_t ControlWordToPortable(uint32_t cw)
{
    uint32_t flags = ExceptionBitsToPortable(cw & 0x3Fu);
    flags |= ((cw >> 10) & 3u) << 8;  // rounding: near 0, down 0x100, up 0x200, chop 0x300
    switch ((cw >> 8) & 3u) {         // precision: 24-bit 0x20000, 53-bit 0x10000, 64-bit 0
    case 0: flags |= 0x20000u; break;
    case 2: flags |= 0x10000u; break;
    default: break;
    }
    if (cw & 0x1000u) {
        flags |= 0x40000u;
    }
    return flags;
}

uint32_t PortableToControlWord(uint32_t flags, uint32_t oldCw)
{
    // Clears just the fields rebuilt below and keeps the remaining bits of the old word. With
    // 0x37F this leaves 0x40, and flags 0x8001F add 0x3F and 0x300 to give 0x37F again.
    uint32_t cw = oldCw & ~0x1F3Fu;
    cw |= PortableToExceptionBits(flags);
    cw |= ((flags >> 8) & 3u) << 10;
    switch (flags & 0x30000u) {
    case 0x20000u: break;               // 24-bit
    case 0x10000u: cw |= 2u << 8; break; // 53-bit
    default: cw |= 3u << 8; break;       // 64-bit
    }
    if (flags & 0x40000u) {
        cw |= 0x1000u;
    }
    return cw;
}
}  // namespace

uint32_t ControlFpuFlags(uint32_t value, uint32_t mask)
{
    const uint32_t cw = GetFpuControlWord();
    const uint32_t flags = (ControlWordToPortable(cw) & ~mask) | (value & mask);
    LoadFpuControlWord(PortableToControlWord(flags, cw));
    // The word is read back, so the caller gets the settings the unit really holds.
    return ControlWordToPortable(GetFpuControlWord());
}

uint32_t GetFpuStatusFlags()
{
    return ExceptionBitsToPortable(GetFpuStatusWord() & 0x3Fu);
}

uint32_t ClearFpuStatusFlags()
{
    return ExceptionBitsToPortable(ClearFpuStatus() & 0x3Fu);
}

int IsNan64(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const uint32_t hi = static_cast<uint32_t>(bits >> 32);
    const uint32_t lo = static_cast<uint32_t>(bits);
    // An exponent of all ones is shared with infinity, so a nonzero fraction in either half is
    // what marks a NaN. Testing the bits as integers raises no floating-point exception.
    return ((hi & 0x7FF00000u) == 0x7FF00000u && ((hi & 0x000FFFFFu) != 0 || lo != 0)) ? 1 : 0;
}

int IsFinite64(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return ((static_cast<uint32_t>(bits >> 32) & 0x7FF00000u) != 0x7FF00000u) ? 1 : 0;
}

int HasDenormalsAreZero()
{
    alignas(16) unsigned char area[512];
    // Processors without the mask field leave or store zero there, which the test below takes as
    // no support.
    std::memset(area, 0, sizeof area);
    __asm__ volatile("fxsave %0" : "=m"(area));
    uint32_t mask;
    std::memcpy(&mask, area + 28, sizeof mask);  // MXCSR_MASK
    return (mask & 0x40u) != 0 ? 1 : 0;
}

int GetCpuCacheSize(const int* pairs)
{
    if (pairs == nullptr || !HasCpuid() || !IsGenuineIntel()) {
        return -1;
    }
    uint32_t r[4];
    QueryCpuid(2, 0, r);
    // The low byte of EAX is the number of queries needed, not a descriptor; only the single-query
    // form is handled, and the loop below skips that byte.
    if ((r[0] & 0xFFu) != 1u) {
        return -1;
    }
    unsigned char found[16];
    int count = 0;
    for (int reg = 0; reg < 4; ++reg) {
        // A set top bit means the register holds no valid descriptors. At most 3 + 4 + 4 + 4 = 15
        // bytes are collected, which fits in found.
        if (r[reg] & 0x80000000u) {
            continue;
        }
        for (int b = (reg == 0 ? 1 : 0); b < 4; ++b) {
            const unsigned char d = static_cast<unsigned char>(r[reg] >> (8 * b));
            if (d != 0) {
                found[count++] = d;
            }
        }
    }
    // The list is pairs of descriptor and size, ended by a zero descriptor. Its order decides the
    // result: the first listed descriptor that the processor reports wins, wherever it stands in
    // the registers.
    for (const int* p = pairs; p[0] != 0; p += 2) {
        for (int i = 0; i < count; ++i) {
            if (found[i] == static_cast<unsigned char>(p[0])) {
                return p[1];
            }
        }
    }
    return -1;
}

