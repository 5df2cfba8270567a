// The Columns dialog on the Win32 API alone: a window of a class of its own with a modal loop
// through IsDialogMessage (Tab, Enter, Esc), and a panel of rows that scrolls. Its texts are the
// Qt window's Columns dialog's.

#include "win32/Win32ColumnsDialog.h"

#include "platform/WindowsText.h"
#include "win32/Win32Dpi.h"
#include "win32/Win32Modal.h"

#include <commctrl.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>

using namespace quillmor;

namespace {

const wchar_t *const DIALOG_CLASS = L"QuillmorColumns";
const wchar_t *const ROWS_CLASS = L"QuillmorColumnRows";
const wchar_t *const INTRO =
    L"How each column of the export is read. A role chosen here is kept in the window's column "
    L"map (the setting \"Column Map\") for the next runs.";
const wchar_t *const FIELD_NAMES[] = {L"Heading", L"Sample", L"Role", L"Why", L"Use as"};
const wchar_t *const AS_FOUND = L"As the run finds it";
constexpr int CHOICE_FIELD = 4;

// The item data of "As the run finds it", which is no role.
constexpr LPARAM NO_ROLE = -1;
// The choices' ids, one for each row from here, so that a choice's notice names its row.
constexpr int FIRST_CHOICE_ID = 1000;
// At most this many rows are in view; more scroll.
constexpr int ROWS_IN_VIEW = 12;

constexpr DWORD DIALOG_STYLE = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD DIALOG_EXTENDED_STYLE = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
// The cells cut what is longer than their field with "...", and show "&" as it is.
constexpr DWORD CELL_STYLE = SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS | SS_CENTERIMAGE;

std::wstring Wide(const std::string &text) {
    return WideFromUTF8(text);
}

// A cell shows one line: a sample's line breaks and tabs as blanks.
std::wstring OneLine(const std::string &text) {
    std::wstring line = Wide(text);
    std::replace_if(
        line.begin(), line.end(), [](wchar_t c) { return c == L'\r' || c == L'\n' || c == L'\t'; },
        L' ');
    return line;
}

std::wstring RoleText(const t_ColumnChoice &column) {
    if (column.role.empty())
        return L"not used";
    return Wide(column.role) + (column.weak ? L" (not sure)" : L"");
}

t_Win32ColumnsDialog::Runner &CurrentRunner() {
    static t_Win32ColumnsDialog::Runner runner;
    return runner;
}

int TextWidth(HDC dc, const std::wstring &text) {
    SIZE extent{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    return static_cast<int>(extent.cx);
}

std::wstring TextOf(HWND control) {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(control, text.data(), int(text.size()))));
    return text;
}

} // namespace

namespace quillmor {

t_Win32ColumnsDialog::t_Win32ColumnsDialog(const t_ColumnsDialog &shownColumns, HWND ownerWindow,
                                           UINT ownerDpi)
    : shown(shownColumns), owner(ownerWindow), dpi(ownerDpi) {}

t_Win32ColumnsDialog::~t_Win32ColumnsDialog() {
    if (dialog)
        DestroyWindow(dialog);
    if (font)
        DeleteObject(font);
}

void t_Win32ColumnsDialog::SetRunner(Runner runner) {
    CurrentRunner() = std::move(runner);
}

int t_Win32ColumnsDialog::Run() {
    if (!Create())
        return IDCANCEL;
    return CurrentRunner() ? CurrentRunner()(*this) : RunModal();
}

bool t_Win32ColumnsDialog::Create() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    for (const auto &[name, procedure, background] :
         {std::tuple{DIALOG_CLASS, &Procedure, COLOR_BTNFACE},
          std::tuple{ROWS_CLASS, &RowsProcedure, COLOR_BTNFACE}}) {
        WNDCLASSEXW type{};
        type.cbSize = sizeof(type);
        type.lpfnWndProc = procedure;
        type.hInstance = instance;
        type.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        type.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(background + 1));
        type.lpszClassName = name;
        // The second dialog of the process finds its classes made.
        if (!RegisterClassExW(&type) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return false;
    }
    // Made over its owner, on the owner's monitor, with a client area whose frame the layout
    // measures; centred once laid out.
    RECT start{CW_USEDEFAULT, CW_USEDEFAULT, 0, 0};
    if (owner)
        GetWindowRect(owner, &start);
    dialog = CreateWindowExW(DIALOG_EXTENDED_STYLE, DIALOG_CLASS, L"Columns", DIALOG_STYLE,
                             start.left, start.top, Scaled(300, dpi), Scaled(200, dpi), owner,
                             nullptr, instance, this);
    if (!dialog)
        return false;
    MakeControls();
    ApplyDpi();
    // Centred over the window it belongs to, and kept on its monitor's work area.
    CentreOver(dialog, owner);
    return true;
}

