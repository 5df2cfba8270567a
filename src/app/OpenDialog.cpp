#include "app/OpenDialog.h"

#include "session/WindowSession.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QStringList>

#include <algorithm>

namespace {

TOpenDialog::Runner &CurrentRunner() {
    static TOpenDialog::Runner runner;
    return runner;
}

std::optional<QString> RunFileDialog(const TOpenDialog &dialog, QWidget *parent) {
    QFileDialog box(parent, dialog.Title, dialog.InitialDir);
    box.setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog.Folder) {
        // A new folder is made with the dialog's own button, then chosen.
        box.setFileMode(QFileDialog::Directory);
        box.setOption(QFileDialog::ShowDirsOnly);
    } else {
        box.setFileMode(QFileDialog::AnyFile); // a name that does not exist yet is accepted
        const QStringList filters = TOpenDialog::QtNameFilter(dialog.Filter).split(";;");
        box.setNameFilters(filters);
        if (dialog.FilterIndex >= 1 && dialog.FilterIndex <= filters.size())
            box.selectNameFilter(filters[dialog.FilterIndex - 1]);
    }
    if (!dialog.FileName.isEmpty())
        box.selectFile(dialog.FileName);
    // Left to itself the dialog takes the main window's small size and cuts its columns off.
    const QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    box.resize(
        TOpenDialog::DialogSize(screen ? screen->availableGeometry().size() : QSize(1024, 768)));
    if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty())
        return std::nullopt;
    return box.selectedFiles().first();
}

} // namespace

void TOpenDialog::SetRunner(Runner runner) {
    CurrentRunner() = std::move(runner);
}

bool TOpenDialog::Choose(QWidget *parent) {
    const std::optional<QString> chosen =
        CurrentRunner() ? CurrentRunner()(*this, parent) : RunFileDialog(*this, parent);
    if (!chosen)
        return false;
    FileName = *chosen;
    return true;
}

QSize TOpenDialog::DialogSize(const QSize &available) {
    const QSize wanted(860, 520);
    return wanted.boundedTo(available * 9 / 10);
}

QString TOpenDialog::QtNameFilter(const QString &filter) {
    const QStringList parts = filter.split('|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString text = parts[i];
        QStringList patterns;
        const qsizetype open = text.lastIndexOf('(');
        if (open >= 0 && text.endsWith(')')) {
            patterns = text.mid(open + 1, text.size() - open - 2).split(' ', Qt::SkipEmptyParts);
            text = text.left(open).trimmed();
        }
        // File names are case-sensitive here: keep the pattern of each spelling.
        for (const QString &pattern : parts[i + 1].split(';', Qt::SkipEmptyParts))
            if (!patterns.contains(pattern))
                patterns << pattern;
        for (QString &pattern : patterns)
            if (pattern == "*.*")
                pattern = "*";
        patterns.removeDuplicates();
        filters << text + " (" + patterns.join(' ') + ")";
    }
    return filters.join(";;");
}

QString ExtractFileDir(const QString &path, bool windowsNames) {
    return QString::fromStdString(quillmor::FolderOf(path.toStdString(), windowsNames));
}

QString ExtractFileDir(const QString &path) {
#if defined(Q_OS_WIN)
    return ExtractFileDir(path, true);
#else
    return ExtractFileDir(path, false);
#endif
}
