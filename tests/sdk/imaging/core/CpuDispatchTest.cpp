/*
 * Drives processor detection with made-up cpuid answers and checks which type code, status and
 * routine variant come out. A fake processor is handed over through a callback source; detection
 * then asks it questions, stores a variant index, and the image entry points act on that index.
 * The installed source and the chosen variant are state shared by the whole process, so a new
 * source goes in before InitCpuDispatch, and the fixture puts the real processor back after each
 * injected test. Further tests cover the code-to-variant mapping, the real processor, concurrent
 * use and the floating-point control helpers.
 */
#include "sdk/imaging/core/ImagingCore.h"
#include "sdk/imaging/core/ImagingMemory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace {

// The variant index before any test ran (the library starts generic).
const int kVariantAtLoad = GetCpuDispatchVariant();

// A processor described by its identification results.
struct FakeCpu {
    bool hasCpuid = true;
    const char* vendor = "GenuineIntel";
    uint32_t maxLeaf = 4;
    int family = 6;
    bool mmx = false, sse = false, sse2 = false, sse3 = false, ssse3 = false, htBit = false, intel64 = false;
    int logical = 1;
    int cores = 1;
    bool extendedLeaves = true;
    // The lowest byte of the first register is the round count, here 1; the other bytes are
    // descriptors, and zero means none.
    uint32_t leaf2[4] = {0x00000001u, 0, 0, 0};
    int questions = 0;  // calls of either function

    // Static so that its address fits the callback table; the object comes back through ctx.
    // Counting here as well as in Query lets a test prove that no question at all was asked.
    static int HasCpuid(void* ctx)
    {
        FakeCpu& c = *static_cast<FakeCpu*>(ctx);
        ++c.questions;
        return c.hasCpuid ? 1 : 0;
    }
    // Fills r in the order EAX, EBX, ECX, EDX. The second number, the subleaf, is ignored, so leaf
    // 4 gives the same answer for each index.
    static void Query(void* ctx, uint32_t leaf, uint32_t, uint32_t r[4])
    {
        FakeCpu& c = *static_cast<FakeCpu*>(ctx);
        ++c.questions;
        // Clearing first makes an unsupported leaf read as zeros, for example leaf 4 when maxLeaf
        // is 2.
        r[0] = r[1] = r[2] = r[3] = 0;
        if (leaf == 0) {
            r[0] = c.maxLeaf;
            // The vendor text is spread over EBX, EDX, ECX in that order: "Genu" goes to r[1],
            // "ineI" to r[3] and "ntel" to r[2]. Twelve bytes are copied whatever the string
            // holds, so vendor must have at least twelve characters.
            std::memcpy(&r[1], c.vendor, 4);
            std::memcpy(&r[3], c.vendor + 4, 4);
            std::memcpy(&r[2], c.vendor + 8, 4);
        } else if (leaf == 1) {
            // Family 6 gives 0x65A. The family field is four bits wide, so values above 15 would
            // spill into the neighbouring fields.
            r[0] = static_cast<uint32_t>(c.family) << 8 | 0x5A;  // model 5, stepping 10
            r[1] = static_cast<uint32_t>(c.logical) << 16;
            r[2] = (c.sse3 ? 1u : 0u) | (c.ssse3 ? 1u << 9 : 0u);
            // Bit 4, the time stamp counter, is set for each fake, so HasTsc needs no field of its
            // own.
            r[3] = (1u << 4) | (c.mmx ? 1u << 23 : 0u) | (c.sse ? 1u << 25 : 0u) | (c.sse2 ? 1u << 26 : 0u) |
                   (c.htBit ? 1u << 28 : 0u);
        } else if (leaf == 2) {
            std::memcpy(r, c.leaf2, sizeof c.leaf2);
        } else if (leaf == 4 && c.maxLeaf >= 4) {
            // The field in bits 26 to 31 holds the core count minus one: 4 cores store 3. A count
            // of 0 would wrap, so cores must be at least 1.
            r[0] = static_cast<uint32_t>(c.cores - 1) << 26;
        } else if (leaf == 0x80000000u) {
            // Answering 0x80000000 says that no higher extended leaf exists, which hides the Intel
            // 64 bit even when intel64 is set.
            r[0] = c.extendedLeaves ? 0x80000008u : 0x80000000u;
        } else if (leaf == 0x80000001u && c.extendedLeaves) {
            r[3] = c.intel64 ? 1u << 29 : 0u;
        }
    }
};

