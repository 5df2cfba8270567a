#pragma once
// What MessageHashVector.h and xxHash's header include from the system, for a file to include
// before it names processor features for the functions that follow (see MessageHashWide.cpp).
#include <cassert>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <immintrin.h>