void t_Win32ColumnsDialog::MakeControls() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    const auto make = [instance](HWND parent, const wchar_t *type, const std::wstring &text,
                                 DWORD style, DWORD extended, int id) {
        return CreateWindowExW(extended, type, text.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0,
                               0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                               instance, nullptr);
    };
    // In the order of the Tab key: the rows' choices, OK, Cancel.
    labels.push_back(make(dialog, L"STATIC", INTRO, SS_LEFT | SS_NOPREFIX, 0, -1));
    for (const wchar_t *name : FIELD_NAMES)
        labels.push_back(make(dialog, L"STATIC", name, SS_LEFT | SS_NOPREFIX, 0, -1));
    rows = CreateWindowExW(WS_EX_CONTROLPARENT, ROWS_CLASS, L"",
                           WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_CLIPCHILDREN, 0, 0, 0, 0, dialog,
                           nullptr, instance, this);
    for (size_t row = 0; row < shown.columns.size(); ++row) {
        const t_ColumnChoice &column = shown.columns[row];
        cells.push_back({make(rows, L"STATIC", OneLine(column.heading), CELL_STYLE, 0, -1),
                         make(rows, L"STATIC", OneLine(column.sample), CELL_STYLE, 0, -1),
                         make(rows, L"STATIC", RoleText(column), CELL_STYLE, 0, -1),
                         make(rows, L"STATIC", OneLine(column.reason), CELL_STYLE, 0, -1)});
        HWND choice = make(rows, WC_COMBOBOXW, L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 0,
                           FIRST_CHOICE_ID + static_cast<int>(row));
        SendMessageW(choice, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(AS_FOUND));
        SendMessageW(choice, CB_SETITEMDATA, 0, NO_ROLE);
        SendMessageW(choice, CB_SETCURSEL, 0, 0);
        for (const auto &[kind, name] : shown.roles) {
            const std::wstring text = Wide(name);
            const auto at = static_cast<WPARAM>(
                SendMessageW(choice, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())));
            SendMessageW(choice, CB_SETITEMDATA, at, static_cast<LPARAM>(kind));
            if (column.mapped == kind)
                SendMessageW(choice, CB_SETCURSEL, at, 0);
        }
        // A column map names columns by their headings: one without cannot be named.
        EnableWindow(choice, column.choosable);
        choices.push_back(choice);
    }
    labels.push_back(make(dialog, L"BUTTON", L"OK", WS_TABSTOP | BS_DEFPUSHBUTTON, 0, IDOK));
    labels.push_back(make(dialog, L"BUTTON", L"Cancel", WS_TABSTOP | BS_PUSHBUTTON, 0, IDCANCEL));
}

void t_Win32ColumnsDialog::ApplyDpi() {
    HFONT made = MakeMessageFont(dpi);
    // Without a new font the old one stays: smaller, but every caption still drawn.
    if (!made)
        return;
    const auto give = [made](HWND control) {
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(made), TRUE);
    };
    for (HWND control : labels)
        give(control);
    for (const auto &row : cells)
        for (HWND cell : row)
            give(cell);
    for (HWND choice : choices)
        give(choice);
    if (font)
        DeleteObject(font);
    font = made;
    LayOut();
}