// Fixture for tests that replace the processor. Its source lives in a member, so it outlasts the
// test body.
class InjectedCpu : public ::testing::Test {
protected:
    // Keeps only the address of cpu, so the object must live for as long as detection may question
    // it. Call InitCpuDispatch afterwards to have the new answers take effect.
    void Install(FakeCpu& cpu)
    {
        source_ = {&cpu, &FakeCpu::HasCpuid, &FakeCpu::Query};
        SetCpuidSource(&source_);
    }
    void TearDown() override
    {
        // The source goes first: the fakes were locals of the test body and are gone by now, so
        // detecting again before the reset could call into a dead object.
        SetCpuidSource(nullptr);
        InitCpuDispatch();
    }
    CpuidSource source_{};
};

// One table row: the type code and the variant index expected for the given fake.
struct TypeCase {
    const char* name;
    FakeCpu cpu;
    int type;
    int variant;
};

// Starts from the FakeCpu defaults (Intel, family 6, no instruction sets, one core) and applies
// the edit. The parameter is a plain function pointer, so the lambdas passed in can't capture
// anything.
FakeCpu Cpu(void (*edit)(FakeCpu&))
{
    FakeCpu c;
    edit(c);
    return c;
}

// Type codes are finer than variants. Family 15 with SSE3 is 8 without Intel 64 and 32 with it,
// yet both run variant 3. Neighbouring rows differ in one condition to pin down which one decides:
// hyper-threading needs the feature bit and more than one logical processor, so 2 logical give 7
// and 1 gives 6. Without leaf 4 the core count is unreadable, so 8 cores still give 33 and not 34.
TEST_F(InjectedCpu, CpuTypeAndVariantTables)
{
    const TypeCase cases[] = {
        {"P5 with MMX", Cpu([](FakeCpu& c) { c.family = 5; c.mmx = true; }), 2, 0},
        {"P5", Cpu([](FakeCpu& c) { c.family = 5; }), 1, 0},
        {"fam6 SSSE3 2 cores", Cpu([](FakeCpu& c) { c.sse = c.sse2 = c.sse3 = c.ssse3 = true; c.cores = 2; }), 33, 4},
        {"fam6 SSSE3 4 cores", Cpu([](FakeCpu& c) { c.sse = c.sse2 = c.sse3 = c.ssse3 = true; c.cores = 4; }), 34, 4},
        {"fam6 SSSE3 no leaf 4", Cpu([](FakeCpu& c) { c.sse2 = c.ssse3 = true; c.cores = 8; c.maxLeaf = 2; }), 33, 4},
        {"fam6 SSE3 1 core", Cpu([](FakeCpu& c) { c.sse = c.sse2 = c.sse3 = true; }), 10, 3},
        {"fam6 SSE3 2 cores", Cpu([](FakeCpu& c) { c.sse = c.sse2 = c.sse3 = true; c.cores = 2; }), 11, 3},
        {"fam6 SSE2", Cpu([](FakeCpu& c) { c.sse = c.sse2 = true; }), 9, 2},
        {"fam6 SSE", Cpu([](FakeCpu& c) { c.mmx = c.sse = true; }), 5, 1},
        {"fam6 MMX", Cpu([](FakeCpu& c) { c.mmx = true; }), 4, 0},
        {"fam6 bare", Cpu([](FakeCpu&) {}), 3, 0},
        {"fam7", Cpu([](FakeCpu& c) { c.family = 7; c.sse2 = true; }), 16, 1},
        {"fam15 no SSE2", Cpu([](FakeCpu& c) { c.family = 15; c.sse = true; }), 17, 1},
        {"fam15 SSE3 no Intel 64", Cpu([](FakeCpu& c) { c.family = 15; c.sse2 = c.sse3 = true; }), 8, 3},
        {"fam15 SSE3 Intel 64", Cpu([](FakeCpu& c) { c.family = 15; c.sse2 = c.sse3 = c.intel64 = true; }), 32, 3},
        {"fam15 SSE3 Intel 64 no ext leaf",
         Cpu([](FakeCpu& c) { c.family = 15; c.sse2 = c.sse3 = c.intel64 = true; c.extendedLeaves = false; }), 8, 3},
        {"fam15 SSSE3 Intel 64 2 cores",
         Cpu([](FakeCpu& c) { c.family = 15; c.sse2 = c.sse3 = c.ssse3 = c.intel64 = true; c.cores = 2; }), 33, 4},
        {"fam15 SSSE3 Intel 64 3 cores",
         Cpu([](FakeCpu& c) { c.family = 15; c.sse2 = c.sse3 = c.ssse3 = c.intel64 = true; c.cores = 3; }), 34, 4},
        {"fam15 SSE2 SSSE3 no SSE3", Cpu([](FakeCpu& c) { c.family = 15; c.sse2 = c.ssse3 = true; }), 67, 4},
        {"fam15 SSE2 hyper-threading",
         Cpu([](FakeCpu& c) { c.family = 15; c.sse2 = true; c.htBit = true; c.logical = 2; }), 7, 2},
        {"fam15 SSE2 HT bit, one logical",
         Cpu([](FakeCpu& c) { c.family = 15; c.sse2 = true; c.htBit = true; c.logical = 1; }), 6, 2},
        {"Intel fam4 SSE2", Cpu([](FakeCpu& c) { c.family = 4; c.sse2 = true; }), 65, 2},
    };
    // Taken by value because the table is const while Install needs a fake whose question counter
    // can change.
    for (TypeCase c : cases) {
        Install(c.cpu);
        EXPECT_EQ(GetCpuType(), c.type) << c.name;
        EXPECT_EQ(InitCpuDispatch(), kImgOk) << c.name;
        EXPECT_EQ(GetCpuDispatchVariant(), c.variant) << c.name;
    }
}

