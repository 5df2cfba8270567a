#include "app/ErrorBox.h"

#include "session/WindowSession.h"

#include <QApplication>
#include <QMessageBox>

namespace {
std::function<void(const QString &)> &Handler() {
    static std::function<void(const QString &)> handler;
    return handler;
}
} // namespace

QString ErrorBoxText(const QString &message) {
    return QString::fromStdString(quillmor::ErrorBoxText(message.toStdString()));
}

void SetErrorBoxHandler(std::function<void(const QString &)> handler) {
    Handler() = std::move(handler);
}

void ShowException(QWidget *parent, const QString &message) {
    const QString text = ErrorBoxText(message);
    if (Handler()) {
        Handler()(text);
        return;
    }
    QMessageBox::critical(parent, QApplication::applicationDisplayName(), text);
}

void GuardHandler(QWidget *parent, const std::function<void()> &body) {
    try {
        body();
    } catch (const EPlatformError &error) {
        ShowException(parent, error.Message());
    } catch (const std::exception &error) {
        ShowException(parent, QString::fromLocal8Bit(error.what()));
    }
}
