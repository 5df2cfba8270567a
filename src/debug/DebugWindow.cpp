#include "debug/DebugWindow.h"

#include "debug/DebugOutput.h"
#include "ui_DebugWindow.h"

#include <QThread>

using namespace quillmor;

TDebugWindow *DebugWindow = nullptr;

namespace {

class TDebugWindowSink : public t_DebugSink {
public:
    void Print(std::string_view line) override {
        QPlainTextEdit *out = DebugWindow ? DebugWindow->DebugOut() : nullptr;
        if (!out)
            return;
        const QString text = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
        // A run prints from its own thread: the line is added on the window's, later, or not at
        // all if the window has gone by then.
        QMetaObject::invokeMethod(
            out, [out, text] { out->appendPlainText(text); },
            QThread::currentThread() == out->thread() ? Qt::DirectConnection
                                                      : Qt::QueuedConnection);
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
