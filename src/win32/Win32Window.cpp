// The Win32 window on the Win32 API alone (user32, comctl32, comdlg32, gdi32, the shell's folder
// chooser through ole32, the registry through advapi32). It is a view over the session both
// windows share (session/WindowSession.h), as the Qt window is on Linux: the same layout (in
// pixels at 96 DPI), captions, accelerators, settings and status lines. Names are UTF-16 at the
// API and UTF-8 inside.

#include "win32/Win32Window.h"

#include "platform/WindowsText.h"
#include "win32/Win32ColumnsDialog.h"
#include "win32/Win32Dpi.h"
#include "win32/Win32PasswordBox.h"

#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cwctype>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>

using namespace quillmor;

namespace {

enum ControlId : int {
    ID_CSV_LABEL = 100,
    ID_CSV_NAME,
    ID_BROWSE_CSV,
    ID_OUT_LABEL,
    ID_OUT_CHOICE,
    ID_OUT_NAME,
    ID_BROWSE_OUT,
    ID_PROGRESS,
    ID_COLUMNS,
    ID_OPEN_ANALYZE,
    ID_STATUS_AREA,
};

// COM on this thread for as long as it lives: a single-threaded apartment, as a window's thread
// has. Where COM was started otherwise (RPC_E_CHANGED_MODE) that serves too, and is not this
// one's to end.
class t_ComApartment {
public:
    t_ComApartment()
        : started(SUCCEEDED(
              CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ~t_ComApartment() {
        if (started)
            CoUninitialize();
    }
    t_ComApartment(const t_ComApartment &) = delete;
    t_ComApartment &operator=(const t_ComApartment &) = delete;

private:
    bool started;
};

struct t_Release {
    void operator()(IUnknown *object) const { object->Release(); }
};

t_Win32Window::ChooserRunner &CurrentChooserRunner() {
    static t_Win32Window::ChooserRunner runner;
    return runner;
}

// The session's reports are waiting: the run's thread posts this, the window delivers them.
constexpr UINT WM_DELIVER = WM_APP + 1;
const wchar_t *const WINDOW_CLASS = L"QuillmorWindow";
const wchar_t *const TITLE = L"Quillmor";

std::wstring Wide(const std::string &text) {
    return WideFromUTF8(text);
}

std::wstring WideText(HWND control) {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(control, text.data(), int(text.size()))));
    return text;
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

// A caption as it is drawn: "&" marks the accelerator's letter, "&&" is one "&".
std::wstring DrawnCaption(const wchar_t *caption) {
    std::wstring drawn;
    for (const wchar_t *c = caption; *c; ++c) {
        if (*c == L'&' && *++c == L'\0')
            break;
        drawn.push_back(*c);
    }
    return drawn;
}

// The button's captions, every one of which its width must hold.
const wchar_t *const OPEN_ANALYZE = L"Open && &Analyze";
const wchar_t *const STOP = L"&Stop";
const wchar_t *const DONE = L"Done!";
// Alt+O: Alt+C is "CSV In:".
const wchar_t *const COLUMNS = L"C&olumns\u2026";

struct t_ControlType {
    int id;
    const wchar_t *type;
    const wchar_t *text;
    DWORD style;
    DWORD extended;
};

// In the order of the Tab key; each label just before what its accelerator reaches.
const t_ControlType CONTROLS[] = {
    {ID_CSV_LABEL, L"STATIC", L"&CSV In:", SS_CENTERIMAGE, 0},
    {ID_CSV_NAME, L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE},
    {ID_BROWSE_CSV, L"BUTTON", L"&Browse", WS_TABSTOP | BS_PUSHBUTTON, 0},
    {ID_OUT_LABEL, L"STATIC", L"&Unixmail Out:", SS_CENTERIMAGE, 0},
    // What "Unixmail Out:" names: OUTPUT_CHOICES' labels.
    {ID_OUT_CHOICE, WC_COMBOBOXW, L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 0},
    {ID_OUT_NAME, L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE},
    {ID_BROWSE_OUT, L"BUTTON", L"Bro&wse", WS_TABSTOP | BS_PUSHBUTTON, 0},
    {ID_PROGRESS, PROGRESS_CLASSW, L"", 0, 0},
    {ID_COLUMNS, L"BUTTON", COLUMNS, WS_TABSTOP | BS_PUSHBUTTON, 0},
    {ID_OPEN_ANALYZE, L"BUTTON", OPEN_ANALYZE, WS_TABSTOP | BS_PUSHBUTTON, 0},
    {ID_STATUS_AREA, L"EDIT", L"",
     WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, WS_EX_CLIENTEDGE},
};

struct t_Layout {
    SIZE client{};
    RECT places[std::size(CONTROLS)]{};
};

// Where each control goes at `dpi`, its captions measured in `dc` (which holds the window's
// font). The Qt window's layout at 96 DPI, 527 by 202 pixels, with every length scaled by the
// DPI; a label or button whose caption needs more room gets it, and the names give way to it.
t_Layout PlaceControls(HDC dc, UINT dpi) {
    const auto scaled = [dpi](int pixels) { return MulDiv(pixels, static_cast<int>(dpi), 96); };
    const auto widest = [dc](std::initializer_list<const wchar_t *> captions) {
        int width = 0;
        for (const wchar_t *caption : captions) {
            const std::wstring drawn = DrawnCaption(caption);
            SIZE extent{};
            GetTextExtentPoint32W(dc, drawn.c_str(), static_cast<int>(drawn.size()), &extent);
            width = std::max(width, static_cast<int>(extent.cx));
        }
        return width;
    };
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    const int textHeight = metrics.tmHeight;

    const int left = scaled(8), right = scaled(6), top = scaled(8), gap = scaled(7);
    // A button's caption clears its border and the focus rectangle inside it.
    const int buttonPadding = scaled(16);
    const int labelWidth =
        std::max(scaled(70), widest({L"&CSV In:", L"&Unixmail Out:"}) + scaled(2));
    const int browseWidth = std::max(scaled(73), widest({L"&Browse", L"Bro&wse"}) + buttonPadding);
    const int actionWidth =
        std::max(scaled(105), widest({OPEN_ANALYZE, STOP, DONE}) + buttonPadding);
    const int columnsWidth = std::max(scaled(81), widest({COLUMNS}) + buttonPadding);
    // The choice holds its longest label beside its arrow, as a list's items are drawn.
    int choiceWidth = 0;
    for (const t_OutputChoice &choice : OUTPUT_CHOICES) {
        const std::wstring label = Wide(choice.label);
        choiceWidth = std::max(choiceWidth, widest({label.c_str()}));
    }
    choiceWidth += scaled(17) + scaled(16);
    const int editHeight = std::max(scaled(21), textHeight + scaled(8));
    const int buttonHeight = std::max(scaled(25), textHeight + scaled(12));
    const int rowStep = std::max(scaled(32), buttonHeight + gap);
    const int nameX = left + labelWidth + scaled(2);
    const int leastNameWidth = scaled(200);

    t_Layout layout;
    layout.client.cx = std::max(
        {scaled(527), nameX + choiceWidth + gap + leastNameWidth + gap + browseWidth + right,
         left + leastNameWidth + gap + columnsWidth + gap + actionWidth + right});
    const int browseX = layout.client.cx - right - browseWidth;
    const int actionX = layout.client.cx - right - actionWidth;
    const int columnsX = actionX - gap - columnsWidth;
    const int statusY = top + 2 * rowStep + buttonHeight + gap;
    const int statusHeight = std::max(scaled(98), 5 * textHeight + scaled(8));
    layout.client.cy = statusY + statusHeight;
    const auto place = [&layout](int id, int x, int y, int width, int height) {
        layout.places[id - ID_CSV_LABEL] = RECT{x, y, x + width, y + height};
    };
    for (int row = 0; row < 2; ++row) {
        const int y = top + row * rowStep;
        place(row == 0 ? ID_CSV_LABEL : ID_OUT_LABEL, left, y, labelWidth, editHeight);
        // The output's name gives the choice its room, between it and the label.
        const int outNameX = nameX + choiceWidth + gap;
        if (row == 0)
            place(ID_CSV_NAME, nameX, y, browseX - gap - nameX, editHeight);
        else
            place(ID_OUT_NAME, outNameX, y, browseX - gap - outNameX, editHeight);
        place(row == 0 ? ID_BROWSE_CSV : ID_BROWSE_OUT, browseX, y, browseWidth, buttonHeight);
    }
    // As high as the name beside it: LayOut makes its selection field so.
    place(ID_OUT_CHOICE, nameX, top + rowStep, choiceWidth, editHeight);
    const int progressY = top + 2 * rowStep;
    place(ID_PROGRESS, left, progressY, columnsX - gap - left, buttonHeight);
    place(ID_COLUMNS, columnsX, progressY, columnsWidth, buttonHeight);
    place(ID_OPEN_ANALYZE, actionX, progressY, actionWidth, buttonHeight);
    place(ID_STATUS_AREA, 0, statusY, layout.client.cx, statusHeight);
    return layout;
}

constexpr DWORD WINDOW_STYLE = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD WINDOW_EXTENDED_STYLE = WS_EX_ACCEPTFILES | WS_EX_CONTROLPARENT;

// The window's size for a client area of `client` at `dpi`, its frame included.
SIZE WindowSize(SIZE client, UINT dpi) {
    return FrameSize(client, WINDOW_STYLE, WINDOW_EXTENDED_STYLE, dpi);
}

} // namespace

namespace quillmor {

std::string DefaultColumnMapFile() {
    // Where the Qt window keeps it on Windows too: the user's roaming application data.
    wchar_t folder[MAX_PATH] = {};
    if (SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK)
        return {};
    const std::wstring file = std::wstring(folder) + L"\\Brevant\\Quillmor\\Quillmor.columns";
    return UTF8FromWide(file.data(), file.size());
}

t_Win32Window::t_Win32Window(std::string mapFile)
    : settings(std::make_unique<t_RegistrySettings>()), columnMapFile(std::move(mapFile)) {}

t_Win32Window::~t_Win32Window() {
    if (window)
        DestroyWindow(window);
    if (font)
        DeleteObject(font);
}

bool t_Win32Window::Create(HINSTANCE instance, int show) {
    // The progress bar, and Common Controls 6's visual styles for the rest (the manifest asks
    // for that version).
    INITCOMMONCONTROLSEX classes{sizeof(classes), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&classes);
    WNDCLASSEXW type{};
    type.cbSize = sizeof(type);
    type.lpfnWndProc = Procedure;
    type.hInstance = instance;
    type.hIcon = LoadIconW(instance, L"QUILLMOR");
    type.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    type.lpszClassName = WINDOW_CLASS;
    // A second window of the process (the tests make several) finds the class made.
    if (!RegisterClassExW(&type) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return false;
    // Its size at the system's DPI for a start; the layout gives it its own once the window's
    // DPI is known, that of the monitor it was made on.
    const UINT systemDpi = SystemDpi();
    const SIZE first = WindowSize({MulDiv(527, static_cast<int>(systemDpi), 96),
                                   MulDiv(202, static_cast<int>(systemDpi), 96)},
                                  systemDpi);
    window = CreateWindowExW(WINDOW_EXTENDED_STYLE, WINDOW_CLASS, TITLE, WINDOW_STYLE, 210, 113,
                             first.cx, first.cy, nullptr, nullptr, instance, this);
    if (!window)
        return false;
    session = std::make_unique<t_WindowSession>(
        *this, *settings, [target = window] { PostMessageW(target, WM_DELIVER, 0, 0); });
    MakeControls();
    dpi = DpiOf(window);
    ApplyDpi();
    const t_WindowNames names = session->LoadNames();
    SetWindowTextW(Control(ID_CSV_NAME), Wide(names.csv).c_str());
    SetWindowTextW(Control(ID_OUT_NAME), Wide(names.output).c_str());
    SetChosenFormat(names.format);
    ShowWindow(window, show);
    SetFocus(Control(ID_OPEN_ANALYZE));
    return true;
}

void t_Win32Window::MakeControls() {
    const auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window, GWLP_HINSTANCE));
    // Placed by LayOut, once the font is known.
    for (const t_ControlType &c : CONTROLS)
        CreateWindowExW(c.extended, c.type, c.text, WS_CHILD | WS_VISIBLE | c.style, 0, 0, 0, 0,
                        window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), instance,
                        nullptr);
    SendMessageW(Control(ID_PROGRESS), PBM_SETRANGE32, 0, 100);
    HWND choice = Control(ID_OUT_CHOICE);
    for (const t_OutputChoice &c : OUTPUT_CHOICES) {
        const std::wstring label = Wide(c.label);
        const auto at = static_cast<WPARAM>(
            SendMessageW(choice, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(label.c_str())));
        SendMessageW(choice, CB_SETITEMDATA, at, static_cast<LPARAM>(c.kind));
    }
    SetChosenFormat(DestinationKind::MailboxFile);
    // The pointer over the button turns "Done!" back into "Open & Analyze".
    SetWindowSubclass(Control(ID_OPEN_ANALYZE), ButtonProcedure, 1,
                      reinterpret_cast<DWORD_PTR>(this));
    // The count of messages written, drawn over the bar while it is busy.
    SetWindowSubclass(Control(ID_PROGRESS), BarProcedure, 1, reinterpret_cast<DWORD_PTR>(this));
}

