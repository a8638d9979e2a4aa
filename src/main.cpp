#include "updater.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Updater window;
    window.setWindowTitle(Updater::titleFor(window.getModName()));
    window.show();
    return app.exec();
}
