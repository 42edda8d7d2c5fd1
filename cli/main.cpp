// zirctl: the window's services to a ZIR device, from a script.

#include "cli/zirctl.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    // File names go to the file system as the bytes given.
    QList<QByteArray> native;
    for (int i = 1; i < argc; ++i)
        native << QByteArray(argv[i]);
    return orv::cli::zirctlMain(arguments, native);
}