void t_Win32Window::ApplyDpi() {
    HFONT made = MakeMessageFont(dpi);
    // Without a new font the old one stays: smaller, but every caption still drawn.
    if (!made)
        return;
    for (const t_ControlType &c : CONTROLS)
        SendMessageW(Control(c.id), WM_SETFONT, reinterpret_cast<WPARAM>(made), TRUE);
    if (font)
        DeleteObject(font);
    font = made;
    LayOut();
}

void t_Win32Window::LayOut() {
    HDC dc = GetDC(window);
    const HGDIOBJ before = SelectObject(dc, font);
    const t_Layout layout = PlaceControls(dc, dpi);
    SelectObject(dc, before);
    ReleaseDC(window, dc);
    for (const t_ControlType &c : CONTROLS) {
        const RECT &place = layout.places[c.id - ID_CSV_LABEL];
        MoveWindow(Control(c.id), place.left, place.top, place.right - place.left,
                   place.bottom - place.top, TRUE);
    }
    // A closed choice is as high as its selection field, which its font makes it, whatever
    // height it is given (that is its open list's): the field is set to make it as high as the
    // name beside it.
    HWND choice = Control(ID_OUT_CHOICE);
    const RECT &row = layout.places[ID_OUT_CHOICE - ID_CSV_LABEL];
    const int height = row.bottom - row.top;
    const auto closedHeight = [choice] {
        RECT closed{};
        GetWindowRect(choice, &closed);
        return static_cast<int>(closed.bottom - closed.top);
    };
    // The field's height as it is given and as it is read back may differ by a border (Wine's
    // do): a second step corrects what was given.
    LRESULT field = SendMessageW(choice, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0);
    for (int step = 0; step < 2 && field > 0 && closedHeight() != height; ++step) {
        field = std::max<LRESULT>(1, field + height - closedHeight());
        SendMessageW(choice, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), field);
    }
    MoveWindow(choice, row.left, row.top + (height - closedHeight()) / 2, row.right - row.left,
               height + Scaled(120, dpi), TRUE);
    // The window keeps its top left corner and takes the layout's size, whatever it had: its
    // frame as it is, or where none shows (minimized), as the system would draw it at this DPI.
    RECT now{}, client{};
    GetWindowRect(window, &now);
    GetClientRect(window, &client);
    SIZE size{};
    if (!IsIconic(window) && client.right > 0 && client.bottom > 0)
        size = {layout.client.cx + (now.right - now.left) - client.right,
                layout.client.cy + (now.bottom - now.top) - client.bottom};
    else
        size = WindowSize(layout.client, dpi);
    if (now.right - now.left != size.cx || now.bottom - now.top != size.cy)
        SetWindowPos(window, nullptr, 0, 0, size.cx, size.cy,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

t_WindowNames t_Win32Window::Names() const {
    return {Text(Control(ID_CSV_NAME)), Text(Control(ID_OUT_NAME)), ChosenFormat()};
}

DestinationKind t_Win32Window::ChosenFormat() const {
    HWND choice = Control(ID_OUT_CHOICE);
    const LRESULT at = SendMessageW(choice, CB_GETCURSEL, 0, 0);
    const LRESULT kind =
        at == CB_ERR ? CB_ERR : SendMessageW(choice, CB_GETITEMDATA, static_cast<WPARAM>(at), 0);
    return kind == CB_ERR ? DestinationKind::MailboxFile : static_cast<DestinationKind>(kind);
}

void t_Win32Window::SetChosenFormat(DestinationKind format) {
    HWND choice = Control(ID_OUT_CHOICE);
    const auto count = SendMessageW(choice, CB_GETCOUNT, 0, 0);
    for (LRESULT at = 0; at < count; ++at)
        if (SendMessageW(choice, CB_GETITEMDATA, static_cast<WPARAM>(at), 0) ==
            static_cast<LRESULT>(format))
            SendMessageW(choice, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
    FollowChoice();
}

void t_Win32Window::FollowChoice() {
    const t_OutputChoice &choice = OutputChoiceOf(ChosenFormat());
    EnableWindow(Control(ID_BROWSE_OUT), choice.browsable && !duringRun);
    // Shown also while the name has the focus, until something is typed.
    const std::wstring cue = Wide(choice.cue);
    SendMessageW(Control(ID_OUT_NAME), EM_SETCUEBANNER, TRUE,
                 reinterpret_cast<LPARAM>(cue.c_str()));
}

LRESULT CALLBACK t_Win32Window::ButtonProcedure(HWND button, UINT message, WPARAM w, LPARAM l,
                                                UINT_PTR, DWORD_PTR data) {
    if (message == WM_MOUSEMOVE)
        reinterpret_cast<t_Win32Window *>(data)->session->PointerOverButton();
    return DefSubclassProc(button, message, w, l);
}

LRESULT CALLBACK t_Win32Window::BarProcedure(HWND bar, UINT message, WPARAM w, LPARAM l, UINT_PTR,
                                             DWORD_PTR data) {
    const LRESULT result = DefSubclassProc(bar, message, w, l);
    // The bar keeps the count as its text, which it does not draw itself: drawn after it, also
    // after a step of the marquee, which a bar may draw outside WM_PAINT.
    if ((message == WM_PAINT || message == WM_TIMER) && GetWindowTextLengthW(bar) > 0) {
        const std::wstring count = WideText(bar);
        RECT area{};
        GetClientRect(bar, &area);
        HDC dc = GetDC(bar);
        const HGDIOBJ before = SelectObject(dc, reinterpret_cast<t_Win32Window *>(data)->font);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        DrawTextW(dc, count.c_str(), static_cast<int>(count.size()), &area,
                  DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        SelectObject(dc, before);
        ReleaseDC(bar, dc);
    }
    return result;
}

LRESULT CALLBACK t_Win32Window::Procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NCCREATE) {
        auto *self =
            static_cast<t_Win32Window *>(reinterpret_cast<CREATESTRUCTW *>(l)->lpCreateParams);
        self->window = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto *self = reinterpret_cast<t_Win32Window *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && message == WM_NCDESTROY) {
        self->window = nullptr;
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    }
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
        case ID_OUT_CHOICE:
            if (HIWORD(w) == CBN_SELCHANGE)
                FollowChoice();
            return 0;
        case ID_COLUMNS:
            ChooseColumns();
            return 0;
        case IDCANCEL: // Esc, through IsDialogMessage
            session->Stop();
            return 0;
        }
        break;
    case WM_DELIVER:
        session->Deliver();
        return 0;
    case WM_DPICHANGED: {
        // Moved to a monitor of another DPI, or the user changed its scale: the place Windows
        // suggests, then the controls and the font for the new DPI (which may size it again).
        dpi = TakeNewDpi(window, w, l);
        ApplyDpi();
        return 0;
    }
    case WM_DROPFILES: {
        const auto drop = reinterpret_cast<HDROP>(w);
        if (DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) == 1) {
            const UINT length = DragQueryFileW(drop, 0, nullptr, 0);
            std::wstring file(length + 1, L'\0');
            DragQueryFileW(drop, 0, file.data(), length + 1);
            // Dropped on "Unixmail Out:", the file is the output; anywhere else the export.
            POINT at{};
            DragQueryPoint(drop, &at);
            const HWND on = ChildWindowFromPoint(window, at);
            const DropTarget target = on == Control(ID_OUT_NAME)   ? DropTarget::Output
                                      : on == Control(ID_CSV_NAME) ? DropTarget::CSV
                                                                   : DropTarget::Window;
            if (const std::optional<t_WindowNames> names =
                    session->Dropped(Names(), UTF8FromWide(file.data(), length), target)) {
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
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, w, l);
}

void t_Win32Window::Browse(BrowseTarget target, int nameId) {
    const DestinationKind format =
        target == BrowseTarget::Output ? ChosenFormat() : DestinationKind::MailboxFile;
    // An IMAP folder has no chooser, however the button was reached.
    if (!OutputChoiceOf(format).browsable)
        return;
    const t_BrowseDialog dialog = session->BrowseDialog(target, Text(Control(nameId)), format);
    // A cancelled chooser leaves both the name and the stored folder as they were.
    if (const std::optional<std::wstring> chosen =
            dialog.folder ? ChooseFolder(dialog) : ChooseFile(dialog)) {
        SetWindowTextW(Control(nameId), chosen->c_str());
        session->BrowseChosen(target, UTF8FromWide(chosen->data(), chosen->size()));
    }
}

std::optional<std::wstring> t_Win32Window::ChooseFile(const t_BrowseDialog &dialog) {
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
    if (CurrentChooserRunner())
        return CurrentChooserRunner()({dialog, &choice, nullptr});
    if (!GetOpenFileNameW(&choice))
        return std::nullopt;
    return std::wstring(file.c_str());
}

std::optional<std::wstring> t_Win32Window::ChooseFolder(const t_BrowseDialog &dialog) {
    const t_ComApartment apartment;
    IFileOpenDialog *made = nullptr;
    HRESULT status = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IFileOpenDialog, reinterpret_cast<void **>(&made));
    // Released before the apartment ends.
    const std::unique_ptr<IFileOpenDialog, t_Release> chooser(made);
    if (FAILED(status)) {
        ShowError("The folder chooser could not be opened: " +
                  SystemErrorText(static_cast<unsigned long>(status)));
        return std::nullopt;
    }
    FILEOPENDIALOGOPTIONS options = 0;
    chooser->GetOptions(&options);
    chooser->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR);
    chooser->SetTitle(Wide(dialog.title).c_str());
    if (!dialog.initialDir.empty()) {
        IShellItem *start = nullptr;
        if (SUCCEEDED(SHCreateItemFromParsingName(Wide(dialog.initialDir).c_str(), nullptr,
                                                  IID_IShellItem,
                                                  reinterpret_cast<void **>(&start)))) {
            chooser->SetFolder(start);
            start->Release();
        }
    }
    if (CurrentChooserRunner())
        return CurrentChooserRunner()({dialog, nullptr, chooser.get()});
    // Cancelled: HRESULT_FROM_WIN32(ERROR_CANCELLED).
    if (FAILED(chooser->Show(window)))
        return std::nullopt;
    IShellItem *chosen = nullptr;
    if (FAILED(chooser->GetResult(&chosen)))
        return std::nullopt;
    PWSTR path = nullptr;
    status = chosen->GetDisplayName(SIGDN_FILESYSPATH, &path);
    chosen->Release();
    if (FAILED(status))
        return std::nullopt;
    std::wstring folder(path);
    CoTaskMemFree(path);
    return folder;
}

