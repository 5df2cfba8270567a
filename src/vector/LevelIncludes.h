#pragma once
// Everything a level file takes from outside it, included before its target region: what is
// defined here stays compiled for the baseline, so that no function another file uses is compiled
// for a processor that may not have the level (the linker keeps one copy of each inline
// function). The kernels' own headers include nothing; they come after this, in the level's
// namespace.

#include "csv/FieldScan.h"
#include "mailbox/MimeBytes.h"
#include "mailbox/MimeText.h"
#include "mailbox/QuotedPrintableSteps.h"
#include "message/UTF8Check.h"
#include "vector/Levels.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <immintrin.h>
#include <string>
#include <string_view>
#include <type_traits>

// XXH3's header is compiled into each level file with the level's vector width, its functions
// as static copies of the file's own.
#define XXH_INLINE_ALL
