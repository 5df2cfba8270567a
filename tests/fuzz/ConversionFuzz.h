#pragma once
// The fuzz target's entry point, shared by libFuzzer and the corpus replay test.

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