// For another vendor the family plays no part: family 6 with SSSE3 gives 67, where the Intel rows
// give 33 or 34. The status kImgNotIntel is no failure here, since the variant is still picked
// from the instruction sets.
TEST_F(InjectedCpu, OtherVendorsGoByInstructionSetAndReportNotIntel)
{
    const TypeCase cases[] = {
        {"SSSE3", Cpu([](FakeCpu& c) { c.sse2 = c.sse3 = c.ssse3 = true; }), 67, 4},
        {"SSE3", Cpu([](FakeCpu& c) { c.sse2 = c.sse3 = true; }), 66, 3},
        {"SSE2", Cpu([](FakeCpu& c) { c.sse = c.sse2 = true; }), 65, 2},
        {"SSE", Cpu([](FakeCpu& c) { c.sse = true; }), 64, 1},
        {"Intel 64 only", Cpu([](FakeCpu& c) { c.intel64 = true; }), 68, 0},
        {"MMX only", Cpu([](FakeCpu& c) { c.mmx = true; }), 0, 0},
        {"family 6 SSSE3", Cpu([](FakeCpu& c) { c.family = 6; c.sse2 = c.ssse3 = true; }), 67, 4},
    };
    for (TypeCase c : cases) {
        c.cpu.vendor = "AuthenticAMD";
        Install(c.cpu);
        EXPECT_EQ(IsGenuineIntel(), 0);
        EXPECT_EQ(GetCpuType(), c.type) << c.name;
        EXPECT_EQ(InitCpuDispatch(), kImgNotIntel) << c.name;
        EXPECT_EQ(GetCpuDispatchVariant(), c.variant) << c.name;
    }
    // Without cpuid the other fields must not matter: SSE2, SSSE3 and the Intel vendor are set,
    // yet the result is type 0, one core, not Intel and the generic variant.
    FakeCpu none;
    none.hasCpuid = false;
    none.sse2 = none.ssse3 = true;
    Install(none);
    EXPECT_EQ(GetCpuType(), 0);
    EXPECT_EQ(GetCoresPerPackage(), 1);
    EXPECT_EQ(InitCpuDispatch(), kImgNotIntel);
    EXPECT_EQ(GetCpuDispatchVariant(), 0);
}

