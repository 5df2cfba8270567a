// The Win32 window's layout at each DPI, measured inside its own process: every control in the
// client area and clear of the others, every caption of a label or button within its control in
// the control's own font (the system's message font at that DPI), the sizes in proportion to the
// DPI, and the font made anew, the old one deleted, when the DPI changes (WM_DPICHANGED, sent as
// Windows sends it). The process has the window's manifest (Win32TestManifest.rc), so that it is
// per-monitor DPI aware as quillmor.exe is.
//
// The Columns dialog is answered through its seam (t_Win32ColumnsDialog::SetRunner), which sees
// the dialog as made: its rows, its layout at the window's DPI, and keys sent through its own
// loop; what is chosen is kept as the column map and used by the next run. The count over the
// bar during a run from a pipe is checked through the window's view, with no run.
//
// The choice beside "Unixmail Out:" is checked for each of its entries: the browse button's
// chooser, seen through the window's seam (t_Win32Window::SetChooserRunner) as it was made, a
// file or a folder chooser; the cue in an empty name; the setting "Output Format" it is kept as.
// The password box is answered through its seam too (t_Win32PasswordBox::SetRunner), with keys
// sent through its own loop.
//
// QUILLMOR_TEST_DPI names the system's DPI that the Wine prefix was given (LogPixels; the window
// test sets 96, 144 and 192); without it, Wine's default of 96.

#include "win32/Win32Window.h"
#include "win32/Win32ColumnsDialog.h"
#include "win32/Win32PasswordBox.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>
#include <shobjidl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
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

// The choice of what "Unixmail Out:" names: OUTPUT_CHOICES' labels in their order, placed
// between the label and the name on the name's row, the name keeping the room it had at least.
void ExpectChoiceInItsRow(const std::vector<t_Control> &controls, UINT dpi) {
    const auto label = std::find_if(controls.begin(), controls.end(), [](const t_Control &c) {
        return c.caption == L"&Unixmail Out:";
    });
    ASSERT_NE(label, controls.end());
    ASSERT_LT(label + 2, controls.end());
    const t_Control &choice = label[1], &name = label[2];
    ASSERT_EQ(choice.type, L"ComboBox");
    ASSERT_EQ(name.type, L"Edit");
    const LONG_PTR style = GetWindowLongPtrW(choice.handle, GWL_STYLE);
    EXPECT_EQ(style & 3, CBS_DROPDOWNLIST);
    EXPECT_TRUE(style & WS_TABSTOP);
    std::vector<std::string> labels;
    for (const t_OutputChoice &entry : OUTPUT_CHOICES)
        labels.push_back(entry.label);
    std::vector<std::string> listed;
    const auto count = SendMessageW(choice.handle, CB_GETCOUNT, 0, 0);
    for (LRESULT item = 0; item < count; ++item) {
        std::wstring text(
            static_cast<size_t>(SendMessageW(choice.handle, CB_GETLBTEXTLEN, item, 0)) + 1, L'\0');
        text.resize(static_cast<size_t>(SendMessageW(choice.handle, CB_GETLBTEXT, item,
                                                     reinterpret_cast<LPARAM>(text.data()))));
        listed.push_back(Narrow(text));
    }
    EXPECT_EQ(listed, labels);
    EXPECT_LE(label->place.right, choice.place.left);
    EXPECT_LT(choice.place.right, name.place.left);
    // On the name's row: their middles within a few pixels.
    EXPECT_NEAR(choice.place.top + choice.place.bottom, name.place.top + name.place.bottom, 4);
    EXPECT_GE(Width(name.place), MulDiv(200, static_cast<int>(dpi), 96));
}

// Everything that must hold of the window laid out at `dpi`.
void ExpectLaidOut(HWND window, UINT dpi) {
    SCOPED_TRACE("at " + std::to_string(dpi) + " DPI");
    RECT client{};
    GetClientRect(window, &client);
    const std::vector<t_Control> controls = ControlsOf(window);
    ASSERT_EQ(controls.size(), 11u);
    ExpectChoiceInItsRow(controls, dpi);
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
        if (c.type == L"ComboBox") {
            // Every entry clear of the arrow, not only the one shown.
            for (const t_OutputChoice &choice : OUTPUT_CHOICES) {
                const std::wstring label(choice.label, choice.label + strlen(choice.label));
                EXPECT_LE(Extent(c.handle, label).cx + scaled(16), Width(c.place)) << choice.label;
            }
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

// The controls of the window, by their place in the Tab order.
enum WindowControl : size_t {
    CSV_NAME = 1,
    OUT_CHOICE = 4,
    OUT_NAME = 5,
    BROWSE_OUT = 6,
    BAR = 7,
    COLUMNS = 8,
    OPEN_ANALYZE = 9,
    STATUS_AREA = 10,
};

HWND ControlAt(HWND window, size_t place) {
    const std::vector<t_Control> controls = ControlsOf(window);
    return place < controls.size() ? controls[place].handle : nullptr;
}

// What the button would send its window when pressed.
void Press(HWND window, size_t place) {
    HWND button = ControlAt(window, place);
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
}

std::string ReadFile(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path &file, const std::string &bytes) {
    std::ofstream out(file, std::ios::binary);
    out << bytes;
    ASSERT_TRUE(out.good()) << file.string();
}

// The window's messages handled until `done` holds, or false after a minute without it: a
// bound on a run the window hears of through its messages, not a wait of its own.
bool HandleMessagesUntil(const std::function<bool()> &done) {
    const ULONGLONG until = GetTickCount64() + 60000;
    while (!done()) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (done())
            break;
        const ULONGLONG now = GetTickCount64();
        if (now >= until)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(until - now), QS_ALLINPUT);
    }
    return true;
}

