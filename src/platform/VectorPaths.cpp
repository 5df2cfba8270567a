#include "platform/VectorPaths.h"

#include <array>
#include <cstddef>
#include <cstdlib>
#include <string_view>

namespace {

constexpr size_t PATHS = 4;

// The widest width the environment allows: QUILLMOR_VECTORS=narrow or =avx2 keep the paths to
// those, as on a processor without the wider ones; for measuring them, and for telling whether
// a fault is in a wide path.
VectorWidth Allowed() {
    const char *wanted = std::getenv("QUILLMOR_VECTORS");
    if (!wanted)
        return VectorWidth::Wide;
    const std::string_view name(wanted);
    return name == "narrow" ? VectorWidth::Narrow
           : name == "avx2" ? VectorWidth::Middle
                            : VectorWidth::Wide;
}

bool Detect(WidePath path, VectorWidth width) {
    if (width == VectorWidth::Narrow)
        return true;
#if defined(QUILLMOR_WIDE_PATHS)
    __builtin_cpu_init();
    if (width == VectorWidth::Middle) {
        if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("bmi") ||
            !__builtin_cpu_supports("bmi2") || !__builtin_cpu_supports("popcnt"))
            return false;
        return true;
    }
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw"))
        return false;
    switch (path) {
    case WidePath::QuotedFields:
        return __builtin_cpu_supports("avx512vbmi2");
    case WidePath::QuotedPrintable:
        return __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("bmi2");
    case WidePath::UTF8Check:
        return __builtin_cpu_supports("avx512vbmi");
    case WidePath::MessageHash:
        return true;
    }
#endif
    (void)path;
    return false;
}

// By path, then by width.
const std::array<std::array<bool, 3>, PATHS> &Available() {
    static const std::array<std::array<bool, 3>, PATHS> available = [] {
        std::array<std::array<bool, 3>, PATHS> table{};
        for (size_t path = 0; path < PATHS; ++path)
            for (int width = 0; width < 3; ++width)
                table[path][static_cast<size_t>(width)] =
                    Detect(static_cast<WidePath>(path), static_cast<VectorWidth>(width));
        return table;
    }();
    return available;
}

VectorWidth Widest(WidePath path) {
    const VectorWidth allowed = Allowed();
    for (int width = static_cast<int>(allowed); width > 0; --width)
        if (WidthAvailable(path, static_cast<VectorWidth>(width)))
            return static_cast<VectorWidth>(width);
    return VectorWidth::Narrow;
}

} // namespace

VectorWidth pathWidths[PATHS] = {Widest(WidePath::QuotedFields), Widest(WidePath::QuotedPrintable),
                                 Widest(WidePath::UTF8Check), Widest(WidePath::MessageHash)};

bool WidthAvailable(WidePath path, VectorWidth width) {
    return Available()[static_cast<size_t>(path)][static_cast<size_t>(width)];
}

std::vector<VectorWidth> AvailableWidths(WidePath path) {
    std::vector<VectorWidth> widths;
    for (const VectorWidth width : {VectorWidth::Narrow, VectorWidth::Middle, VectorWidth::Wide})
        if (WidthAvailable(path, width))
            widths.push_back(width);
    return widths;
}

const char *WidthName(VectorWidth width) {
    switch (width) {
    case VectorWidth::Middle:
        return "AVX2";
    case VectorWidth::Wide:
        return "AVX-512";
    case VectorWidth::Narrow:
        break;
    }
    return "SSE2";
}

bool UsePathWidth(WidePath path, VectorWidth width) {
    if (!WidthAvailable(path, width))
        return false;
    pathWidths[static_cast<size_t>(path)] = width;
    return true;
}

bool UseWidePath(WidePath path, bool wanted) {
    if (!wanted || !UsePathWidth(path, VectorWidth::Wide))
        UsePathWidth(path, VectorWidth::Narrow);
    return WidePathOn(path);
}

std::string DescribePathWidths() {
    static const char *const NAMES[PATHS] = {"quoted fields", "quoted-printable", "UTF-8 check",
                                             "Message-ID hash"};
    std::string text;
    for (size_t path = 0; path < PATHS; ++path)
        text.append(path ? ", " : "").append(NAMES[path]).append(" ").append(
            WidthName(pathWidths[path]));
    return text;
}