// The detection asks the processor once per installed source; the entry
// points never ask.
TEST_F(InjectedCpu, DetectionRunsOncePerSource)
{
    FakeCpu cpu;
    cpu.sse = cpu.sse2 = cpu.sse3 = true;
    cpu.vendor = "AuthenticAMD";
    Install(cpu);
    EXPECT_EQ(InitCpuDispatch(), kImgNotIntel);
    // The exact number of questions is left open; only its staying the same is tested.
    const int once = cpu.questions;
    EXPECT_GT(once, 0);
    // Two rows of 32 pixels: 64 bytes per row at 2 bytes a pixel, 128 at 4, matching the strides
    // passed below.
    std::vector<uint8_t> yuv(2 * 32 * 2, 90), bgra(4 * 32 * 2);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(InitCpuDispatch(), kImgNotIntel);
        EXPECT_EQ(GetCpuDispatchVariant(), kVariantSse3);
        ASSERT_EQ(ConvertYuv422ToBgra(yuv.data(), 64, bgra.data(), 128, 32, 2, 0), kImgOk);
        ASSERT_EQ(ConvertBgraToYuv422(bgra.data(), 128, yuv.data(), 64, 32, 2), kImgOk);
    }
    EXPECT_EQ(cpu.questions, once);

    // Installing a source again, even the same one, detects again.
    cpu.vendor = "GenuineIntel";
    // The edits alone change nothing that was detected; the Install that follows is what makes the
    // next InitCpuDispatch ask again.
    cpu.ssse3 = true;
    Install(cpu);
    EXPECT_EQ(InitCpuDispatch(), kImgOk);
    EXPECT_EQ(GetCpuDispatchVariant(), kVariantSsse3);
    EXPECT_GT(cpu.questions, once);
    const int twice = cpu.questions;
    EXPECT_EQ(InitCpuDispatch(), kImgOk);
    EXPECT_EQ(cpu.questions, twice);
}

TEST(CpuDispatch, TypeCodesToVariants)
{
    // Runs past both ends of the known codes, so that an unlisted code, a negative one included,
    // is held to variant 0. Code 68, Intel 64 only, falls there too.
    for (int code = -1; code < 80; ++code) {
        int want = 0;
        switch (code) {
        case 5: case 16: case 17: case 64: want = 1; break;
        case 6: case 7: case 9: case 65: want = 2; break;
        case 8: case 10: case 11: case 32: case 66: want = 3; break;
        case 33: case 34: case 35: case 67: want = 4; break;
        default: break;
        }
        EXPECT_EQ(CpuTypeToVariant(code), want) << code;
    }
}

TEST_F(InjectedCpu, InfoRecordAndFeatureQueries)
{
    FakeCpu cpu;
    cpu.mmx = cpu.sse = cpu.sse2 = cpu.sse3 = true;
    cpu.htBit = true;
    cpu.logical = 4;
    cpu.cores = 2;
    cpu.intel64 = true;
    // Arbitrary descriptor words, expected back unchanged in the info record.
    cpu.leaf2[0] = 0x665B5001u;
    cpu.leaf2[3] = 0x007A7000u;
    Install(cpu);
    CpuInfo info;
    ReadCpuInfo(&info);
    EXPECT_EQ(info.family, 6);
    EXPECT_EQ(info.model, 5);
    EXPECT_EQ(info.stepping, 10);
    EXPECT_EQ(info.leaf2Eax, 0x665B5001u);
    EXPECT_EQ(info.leaf2Edx, 0x007A7000u);
    EXPECT_EQ(info.coresPerPackage, 2);
    EXPECT_EQ(info.hyperThreading, 1);
    // Seven flags of 0 or 1 add up to 7 only if each one is set; the TSC flag comes from the bit
    // Query always sets.
    EXPECT_EQ(HasMmx() + HasSse() + HasSse2() + HasSse3() + HasIntel64() + HasHyperThreading() + HasTsc(), 7);
    EXPECT_EQ(HasSsse3(), 0);
    EXPECT_EQ(GetMaxCpuidLeaf(), 4);
}

