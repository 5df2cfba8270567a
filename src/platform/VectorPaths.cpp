#include "platform/VectorPaths.h"

#include <array>
#include <cstddef>
#include <cstdlib>
#include <string_view>

namespace {

bool Detect(WidePath path) {
#if defined(QUILLMOR_WIDE_PATHS)
    // QUILLMOR_VECTORS=narrow keeps to the narrow paths, as on a processor without AVX-512: for
    // measuring them, and for telling whether a fault is in a wide path.
    if (const char *wanted = std::getenv("QUILLMOR_VECTORS");
        wanted && std::string_view(wanted) == "narrow")
        return false;
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw"))
        return false;
    switch (path) {
    case WidePath::QuotedFields:
        return __builtin_cpu_supports("avx512vbmi2");
    case WidePath::QuotedPrintable:
        return __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("bmi2");
    case WidePath::MessageHash:
        return true;
    case WidePath::UTF8Check:
        return __builtin_cpu_supports("avx512vbmi");
    }
#endif
    (void)path;
    return false;
}

constexpr size_t PATHS = 4;

const std::array<bool, PATHS> &Available() {
    static const std::array<bool, PATHS> available = {Detect(WidePath::QuotedFields),
                                                      Detect(WidePath::QuotedPrintable),
                                                      Detect(WidePath::UTF8Check),
                                                      Detect(WidePath::MessageHash)};
    return available;
}

} // namespace

bool widePathsOn[PATHS] = {Available()[0], Available()[1], Available()[2], Available()[3]};

bool WidePathAvailable(WidePath path) {
    return Available()[static_cast<size_t>(path)];
}

bool UseWidePath(WidePath path, bool wanted) {
    return widePathsOn[static_cast<size_t>(path)] = wanted && WidePathAvailable(path);
}
