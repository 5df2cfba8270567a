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

private:
    std::unique_ptr<Ui::TDebugWindow> ui;
};

// The one debug window, while the debug switch is on.
extern TDebugWindow *DebugWindow;

// Makes the debug window, shows it and then turns the switch on, so that DebugPrint lines
// appear in it until CloseDebugWindow. The window program never calls it; it is there for a
// developer's build and for the tests.
void OpenDebugWindow();
