/*
 * Answers the DPI questions of the Win32 windows: which DPI a window has, the message font and
 * frame size for it, and the move to a new one. The user32 functions that take a DPI are looked up
 * once at run time, and each caller tests its pointer and falls back to an older call working at
 * the system's DPI. SystemDpi ends that chain, so it must give a usable number itself.
 */
#include "win32/Win32Dpi.h"

#include <type_traits>

namespace quillmor {

namespace {

// What the window's DPI needs from user32 beyond Windows 7's (Windows 10 1607 on): null where
// it is missing.
struct t_DpiFunctions {
    decltype(&GetDpiForWindow) dpiForWindow = nullptr;
    decltype(&SystemParametersInfoForDpi) parametersForDpi = nullptr;
    decltype(&AdjustWindowRectExForDpi) adjustForDpi = nullptr;
};

const t_DpiFunctions &DpiFunctions() {
    static const t_DpiFunctions functions = [] {
        t_DpiFunctions found;
        if (HMODULE user = GetModuleHandleW(L"user32.dll")) {
            // GetProcAddress's generic pointer, to each function's own type.
            const auto lookUp = [user](auto &function, const char *name) {
                // The parameter is a reference, so decltype names a reference type, which has to
                // be stripped before the cast. A name user32 lacks leaves null here.
                function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
                    reinterpret_cast<void *>(GetProcAddress(user, name)));
            };
            lookUp(found.dpiForWindow, "GetDpiForWindow");
            lookUp(found.parametersForDpi, "SystemParametersInfoForDpi");
            lookUp(found.adjustForDpi, "AdjustWindowRectExForDpi");
        }
        return found;
    }();
    return functions;
}

} // namespace

UINT SystemDpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen)
        ReleaseDC(nullptr, screen);
    // Never 0, as MakeMessageFont divides by it.
    return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

UINT DpiOf(HWND window) {
    if (const auto dpiForWindow = DpiFunctions().dpiForWindow) {
        // GetDpiForWindow gives 0 for an invalid window, which falls through to the system's DPI.
        if (const UINT dpi = dpiForWindow(window))
            return dpi;
    }
    return SystemDpi();
}

HFONT MakeMessageFont(UINT dpi) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    bool got = false;
    if (const auto parametersForDpi = DpiFunctions().parametersForDpi)
        got = parametersForDpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0, dpi);
    if (!got) {
        // Before Windows 10 the metrics are for the system's DPI.
        got = SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0);
        // A height of -12 at a system DPI of 96 becomes -18 for 144.
        if (got)
            metrics.lfMessageFont.lfHeight =
                MulDiv(metrics.lfMessageFont.lfHeight, static_cast<int>(dpi),
                       static_cast<int>(SystemDpi()));
    }
    if (!got) {
        // Windows' message font at its default size, 9 points.
        metrics.lfMessageFont = LOGFONTW{};
        // Negative means character height, not cell height: 9 points at 96 DPI give -12.
        metrics.lfMessageFont.lfHeight = -MulDiv(9, static_cast<int>(dpi), 72);
        metrics.lfMessageFont.lfWeight = FW_NORMAL;
        metrics.lfMessageFont.lfCharSet = DEFAULT_CHARSET;
        wcscpy_s(metrics.lfMessageFont.lfFaceName, L"Segoe UI");
    }
    // The caller owns the font and deletes it; null if creation fails.
    return CreateFontIndirectW(&metrics.lfMessageFont);
}

// The rectangle grows outwards from the client area, so a client of {0, 0} gives the frame's
// thickness alone.
SIZE FrameSize(SIZE client, DWORD style, DWORD extended, UINT dpi) {
    RECT frame{0, 0, client.cx, client.cy};
    if (const auto adjustForDpi = DpiFunctions().adjustForDpi)
        adjustForDpi(&frame, style, FALSE, extended, dpi);
    else
        AdjustWindowRectEx(&frame, style, FALSE, extended);
    return SIZE{frame.right - frame.left, frame.bottom - frame.top};
}

// Takes the parameters of WM_DPICHANGED, where `l` must point to the suggested window rectangle.
UINT TakeNewDpi(HWND window, WPARAM w, LPARAM l) {
    const RECT suggested = *reinterpret_cast<const RECT *>(l);
    SetWindowPos(window, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    return HIWORD(w);
}

} // namespace quillmor
