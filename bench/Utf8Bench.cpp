// How fast a message's text is judged UTF-8 or not: bodies of ASCII text, of German text with
// an umlaut every few words, and of Russian text, each checked many times over from the cache.
// Usage: quillmor-bench-utf8 [MB per kind, default 512]

#include "message/TextDecoder.h"
#include "vector/Levels.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace quillmor;

namespace {

std::string Repeat(const std::string &piece, size_t size) {
    std::string text;
    while (text.size() < size)
        text += piece;
    return text;
}

void Measure(const char *kind, const std::string &body, double megabytes) {
    const auto rounds = static_cast<size_t>(megabytes * 1048576 / static_cast<double>(body.size()));
    size_t valid = 0;
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < rounds; ++i)
        valid += IsValidUTF8(body);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-8s %8.0f MB/s  (%zu of %zu bodies of %zu bytes valid)\n", kind,
                static_cast<double>(rounds * body.size()) / 1e6 / seconds, valid, rounds,
                body.size());
}

void MeasureAll(double megabytes) {
    Measure("ASCII", Repeat("the report is attached, please see the figures below.\n", 3000),
            megabytes);
    Measure("German",
            Repeat("Gr\xC3\xBC\xC3\x9F"
                   "e aus K\xC3\xB6ln, der Preis ist gut und alle sind "
                   "dabei.\n",
                   3000),
            megabytes);
    Measure("Russian",
            Repeat("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xB8\xD0\xB7 "
                   "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD1\x8B.\n",
                   3000),
            megabytes);
}

} // namespace

int main(int argc, char **argv) {
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 512;
    // Each level the processor has, the narrowest first.
    for (const VectorLevel level : AvailableLevels()) {
        if (!UseLevel(level))
            continue;
        std::printf("%s check:\n", LevelName(level));
        MeasureAll(megabytes);
    }
    return 0;
}