void t_Win32ColumnsDialog::LayOut() {
    const auto scaled = [this](int pixels) { return Scaled(pixels, dpi); };
    // The row at the top stays there when the rows change their height.
    const int topRow = scrolled / rowStep;
    HDC dc = GetDC(dialog);
    const HGDIOBJ before = SelectObject(dc, font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    const int textHeight = metrics.tmHeight;

    // Each field as wide as its widest text, up to a limit (longer texts end in "..."), and at
    // least as wide as its heading; the choices as wide as the longest role and the arrow.
    const int limits[] = {scaled(200), scaled(220), scaled(170), scaled(320)};
    for (int field = 0; field < CHOICE_FIELD; ++field) {
        int widest = 0;
        for (const auto &row : cells)
            widest = std::max(widest, TextWidth(dc, TextOf(row[static_cast<size_t>(field)])));
        fieldWidth[static_cast<size_t>(field)] =
            std::max(TextWidth(dc, FIELD_NAMES[field]), std::min(widest, limits[field])) +
            scaled(2);
    }
    int widestRole = TextWidth(dc, AS_FOUND);
    for (const auto &role : shown.roles)
        widestRole = std::max(widestRole, TextWidth(dc, Wide(role.second)));
    fieldWidth[CHOICE_FIELD] =
        std::max(TextWidth(dc, FIELD_NAMES[CHOICE_FIELD]), widestRole + scaled(17) + scaled(16));
    const int gap = scaled(8);
    const int margin = scaled(10);

    // A closed combo box is as high as its font makes it, whatever height it is given (that is
    // the height of its open list).
    choiceHeight = textHeight + scaled(8);
    if (!choices.empty()) {
        SetWindowPos(choices.front(), nullptr, 0, 0, fieldWidth[CHOICE_FIELD], scaled(240),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        RECT closed{};
        GetWindowRect(choices.front(), &closed);
        choiceHeight = closed.bottom - closed.top;
    }
    rowStep = std::max(choiceHeight, textHeight + scaled(2)) + scaled(4);

    // The room on the monitor's work area inside the frame as the system draws it for this
    // window, which the dialog keeps to: its longest texts cut shorter, fewer rows in view.
    RECT now{}, client{};
    GetWindowRect(dialog, &now);
    GetClientRect(dialog, &client);
    SIZE frame = FrameSize({0, 0}, DIALOG_STYLE, DIALOG_EXTENDED_STYLE, dpi);
    if (client.right > 0 && client.bottom > 0)
        frame = {(now.right - now.left) - client.right, (now.bottom - now.top) - client.bottom};
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(dialog, MONITOR_DEFAULTTONEAREST), &monitor);
    const int roomWidth = monitor.rcWork.right - monitor.rcWork.left - frame.cx;
    const int roomHeight = monitor.rcWork.bottom - monitor.rcWork.top - frame.cy;

    // The rows keep clear of the panel's scroll bar as the system draws it at this window's
    // DPI: shown for the measuring, whether the rows need it or not.
    SCROLLINFO measuring{};
    measuring.cbSize = sizeof(measuring);
    measuring.fMask = SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL;
    measuring.nMax = 1;
    measuring.nPage = 1;
    SetScrollInfo(rows, SB_VERT, &measuring, FALSE);
    SetWindowPos(rows, nullptr, 0, 0, scaled(200), scaled(100),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT panel{}, panelClient{};
    GetWindowRect(rows, &panel);
    GetClientRect(rows, &panelClient);
    const int scrollBar = (panel.right - panel.left) - panelClient.right;

    const int buttonWidth =
        std::max(scaled(75), std::max(TextWidth(dc, L"OK"), TextWidth(dc, L"Cancel")) + scaled(16));
    const int buttonHeight = std::max(scaled(25), textHeight + scaled(12));
    const auto contentWidth = [this] {
        int width = 0;
        for (const int field : fieldWidth)
            width += field;
        return width + static_cast<int>(fieldWidth.size() - 1) * Scaled(8, dpi);
    };
    // Too wide for the monitor: the reasons, then the samples, down to their headings' width.
    for (const int field : {3, 1}) {
        const int over = 2 * margin + contentWidth() + scrollBar - roomWidth;
        const int least = TextWidth(dc, FIELD_NAMES[field]) + scaled(2);
        if (over > 0)
            fieldWidth[static_cast<size_t>(field)] =
                std::max(least, fieldWidth[static_cast<size_t>(field)] - over);
    }
    for (size_t field = 1; field < fieldX.size(); ++field)
        fieldX[field] = fieldX[field - 1] + fieldWidth[field - 1] + gap;
    const int clientWidth = std::max(
        {2 * margin + contentWidth() + scrollBar, 2 * margin + 2 * buttonWidth + gap, scaled(480)});
    RECT intro{0, 0, clientWidth - 2 * margin, 0};
    DrawTextW(dc, INTRO, -1, &intro, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, before);
    ReleaseDC(dialog, dc);
    const int headingHeight = textHeight + scaled(2);
    const int fixedHeight =
        margin + intro.bottom + gap + headingHeight + scaled(4) + gap + buttonHeight + margin;
    const int inView = std::clamp(std::min(static_cast<int>(choices.size()), ROWS_IN_VIEW), 1,
                                  std::max(1, (roomHeight - fixedHeight) / rowStep));
    viewHeight = inView * rowStep;
    scrolled = topRow * rowStep;

    const auto place = [](HWND control, int x, int y, int width, int height) {
        MoveWindow(control, x, y, width, height, TRUE);
    };
    int y = margin;
    place(labels[0], margin, y, clientWidth - 2 * margin, intro.bottom);
    y += intro.bottom + gap;
    for (size_t field = 0; field < fieldX.size(); ++field)
        place(labels[field + 1], margin + fieldX[field], y, fieldWidth[field], headingHeight);
    y += headingHeight + scaled(4);
    place(rows, margin, y, clientWidth - 2 * margin, viewHeight);
    y += viewHeight + gap;
    place(labels[labels.size() - 2], clientWidth - margin - 2 * buttonWidth - gap, y, buttonWidth,
          buttonHeight);
    place(labels.back(), clientWidth - margin - buttonWidth, y, buttonWidth, buttonHeight);
    y += buttonHeight + margin;

    SetWindowPos(dialog, nullptr, 0, 0, clientWidth + frame.cx, y + frame.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ScrollTo(scrolled);
    PlaceRows();
}

void t_Win32ColumnsDialog::PlaceRows() {
    const int cellHeight = rowStep - Scaled(4, dpi);
    for (size_t row = 0; row < choices.size(); ++row) {
        const int y = static_cast<int>(row) * rowStep - scrolled;
        for (size_t field = 0; field < CHOICE_FIELD; ++field)
            MoveWindow(cells[row][field], fieldX[field], y + (rowStep - cellHeight) / 2,
                       fieldWidth[field], cellHeight, TRUE);
        // Its height is that of the open list.
        MoveWindow(choices[row], fieldX[CHOICE_FIELD], y + (rowStep - choiceHeight) / 2,
                   fieldWidth[CHOICE_FIELD], choiceHeight + Scaled(240, dpi), TRUE);
    }
}

void t_Win32ColumnsDialog::ScrollTo(int offset) {
    const int total = static_cast<int>(choices.size()) * rowStep;
    const int to = std::clamp(offset, 0, std::max(0, total - viewHeight));
    SCROLLINFO bar{};
    bar.cbSize = sizeof(bar);
    bar.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    bar.nMax = std::max(0, total - 1);
    bar.nPage = static_cast<UINT>(viewHeight);
    bar.nPos = to;
    SetScrollInfo(rows, SB_VERT, &bar, TRUE);
    if (to == scrolled)
        return;
    ScrollWindowEx(rows, 0, scrolled - to, nullptr, nullptr, nullptr, nullptr,
                   SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
    scrolled = to;
}

void t_Win32ColumnsDialog::ShowRow(size_t row) {
    const int top = static_cast<int>(row) * rowStep;
    if (top < scrolled)
        ScrollTo(top);
    else if (top + rowStep > scrolled + viewHeight)
        ScrollTo(top + rowStep - viewHeight);
}

int t_Win32ColumnsDialog::RunModal() {
    if (!dialog)
        return IDCANCEL;
    result.reset();
    const auto first = std::find_if(choices.begin(), choices.end(), IsWindowEnabled);
    RunModalLoop(dialog, owner, first != choices.end() ? *first : GetDlgItem(dialog, IDOK),
                 [this] { return result.has_value(); });
    return result.value_or(IDCANCEL);
}

std::vector<std::optional<HeadingKind>> t_Win32ColumnsDialog::Choices() const {
    std::vector<std::optional<HeadingKind>> chosen;
    for (HWND choice : choices) {
        const LRESULT at = SendMessageW(choice, CB_GETCURSEL, 0, 0);
        const LRESULT kind = at == CB_ERR
                                 ? NO_ROLE
                                 : SendMessageW(choice, CB_GETITEMDATA, static_cast<WPARAM>(at), 0);
        chosen.push_back(kind == NO_ROLE || kind == CB_ERR
                             ? std::nullopt
                             : std::optional<HeadingKind>(static_cast<HeadingKind>(kind)));
    }
    return chosen;
}

HWND t_Win32ColumnsDialog::Choice(size_t column) const {
    return column < choices.size() ? choices[column] : nullptr;
}

std::array<HWND, 4> t_Win32ColumnsDialog::Cells(size_t column) const {
    return column < cells.size() ? cells[column] : std::array<HWND, 4>{};
}

LRESULT CALLBACK t_Win32ColumnsDialog::Procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    return DialogProcedure<t_Win32ColumnsDialog, &t_Win32ColumnsDialog::dialog, &t_Win32ColumnsDialog::Handle>(window, message, w, l);
}

LRESULT t_Win32ColumnsDialog::Handle(UINT message, WPARAM w, LPARAM l) {
    if (HandleDialogMessage(dialog, message, w, l, result, dpi, [this] { ApplyDpi(); }))
        return 0;
    return DefWindowProcW(dialog, message, w, l);
}

LRESULT CALLBACK t_Win32ColumnsDialog::RowsProcedure(HWND window, UINT message, WPARAM w,
                                                     LPARAM l) {
    if (message == WM_NCCREATE)
        SetWindowLongPtrW(
            window, GWLP_USERDATA,
            reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW *>(l)->lpCreateParams));
    auto *self = reinterpret_cast<t_Win32ColumnsDialog *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        self->rows = nullptr;
    } else if (self && self->rows == window) {
        return self->HandleRows(message, w, l);
    }
    return DefWindowProcW(window, message, w, l);
}

LRESULT t_Win32ColumnsDialog::HandleRows(UINT message, WPARAM w, LPARAM l) {
    switch (message) {
    case WM_VSCROLL: {
        SCROLLINFO bar{};
        bar.cbSize = sizeof(bar);
        bar.fMask = SIF_TRACKPOS;
        GetScrollInfo(rows, SB_VERT, &bar);
        switch (LOWORD(w)) {
        case SB_LINEUP:
            ScrollTo(scrolled - rowStep);
            break;
        case SB_LINEDOWN:
            ScrollTo(scrolled + rowStep);
            break;
        case SB_PAGEUP:
            ScrollTo(scrolled - viewHeight);
            break;
        case SB_PAGEDOWN:
            ScrollTo(scrolled + viewHeight);
            break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
            ScrollTo(bar.nTrackPos);
            break;
        case SB_TOP:
            ScrollTo(0);
            break;
        case SB_BOTTOM:
            ScrollTo(static_cast<int>(choices.size()) * rowStep);
            break;
        }
        return 0;
    }
    case WM_MOUSEWHEEL:
        // Three rows a notch, as lists scroll.
        ScrollTo(scrolled - GET_WHEEL_DELTA_WPARAM(w) * 3 * rowStep / WHEEL_DELTA);
        return 0;
    case WM_COMMAND:
        // The Tab key reached a choice out of view.
        if (HIWORD(w) == CBN_SETFOCUS && LOWORD(w) >= FIRST_CHOICE_ID)
            ShowRow(static_cast<size_t>(LOWORD(w) - FIRST_CHOICE_ID));
        return 0;
    }
    return DefWindowProcW(rows, message, w, l);
}

} // namespace quillmor
