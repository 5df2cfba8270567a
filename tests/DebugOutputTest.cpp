#include "debug/DebugOutput.h"

#include "RecordingSink.h"

#include <gtest/gtest.h>

#include <memory>

using namespace quillmor;

namespace {

TEST(DebugOutput, SilentUntilActivatedAndAfterClose) {
    std::vector<std::string> lines;
    int closes = 0;
    EXPECT_FALSE(debugWindowActive);
    DebugPrint("dropped");
    CloseDebugWindow();

    ActivateDebugOutput(std::make_unique<RecordingSink>(lines, closes));
    EXPECT_TRUE(debugWindowActive);
    DebugPrint("one");
    DebugPrint("");
    CloseDebugWindow();
    CloseDebugWindow();
    DebugPrint("after close");
    EXPECT_FALSE(debugWindowActive);
    EXPECT_EQ(lines, (std::vector<std::string>{"one", ""}));
    EXPECT_EQ(closes, 1);
}

} // namespace
