#pragma once
// The open-file dialog of the window: one object serves both browse buttons and keeps the name
// last chosen.

#include <QSize>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

class TOpenDialog {
public:
    // Filters as "Text shown|pattern" pairs, one string for the whole list; QtNameFilter turns
    // them into the form Qt's dialog takes.
    QString Filter;
    int FilterIndex = 1;
    QString InitialDir; // empty: the platform's default folder
    QString Title;
    // A folder is chosen, not a file (a Maildir, a folder of .eml files); the filter is unused.
    bool Folder = false;
    // Before the dialog, the file name it starts at (in InitialDir); after a confirmed dialog,
    // the full path chosen.
    QString FileName;

    // Shows the dialog modally; true when the user confirmed a file (which need not exist).
    bool Choose(QWidget *parent);

    // The dialog as the user would answer it: the chosen path, or none for a cancel. Tests put a
    // function of their own here.
    using Runner = std::function<std::optional<QString>(const TOpenDialog &, QWidget *parent)>;
    static void SetRunner(Runner runner);

    // "CSV files (*.csv)|*.CSV" as Qt writes a name filter: "CSV files (*.csv *.CSV)".
    [[nodiscard]] static QString QtNameFilter(const QString &filter);
    // The dialog's size on a screen whose free area is `available`: room for the name, size,
    // type and date columns, never beyond the screen.
    [[nodiscard]] static QSize DialogSize(const QSize &available);
};

// The folder part of a path: everything before the last separator, the root kept ("/a" gives
// "/", and on Windows "C:\\a" gives "C:\\"); empty for a bare file name.
[[nodiscard]] QString ExtractFileDir(const QString &path);
// The same by the rules of either system, so that both can be tested anywhere.
[[nodiscard]] QString ExtractFileDir(const QString &path, bool windowsNames);
