// The Win32 window's layout at each DPI, measured inside its own process: every control in the
// client area and clear of the others, every caption of a label or button within its control in
// the control's own font (the system's message font at that DPI), the sizes in proportion to the
// DPI, and the font made anew, the old one deleted, when the DPI changes (WM_DPICHANGED, sent as
// Windows sends it). The process has the window's manifest (Win32TestManifest.rc), so that it is
// per-monitor DPI aware as quillmor.exe is.
//
// QUILLMOR_TEST_DPI names the system's DPI that the Wine prefix was given (LogPixels; the window
// test sets 96, 144 and 192); without it, Wine's default of 96.

#include "win32/Win32Window.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using namespace quillmor;

namespace {

UINT ExpectedSystemDpi() {
    const char *named = std::getenv("QUILLMOR_TEST_DPI");
    return named ? static_cast<UINT>(std::atoi(named)) : USER_DEFAULT_SCREEN_DPI;
}

std::wstring TextOf(HWND control) {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(control, text.data(), int(text.size()))));
    return text;
}

std::wstring ClassOf(HWND control) {
    wchar_t name[64] = {};
    GetClassNameW(control, name, 64);
    return name;
}

// What a caption shows: without the accelerators' "&", "&&" as one "&".
std::wstring Drawn(const std::wstring &caption) {
    std::wstring drawn;
    for (size_t i = 0; i < caption.size(); ++i) {
        if (caption[i] == L'&' && ++i == caption.size())
            break;
        drawn.push_back(caption[i]);
    }
    return drawn;
}

std::string Narrow(const std::wstring &text) {
    return std::string(text.begin(), text.end());
}

struct t_Control {
    HWND handle;
    std::wstring type;
    std::wstring caption;
    RECT place; // in the window's client area
};

std::vector<t_Control> ControlsOf(HWND window) {
    std::vector<t_Control> controls;
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        RECT place{};
        GetWindowRect(child, &place);
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT *>(&place), 2);
        controls.push_back({child, ClassOf(child), TextOf(child), place});
    }
    return controls;
}

int Width(const RECT &r) {
    return r.right - r.left;
}
int Height(const RECT &r) {
    return r.bottom - r.top;
}

// The size of `text` in the font that `control` draws with.
SIZE Extent(HWND control, const std::wstring &text) {
    HDC dc = GetDC(control);
    const HGDIOBJ before =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    SIZE extent{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    SelectObject(dc, before);
    ReleaseDC(control, dc);
    return extent;
}

// The system's message font at the system's DPI, which the window's font must be, scaled.
LOGFONTW SystemMessageFont() {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    EXPECT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0));
    return metrics.lfMessageFont;
}

// Everything that must hold of the window laid out at `dpi`.
void ExpectLaidOut(HWND window, UINT dpi) {
    SCOPED_TRACE("at " + std::to_string(dpi) + " DPI");
    RECT client{};
    GetClientRect(window, &client);
    const std::vector<t_Control> controls = ControlsOf(window);
    ASSERT_EQ(controls.size(), 9u);
    const auto scaled = [dpi](int pixels) { return MulDiv(pixels, static_cast<int>(dpi), 96); };
    const LOGFONTW system = SystemMessageFont();
    const UINT systemDpi = ExpectedSystemDpi();
    for (const t_Control &c : controls) {
        SCOPED_TRACE(Narrow(c.type) + " \"" + Narrow(c.caption) + "\"");
        RECT inside{};
        EXPECT_TRUE(IntersectRect(&inside, &c.place, &client));
        EXPECT_TRUE(EqualRect(&inside, &c.place)) << "beyond the client area";
        EXPECT_GT(Width(c.place), 0);
        EXPECT_GT(Height(c.place), 0);
        for (const t_Control &other : controls) {
            RECT common{};
            if (other.handle == c.handle)
                continue;
            EXPECT_FALSE(IntersectRect(&common, &c.place, &other.place))
                << "overlaps " << Narrow(other.type) << " \"" << Narrow(other.caption) << "\"";
        }
        if (c.type == L"msctls_progress32")
            continue;
        const auto font = reinterpret_cast<HFONT>(SendMessageW(c.handle, WM_GETFONT, 0, 0));
        ASSERT_NE(font, nullptr);
        LOGFONTW used{};
        ASSERT_EQ(GetObjectW(font, sizeof(used), &used), int(sizeof(used)));
        EXPECT_EQ(Narrow(used.lfFaceName), Narrow(system.lfFaceName));
        // Within one pixel: the system's own height at the system's DPI is rounded already.
        EXPECT_NEAR(used.lfHeight,
                    MulDiv(system.lfHeight, static_cast<int>(dpi), static_cast<int>(systemDpi)), 1);
        TEXTMETRICW metrics{};
        HDC dc = GetDC(c.handle);
        const HGDIOBJ before = SelectObject(dc, font);
        GetTextMetricsW(dc, &metrics);
        SelectObject(dc, before);
        ReleaseDC(c.handle, dc);
        if (c.type == L"Edit") {
            // A line of text inside the sunken border.
            EXPECT_LE(metrics.tmHeight + 2 * GetSystemMetrics(SM_CYEDGE), Height(c.place));
            continue;
        }
        // The button's captions: the one it shows, and those a run gives it.
        std::vector<std::wstring> captions{c.caption};
        if (c.caption == L"Open && &Analyze")
            captions.insert(captions.end(), {L"&Stop", L"Done!"});
        for (const std::wstring &caption : captions) {
            const SIZE extent = Extent(c.handle, Drawn(caption));
            SCOPED_TRACE(Narrow(caption) + ": " + std::to_string(extent.cx) + " by " +
                         std::to_string(extent.cy));
            if (c.type == L"Button") {
                // Clear of the button's border and of the focus rectangle inside it.
                EXPECT_LE(extent.cx + 2 * scaled(4), Width(c.place));
                EXPECT_LE(extent.cy + 2 * scaled(3), Height(c.place));
            } else {
                EXPECT_LE(extent.cx, Width(c.place));
                EXPECT_LE(extent.cy, Height(c.place));
            }
        }
    }
}

