#pragma once
// Running a test at each vector level the processor has, against the byte-at-a-time references.

#include "vector/Levels.h"

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace testsupport {

using quillmor::AvailableLevels;
using quillmor::LevelName;
using quillmor::StartingLevel;
using quillmor::UseLevel;
using quillmor::VectorLevel;

// The levels this processor has, the narrowest first. A processor without the wider ones is said
// to be so, so that the log tells what was not compared there.
inline std::vector<VectorLevel> TestedLevels() {
    const std::vector<VectorLevel> levels = AvailableLevels();
    if (levels.size() < 3)
        std::printf("tested at %zu of the 3 vector levels: this processor has no %s\n",
                    levels.size(), LevelName(static_cast<VectorLevel>(levels.size())));
    return levels;
}

// Holds a level for the scope; the level a run starts with is back after it.
class LevelGuard {
public:
    explicit LevelGuard(VectorLevel level) {
        if (!UseLevel(level))
            throw std::runtime_error(std::string("no ") + LevelName(level) + " here");
    }
    ~LevelGuard() { UseLevel(StartingLevel()); }
    LevelGuard(const LevelGuard &) = delete;
    LevelGuard &operator=(const LevelGuard &) = delete;
};

} // namespace testsupport