// Descriptors are single bytes taken from all four registers. A register with bit 31 set holds no
// valid ones, so 0x80000049 yields nothing although its low byte is 0x49. The low byte of the
// first register counts rounds, and a count of 2 gives -1 even with a known descriptor beside it.
TEST_F(InjectedCpu, CacheSizeFromDescriptors)
{
    struct Case {
        const char* name;
        uint32_t leaf2[4];
        const char* vendor;
        long long bytes;
    };
    const Case cases[] = {
        {"one 4 MB descriptor", {0x49000001u, 0, 0, 0}, "GenuineIntel", 4LL << 20},
        {"largest in table order wins", {0x43000001u, 0x0000004Du, 0, 0}, "GenuineIntel", 16LL << 20},
        {"6 MB code", {0x00000001u, 0, 0x4A00, 0}, "GenuineIntel", 6LL << 20},
        {"empty register ignored", {0x00000001u, 0, 0, 0x80000049u}, "GenuineIntel", -1},
        {"round count is not a descriptor", {0x00000001u, 0, 0, 0}, "GenuineIntel", -1},
        {"two rounds", {0x49000002u, 0, 0, 0}, "GenuineIntel", -1},
        {"other vendor never streams", {0x49000001u, 0, 0, 0}, "AuthenticAMD", -1},
    };
    for (const Case& c : cases) {
        FakeCpu cpu;
        std::memcpy(cpu.leaf2, c.leaf2, sizeof cpu.leaf2);
        cpu.vendor = c.vendor;
        Install(cpu);
        EXPECT_EQ(DetectStreamingCacheSize(), c.bytes) << c.name;
    }
    FakeCpu cpu;
    cpu.leaf2[0] = 0x22000001u;
    Install(cpu);
    // The table is a list of descriptor and size pairs closed by a 0. The fake reports 0x22, so
    // the first pair matches and gives 777; a list without 0x22 gives -1.
    const int pairs[] = {0x22, 777, 0x49, 5, 0};
    EXPECT_EQ(GetCpuCacheSize(pairs), 777);
    const int none[] = {0x49, 5, 0};
    EXPECT_EQ(GetCpuCacheSize(none), -1);
}

// With injected processors the dispatch reaches each variant: the entry
// points behave as the variant's own routine does.
TEST_F(InjectedCpu, EntryPointsReachEveryVariant)
{
    EXPECT_EQ(kVariantAtLoad, kVariantGeneric);
    // Ordered by variant index: entry v must make detection choose variant v, as must entry v of
    // the four routine arrays below.
    const FakeCpu cpus[kVariantCount] = {
        Cpu([](FakeCpu& c) { c.mmx = true; }),
        Cpu([](FakeCpu& c) { c.mmx = c.sse = true; }),
        Cpu([](FakeCpu& c) { c.sse = c.sse2 = true; }),
        Cpu([](FakeCpu& c) { c.sse = c.sse2 = c.sse3 = true; }),
        Cpu([](FakeCpu& c) { c.sse = c.sse2 = c.sse3 = c.ssse3 = true; c.cores = 2; }),
    };
    const ResizeYuv422Fn resize[] = {&ResizeYuv422Generic, &ResizeYuv422Sse, &ResizeYuv422Sse2, &ResizeYuv422Sse3,
                                     &ResizeYuv422Ssse3};
    const ResizeBgraFn bgra[] = {&ResizeBgraGeneric, &ResizeBgraSse, &ResizeBgraSse2, &ResizeBgraSse3,
                                 &ResizeBgraSsse3};
    const ConvertYuv422ToBgraFn toBgra[] = {&ConvertYuv422ToBgraGeneric, &ConvertYuv422ToBgraSse,
                                            &ConvertYuv422ToBgraSse2, &ConvertYuv422ToBgraSse3,
                                            &ConvertYuv422ToBgraSsse3};
    const ConvertBgraToYuv422Fn toYuv[] = {&ConvertBgraToYuv422Generic, &ConvertBgraToYuv422Sse,
                                           &ConvertBgraToYuv422Sse2, &ConvertBgraToYuv422Sse3,
                                           &ConvertBgraToYuv422Ssse3};
    for (int v = 0; v < kVariantCount; ++v) {
        FakeCpu cpu = cpus[v];
        Install(cpu);
        InitCpuDispatch();
        // Stops the test on a mismatch, since each check below depends on v being the active
        // variant.
        ASSERT_EQ(GetCpuDispatchVariant(), v);
        EXPECT_EQ(kResizeYuv422Table[v], resize[v]);
        EXPECT_EQ(kResizeBgraTable[v], bgra[v]);
        EXPECT_EQ(kConvertYuv422ToBgraTable[v], toBgra[v]);
        EXPECT_EQ(kConvertBgraToYuv422Table[v], toYuv[v]);

        // A factor that is not a number: -201 from generic and SSE, -23 from SSE2 and up.
        uint8_t src[64] = {}, dst[64] = {};
        // The table checks above compare pointers only; the differing status shows that the public
        // entry point really went through the chosen routine.
        EXPECT_EQ(ResizeYuv422(src, 16, 2, 32, 0, 0, 16, 2, dst, 32, 16, 2,
                               std::numeric_limits<double>::quiet_NaN(), 1.0, kInterpLinear),
                  v >= kVariantSse2 ? kImgBadFactor : kImgTooSmall);
        // Y 41, Cb 240 converts to B 254 in the blocks of variants 2 to 4, 255 otherwise.
        uint8_t yuv[32], out[64];
        for (int p = 0; p < 8; ++p) {
            // One group is Y, Cb, Y, Cr for two pixels, so eight groups make the 16-pixel row of
            // 32 bytes.
            const uint8_t g[4] = {41, 240, 41, 110};
            std::memcpy(yuv + 4 * p, g, 4);
        }
        ASSERT_EQ(ConvertYuv422ToBgra(yuv, 32, out, 64, 16, 1, 255), kImgOk);
        EXPECT_EQ(out[0], v >= kVariantSse2 ? 254 : 255);
        uint8_t back[32];
        EXPECT_EQ(ConvertBgraToYuv422(out, 64, back, 32, 16, 1), kImgOk);
        EXPECT_EQ(ResizeBgra(nullptr, 1, 1, 4, 0, 0, 1, 1, dst, 4, 1, 1, 1.0, 1.0, 1), kImgNullPointer);
    }
}