// Each control's size, by its place in the Tab order.
std::vector<SIZE> SizesOf(HWND window) {
    std::vector<SIZE> sizes;
    for (const t_Control &c : ControlsOf(window))
        sizes.push_back({Width(c.place), Height(c.place)});
    return sizes;
}

void PrintSizes(HWND window, UINT dpi) {
    std::string line = std::to_string(dpi) + " DPI:";
    RECT client{};
    GetClientRect(window, &client);
    line += " client " + std::to_string(client.right) + "x" + std::to_string(client.bottom);
    for (const t_Control &c : ControlsOf(window))
        line += ", " + (c.caption.empty() ? Narrow(c.type) : Narrow(Drawn(c.caption))) + " " +
                std::to_string(Width(c.place)) + "x" + std::to_string(Height(c.place));
    std::printf("%s\n", line.c_str());
}

// Sizes at `dpi` within a tenth and 2 pixels of those at 96 DPI scaled: the fonts do not grow
// exactly in proportion, the rest does.
void ExpectInProportion(const std::vector<SIZE> &at96, const std::vector<SIZE> &sizes, UINT dpi) {
    ASSERT_EQ(at96.size(), sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE("control " + std::to_string(i) + " at " + std::to_string(dpi) + " DPI");
        for (const auto &[small, large] :
             {std::pair{at96[i].cx, sizes[i].cx}, std::pair{at96[i].cy, sizes[i].cy}}) {
            const double expected = small * (dpi / 96.0);
            EXPECT_NEAR(large, expected, expected / 10 + 2);
        }
    }
}

// As Windows sends it: the new DPI, and the window's place scaled about its top left corner.
void ChangeDpi(HWND window, UINT from, UINT to) {
    RECT place{};
    GetWindowRect(window, &place);
    RECT suggested{place.left, place.top,
                   place.left + MulDiv(Width(place), static_cast<int>(to), static_cast<int>(from)),
                   place.top + MulDiv(Height(place), static_cast<int>(to), static_cast<int>(from))};
    SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(to, to), reinterpret_cast<LPARAM>(&suggested));
}

class Win32WindowLayout : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(window.Create(GetModuleHandleW(nullptr), SW_HIDE));
        handle = window.Handle();
    }
    t_Win32Window window;
    HWND handle = nullptr;
};

TEST_F(Win32WindowLayout, IsLaidOutForTheSystemsDpi) {
    // The manifest makes the process per-monitor aware: the window has the system's DPI, not
    // the 96 of an unaware one.
    ASSERT_EQ(GetDpiForWindow(handle), ExpectedSystemDpi());
    PrintSizes(handle, ExpectedSystemDpi());
    ExpectLaidOut(handle, ExpectedSystemDpi());
}

TEST_F(Win32WindowLayout, IsLaidOutAgainWhenTheDpiChanges) {
    UINT dpi = ExpectedSystemDpi();
    ChangeDpi(handle, dpi, 96);
    dpi = 96;
    ExpectLaidOut(handle, 96);
    const std::vector<SIZE> at96 = SizesOf(handle);
    for (const UINT to : {120u, 144u, 168u, 192u, 96u}) {
        const auto before =
            reinterpret_cast<HFONT>(SendMessageW(GetWindow(handle, GW_CHILD), WM_GETFONT, 0, 0));
        RECT place{};
        GetWindowRect(handle, &place);
        ChangeDpi(handle, dpi, to);
        dpi = to;
        EXPECT_NE(GetObjectType(before), static_cast<DWORD>(OBJ_FONT))
            << "the old font was not deleted";
        PrintSizes(handle, dpi);
        ExpectLaidOut(handle, dpi);
        ExpectInProportion(at96, SizesOf(handle), dpi);
        // The window stays where Windows put it, and the font of the old DPI is gone.
        RECT now{};
        GetWindowRect(handle, &now);
        EXPECT_EQ(now.left, place.left);
        EXPECT_EQ(now.top, place.top);
    }
}

TEST(Win32Window, DeletesItsFontWhenItGoes) {
    HFONT font = nullptr;
    {
        t_Win32Window window;
        ASSERT_TRUE(window.Create(GetModuleHandleW(nullptr), SW_HIDE));
        font = reinterpret_cast<HFONT>(
            SendMessageW(GetWindow(window.Handle(), GW_CHILD), WM_GETFONT, 0, 0));
        ASSERT_EQ(GetObjectType(font), static_cast<DWORD>(OBJ_FONT));
    }
    EXPECT_NE(GetObjectType(font), static_cast<DWORD>(OBJ_FONT));
}

} // namespace
