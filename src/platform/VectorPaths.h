#pragma once
// Which wide vector paths this processor can run. Each hot loop that has an AVX-512 form asks
// here; its narrow form (SSE2, the x86-64 baseline) runs everywhere else. Tests turn a wide path
// off to compare it with the narrow one.

#if defined(__x86_64__) && defined(__GNUC__)
// The wide forms are compiled, with their processor features named per function.
#define QUILLMOR_WIDE_PATHS 1
#endif

enum class WidePath {
    QuotedFields,    // the CSV reader's quoted fields: AVX-512 BW and VBMI2
    QuotedPrintable, // the quoted-printable encoder: AVX-512 BW, VL, VBMI and VBMI2, and BMI2
    UTF8Check,       // the UTF-8 check: AVX-512 BW and VBMI
    MessageHash,     // the hash in a Message-ID: AVX-512 BW
};

// Whether the processor has what the path needs.
[[nodiscard]] bool WidePathAvailable(WidePath path);
// Which paths are in use, by WidePath; read on every call of a hot loop, so read inline.
extern bool widePathsOn[];

// Whether the path is in use: wherever it is available, unless a test turned it off. (Before
// the program's start-up is over, none is.)
[[nodiscard]] inline bool WidePathOn(WidePath path) {
    return widePathsOn[static_cast<int>(path)];
}
// Turns the path on (where available) or off, and gives whether it is on.
bool UseWidePath(WidePath path, bool wanted);
