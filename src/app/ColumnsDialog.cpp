/*
 * Builds a modal table with one row per column of the export, four text cells and a combo box in
 * each, and turns the boxes back into a list of roles. The constructor fills `choices` in row
 * order, so entry i of Choices() belongs to shown.columns[i], which lets the caller match the two
 * by position. Run() goes through a replaceable runner held for the whole process, so the dialog
 * can be answered without a modal loop.
 */
#include "app/ColumnsDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace quillmor;

namespace {

ColumnsDialog::Runner &CurrentRunner() {
    static ColumnsDialog::Runner runner;
    return runner;
}

QString FromUTF8(const std::string &text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Table column indexes, with FIELDS as their count. The text fields come before CHOICE because the
// loop that fills a row runs from HEADING up to it and indexes `texts` with the same values.
enum Field { HEADING, SAMPLE, ROLE, REASON, CHOICE, FIELDS };

// The item data of "as the run finds it", which is no role.
constexpr int NO_ROLE = -1;

} // namespace

ColumnsDialog::ColumnsDialog(const t_ColumnsDialog &shown, QWidget *parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Columns"));
    auto *layout = new QVBoxLayout(this);
    auto *intro = new QLabel(
        QStringLiteral("How each column of the export is read. A role chosen here is kept in "
                       "the window's column map (the setting \"Column Map\") for the next runs."),
        this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    table = new QTableWidget(static_cast<int>(shown.columns.size()), FIELDS, this);
    table->setObjectName(QStringLiteral("columns"));
    table->setHorizontalHeaderLabels({QStringLiteral("Heading"), QStringLiteral("Sample"),
                                      QStringLiteral("Role"), QStringLiteral("Why"),
                                      QStringLiteral("Use as")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->verticalHeader()->setVisible(true);
    for (int row = 0; row < table->rowCount(); ++row) {
        const t_ColumnChoice &column = shown.columns[static_cast<size_t>(row)];
        // An empty role reads "not used"; a weak one gets a suffix, so "Subject" becomes "Subject
        // (not sure)".
        const QString role =
            column.role.empty()
                ? QStringLiteral("not used")
                : FromUTF8(column.role) + (column.weak ? QStringLiteral(" (not sure)") : QString());
        const QString texts[] = {FromUTF8(column.heading), FromUTF8(column.sample), role,
                                 FromUTF8(column.reason)};
        for (int field = HEADING; field < CHOICE; ++field) {
            auto *item = new QTableWidgetItem(texts[field]);
            item->setToolTip(texts[field]);
            table->setItem(row, field, item);
        }
        auto *choice = new QComboBox(table);
        choice->addItem(QStringLiteral("As the run finds it"), NO_ROLE);
        for (const auto &[kind, name] : shown.roles) {
            choice->addItem(FromUTF8(name), static_cast<int>(kind));
            // The item just added is the last, hence count() - 1. When no role matches, the box
            // stays on item 0, the run's own reading.
            if (column.mapped == kind)
                choice->setCurrentIndex(choice->count() - 1);
        }
        // A column map names columns by their headings: one without cannot be named.
        choice->setEnabled(column.choosable);
        table->setCellWidget(row, CHOICE, choice);
        choices.push_back(choice);
    }
    table->resizeColumnsToContents();
    // Comes after the fit to contents, which would otherwise undo the cap. Text cut off at 260
    // pixels can still be read in the cell's tooltip.
    for (int field : {SAMPLE, REASON})
        table->setColumnWidth(field, std::min(table->columnWidth(field), 260));
    table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(table);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(900, 420);
}

// Reads the role from each box's item data, not its label; NO_ROLE becomes nullopt.
std::vector<std::optional<HeadingKind>> ColumnsDialog::Choices() const {
    std::vector<std::optional<HeadingKind>> chosen;
    for (const QComboBox *choice : choices) {
        const int kind = choice->currentData().toInt();
        chosen.push_back(kind == NO_ROLE
                             ? std::nullopt
                             : std::optional<HeadingKind>(static_cast<HeadingKind>(kind)));
    }
    return chosen;
}

// Gives nullptr for an index below zero or past the last row.
QComboBox *ColumnsDialog::Choice(int column) const {
    return column >= 0 && static_cast<size_t>(column) < choices.size()
               ? choices[static_cast<size_t>(column)]
               : nullptr;
}

// The runner serves every later dialog until replaced; an empty one brings back exec().
void ColumnsDialog::SetRunner(Runner runner) {
    CurrentRunner() = std::move(runner);
}

int ColumnsDialog::Run() {
    return CurrentRunner() ? CurrentRunner()(*this) : exec();
}
