// quillmor.exe: the Win32 window (Win32Window.h), linked statically so that it runs on a bare
// Windows.

#include "win32/Win32Window.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    quillmor::t_Win32Window window;
    if (!window.Create(instance, show)) {
        MessageBoxW(nullptr, L"The window could not be made", L"Quillmor", MB_OK | MB_ICONERROR);
        return 1;
    }
    return window.Run();
}
