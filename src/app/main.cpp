// quillmor: the window.
#include "app/Unit1.h"

#include <QApplication>

int main(int argc, char **argv) {
    QApplication application(argc, argv);
    return WinMain();
}