constexpr const wchar_t *SETTINGS = L"Software\\Brevant\\Quillmor";
// Where the output's name is kept, under a key of the same name (as it always was).
constexpr const wchar_t *OUTPUT_SETTINGS =
    L"Software\\Brevant\\Quillmor\\Software\\Brevant\\Quillmor";

std::optional<std::wstring> StoredSetting(const wchar_t *name, const wchar_t *key = SETTINGS) {
    wchar_t value[1024] = {};
    DWORD bytes = sizeof(value);
    if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, value, &bytes) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(value);
}

// The window's settings that these tests change, gone for the test and put back after it.
class t_SettingsKept {
public:
    t_SettingsKept() {
        for (const auto &[key, name] : NAMES) {
            kept.push_back({key, name, StoredSetting(name, key)});
            RegDeleteKeyValueW(HKEY_CURRENT_USER, key, name);
        }
    }
    ~t_SettingsKept() {
        for (const t_Kept &setting : kept) {
            if (setting.value)
                RegSetKeyValueW(HKEY_CURRENT_USER, setting.key, setting.name, REG_SZ,
                                setting.value->c_str(),
                                static_cast<DWORD>((setting.value->size() + 1) * sizeof(wchar_t)));
            else
                RegDeleteKeyValueW(HKEY_CURRENT_USER, setting.key, setting.name);
        }
    }
    t_SettingsKept(const t_SettingsKept &) = delete;
    t_SettingsKept &operator=(const t_SettingsKept &) = delete;

private:
    static constexpr std::pair<const wchar_t *, const wchar_t *> NAMES[] = {
        {SETTINGS, L"Column Map"},
        {SETTINGS, L"Input Charset"},
        {SETTINGS, L"Separator"},
        {SETTINGS, L"Verify"},
        {SETTINGS, L"Report File"},
        {SETTINGS, L"Output Format"},
        {SETTINGS, L"CSV File"},
        {SETTINGS, L"Output Directory"},
        {OUTPUT_SETTINGS, L"UnixMail Output File"}};
    struct t_Kept {
        const wchar_t *key;
        const wchar_t *name;
        std::optional<std::wstring> value;
    };
    std::vector<t_Kept> kept;
};

// The font of `control` is the system's message font at `dpi`.
void ExpectMessageFont(HWND control, UINT dpi) {
    const auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);
    LOGFONTW used{};
    ASSERT_EQ(GetObjectW(font, sizeof(used), &used), int(sizeof(used)));
    const LOGFONTW system = SystemMessageFont();
    EXPECT_EQ(Narrow(used.lfFaceName), Narrow(system.lfFaceName));
    EXPECT_NEAR(
        used.lfHeight,
        MulDiv(system.lfHeight, static_cast<int>(dpi), static_cast<int>(ExpectedSystemDpi())), 1);
}

int TextHeight(HWND control) {
    HDC dc = GetDC(control);
    const HGDIOBJ before =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, before);
    ReleaseDC(control, dc);
    return metrics.tmHeight;
}

// The height that `text`, wrapped at `width`, takes in the font of `control`.
int WrappedHeight(HWND control, const std::wstring &text, int width) {
    HDC dc = GetDC(control);
    const HGDIOBJ before =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    RECT area{0, 0, width, 0};
    DrawTextW(dc, text.c_str(), -1, &area, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, before);
    ReleaseDC(control, dc);
    return area.bottom;
}

std::vector<std::wstring> ItemsOf(HWND choice) {
    std::vector<std::wstring> items;
    const auto count = SendMessageW(choice, CB_GETCOUNT, 0, 0);
    for (LRESULT item = 0; item < count; ++item) {
        std::wstring text(static_cast<size_t>(SendMessageW(choice, CB_GETLBTEXTLEN, item, 0)) + 1,
                          L'\0');
        text.resize(static_cast<size_t>(
            SendMessageW(choice, CB_GETLBTEXT, item, reinterpret_cast<LPARAM>(text.data()))));
        items.push_back(text);
    }
    return items;
}

