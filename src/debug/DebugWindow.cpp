#include "debug/DebugWindow.h"

#include "debug/DebugOutput.h"
#include "ui_DebugWindow.h"

using namespace quillmor;

TDebugWindow *DebugWindow = nullptr;

namespace {

class TDebugWindowSink : public t_DebugSink {
public:
    void Print(std::string_view line) override {
        if (DebugWindow)
            DebugWindow->DebugOut()->appendPlainText(
                QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
    }
    void Close() override {
        if (DebugWindow) {
            DebugWindow->close();
            DebugWindow->deleteLater();
            DebugWindow = nullptr;
        }
    }
};

} // namespace

TDebugWindow::TDebugWindow(QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::TDebugWindow>()) {
    ui->setupUi(this);
    ui->DebugOut->setFocus();
}

TDebugWindow::~TDebugWindow() = default;

QPlainTextEdit *TDebugWindow::DebugOut() const {
    return ui->DebugOut;
}

void OpenDebugWindow() {
    if (debugWindowActive)
        return;
    DebugWindow = new TDebugWindow();
    DebugWindow->show();
    ActivateDebugOutput(std::make_unique<TDebugWindowSink>());
}
