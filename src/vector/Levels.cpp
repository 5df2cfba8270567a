/*
 * Asks the processor which levels it can run and points activeKernels at one level's table. During
 * static initialisation StartingLevel picks a level and UseLevel installs it; later calls to
 * UseLevel go through the same check. LevelAvailable holds the detection results that the other
 * functions rely on.
 */
#include "vector/Levels.h"

#include <cstdlib>
#include <string_view>

namespace quillmor {

// Each level file's table.
extern const t_Kernels sse2Kernels;
extern const t_Kernels avx2Kernels;
extern const t_Kernels avx512Kernels;

namespace {

// Appended after `true` for each feature, giving `true && __builtin_cpu_supports("avx2") && ...`;
// a macro because the builtin takes only a string literal.
#define QUILLMOR_AND_SUPPORTS(feature) &&__builtin_cpu_supports(feature)

bool Detect(VectorLevel level) {
    __builtin_cpu_init();
    switch (level) {
    case VectorLevel::AVX2:
        return true QUILLMOR_AVX2_FEATURES(QUILLMOR_AND_SUPPORTS);
    case VectorLevel::AVX512:
        return true QUILLMOR_AVX512_FEATURES(QUILLMOR_AND_SUPPORTS);
    case VectorLevel::SSE2:
        break;
    }
    return true;
}

const t_Kernels &TableOf(VectorLevel level) {
    switch (level) {
    case VectorLevel::AVX2:
        return avx2Kernels;
    case VectorLevel::AVX512:
        return avx512Kernels;
    case VectorLevel::SSE2:
        break;
    }
    return sse2Kernels;
}

} // namespace

bool LevelAvailable(VectorLevel level) {
    // Indexed by the enum's value, so the entries must keep VectorLevel's order. Detection runs on
    // the first call only.
    static const bool available[3] = {true, Detect(VectorLevel::AVX2), Detect(VectorLevel::AVX512)};
    return available[static_cast<int>(level)];
}

std::vector<VectorLevel> AvailableLevels() {
    std::vector<VectorLevel> levels;
    for (const VectorLevel level : {VectorLevel::SSE2, VectorLevel::AVX2, VectorLevel::AVX512})
        if (LevelAvailable(level))
            levels.push_back(level);
    return levels;
}

VectorLevel StartingLevel() {
    VectorLevel allowed = VectorLevel::AVX512;
    if (const char *wanted = std::getenv("QUILLMOR_VECTORS")) {
        const std::string_view name(wanted);
        if (name == "narrow" || name == "sse2")
            allowed = VectorLevel::SSE2;
        else if (name == "avx2")
            allowed = VectorLevel::AVX2;
    }
    // Steps down from the allowed level: "avx2" on a processor without AVX2 ends at SSE2. An
    // unrecognised name leaves the limit at AVX512.
    for (int level = static_cast<int>(allowed); level > 0; --level)
        if (LevelAvailable(static_cast<VectorLevel>(level)))
            return static_cast<VectorLevel>(level);
    return VectorLevel::SSE2;
}

// The baseline until start-up has looked at the processor: the tables are constants, so this is
// in place before any constructor runs, and one that hashes or scans early still finds kernels.
const t_Kernels *activeKernels = &sse2Kernels;

namespace {
[[maybe_unused]] const bool started = UseLevel(StartingLevel());
} // namespace

bool UseLevel(VectorLevel level) {
    // Checked before the switch, since running a kernel whose instructions the processor lacks
    // would crash.
    if (!LevelAvailable(level))
        return false;
    activeKernels = &TableOf(level);
    return true;
}

const char *LevelName(VectorLevel level) {
    switch (level) {
    case VectorLevel::AVX2:
        return "AVX2";
    case VectorLevel::AVX512:
        return "AVX-512";
    case VectorLevel::SSE2:
        break;
    }
    return "SSE2";
}

} // namespace quillmor