std::wstring ChosenText(HWND choice) {
    const auto at = SendMessageW(choice, CB_GETCURSEL, 0, 0);
    const std::vector<std::wstring> items = ItemsOf(choice);
    return at >= 0 && static_cast<size_t>(at) < items.size() ? items[static_cast<size_t>(at)] : L"";
}

// Chooses the role named `role` in `choice`, as picking it from the list does.
void Choose(HWND choice, const wchar_t *role) {
    const auto at = SendMessageW(choice, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                 reinterpret_cast<LPARAM>(role));
    ASSERT_NE(at, CB_ERR) << Narrow(role);
    SendMessageW(choice, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
}

// Everything that must hold of the Columns dialog laid out at `dpi` with `count` columns: its
// controls within it and clear of each other, the rows in view within their panel, every
// caption within its control, every list's widest role within its choice, all in the message
// font at `dpi`.
void ExpectDialogLaidOut(const t_Win32ColumnsDialog &dialog, size_t count, UINT dpi) {
    SCOPED_TRACE("the Columns dialog at " + std::to_string(dpi) + " DPI");
    const auto scaled = [dpi](int pixels) { return MulDiv(pixels, static_cast<int>(dpi), 96); };
    HWND handle = dialog.Handle();
    RECT client{};
    GetClientRect(handle, &client);
    const std::vector<t_Control> controls = ControlsOf(handle);
    // The intro, five headings, the rows, OK and Cancel.
    ASSERT_EQ(controls.size(), 9u);
    for (const t_Control &c : controls) {
        SCOPED_TRACE(Narrow(c.type) + " \"" + Narrow(c.caption) + "\"");
        RECT inside{};
        EXPECT_TRUE(IntersectRect(&inside, &c.place, &client));
        EXPECT_TRUE(EqualRect(&inside, &c.place)) << "beyond the client area";
        for (const t_Control &other : controls) {
            RECT common{};
            if (other.handle != c.handle) {
                EXPECT_FALSE(IntersectRect(&common, &c.place, &other.place))
                    << "overlaps " << Narrow(other.type) << " \"" << Narrow(other.caption) << "\"";
            }
        }
        if (c.handle == dialog.Rows())
            continue;
        ExpectMessageFont(c.handle, dpi);
        const SIZE extent = Extent(c.handle, c.caption);
        if (c.type == L"Button") {
            EXPECT_LE(extent.cx + 2 * scaled(4), Width(c.place));
            EXPECT_LE(extent.cy + 2 * scaled(3), Height(c.place));
        } else if (c.caption.find(L' ') != std::wstring::npos) {
            EXPECT_LE(WrappedHeight(c.handle, c.caption, Width(c.place)), Height(c.place));
        } else {
            EXPECT_LE(extent.cx, Width(c.place));
            EXPECT_LE(extent.cy, Height(c.place));
        }
    }
    RECT view{};
    GetClientRect(dialog.Rows(), &view);
    std::vector<t_Control> inView;
    size_t rowsInView = 0;
    for (size_t row = 0; row < count; ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        std::vector<HWND> parts;
        for (HWND cell : dialog.Cells(row))
            parts.push_back(cell);
        parts.push_back(dialog.Choice(row));
        std::vector<t_Control> placed;
        for (HWND part : parts) {
            ASSERT_NE(part, nullptr);
            RECT place{};
            GetWindowRect(part, &place);
            MapWindowPoints(nullptr, dialog.Rows(), reinterpret_cast<POINT *>(&place), 2);
            placed.push_back({part, ClassOf(part), TextOf(part), place});
        }
        RECT inside{};
        const bool shown = std::all_of(placed.begin(), placed.end(), [&](const t_Control &c) {
            return IntersectRect(&inside, &c.place, &view) && EqualRect(&inside, &c.place);
        });
        if (!shown)
            continue;
        ++rowsInView;
        for (const t_Control &c : placed) {
            SCOPED_TRACE(Narrow(c.type) + " \"" + Narrow(c.caption) + "\"");
            ExpectMessageFont(c.handle, dpi);
            if (c.type == L"Static") {
                EXPECT_LE(TextHeight(c.handle), Height(c.place));
            } else {
                for (const std::wstring &item : ItemsOf(c.handle))
                    EXPECT_LE(Extent(c.handle, item).cx + scaled(16), Width(c.place))
                        << Narrow(item);
            }
            inView.push_back(c);
        }
    }
    // As many whole rows as the panel holds, up to twelve, and no row cut.
    ASSERT_GE(count, 2u);
    RECT first{}, second{};
    GetWindowRect(dialog.Choice(0), &first);
    GetWindowRect(dialog.Choice(1), &second);
    const int pitch = second.top - first.top;
    ASSERT_GT(pitch, 0);
    EXPECT_GE(rowsInView, 1u);
    EXPECT_EQ(rowsInView, std::min<size_t>({count, 12, static_cast<size_t>(view.bottom / pitch)}));
    for (const t_Control &c : inView)
        for (const t_Control &other : inView) {
            RECT common{};
            if (other.handle != c.handle) {
                EXPECT_FALSE(IntersectRect(&common, &c.place, &other.place))
                    << Narrow(c.caption) << " overlaps " << Narrow(other.caption);
            }
        }
}

// A window whose Columns dialog the test answers, with a folder of its own for the export, the
// mailbox and the column map, and the settings that a run reads kept aside.
class Win32WindowColumns : public testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("quillmor-columns-" + std::to_string(GetCurrentProcessId()));
        std::filesystem::remove_all(folder);
        ASSERT_TRUE(std::filesystem::create_directories(folder));
        mapFile = folder / "settings" / "Quillmor.columns";
        window.emplace(mapFile.string());
        ASSERT_TRUE(window->Create(GetModuleHandleW(nullptr), SW_HIDE));
        handle = window->Handle();
        t_Win32ColumnsDialog::SetRunner([this](t_Win32ColumnsDialog &dialog) {
            ++shown;
            return answer ? answer(dialog) : IDCANCEL;
        });
    }
    void TearDown() override {
        t_Win32ColumnsDialog::SetRunner(nullptr);
        window.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    void SetNames(const std::filesystem::path &csv, const std::filesystem::path &out) {
        SetWindowTextW(ControlAt(handle, CSV_NAME), csv.wstring().c_str());
        SetWindowTextW(ControlAt(handle, OUT_NAME), out.wstring().c_str());
    }

    t_SettingsKept kept;
    std::filesystem::path folder, mapFile;
    std::optional<t_Win32Window> window;
    HWND handle = nullptr;
    std::function<int(t_Win32ColumnsDialog &)> answer;
    int shown = 0;
};

