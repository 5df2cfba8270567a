#include "debug/DebugOutput.h"

#include <utility>

namespace quillmor {

bool debugWindowActive = false;

namespace {
std::unique_ptr<t_DebugSink> &Sink() {
    static std::unique_ptr<t_DebugSink> sink;
    return sink;
}
} // namespace

void ActivateDebugOutput(std::unique_ptr<t_DebugSink> sink) {
    if (!sink)
        return;
    Sink() = std::move(sink);
    debugWindowActive = true;
}

void DebugPrint(std::string_view text) {
    if (debugWindowActive && Sink())
        Sink()->Print(text);
}

void CloseDebugWindow() {
    if (!debugWindowActive)
        return;
    if (Sink())
        Sink()->Close();
    debugWindowActive = false;
    Sink().reset();
}

} // namespace quillmor
