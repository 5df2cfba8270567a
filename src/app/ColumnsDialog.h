#pragma once
// The Columns dialog: each column of the export with its heading, a sample value, the role the
// run gives it and why (as quillmor-cli --show-columns says), and a choice of role for each,
// which the window's session keeps as the window's column map.

#include "session/WindowSession.h"

#include <QDialog>

#include <functional>
#include <optional>
#include <vector>

class QComboBox;
class QTableWidget;

class ColumnsDialog : public QDialog {
    Q_OBJECT
public:
    ColumnsDialog(const quillmor::t_ColumnsDialog &shown, QWidget *parent);

    // Per column, the role chosen; none for the run's own reading.
    [[nodiscard]] std::vector<std::optional<quillmor::HeadingKind>> Choices() const;
    // The choice of column `column`, for the tests that answer the dialog.
    [[nodiscard]] QComboBox *Choice(int column) const;

    // Shows the dialog modally and gives QDialog's result. Tests put a function of their own
    // here, which answers the dialog as a person would.
    using Runner = std::function<int(ColumnsDialog &)>;
    static void SetRunner(Runner runner);
    int Run();

private:
    QTableWidget *table = nullptr;
    std::vector<QComboBox *> choices; // owned by the table
};
