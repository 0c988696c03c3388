#include "app/startup.h"

#include <QApplication>

int run_application(int argc, char** argv)
{
    QApplication app(argc, argv);
    return 0;
}