TEST_F(Win32WindowColumns, KeepsTheRolesChosenForTheNextRun) {
    const std::filesystem::path csv = folder / "own.csv", out = folder / "own.mbox";
    WriteFile(csv, "Alpha,Beta,Gamma\r\nHello there,\"a body\",x\r\nAgain,more,y\r\n");
    SetNames(csv, out);
    std::vector<std::wstring> headings, choices;
    answer = [&](t_Win32ColumnsDialog &dialog) {
        for (size_t row = 0; dialog.Choice(row); ++row) {
            headings.push_back(TextOf(dialog.Cells(row)[0]));
            choices.push_back(ChosenText(dialog.Choice(row)));
        }
        // Tab goes from one row's choice to the next one's.
        ShowWindow(dialog.Handle(), SW_SHOW);
        SetFocus(dialog.Choice(0));
        MSG tab{GetFocus(), WM_KEYDOWN, VK_TAB, 0, 0, {}};
        EXPECT_TRUE(IsDialogMessageW(dialog.Handle(), &tab));
        EXPECT_EQ(GetFocus(), dialog.Choice(1));
        // The other way round from what the run finds by itself.
        Choose(dialog.Choice(0), L"Body");
        Choose(dialog.Choice(1), L"Subject");
        // Enter is OK, through the dialog's own loop.
        PostMessageW(GetFocus(), WM_KEYDOWN, VK_RETURN, 0);
        return dialog.RunModal();
    };
    Press(handle, COLUMNS);
    ASSERT_EQ(shown, 1);
    EXPECT_EQ(headings, (std::vector<std::wstring>{L"Alpha", L"Beta", L"Gamma"}));
    EXPECT_EQ(choices, std::vector<std::wstring>(3, L"As the run finds it"));
    EXPECT_TRUE(IsWindowEnabled(handle)) << "the window stays disabled after the dialog";
    EXPECT_EQ(StoredSetting(L"Column Map"), mapFile.wstring());
    const std::string map = ReadFile(mapFile);
    EXPECT_NE(map.find("Alpha = Body"), std::string::npos) << map;
    EXPECT_NE(map.find("Beta = Subject"), std::string::npos) << map;
    EXPECT_EQ(map.find("Gamma"), std::string::npos) << map;

    // The next run reads the columns by the map.
    Press(handle, OPEN_ANALYZE);
    HWND button = ControlAt(handle, OPEN_ANALYZE);
    ASSERT_TRUE(HandleMessagesUntil([&] { return TextOf(button) != L"&Stop"; }));
    EXPECT_EQ(TextOf(button), L"Done!") << Narrow(TextOf(GetWindow(button, GW_HWNDNEXT)));
    const std::string mailbox = ReadFile(out);
    EXPECT_NE(mailbox.find("\nSubject: a body\n"), std::string::npos) << mailbox;
    EXPECT_NE(mailbox.find("\n\nHello there\n"), std::string::npos) << mailbox;

    // The next time the choices are shown as made, and the roles the run gives; Esc leaves the
    // map as it was.
    std::vector<std::wstring> roles;
    choices.clear();
    answer = [&](t_Win32ColumnsDialog &dialog) {
        for (size_t row = 0; dialog.Choice(row); ++row) {
            roles.push_back(TextOf(dialog.Cells(row)[2]));
            choices.push_back(ChosenText(dialog.Choice(row)));
        }
        Choose(dialog.Choice(2), L"From");
        PostMessageW(dialog.Choice(2), WM_KEYDOWN, VK_ESCAPE, 0);
        return dialog.RunModal();
    };
    Press(handle, COLUMNS);
    ASSERT_EQ(shown, 2);
    EXPECT_EQ(choices, (std::vector<std::wstring>{L"Body", L"Subject", L"As the run finds it"}));
    EXPECT_EQ(roles, (std::vector<std::wstring>{L"Body", L"Subject", L"not used"}));
    EXPECT_EQ(ReadFile(mapFile), map);
}

