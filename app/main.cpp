// Orvelin: sets up and services a ZIR serial data buffer.

#include "appsetup.h"
#include "form1.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    orv::prepareApplication();
    orv::TForm1 form;
    form.show();
    return app.exec();
}
