#pragma once
// The main window: the two file names, their browse buttons, the button that runs a conversion,
// its progress bar and the status area.

#include "app/OpenDialog.h"

#include <QWidget>

#include <memory>

namespace Ui {
class MainWindow;
}
class QLineEdit;

class MainWindow : public QWidget {
    Q_OBJECT
public:
    // Builds the window from its stored layout and fills the file names from the settings.
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // One dialog serves both browse buttons and keeps the last name chosen.
    TOpenDialog OpenDlg;

    void FormCreate();
    void FormClose();
    void OpenAnalyzeClick();
    void BrowseCSVClick();
    void BrowseOutClick();
    void OpenAnalyzeMouseMove();

    // Appends one line to the status area and shows it at once.
    void AddStatusLine(const QString &text);

protected:
    void closeEvent(QCloseEvent *event) override;
    // A CSV file dropped on the window becomes "CSV In:".
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Browse(const QString &filter, const QString &title, const QString &directoryValue,
                QLineEdit *target);

    std::unique_ptr<Ui::MainWindow> ui;
    bool running = false;
    bool closeAfterRun = false; // asked to close while a run was going
};

// The one main window, set while it exists.
extern MainWindow *mainWindow;

// Appends `text` as one line to the status area of the main window.
void ShowStatus(const QString &text);
