#include "mailbox/MessageHash.h"

#include "vector/Levels.h"

namespace quillmor {

// XXH3 is compiled into each level file, for its vector width.
t_Hash128 HashTexts(std::string_view first, std::string_view second) {
    uint64_t lowHigh[2];
    Kernels().hashTexts(first.data(), first.size(), second.data(), second.size(), lowHigh);
    return {lowHigh[0], lowHigh[1]};
}

} // namespace quillmor
