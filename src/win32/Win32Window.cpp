// quillmor.exe on Windows: the window on the Win32 API alone (user32, comctl32, comdlg32, the
// registry through advapi32), linked statically so that it runs on a bare Windows. It is a view
// over the session both windows share (session/WindowSession.h), as the Qt window is on Linux:
// the same layout in pixels, captions, accelerators, settings and status lines. Names are UTF-16
// at the API and UTF-8 inside.

#include "platform/WindowsText.h"
#include "session/WindowSession.h"

#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <cwctype>
#include <memory>
#include <string>

using namespace quillmor;

namespace {

enum ControlId : int {
    ID_CSV_LABEL = 100,
    ID_CSV_NAME,
    ID_BROWSE_CSV,
    ID_OUT_LABEL,
    ID_OUT_NAME,
    ID_BROWSE_OUT,
    ID_PROGRESS,
    ID_OPEN_ANALYZE,
    ID_STATUS_AREA,
};

// The session's reports are waiting: the run's thread posts this, the window delivers them.
constexpr UINT WM_DELIVER = WM_APP + 1;
const wchar_t *const WINDOW_CLASS = L"QuillmorWindow";
const wchar_t *const TITLE = L"Quillmor";

std::wstring Wide(const std::string &text) {
    return WideFromUTF8(text);
}

std::string Text(HWND control) {
    const int length = GetWindowTextLengthW(control);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(control, text.data(), length + 1);
    return UTF8FromWide(text.data(), static_cast<size_t>(got));
}

// The settings under HKEY_CURRENT_USER, as string values.
class t_RegistrySettings : public t_WindowSettings {
public:
    bool Read(const std::string &key, const std::string &name, std::optional<std::string> &value,
              std::string &error) override {
        value.reset();
        HKEY opened = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, Wide(key).c_str(), 0, KEY_READ, &opened) !=
            ERROR_SUCCESS)
            return true;
        const std::wstring valueName = Wide(name);
        DWORD type = 0;
        DWORD bytes = 0;
        LSTATUS status =
            RegQueryValueExW(opened, valueName.c_str(), nullptr, &type, nullptr, &bytes);
        if (status == ERROR_SUCCESS && type != REG_SZ && type != REG_EXPAND_SZ) {
            RegCloseKey(opened);
            error = "Invalid data type for '" + name + "'";
            return false;
        }
        if (status == ERROR_SUCCESS) {
            std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
            status = RegQueryValueExW(opened, valueName.c_str(), nullptr, &type,
                                      reinterpret_cast<BYTE *>(text.data()), &bytes);
            if (status == ERROR_SUCCESS) {
                const size_t length = wcsnlen(text.data(), bytes / sizeof(wchar_t));
                if (length > 0)
                    value = UTF8FromWide(text.data(), length);
            }
        }
        RegCloseKey(opened);
        return true;
    }

    bool Write(const std::string &key, const std::string &name, const std::string &value,
               std::string &error) override {
        HKEY opened = nullptr;
        bool written = RegCreateKeyExW(HKEY_CURRENT_USER, Wide(key).c_str(), 0, nullptr, 0,
                                       KEY_WRITE, nullptr, &opened, nullptr) == ERROR_SUCCESS;
        if (written) {
            const std::wstring text = Wide(value);
            written = RegSetValueExW(opened, Wide(name).c_str(), 0, REG_SZ,
                                     reinterpret_cast<const BYTE *>(text.c_str()),
                                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) ==
                      ERROR_SUCCESS;
            RegCloseKey(opened);
        }
        if (!written)
            error = "Failed to set data for '" + name + "'";
        return written;
    }
};

class t_Win32Window : public t_WindowView {
public:
    bool Create(HINSTANCE instance, int show);
    // The message loop; Tab, the accelerators and Esc go through IsDialogMessage.
    int Run();

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l);
    static LRESULT CALLBACK ButtonProcedure(HWND button, UINT message, WPARAM w, LPARAM l, UINT_PTR,
                                            DWORD_PTR data);
    LRESULT Handle(UINT message, WPARAM w, LPARAM l);
    void MakeControls();
    HWND Control(int id) const { return GetDlgItem(window, id); }
    [[nodiscard]] t_WindowNames Names() const {
        return {Text(Control(ID_CSV_NAME)), Text(Control(ID_OUT_NAME))};
    }
    void Browse(BrowseTarget target, int nameId);

    // What the session shows.
    void AddStatusLine(const std::string &line) override;
    void SetProgress(int position) override;
    void SetCaption(ButtonCaption caption) override;
    void SetRunning(bool running) override;
    void ShowError(const std::string &message) override;
    void CloseWindow() override { PostMessageW(window, WM_CLOSE, 0, 0); }

    HWND window = nullptr;
    HFONT font = nullptr;
    t_RegistrySettings settings;
    std::unique_ptr<t_WindowSession> session;
};

