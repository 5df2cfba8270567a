/*
 * Asks for a password in an input box that hides the typing, and tells a cancel (none) from an
 * empty password (an empty string).
 */
#include "app/PasswordBox.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>

namespace {

PasswordBoxRunner &CurrentRunner() {
    static PasswordBoxRunner runner;
    return runner;
}

} // namespace

void SetPasswordBoxRunner(PasswordBoxRunner runner) {
    CurrentRunner() = std::move(runner);
}

std::optional<QString> AskPassword(QWidget *parent, const QString &question) {
    QInputDialog box(parent);
    box.setObjectName(QStringLiteral("passwordBox"));
    box.setWindowTitle(QApplication::applicationDisplayName());
    box.setLabelText(question);
    box.setInputMode(QInputDialog::TextInput);
    box.setTextEchoMode(QLineEdit::Password);
    // The runner gets the finished box, so it can set the text that textValue returns.
    const int result = CurrentRunner() ? CurrentRunner()(box) : box.exec();
    if (result != QDialog::Accepted)
        return std::nullopt;
    return box.textValue();
}
