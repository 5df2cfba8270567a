#include "app/WinMain.h"
#include "app/ErrorBox.h"
#include "app/Unit1.h"

#include <QApplication>

int WinMain() {
    try {
        QApplication::setApplicationDisplayName(QStringLiteral("Quillmor"));
        auto window = std::make_unique<TForm1>();
        Form1 = window.get();
        window->show();
        QApplication::exec();
    } catch (const std::exception &error) {
        ShowException(nullptr, QString::fromLocal8Bit(error.what()));
    }
    return 0;
}
