#pragma once
// Errors that leave an event handler: they are shown in an error box titled with the application
// title, and the window stays usable.

#include <QString>

#include <functional>
#include <stdexcept>

class QWidget;

// An error raised by one of the window's platform operations (settings, dialogs).
class EPlatformError : public std::runtime_error {
public:
    explicit EPlatformError(const QString &message)
        : std::runtime_error(message.toStdString()), text(message) {}
    [[nodiscard]] const QString &Message() const { return text; }

private:
    QString text;
};

// The message as the error box shows it: a full stop is added when the last character sorts
// after it (a letter or a digit).
[[nodiscard]] QString ErrorBoxText(const QString &message);

// Shows `message` in the error box. Tests replace the box with a function of their own, so that
// nothing modal stands in their way.
void ShowException(QWidget *parent, const QString &message);
void SetErrorBoxHandler(std::function<void(const QString &)> handler);

// Runs a handler's body; whatever error leaves it goes to the error box.
void GuardHandler(QWidget *parent, const std::function<void()> &body);