TEST_F(Win32WindowColumns, FitsAtEachDpiAndScrollsManyColumns) {
    // More columns than the dialog shows at once: the rest scroll.
    constexpr size_t COUNT = 30;
    std::string headings, values;
    for (size_t column = 1; column <= COUNT; ++column) {
        headings += (column > 1 ? "," : "") + std::string("Note ") + std::to_string(column);
        values += (column > 1 ? "," : "") + std::string("some text ") + std::to_string(column);
    }
    const std::filesystem::path csv = folder / "wide.csv";
    WriteFile(csv, headings + "\r\n" + values + "\r\n");
    SetNames(csv, folder / "wide.mbox");
    UINT dpi = ExpectedSystemDpi();
    answer = [&](t_Win32ColumnsDialog &dialog) {
        ExpectDialogLaidOut(dialog, COUNT, dpi);
        SCROLLINFO bar{};
        bar.cbSize = sizeof(bar);
        bar.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
        EXPECT_TRUE(GetScrollInfo(dialog.Rows(), SB_VERT, &bar));
        EXPECT_GT(bar.nMax + 1, static_cast<int>(bar.nPage)) << "nothing to scroll";
        EXPECT_EQ(bar.nPos, 0);
        // The last row's choice, reached by the keys, scrolls into view. Once: Wine takes a
        // while to hide a window that was shown.
        if (shown == 1) {
            ShowWindow(dialog.Handle(), SW_SHOW);
            SetFocus(dialog.Choice(COUNT - 1));
            RECT view{}, place{};
            GetClientRect(dialog.Rows(), &view);
            GetWindowRect(dialog.Choice(COUNT - 1), &place);
            MapWindowPoints(nullptr, dialog.Rows(), reinterpret_cast<POINT *>(&place), 2);
            EXPECT_GE(place.top, view.top);
            EXPECT_LE(place.bottom, view.bottom);
            EXPECT_TRUE(GetScrollInfo(dialog.Rows(), SB_VERT, &bar));
            EXPECT_GT(bar.nPos, 0);
            // Moved to a monitor of another DPI, the dialog is laid out again for it.
            const UINT other = dpi == 144 ? 192 : 144;
            ChangeDpi(dialog.Handle(), dpi, other);
            ExpectDialogLaidOut(dialog, COUNT, other);
        }
        return IDCANCEL;
    };
    Press(handle, COLUMNS);
    ASSERT_EQ(shown, 1);
    for (const UINT to : {96u, 144u, 192u}) {
        ChangeDpi(handle, dpi, to);
        dpi = to;
        Press(handle, COLUMNS);
    }
    EXPECT_EQ(shown, 4);
    EXPECT_FALSE(std::filesystem::exists(mapFile)) << "a cancelled dialog wrote the map";
}

TEST(Win32Window, CountsTheMessagesWrittenOverABusyBar) {
    t_Win32Window window;
    ASSERT_TRUE(window.Create(GetModuleHandleW(nullptr), SW_HIDE));
    HWND bar = ControlAt(window.Handle(), BAR);
    const auto busy = [bar] { return (GetWindowLongPtrW(bar, GWL_STYLE) & PBS_MARQUEE) != 0; };
    // What the session shows of a run from a pipe, as it shows it.
    t_WindowView &view = window;
    view.SetRunning(true);
    view.SetProgress({std::nullopt, 0});
    EXPECT_TRUE(busy());
    EXPECT_EQ(TextOf(bar), L"0 messages written");
    view.SetProgress({std::nullopt, 1});
    EXPECT_EQ(TextOf(bar), L"1 message written");
    view.SetProgress({std::nullopt, 1234});
    EXPECT_EQ(TextOf(bar), L"1234 messages written");
    // The run ends: the bar stops, the count stays until the next run.
    view.SetRunning(false);
    EXPECT_FALSE(busy());
    EXPECT_EQ(TextOf(bar), L"1234 messages written");
    view.SetRunning(true);
    EXPECT_EQ(TextOf(bar), L"");
    // An export of known size shows its share, and no count.
    view.SetProgress({std::nullopt, 5});
    view.SetProgress({40, 5});
    EXPECT_FALSE(busy());
    EXPECT_EQ(TextOf(bar), L"");
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 40);
}

