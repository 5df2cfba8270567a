#pragma once
// Diagnostic lines for the developer. Silent unless a sink has been activated: the window program
// activates none, the command line one with --debug.

#include <memory>
#include <string_view>

namespace quillmor {

class t_DebugSink {
public:
    virtual ~t_DebugSink() = default;
    virtual void Print(std::string_view line) = 0;
    virtual void Close() = 0;
};

// True while a sink exists and takes lines.
extern bool debugWindowActive;

// Installs `sink` and then turns the switch on.
void ActivateDebugOutput(std::unique_ptr<t_DebugSink> sink);
// Sends one line to the sink while the switch is on; does nothing otherwise.
void DebugPrint(std::string_view text);
// Closes the sink and turns the switch off; does nothing while it is off.
void CloseDebugWindow();

} // namespace quillmor
