#pragma once
// The box that asks for an IMAP folder's password when a run starts: what is typed is shown as
// dots, and is kept nowhere but in the run it is asked for.

#include <QString>

#include <functional>
#include <optional>

class QInputDialog;
class QWidget;

// What was typed, or none when the box was cancelled.
[[nodiscard]] std::optional<QString> AskPassword(QWidget *parent, const QString &question);

// Shows the box modally and gives QDialog's result. Tests put a function of their own here,
// which answers the box as a person would.
using PasswordBoxRunner = std::function<int(QInputDialog &)>;
void SetPasswordBoxRunner(PasswordBoxRunner runner);
