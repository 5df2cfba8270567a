#pragma once
// The vector levels the hot loops are compiled for, and the table of kernels of the level in use.
// Each level is a fixed set of processor features, compiled in one file of its own
// (LevelSSE2.cpp, LevelAVX2.cpp, LevelAVX512.cpp) that fills one t_Kernels; the widest level the
// processor has is chosen once, at start-up. The kernels' algorithms are written once, in the
// layer they belong to (csv/QuotedCopyKernel.h, mailbox/BodyEncodingKernel.h,
// mailbox/QuotedPrintableKernel.h, message/UTF8CheckKernel.h), against a small vocabulary that
// each level gives (vector/SSE2.h, AVX2.h, AVX512.h); each has a byte-at-a-time reference that
// the tests compare every level with.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmor {

#if !defined(__x86_64__) || !defined(__GNUC__)
#error "Quillmor's hot loops are written for x86-64 with GCC or Clang (MinGW-w64 on Windows)"
#endif

// The features of each level, named once: F is applied to each. AVX2 comes with BMI1, BMI2 and
// POPCNT on every processor that has it; the AVX-512 level is that of Ice Lake and Zen 4 on.
#define QUILLMOR_AVX2_FEATURES(F) F("avx2") F("bmi") F("bmi2") F("popcnt")
#define QUILLMOR_AVX512_FEATURES(F)                                                                \
    QUILLMOR_AVX2_FEATURES(F)                                                                      \
    F("avx512f") F("avx512bw") F("avx512vl") F("avx512vbmi") F("avx512vbmi2")

// The features as one target string ("sse2,avx2,bmi,..."), for the level files' target regions.
#define QUILLMOR_FEATURE_AFTER_COMMA(feature) "," feature
#define QUILLMOR_TARGET_STRING(FEATURES) "sse2" FEATURES(QUILLMOR_FEATURE_AFTER_COMMA)

// Everything between these two is compiled for the level's features: in a level file only, after
// every header from outside it (which stays compiled for the baseline).
#define QUILLMOR_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define QUILLMOR_TARGET_REGION_WITH(features)                                                      \
    QUILLMOR_PRAGMA(clang attribute push(__attribute__((target(features))), apply_to = function))
#define QUILLMOR_END_TARGET_REGION QUILLMOR_PRAGMA(clang attribute pop)
#else
#define QUILLMOR_TARGET_REGION_WITH(features)                                                      \
    QUILLMOR_PRAGMA(GCC push_options) QUILLMOR_PRAGMA(GCC target(features))
#define QUILLMOR_END_TARGET_REGION QUILLMOR_PRAGMA(GCC pop_options)
#endif
#define QUILLMOR_TARGET_REGION(FEATURES)                                                           \
    QUILLMOR_TARGET_REGION_WITH(QUILLMOR_TARGET_STRING(FEATURES))

enum class VectorLevel { SSE2, AVX2, AVX512 }; // SSE2 is the x86-64 baseline: always there

enum class BodyEncoding;
struct t_Room;

// What each level compiles. A null entry: the level has no such kernel, and the caller takes its
// baseline way.
struct t_Kernels {
    VectorLevel level;
    // A long quoted field's text, a block at a time (see csv/FieldScan.h, CopyQuoted).
    const char *(*copyQuoted)(const char *p, const char *end, std::string *text, size_t most,
                              bool &closed, bool &ascii);
    // mailbox/MimeText.h: ChooseBodyEncoding and EncodeQuotedPrintable.
    BodyEncoding (*chooseBodyEncoding)(std::string_view body);
    void (*encodeQuotedPrintable)(std::string_view body, const std::function<t_Room(char *)> &next);
    // message/UTF8Check.h: IsValidUTF8.
    bool (*isValidUTF8)(std::string_view text);
    // mailbox/MessageHash.h: XXH3-128 of two texts, as {low, high}.
    void (*hashTexts)(const char *first, size_t firstSize, const char *second, size_t secondSize,
                      uint64_t *lowHigh);
};

// The kernels in use: read on every call of a hot loop, so read inline. The widest the processor
// has from before main() on (the baseline until then).
extern const t_Kernels *activeKernels;
[[nodiscard]] inline const t_Kernels &Kernels() {
    return *activeKernels;
}

[[nodiscard]] bool LevelAvailable(VectorLevel level);
// The levels this processor has, the narrowest first.
[[nodiscard]] std::vector<VectorLevel> AvailableLevels();
[[nodiscard]] inline VectorLevel ActiveLevel() {
    return Kernels().level;
}
// The level a run starts with: the widest the processor has, unless the environment says
// QUILLMOR_VECTORS=narrow (or sse2) or QUILLMOR_VECTORS=avx2, for measuring the narrower levels
// and for telling whether a fault is in a wide one.
[[nodiscard]] VectorLevel StartingLevel();
// Takes `level` where the processor has it (the result is then true); otherwise nothing changes.
// For tests and benchmarks, between runs: a run reads the table from both of its threads.
bool UseLevel(VectorLevel level);
[[nodiscard]] const char *LevelName(VectorLevel level); // "SSE2", "AVX2", "AVX-512"

} // namespace quillmor
