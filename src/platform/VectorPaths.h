#pragma once
// Which vector widths this processor can run. Each hot loop that has wider forms asks here which
// to take: AVX-512 (64 bytes), AVX2 (32 bytes), or the narrow form, SSE2, the x86-64 baseline,
// that runs everywhere. Tests set each width the processor has in turn, to compare the paths.

#include <string>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
// The wider forms are compiled, with their processor features named per function.
#define QUILLMOR_WIDE_PATHS 1
// What every AVX2 form may use (VectorWidth::Middle): each processor with AVX2 has all of it.
#define QUILLMOR_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt")))
#endif

enum class WidePath {
    QuotedFields,    // the CSV reader's quoted fields: AVX2; AVX-512 BW and VBMI2
    QuotedPrintable, // the body's encoding: AVX2; AVX-512 BW, VL, VBMI and VBMI2
    UTF8Check,       // the UTF-8 check: AVX2; AVX-512 BW and VBMI
    MessageHash,     // the hash in a Message-ID: AVX2; AVX-512 BW
};

enum class VectorWidth { Narrow, Middle, Wide }; // SSE2, AVX2, AVX-512

// Whether the processor has what the path needs at that width (Narrow: always). AVX2 comes with
// BMI1, BMI2 and POPCNT, as on every processor that has it.
[[nodiscard]] bool WidthAvailable(WidePath path, VectorWidth width);
// The widths the path can take here, the narrowest first.
[[nodiscard]] std::vector<VectorWidth> AvailableWidths(WidePath path);
[[nodiscard]] const char *WidthName(VectorWidth width);
// The width each path takes, as "quoted fields AVX-512, quoted-printable AVX2, ...".
[[nodiscard]] std::string DescribePathWidths();

// Which width each path uses, by WidePath; read on every call of a hot loop, so read inline.
// Until the program's start-up is over, every path is narrow.
extern VectorWidth pathWidths[];

[[nodiscard]] inline VectorWidth PathWidth(WidePath path) {
    return pathWidths[static_cast<int>(path)];
}
[[nodiscard]] inline bool WidePathOn(WidePath path) {
    return PathWidth(path) == VectorWidth::Wide;
}
// The path takes `width` where the processor has it (the result is then true), and otherwise
// keeps the width it had. By default each path takes the widest it can, unless the environment
// says QUILLMOR_VECTORS=narrow or QUILLMOR_VECTORS=avx2, for measuring the narrower forms.
bool UsePathWidth(WidePath path, VectorWidth width);
// The widest (`wanted`) or the narrow width; gives whether the path is wide afterwards.
bool UseWidePath(WidePath path, bool wanted);