bool t_Win32Window::Create(HINSTANCE instance, int show) {
    WNDCLASSEXW type{};
    type.cbSize = sizeof(type);
    type.lpfnWndProc = Procedure;
    type.hInstance = instance;
    type.hIcon = LoadIconW(instance, L"QUILLMOR");
    type.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    type.lpszClassName = WINDOW_CLASS;
    if (!RegisterClassExW(&type))
        return false;
    // A fixed border around the layout's 527 by 202 pixels.
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    RECT frame{0, 0, 527, 202};
    AdjustWindowRectEx(&frame, style, FALSE, WS_EX_ACCEPTFILES);
    window = CreateWindowExW(WS_EX_ACCEPTFILES | WS_EX_CONTROLPARENT, WINDOW_CLASS, TITLE, style,
                             210, 113, frame.right - frame.left, frame.bottom - frame.top, nullptr,
                             nullptr, instance, this);
    if (!window)
        return false;
    session = std::make_unique<t_WindowSession>(
        *this, settings, [target = window] { PostMessageW(target, WM_DELIVER, 0, 0); });
    MakeControls();
    const t_WindowNames names = session->LoadNames();
    SetWindowTextW(Control(ID_CSV_NAME), Wide(names.csv).c_str());
    SetWindowTextW(Control(ID_OUT_NAME), Wide(names.output).c_str());
    ShowWindow(window, show);
    SetFocus(Control(ID_OPEN_ANALYZE));
    return true;
}

void t_Win32Window::MakeControls() {
    const auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window, GWLP_HINSTANCE));
    // The captions are placed for a narrow 11-pixel sans serif.
    font = CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_SWISS, L"MS Sans Serif");
    struct t_Control {
        int id;
        const wchar_t *type;
        const wchar_t *text;
        DWORD style;
        DWORD extended;
        int x, y, width, height;
    };
    // In the order of the Tab key; each label just before what its accelerator reaches.
    const t_Control controls[] = {
        {ID_CSV_LABEL, L"STATIC", L"&CSV In:", 0, 0, 8, 8, 70, 21},
        {ID_CSV_NAME, L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, 80, 8, 361, 21},
        {ID_BROWSE_CSV, L"BUTTON", L"&Browse", WS_TABSTOP | BS_PUSHBUTTON, 0, 448, 8, 73, 25},
        {ID_OUT_LABEL, L"STATIC", L"&Unixmail Out:", 0, 0, 8, 40, 70, 21},
        {ID_OUT_NAME, L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, 80, 40, 361, 21},
        {ID_BROWSE_OUT, L"BUTTON", L"Bro&wse", WS_TABSTOP | BS_PUSHBUTTON, 0, 448, 40, 73, 25},
        {ID_PROGRESS, PROGRESS_CLASSW, L"", 0, 0, 8, 72, 401, 25},
        {ID_OPEN_ANALYZE, L"BUTTON", L"Open && &Analyze", WS_TABSTOP | BS_PUSHBUTTON, 0, 416, 72,
         105, 25},
        {ID_STATUS_AREA, L"EDIT", L"",
         WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, WS_EX_CLIENTEDGE, 0,
         104, 527, 98},
    };
    for (const t_Control &c : controls) {
        HWND control =
            CreateWindowExW(c.extended, c.type, c.text, WS_CHILD | WS_VISIBLE | c.style, c.x, c.y,
                            c.width, c.height, window,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), instance, nullptr);
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
    SendMessageW(Control(ID_PROGRESS), PBM_SETRANGE32, 0, 100);
    // The pointer over the button turns "Done!" back into "Open & Analyze".
    SetWindowSubclass(Control(ID_OPEN_ANALYZE), ButtonProcedure, 1,
                      reinterpret_cast<DWORD_PTR>(this));
}

LRESULT CALLBACK t_Win32Window::ButtonProcedure(HWND button, UINT message, WPARAM w, LPARAM l,
                                                UINT_PTR, DWORD_PTR data) {
    if (message == WM_MOUSEMOVE)
        reinterpret_cast<t_Win32Window *>(data)->session->PointerOverButton();
    return DefSubclassProc(button, message, w, l);
}

LRESULT CALLBACK t_Win32Window::Procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NCCREATE) {
        auto *self =
            static_cast<t_Win32Window *>(reinterpret_cast<CREATESTRUCTW *>(l)->lpCreateParams);
        self->window = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto *self = reinterpret_cast<t_Win32Window *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && self->session)
        return self->Handle(message, w, l);
    return DefWindowProcW(window, message, w, l);
}

