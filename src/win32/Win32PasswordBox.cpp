// The password box on the Win32 API alone: a window of a class of its own with the modal loop
// the Columns dialog has (Win32Modal.h), as the Qt window's password box asks it.

#include "win32/Win32PasswordBox.h"

#include "platform/WindowsText.h"
#include "win32/Win32Dpi.h"
#include "win32/Win32Modal.h"

#include <algorithm>
#include <utility>

using namespace quillmor;

namespace {

const wchar_t *const BOX_CLASS = L"QuillmorPassword";
// The program's name, as the window's title and its error boxes have it.
const wchar_t *const TITLE = L"Quillmor";

constexpr DWORD BOX_STYLE = WS_POPUP | WS_CAPTION | WS_SYSMENU;
constexpr DWORD BOX_EXTENDED_STYLE = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;

t_Win32PasswordBox::Runner &CurrentRunner() {
    static t_Win32PasswordBox::Runner runner;
    return runner;
}

int TextWidth(HDC dc, const wchar_t *text) {
    SIZE extent{};
    GetTextExtentPoint32W(dc, text, static_cast<int>(wcslen(text)), &extent);
    return static_cast<int>(extent.cx);
}

} // namespace

namespace quillmor {

t_Win32PasswordBox::t_Win32PasswordBox(std::wstring questionShown, HWND ownerWindow, UINT ownerDpi)
    : questionText(std::move(questionShown)), owner(ownerWindow), dpi(ownerDpi) {}

t_Win32PasswordBox::~t_Win32PasswordBox() {
    if (box)
        DestroyWindow(box);
    if (font)
        DeleteObject(font);
}

void t_Win32PasswordBox::SetRunner(Runner runner) {
    CurrentRunner() = std::move(runner);
}

std::optional<std::string> t_Win32PasswordBox::Run() {
    if (!Create())
        return std::nullopt;
    const int answer = CurrentRunner() ? CurrentRunner()(*this) : RunModal();
    // Read only when it is wanted, and the edit emptied either way.
    if (answer != IDOK) {
        SetWindowTextW(edit, L"");
        return std::nullopt;
    }
    return TakeTyped();
}

std::string t_Win32PasswordBox::TakeTyped() {
    const int length = GetWindowTextLengthW(edit);
    std::wstring typed(static_cast<size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(edit, typed.data(), length + 1);
    std::string text = UTF8FromWide(typed.data(), static_cast<size_t>(std::max(got, 0)));
    SecureZeroMemory(typed.data(), typed.size() * sizeof(wchar_t));
    SetWindowTextW(edit, L"");
    return text;
}

bool t_Win32PasswordBox::Create() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW type{};
    type.cbSize = sizeof(type);
    type.lpfnWndProc = Procedure;
    type.hInstance = instance;
    type.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    type.lpszClassName = BOX_CLASS;
    // The second box of the process finds its class made.
    if (!RegisterClassExW(&type) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return false;
    // Made over its owner, so that it is on the owner's monitor; centred once laid out.
    RECT start{CW_USEDEFAULT, CW_USEDEFAULT, 0, 0};
    if (owner)
        GetWindowRect(owner, &start);
    box = CreateWindowExW(BOX_EXTENDED_STYLE, BOX_CLASS, TITLE, BOX_STYLE, start.left, start.top,
                          Scaled(300, dpi), Scaled(150, dpi), owner, nullptr, instance, this);
    if (!box)
        return false;
    const auto make = [this, instance](const wchar_t *kind, const wchar_t *text, DWORD style,
                                       DWORD extended, int id) {
        return CreateWindowExW(extended, kind, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, box,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance,
                               nullptr);
    };
    // In the order of the Tab key. The question names a user and a host: an "&" in them is
    // shown as it is.
    question = make(L"STATIC", questionText.c_str(), SS_LEFT | SS_NOPREFIX, 0, -1);
    edit = make(L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL | ES_PASSWORD, WS_EX_CLIENTEDGE, -1);
    ok = make(L"BUTTON", L"OK", WS_TABSTOP | BS_DEFPUSHBUTTON, 0, IDOK);
    cancel = make(L"BUTTON", L"Cancel", WS_TABSTOP | BS_PUSHBUTTON, 0, IDCANCEL);
    ApplyDpi();
    CentreOver(box, owner);
    return true;
}

void t_Win32PasswordBox::ApplyDpi() {
    HFONT made = MakeMessageFont(dpi);
    // Without a new font the old one stays: smaller, but every caption still drawn.
    if (!made)
        return;
    for (HWND control : {question, edit, ok, cancel})
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(made), TRUE);
    if (font)
        DeleteObject(font);
    font = made;
    LayOut();
}

void t_Win32PasswordBox::LayOut() {
    const auto scaled = [this](int pixels) { return Scaled(pixels, dpi); };
    HDC dc = GetDC(box);
    const HGDIOBJ before = SelectObject(dc, font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    const int textHeight = metrics.tmHeight;
    const int margin = scaled(10), gap = scaled(8);
    const int buttonWidth =
        std::max(scaled(75), std::max(TextWidth(dc, L"OK"), TextWidth(dc, L"Cancel")) + scaled(16));
    const int buttonHeight = std::max(scaled(25), textHeight + scaled(12));
    const int editHeight = std::max(scaled(21), textHeight + scaled(8));
    // As wide as the question on one line, within limits; a longer one wraps.
    const int questionWidth = TextWidth(dc, questionText.c_str()) + scaled(2);
    const int clientWidth = std::clamp(2 * margin + questionWidth, scaled(300), scaled(480));
    RECT wrapped{0, 0, clientWidth - 2 * margin, 0};
    DrawTextW(dc, questionText.c_str(), -1, &wrapped, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, before);
    ReleaseDC(box, dc);

    int y = margin;
    MoveWindow(question, margin, y, clientWidth - 2 * margin, wrapped.bottom, TRUE);
    y += wrapped.bottom + gap;
    MoveWindow(edit, margin, y, clientWidth - 2 * margin, editHeight, TRUE);
    y += editHeight + gap + scaled(4);
    MoveWindow(ok, clientWidth - margin - 2 * buttonWidth - gap, y, buttonWidth, buttonHeight,
               TRUE);
    MoveWindow(cancel, clientWidth - margin - buttonWidth, y, buttonWidth, buttonHeight, TRUE);
    y += buttonHeight + margin;

    // The frame as the system draws it for this box, where it shows one already.
    RECT now{}, client{};
    GetWindowRect(box, &now);
    GetClientRect(box, &client);
    SIZE frame = FrameSize({0, 0}, BOX_STYLE, BOX_EXTENDED_STYLE, dpi);
    if (client.right > 0 && client.bottom > 0)
        frame = {(now.right - now.left) - client.right, (now.bottom - now.top) - client.bottom};
    SetWindowPos(box, nullptr, 0, 0, clientWidth + frame.cx, y + frame.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int t_Win32PasswordBox::RunModal() {
    if (!box)
        return IDCANCEL;
    result.reset();
    RunModalLoop(box, owner, edit, [this] { return result.has_value(); });
    return result.value_or(IDCANCEL);
}

LRESULT CALLBACK t_Win32PasswordBox::Procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    return DialogProcedure<t_Win32PasswordBox, &t_Win32PasswordBox::box, &t_Win32PasswordBox::Handle>(window, message, w, l);
}

LRESULT t_Win32PasswordBox::Handle(UINT message, WPARAM w, LPARAM l) {
    if (HandleDialogMessage(box, message, w, l, result, dpi, [this] { ApplyDpi(); }))
        return 0;
    return DefWindowProcW(box, message, w, l);
}

} // namespace quillmor