std::wstring WideOf(const char *text) {
    return std::wstring(text, text + std::strlen(text));
}

// Picks `label` in the choice beside "Unixmail Out:" as the user does: the selection, then the
// notice its window hears.
void ChooseOutput(HWND window, const char *label) {
    HWND choice = ControlAt(window, OUT_CHOICE);
    Choose(choice, WideOf(label).c_str());
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(choice), CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(choice));
}

std::wstring CueOf(HWND name) {
    wchar_t cue[256] = {};
    SendMessageW(name, EM_GETCUEBANNER, reinterpret_cast<WPARAM>(cue), 256);
    return cue;
}

// The file system path of a shell item; empty for none.
std::wstring PathOf(IShellItem *item) {
    if (!item)
        return L"";
    PWSTR path = nullptr;
    std::wstring text;
    if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
        text = path;
        CoTaskMemFree(path);
    }
    item->Release();
    return text;
}

// Drops what the thread's queue holds, a quit that an earlier test's window posted as it went
// among it, so that it ends no modal loop of this test's.
void EmptyQueue() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
}

// A window with the settings it reads and writes kept aside, a folder of its own, and its
// choosers and password box answered by the test.
class Win32WindowOutput : public testing::Test {
protected:
    void SetUp() override {
        EmptyQueue();
        folder = std::filesystem::temp_directory_path() /
                 ("quillmor-output-" + std::to_string(GetCurrentProcessId()));
        std::filesystem::remove_all(folder);
        ASSERT_TRUE(std::filesystem::create_directories(folder));
        t_Win32Window::SetChooserRunner([this](const t_Win32Chooser &chooser) {
            shown.push_back(chooser.dialog);
            return answer ? answer(chooser) : std::nullopt;
        });
        t_Win32PasswordBox::SetRunner([this](t_Win32PasswordBox &box) {
            ++asked;
            return password ? password(box) : IDCANCEL;
        });
        ASSERT_TRUE(window.Create(GetModuleHandleW(nullptr), SW_HIDE));
        handle = window.Handle();
    }
    void TearDown() override {
        t_Win32Window::SetChooserRunner(nullptr);
        t_Win32PasswordBox::SetRunner(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    t_SettingsKept kept;
    std::filesystem::path folder;
    std::vector<t_BrowseDialog> shown;
    std::function<std::optional<std::wstring>(const t_Win32Chooser &)> answer;
    std::function<int(t_Win32PasswordBox &)> password;
    int asked = 0;
    t_Win32Window window;
    HWND handle = nullptr;
};

TEST_F(Win32WindowOutput, BrowseFollowsTheChoice) {
    HWND browse = ControlAt(handle, BROWSE_OUT), name = ControlAt(handle, OUT_NAME);
    ASSERT_EQ(TextOf(browse), L"Bro&wse");
    t_WindowView &view = window;
    for (const t_OutputChoice &choice : OUTPUT_CHOICES) {
        SCOPED_TRACE(choice.label);
        const std::filesystem::path current = folder / "current";
        SetWindowTextW(name, L"");
        ChooseOutput(handle, choice.label);
        EXPECT_EQ(Narrow(ChosenText(ControlAt(handle, OUT_CHOICE))), choice.label);
        EXPECT_EQ(IsWindowEnabled(browse) != FALSE, choice.browsable);
        // The cue shows in the name while it is empty: an IMAP folder's address.
        EXPECT_EQ(Narrow(CueOf(name)), choice.cue);

        SetWindowTextW(name, current.wstring().c_str());
        std::wstring startsIn;
        DWORD options = 0;
        bool files = false, folders = false;
        answer = [&](const t_Win32Chooser &chooser) -> std::optional<std::wstring> {
            files = chooser.files != nullptr;
            folders = chooser.folders != nullptr;
            if (chooser.folders) {
                EXPECT_TRUE(SUCCEEDED(chooser.folders->GetOptions(&options)));
                IShellItem *start = nullptr;
                if (SUCCEEDED(chooser.folders->GetFolder(&start)))
                    startsIn = PathOf(start);
            } else if (chooser.files) {
                EXPECT_EQ(Narrow(chooser.files->lpstrTitle), chooser.dialog.title);
                startsIn = chooser.files->lpstrInitialDir ? chooser.files->lpstrInitialDir : L"";
            }
            return (folder / "picked").wstring();
        };
        shown.clear();
        // Pressed even where it is disabled: an IMAP folder has no chooser however it is asked.
        Press(handle, BROWSE_OUT);
        if (!choice.browsable) {
            EXPECT_TRUE(shown.empty());
            EXPECT_EQ(TextOf(name), current.wstring());
            continue;
        }
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].folder, choice.folder);
        EXPECT_EQ(folders, choice.folder);
        EXPECT_EQ(files, !choice.folder);
        if (choice.folder) {
            EXPECT_TRUE(options & FOS_PICKFOLDERS) << std::hex << options;
        }
        // The folder of the name in the box, which exists.
        EXPECT_EQ(std::filesystem::path(startsIn), folder);
        EXPECT_EQ(TextOf(name), (folder / "picked").wstring());
    }

