// Reads the Quillmor window's controls from outside, as a screen reader would (WM_GETTEXT), for the
// test that drives the window under Wine: it prints each control's text, the status area's line
// by line, once the status area holds COUNT lines (1 if not given) that start with the awaited
// text. With --layout it prints instead where the window's controls are, in the window's own
// pixels (this program has the window's manifest, so it is per-monitor DPI aware too): the
// window's DPI, its client area, and each control's class, place and size in the client area.
// Usage: WindowText.exe AWAITED-TEXT SECONDS [COUNT]
//        WindowText.exe --layout SECONDS
// Exit status: 0 when the line came, 1 when it did not in time, 2 when there is no window.

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string UTF8(const std::wstring &text) {
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

std::wstring TextOf(HWND control) {
    // Another process's control: the length and the text both by message.
    const auto length = static_cast<size_t>(SendMessageW(control, WM_GETTEXTLENGTH, 0, 0));
    std::wstring text(length + 1, L'\0');
    const auto got = static_cast<size_t>(
        SendMessageW(control, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data())));
    text.resize(got);
    return text;
}

BOOL CALLBACK Collect(HWND control, LPARAM into) {
    reinterpret_cast<std::vector<HWND> *>(into)->push_back(control);
    return TRUE;
}

void Print(const std::string &line) {
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
}

// The layout of the window, once it is there and shown.
int PrintLayout(int seconds) {
    HWND window = nullptr;
    for (int tenth = 0; tenth <= seconds * 10; ++tenth) {
        if (tenth > 0)
            Sleep(100);
        window = FindWindowW(L"QuillmorWindow", nullptr);
        if (window && IsWindowVisible(window))
            break;
    }
    if (!window || !IsWindowVisible(window)) {
        Print("no Quillmor window");
        return 2;
    }
    RECT client{};
    GetClientRect(window, &client);
    Print("dpi: " + std::to_string(GetDpiForWindow(window)));
    Print("client: " + std::to_string(client.right) + " " + std::to_string(client.bottom));
    std::vector<HWND> controls;
    EnumChildWindows(window, Collect, reinterpret_cast<LPARAM>(&controls));
    for (HWND control : controls) {
        wchar_t type[64] = {};
        GetClassNameW(control, type, 64);
        RECT place{};
        GetWindowRect(control, &place);
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT *>(&place), 2);
        Print("control: " + UTF8(type) + " " + std::to_string(place.left) + " " +
              std::to_string(place.top) + " " + std::to_string(place.right - place.left) + " " +
              std::to_string(place.bottom - place.top));
    }
    return 0;
}

} // namespace

int wmain(int argc, wchar_t **argv);

int wmain(int argc, wchar_t **argv) {
    if (argc != 3 && argc != 4)
        return 2;
    if (std::wstring(argv[1]) == L"--layout")
        return PrintLayout(_wtoi(argv[2]));
    const std::wstring awaited = L"\r\n" + std::wstring(argv[1]);
    const int seconds = _wtoi(argv[2]);
    const int count = argc == 4 ? _wtoi(argv[3]) : 1;
    HWND window = nullptr;
    bool found = false;
    std::vector<HWND> controls;
    for (int tenth = 0; tenth <= seconds * 10 && !found; ++tenth) {
        if (tenth > 0)
            Sleep(100);
        window = FindWindowW(L"QuillmorWindow", nullptr);
        if (!window)
            continue;
        controls.clear();
        EnumChildWindows(window, Collect, reinterpret_cast<LPARAM>(&controls));
        for (HWND control : controls) {
            wchar_t type[64] = {};
            GetClassNameW(control, type, 64);
            const bool multiline = (GetWindowLongW(control, GWL_STYLE) & ES_MULTILINE) != 0;
            if (std::wstring(type) == L"Edit" && multiline) {
                const std::wstring status = L"\r\n" + TextOf(control);
                int seen = 0;
                for (size_t at = status.find(awaited); at != std::wstring::npos;
                     at = status.find(awaited, at + 1))
                    ++seen;
                found = seen >= count;
            }
        }
    }
    if (!window) {
        Print("no Quillmor window");
        return 2;
    }
    Print("title: " + UTF8(TextOf(window)));
    for (HWND control : controls) {
        wchar_t type[64] = {};
        GetClassNameW(control, type, 64);
        const std::wstring text = TextOf(control);
        if ((GetWindowLongW(control, GWL_STYLE) & ES_MULTILINE) && std::wstring(type) == L"Edit") {
            size_t start = 0;
            while (start <= text.size()) {
                size_t end = text.find(L"\r\n", start);
                if (end == std::wstring::npos)
                    end = text.size();
                if (end > start)
                    Print("status: " + UTF8(text.substr(start, end - start)));
                start = end + 2;
            }
        } else {
            Print(UTF8(type) + ": " + UTF8(text));
        }
    }
    return found ? 0 : 1;
}
