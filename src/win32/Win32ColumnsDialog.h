#pragma once
// The Win32 window's Columns dialog, made in code: one row for each column of the export (its
// heading, a sample value, the role the run gives it and why, as quillmor-cli --show-columns
// says, and a choice of role), the rows scrolling when there are more than it shows, OK and
// Cancel; modal over the window, in the message font at the window's DPI, and laid out again
// when the DPI changes. The window's session keeps what is chosen as the window's column map.

#include "session/WindowSession.h"

#include <windows.h>

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace quillmor {

class t_Win32ColumnsDialog {
public:
    // `shown` must outlive the dialog; `owner` is disabled while it is shown.
    t_Win32ColumnsDialog(const t_ColumnsDialog &shown, HWND owner, UINT dpi);
    ~t_Win32ColumnsDialog();
    t_Win32ColumnsDialog(const t_Win32ColumnsDialog &) = delete;
    t_Win32ColumnsDialog &operator=(const t_Win32ColumnsDialog &) = delete;

    // Makes the dialog and shows it modally: IDOK or IDCANCEL (IDCANCEL too where it could not
    // be made). Tests put a function of their own in place of the showing (SetRunner), which
    // answers the dialog as a person would and may call RunModal.
    using Runner = std::function<int(t_Win32ColumnsDialog &)>;
    static void SetRunner(Runner runner);
    int Run();
    // Shows the dialog made by Run, the owner disabled, and runs its messages until OK, Cancel,
    // Enter, Esc or closing; IDOK or IDCANCEL.
    int RunModal();

    // Per column, the role chosen; none for the run's own reading.
    [[nodiscard]] std::vector<std::optional<HeadingKind>> Choices() const;
    [[nodiscard]] HWND Handle() const { return dialog; }
    // The scrolling panel that holds the rows.
    [[nodiscard]] HWND Rows() const { return rows; }
    // The choice (a combo box) of column `column`, null beyond the last.
    [[nodiscard]] HWND Choice(size_t column) const;
    // The texts of column `column`: heading, sample, role, reason.
    [[nodiscard]] std::array<HWND, 4> Cells(size_t column) const;

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l);
    static LRESULT CALLBACK RowsProcedure(HWND window, UINT message, WPARAM w, LPARAM l);
    LRESULT Handle(UINT message, WPARAM w, LPARAM l);
    LRESULT HandleRows(UINT message, WPARAM w, LPARAM l);
    [[nodiscard]] bool Create();
    void MakeControls();
    // A font for the current DPI, given to every control (the old one deleted), and the
    // controls placed for it.
    void ApplyDpi();
    void LayOut();
    void PlaceRows();
    // Scrolls the rows to `offset` pixels from the first, kept within the rows.
    void ScrollTo(int offset);
    // Scrolls so that row `row` is in view, as the Tab key reaches its choice.
    void ShowRow(size_t row);

    const t_ColumnsDialog &shown;
    HWND owner;
    UINT dpi;
    HWND dialog = nullptr;
    HWND rows = nullptr;
    HFONT font = nullptr;
    std::vector<HWND> labels; // the intro, the headings of the fields, OK and Cancel
    std::vector<std::array<HWND, 4>> cells;
    std::vector<HWND> choices;
    // The rows' layout: each field's x and width, the height of a row, of the panel, and how far
    // it is scrolled.
    std::array<int, 5> fieldX{};
    std::array<int, 5> fieldWidth{};
    int rowStep = 1;
    int choiceHeight = 0;
    int viewHeight = 0;
    int scrolled = 0;
    std::optional<int> result;
};

} // namespace quillmor
