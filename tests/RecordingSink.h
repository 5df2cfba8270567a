#pragma once
// A debug sink that keeps what it is given, for tests of the debug output.

#include "debug/DebugOutput.h"

#include <string>
#include <string_view>
#include <vector>

class RecordingSink : public quillmor::t_DebugSink {
public:
    RecordingSink(std::vector<std::string> &lines_, int &closes_)
        : lines(lines_), closes(closes_) {}
    void Print(std::string_view line) override { lines.emplace_back(line); }
    void Close() override { ++closes; }

private:
    std::vector<std::string> &lines;
    int &closes;
};