// Uses no fake, so it relies on the fixture having restored the real source if injected tests ran
// earlier. It fails by design on a machine without SSE2.
TEST(CpuDispatch, ThisProcessorHasAtLeastSse2)
{
    InitCpuDispatch();
    EXPECT_GE(GetCpuDispatchVariant(), kVariantSse2);
    EXPECT_EQ(HasCpuid(), 1);
    EXPECT_EQ(HasSse2(), 1);
}

// The write, preview and capture threads detect and dispatch concurrently.
TEST(CpuDispatch, ConcurrentDetectionAndDispatch)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value, as the loop changes it while threads run. Each thread owns its
        // buffers, which leaves the dispatch state as the only library data they share.
        threads.emplace_back([t] {
            std::vector<uint8_t> yuv(2 * 64 * 8, static_cast<uint8_t>(100 + t)), bgra(4 * 64 * 8);
            for (int i = 0; i < 200; ++i) {
                InitCpuDispatch();
                ASSERT_EQ(ConvertYuv422ToBgra(yuv.data(), 128, bgra.data(), 256, 64, 8, 0), kImgOk);
            }
        });
    }
    // Joining is required: destroying a thread object that is still joinable ends the program.
    for (auto& th : threads) th.join();
}

// These registers affect later arithmetic on the same thread, so both are saved at the start of
// their part and loaded back once their checks are done.
TEST(CpuDispatch, FloatingPointControlHelpers)
{
    const uint32_t cw = GetFpuControlWord();
    const uint32_t old = SetFpuControlBits(0x0C00, 0x0C00);  // round toward zero
    EXPECT_EQ(old, cw);
    EXPECT_EQ(GetFpuControlWord() & 0x0C00u, 0x0C00u);
    // A zero mask changes no bits, so this only reads; 0x300 is the x87 setting for full extended
    // precision.
    EXPECT_EQ(ControlFpuFlags(0, 0) & 0x300u, 0x300u);
    LoadFpuControlWord(cw);
    EXPECT_EQ(GetFpuControlWord(), cw);
    const uint32_t mx = GetMxcsr();
    EXPECT_EQ(ResetMxcsr(), mx);
    // 0x1F80 is the MXCSR power-on value: all exceptions masked, rounding to nearest.
    EXPECT_EQ(GetMxcsr(), 0x1F80u);
    SetMxcsrRounding(0x6000);
    EXPECT_EQ(GetMxcsr() & 0x6000u, 0x6000u);
    LoadMxcsr(mx);
    EXPECT_EQ(IsNan64(std::numeric_limits<double>::quiet_NaN()), 1);
    // Infinity separates the two predicates: it is not a NaN, but it is not finite either.
    EXPECT_EQ(IsNan64(std::numeric_limits<double>::infinity()), 0);
    EXPECT_EQ(IsFinite64(1.0), 1);
    EXPECT_EQ(IsFinite64(std::numeric_limits<double>::infinity()), 0);
    EXPECT_GT(ReadTimeStampCounter(), 0u);
}

}  // namespace
