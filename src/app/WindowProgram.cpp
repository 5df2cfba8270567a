#include "app/WindowProgram.h"
#include "app/ErrorBox.h"
#include "app/MainWindow.h"

#include <QApplication>

int RunWindowProgram() {
    try {
        QApplication::setApplicationDisplayName(QStringLiteral("Quillmor"));
        auto window = std::make_unique<MainWindow>();
        window->show();
        QApplication::exec();
    } catch (const std::exception &error) {
        ShowException(nullptr, QString::fromLocal8Bit(error.what()));
    }
    return 0;
}
