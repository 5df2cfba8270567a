#pragma once
// The debug output window: a form with one read-only text box that collects the lines of
// DebugPrint while it is open.

#include <QWidget>

#include <memory>

namespace Ui {
class TDebugWindow;
}
class QPlainTextEdit;

class TDebugWindow : public QWidget {
    Q_OBJECT
public:
    explicit TDebugWindow(QWidget *parent = nullptr);
    ~TDebugWindow() override;

    [[nodiscard]] QPlainTextEdit *DebugOut() const;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void FormClose();

    std::unique_ptr<Ui::TDebugWindow> ui;
};

// The one debug window, while the debug switch is on.
extern TDebugWindow *DebugWindow;

// Makes the debug window, shows it and then turns the switch on, so that DebugPrint lines
// appear in it until CloseDebugWindow. Nothing in the delivered program calls it.
void OpenDebugWindow();
