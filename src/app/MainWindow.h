#pragma once
// The main window: the two file names, their browse buttons, the button that runs a conversion,
// its progress bar and the status area.

#include "app/OpenDialog.h"
#include "session/WindowSession.h"

#include <QWidget>

#include <memory>

namespace Ui {
class MainWindow;
}
class QLabel;
class QShortcut;
class QLineEdit;

class TWindowSettings;

// The Qt view over the window's session (session/WindowSession.h), which decides what happens;
// the run goes on the session's worker thread, and its lines and progress come back here
// through a queued call.
class MainWindow : public QWidget, private quillmor::t_WindowView {
    Q_OBJECT
public:
    // Builds the window from its stored layout and fills the file names from the settings.
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // One dialog serves both browse buttons and keeps the last name chosen.
    TOpenDialog fileChooser;

    void ShowStoredNames();
    void ButtonClicked();
    void BrowseForCSV();
    void BrowseForOutput();
    void PointerOverButton();
    // The Columns button: the dialog of the export's columns, whose choices become the
    // window's column map.
    void ChooseColumns();

    // Appends one line to the status area.
    void AddStatusLine(const QString &text);
    // Whether a run is going (its thread not yet joined).
    [[nodiscard]] bool Running() const;

protected:
    void closeEvent(QCloseEvent *event) override;
    // A file dropped anywhere on the window: on a name it becomes that name, elsewhere "CSV In:".
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Browse(quillmor::BrowseTarget which, QLineEdit *target);
    // A file dropped on `target`, given to the session.
    void DropOn(quillmor::DropTarget target, QDropEvent *event);
    // Whether `event` is a drag over a name or the status area that the window handles itself.
    [[nodiscard]] bool FilterDrop(QObject *watched, QEvent *event);
    [[nodiscard]] quillmor::t_WindowNames Names() const;
    // Shows `names` in the boxes and the choice of the output's kind.
    void ShowNames(const quillmor::t_WindowNames &names);
    // The output's browse button and cue follow the kind chosen.
    void OutputKindChosen();

    // What the session shows.
    void AddStatusLine(const std::string &line) override;
    void SetProgress(const quillmor::t_RunPosition &position) override;
    void SetCaption(quillmor::ButtonCaption caption) override;
    void SetRunning(bool running) override;
    void ShowError(const std::string &message) override;
    [[nodiscard]] std::optional<std::string> AskPassword(const std::string &question) override;
    void CloseWindow() override;

    std::unique_ptr<Ui::MainWindow> ui;
    QLabel *messageCount = nullptr;    // owned by the bar
    QShortcut *doneShortcut = nullptr; // Alt+A while the button reads "Done!"
    std::unique_ptr<TWindowSettings> settings;
    std::unique_ptr<quillmor::t_WindowSession> session;
};
