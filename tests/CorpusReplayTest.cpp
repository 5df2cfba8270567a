// Every input of the fuzz corpus (seeds and the reproducers of whatever the fuzzer found) through
// the fuzz target's entry point and its oracle, in the ordinary build.

#include "ConversionFuzz.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

TEST(FuzzCorpus, EveryInputPassesTheOracle) {
    size_t inputs = 0;
    for (const auto &entry : std::filesystem::directory_iterator(FUZZ_CORPUS_DIR)) {
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(data.data()), data.size()), 0);
        ++inputs;
    }
    EXPECT_GE(inputs, 10u);
}

} // namespace