    // A run disables the choice with the other inputs; after it, the browse button is as the
    // choice has it.
    for (const char *label : {"IMAP folder", "Maildir"}) {
        SCOPED_TRACE(label);
        ChooseOutput(handle, label);
        const bool browsable = IsWindowEnabled(browse) != FALSE;
        view.SetRunning(true);
        EXPECT_FALSE(IsWindowEnabled(ControlAt(handle, OUT_CHOICE)));
        EXPECT_FALSE(IsWindowEnabled(browse));
        view.SetRunning(false);
        EXPECT_TRUE(IsWindowEnabled(ControlAt(handle, OUT_CHOICE)));
        EXPECT_EQ(IsWindowEnabled(browse) != FALSE, browsable);
    }
}

TEST_F(Win32WindowOutput, KeepsTheChoiceAsOutputFormat) {
    for (const t_OutputChoice &choice : OUTPUT_CHOICES) {
        SCOPED_TRACE(choice.label);
        {
            t_Win32Window closing;
            ASSERT_TRUE(closing.Create(GetModuleHandleW(nullptr), SW_HIDE));
            ChooseOutput(closing.Handle(), choice.label);
            SendMessageW(closing.Handle(), WM_CLOSE, 0, 0);
            EXPECT_EQ(closing.Handle(), nullptr) << "the window did not close";
        }
        EmptyQueue();
        EXPECT_EQ(StoredSetting(L"Output Format"), WideOf(choice.settingName));
        t_Win32Window opened;
        ASSERT_TRUE(opened.Create(GetModuleHandleW(nullptr), SW_HIDE));
        EXPECT_EQ(Narrow(ChosenText(ControlAt(opened.Handle(), OUT_CHOICE))), choice.label);
        EXPECT_EQ(IsWindowEnabled(ControlAt(opened.Handle(), BROWSE_OUT)) != FALSE,
                  choice.browsable);
        EXPECT_EQ(Narrow(CueOf(ControlAt(opened.Handle(), OUT_NAME))), choice.cue);
    }
}

// Everything that must hold of the password box at `dpi`: its controls within it and clear of
// each other, every caption within its control, all in the message font at `dpi`.
void ExpectPasswordBoxLaidOut(const t_Win32PasswordBox &box, UINT dpi) {
    SCOPED_TRACE("the password box at " + std::to_string(dpi) + " DPI");
    const auto scaled = [dpi](int pixels) { return MulDiv(pixels, static_cast<int>(dpi), 96); };
    RECT client{};
    GetClientRect(box.Handle(), &client);
    const std::vector<t_Control> controls = ControlsOf(box.Handle());
    ASSERT_EQ(controls.size(), 4u);
    for (const t_Control &c : controls) {
        SCOPED_TRACE(Narrow(c.type) + " \"" + Narrow(c.caption) + "\"");
        RECT inside{};
        EXPECT_TRUE(IntersectRect(&inside, &c.place, &client));
        EXPECT_TRUE(EqualRect(&inside, &c.place)) << "beyond the client area";
        for (const t_Control &other : controls) {
            RECT common{};
            if (other.handle != c.handle) {
                EXPECT_FALSE(IntersectRect(&common, &c.place, &other.place))
                    << "overlaps " << Narrow(other.type) << " \"" << Narrow(other.caption) << "\"";
            }
        }
        ExpectMessageFont(c.handle, dpi);
        const SIZE extent = Extent(c.handle, c.caption);
        if (c.type == L"Button") {
            EXPECT_LE(extent.cx + 2 * scaled(4), Width(c.place));
            EXPECT_LE(extent.cy + 2 * scaled(3), Height(c.place));
        } else if (c.type == L"Edit") {
            EXPECT_LE(TextHeight(c.handle) + 2 * GetSystemMetrics(SM_CYEDGE), Height(c.place));
        } else {
            EXPECT_LE(WrappedHeight(c.handle, c.caption, Width(c.place)), Height(c.place));
        }
    }
}

