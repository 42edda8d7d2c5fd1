// zirctl: the window's services to a ZIR device, from a script.

#include "zirctl.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    return orv::cli::zirctlMain(arguments);
}