LRESULT t_Win32Window::Handle(UINT message, WPARAM w, LPARAM l) {
    switch (message) {
    case WM_COMMAND:
        switch (LOWORD(w)) {
        case ID_OPEN_ANALYZE:
            session->PressButton(Names());
            return 0;
        case ID_BROWSE_CSV:
            Browse(BrowseTarget::CSV, ID_CSV_NAME);
            return 0;
        case ID_BROWSE_OUT:
            Browse(BrowseTarget::Output, ID_OUT_NAME);
            return 0;
        case IDCANCEL: // Esc, through IsDialogMessage
            session->Stop();
            return 0;
        }
        break;
    case WM_DELIVER:
        session->Deliver();
        return 0;
    case WM_DROPFILES: {
        const auto drop = reinterpret_cast<HDROP>(w);
        if (DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) == 1) {
            const UINT length = DragQueryFileW(drop, 0, nullptr, 0);
            std::wstring file(length + 1, L'\0');
            DragQueryFileW(drop, 0, file.data(), length + 1);
            if (const std::optional<t_WindowNames> names =
                    session->Dropped(Names(), UTF8FromWide(file.data(), length))) {
                SetWindowTextW(Control(ID_CSV_NAME), Wide(names->csv).c_str());
                SetWindowTextW(Control(ID_OUT_NAME), Wide(names->output).c_str());
            }
        }
        DragFinish(drop);
        return 0;
    }
    case WM_CLOSE:
        // During a run: it stops and rolls back, and the session closes the window after.
        if (session->RequestClose(Names()))
            DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        session.reset();
        DeleteObject(font);
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, w, l);
}

void t_Win32Window::Browse(BrowseTarget target, int nameId) {
    const t_BrowseDialog dialog = session->BrowseDialog(target);
    // "Name\0pattern\0\0", as the dialog takes its filters.
    std::wstring filter = Wide(dialog.filterName);
    filter.push_back(L'\0');
    filter += Wide(dialog.filterPattern);
    filter.push_back(L'\0');
    const std::wstring title = Wide(dialog.title);
    const std::wstring folder = Wide(dialog.initialDir);
    std::wstring file(32768, L'\0');
    OPENFILENAMEW choice{};
    choice.lStructSize = sizeof(choice);
    choice.hwndOwner = window;
    choice.lpstrFilter = filter.c_str();
    choice.nFilterIndex = 1;
    choice.lpstrFile = file.data();
    choice.nMaxFile = static_cast<DWORD>(file.size());
    choice.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    choice.lpstrTitle = title.c_str();
    // The file need not exist: the output is made by the run.
    choice.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    // A cancelled dialog leaves both the name and the stored folder as they were.
    if (GetOpenFileNameW(&choice)) {
        SetWindowTextW(Control(nameId), file.c_str());
        session->BrowseChosen(target, UTF8FromWide(file.c_str(), wcslen(file.c_str())));
    }
}

void t_Win32Window::AddStatusLine(const std::string &line) {
    HWND area = Control(ID_STATUS_AREA);
    const std::wstring text = (GetWindowTextLengthW(area) > 0 ? L"\r\n" : L"") + Wide(line);
    const int end = GetWindowTextLengthW(area);
    SendMessageW(area, EM_SETSEL, static_cast<WPARAM>(end), end);
    SendMessageW(area, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

void t_Win32Window::SetProgress(int position) {
    SendMessageW(Control(ID_PROGRESS), PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void t_Win32Window::SetCaption(ButtonCaption caption) {
    SetWindowTextW(Control(ID_OPEN_ANALYZE), caption == ButtonCaption::Stop ? L"&Stop"
                                             : caption == ButtonCaption::Done
                                                 ? L"Done!"
                                                 : L"Open && &Analyze");
}

void t_Win32Window::SetRunning(bool running) {
    for (int id : {ID_CSV_NAME, ID_BROWSE_CSV, ID_OUT_NAME, ID_BROWSE_OUT})
        EnableWindow(Control(id), !running);
    DragAcceptFiles(window, !running);
}

void t_Win32Window::ShowError(const std::string &message) {
    MessageBoxW(window, Wide(ErrorBoxText(message)).c_str(), TITLE, MB_OK | MB_ICONERROR);
}

int t_Win32Window::Run() {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // Alt+C and Alt+U go to the name that their label names, its text selected, as the
        // labels' buddies do in the Qt window; the buttons' accelerators are the dialog
        // manager's.
        if (message.message == WM_SYSCHAR &&
            (message.hwnd == window || IsChild(window, message.hwnd))) {
            const auto key = static_cast<wchar_t>(towlower(static_cast<wint_t>(message.wParam)));
            if (key == L'c' || key == L'u') {
                HWND name = Control(key == L'c' ? ID_CSV_NAME : ID_OUT_NAME);
                if (IsWindowEnabled(name)) {
                    SetFocus(name);
                    SendMessageW(name, EM_SETSEL, 0, -1);
                }
                continue;
            }
        }
        if (IsDialogMessageW(window, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    INITCOMMONCONTROLSEX classes{sizeof(classes), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&classes);
    t_Win32Window window;
    if (!window.Create(instance, show)) {
        MessageBoxW(nullptr, L"The window could not be made", TITLE, MB_OK | MB_ICONERROR);
        return 1;
    }
    return window.Run();
}
