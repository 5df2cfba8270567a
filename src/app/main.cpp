// quillmor: the window.
#include "app/WinMain.h"

#include <QApplication>

int main(int argc, char **argv) {
    QApplication application(argc, argv);
    return WinMain();
}