void t_Win32Window::SetChooserRunner(ChooserRunner runner) {
    CurrentChooserRunner() = std::move(runner);
}

void t_Win32Window::ChooseColumns() {
    const std::optional<t_ColumnsDialog> shown = session->ColumnsDialog(Names());
    if (!shown)
        return;
    t_Win32ColumnsDialog dialog(*shown, window, dpi);
    if (dialog.Run() != IDOK)
        return;
    // A map that cannot be written is in the error box already, and the setting stays.
    (void)session->KeepColumnChoices(*shown, dialog.Choices(), columnMapFile);
}

void t_Win32Window::AddStatusLine(const std::string &line) {
    HWND area = Control(ID_STATUS_AREA);
    const std::wstring text = (GetWindowTextLengthW(area) > 0 ? L"\r\n" : L"") + Wide(line);
    const int end = GetWindowTextLengthW(area);
    SendMessageW(area, EM_SETSEL, static_cast<WPARAM>(end), end);
    SendMessageW(area, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

void t_Win32Window::SetProgress(const t_RunPosition &position) {
    // Where the export's size is unknown (a pipe) the bar is busy, a marquee, and the count
    // over it says how far the run has come.
    SetBarBusy(!position.percent);
    if (position.percent) {
        SetBarCount(L"");
        SendMessageW(Control(ID_PROGRESS), PBM_SETPOS, static_cast<WPARAM>(*position.percent), 0);
        return;
    }
    SetBarCount(position.messagesWritten == 1
                    ? std::wstring(L"1 message written")
                    : std::to_wstring(position.messagesWritten) + L" messages written");
}

void t_Win32Window::SetBarCount(const std::wstring &count) {
    HWND bar = Control(ID_PROGRESS);
    if (WideText(bar) == count)
        return;
    SetWindowTextW(bar, count.c_str());
    InvalidateRect(bar, nullptr, TRUE);
}

void t_Win32Window::SetBarBusy(bool busy) {
    HWND bar = Control(ID_PROGRESS);
    const LONG_PTR style = GetWindowLongPtrW(bar, GWL_STYLE);
    if (busy == ((style & PBS_MARQUEE) != 0))
        return;
    SetWindowLongPtrW(bar, GWL_STYLE, busy ? style | PBS_MARQUEE : style & ~PBS_MARQUEE);
    SendMessageW(bar, PBM_SETMARQUEE, busy, 0);
    SendMessageW(bar, PBM_SETPOS, 0, 0);
}

void t_Win32Window::SetCaption(ButtonCaption caption) {
    SetWindowTextW(Control(ID_OPEN_ANALYZE), caption == ButtonCaption::Stop   ? STOP
                                             : caption == ButtonCaption::Done ? DONE
                                                                              : OPEN_ANALYZE);
}

void t_Win32Window::SetRunning(bool running) {
    // A run of unknown size that ended without finishing: the marquee stops, the count stays
    // until the next run.
    if (!running)
        SetBarBusy(false);
    else
        SetBarCount(L"");
    duringRun = running;
    for (int id : {ID_CSV_NAME, ID_BROWSE_CSV, ID_OUT_CHOICE, ID_OUT_NAME, ID_COLUMNS})
        EnableWindow(Control(id), !running);
    // The output's browse button as the choice has it, once the run is over.
    FollowChoice();
    DragAcceptFiles(window, !running);
}

void t_Win32Window::ShowError(const std::string &message) {
    MessageBoxW(window, Wide(ErrorBoxText(message)).c_str(), TITLE, MB_OK | MB_ICONERROR);
}

std::optional<std::string> t_Win32Window::AskPassword(const std::string &question) {
    t_Win32PasswordBox box(Wide(question), window, dpi);
    return box.Run();
}

int t_Win32Window::Run() {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // Alt+C and Alt+U go to the name that their label names, its text selected, as the
        // labels' buddies do in the Qt window; the buttons' accelerators are the dialog
        // manager's, but for Alt+A after "Done!".
        if (message.message == WM_SYSCHAR &&
            (message.hwnd == window || IsChild(window, message.hwnd))) {
            const auto key = static_cast<wchar_t>(towlower(static_cast<wint_t>(message.wParam)));
            // "Done!" has no letter: Alt+A starts the next run all the same.
            if (key == L'a' && session && session->Caption() == ButtonCaption::Done) {
                session->AnalyzeKey(Names());
                continue;
            }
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

} // namespace quillmor