TEST_F(Win32WindowOutput, AsksForThePasswordInABoxOfItsOwn) {
    // Typed as keys reach the edit; then how the box is left.
    struct t_Case {
        const char *name;
        std::wstring typed;
        std::function<void(t_Win32PasswordBox &)> leave;
        std::optional<std::string> expected;
    };
    const auto key = [](UINT virtualKey) {
        return [virtualKey](t_Win32PasswordBox &box) {
            PostMessageW(box.Edit(), WM_KEYDOWN, virtualKey, 0);
        };
    };
    const auto button = [](int id) {
        return [id](t_Win32PasswordBox &box) {
            PostMessageW(box.Handle(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(box.Handle(), id)));
        };
    };
    const std::vector<t_Case> cases = {
        {"Enter after a password in several scripts", L"p\u00e4ss w\u00f6rd \u20ac\u00df\u65e5",
         key(VK_RETURN), "p\xc3\xa4ss w\xc3\xb6rd \xe2\x82\xac\xc3\x9f\xe6\x97\xa5"},
        {"OK", L"s3cret&", button(IDOK), "s3cret&"},
        {"Enter with nothing typed", L"", key(VK_RETURN), ""},
        {"Esc", L"not this", key(VK_ESCAPE), std::nullopt},
        {"Cancel", L"nor this", button(IDCANCEL), std::nullopt},
    };
    const std::string question = "IMAP password for someone at mail.example:";
    // Every case at the system's DPI, and the first at the others the layout tests check.
    UINT dpi = ExpectedSystemDpi();
    size_t runs = 0;
    for (const UINT to : {ExpectedSystemDpi(), 96u, 144u, 192u}) {
        ChangeDpi(handle, dpi, to);
        dpi = to;
        for (const t_Case &c : cases) {
            if (runs >= cases.size() && &c != &cases.front())
                continue;
            ++runs;
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(dpi) + " DPI");
            std::wstring shownText;
            HWND box = nullptr;
            bool hidden = false;
            LONG_PTR style = 0;
            password = [&](t_Win32PasswordBox &shownBox) {
                box = shownBox.Handle();
                shownText = TextOf(shownBox.Question());
                style = GetWindowLongPtrW(shownBox.Edit(), GWL_STYLE);
                ExpectPasswordBoxLaidOut(shownBox, dpi);
                for (const wchar_t typed : c.typed)
                    PostMessageW(shownBox.Edit(), WM_CHAR, typed, 0);
                c.leave(shownBox);
                const int result = shownBox.RunModal();
                hidden = !IsWindowVisible(box);
                return result;
            };
            t_WindowView &view = window;
            EXPECT_EQ(view.AskPassword(question), c.expected);
            EXPECT_TRUE(hidden);
            EXPECT_EQ(Narrow(shownText), question);
            EXPECT_TRUE(style & ES_PASSWORD);
            EXPECT_TRUE(IsWindowEnabled(handle)) << "the window stays disabled after the box";
            EXPECT_FALSE(IsWindow(box)) << "the box outlives the question";
        }
    }
    EXPECT_EQ(asked, static_cast<int>(runs));
    EXPECT_EQ(runs, cases.size() + 3);
}

TEST_F(Win32WindowOutput, TheBoxIsTitledAndEmptiedOnceRead) {
    t_Win32PasswordBox box(L"Password:", handle, USER_DEFAULT_SCREEN_DPI);
    password = [&](t_Win32PasswordBox &made) {
        EXPECT_EQ(TextOf(made.Handle()), L"Quillmor");
        EXPECT_EQ(GetWindow(made.Handle(), GW_OWNER), handle);
        SetWindowTextW(made.Edit(), L"typed");
        return IDOK;
    };
    EXPECT_EQ(box.Run(), std::optional<std::string>("typed"));
    EXPECT_EQ(TextOf(box.Edit()), L"");
}

TEST_F(Win32WindowOutput, ARunToAnImapFolderAsksForItsPassword) {
    // The password is asked for only where the environment has none.
    const char *before = std::getenv("QUILLMOR_IMAP_PASSWORD");
    const std::optional<std::string> given =
        before ? std::optional<std::string>(before) : std::nullopt;
    ASSERT_EQ(_putenv("QUILLMOR_IMAP_PASSWORD="), 0);
    const std::filesystem::path csv = folder / "export.csv";
    WriteFile(csv, "Subject,Body\r\nHello,there\r\n");
    SetWindowTextW(ControlAt(handle, CSV_NAME), csv.wstring().c_str());
    SetWindowTextW(ControlAt(handle, OUT_NAME), L"imaps://someone@mail.example/Archive");
    ChooseOutput(handle, "IMAP folder");
    std::wstring question;
    password = [&](t_Win32PasswordBox &box) {
        question = TextOf(box.Question());
        return IDCANCEL;
    };
    Press(handle, OPEN_ANALYZE);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(question, L"IMAP password for someone at mail.example:");
    const std::wstring status = TextOf(ControlAt(handle, STATUS_AREA));
    EXPECT_NE(status.find(L"No IMAP password was given - nothing was converted"),
              std::wstring::npos)
        << Narrow(status);
    EXPECT_EQ(TextOf(ControlAt(handle, OPEN_ANALYZE)), L"Open && &Analyze");
    if (given)
        _putenv(("QUILLMOR_IMAP_PASSWORD=" + *given).c_str());
}

} // namespace
