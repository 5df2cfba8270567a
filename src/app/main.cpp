// quillmor: the window.
#include "app/WindowProgram.h"

#include <QApplication>

int main(int argc, char **argv) {
    QApplication application(argc, argv);
    return RunWindowProgram();
}
