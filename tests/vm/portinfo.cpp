// portinfo: what Qt's serial port enumeration reports in the test machine,
// one line per port, for the bed's record of what a port list can rely on.
#include <QCoreApplication>
#include <QSerialPortInfo>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        const QString vid = info.hasVendorIdentifier() ? QString::number(info.vendorIdentifier(), 16) : "-";
        const QString pid = info.hasProductIdentifier() ? QString::number(info.productIdentifier(), 16) : "-";
        std::printf("%s location=%s description=\"%s\" manufacturer=\"%s\" serial=\"%s\" vid=%s pid=%s\n",
                    qPrintable(info.portName()), qPrintable(info.systemLocation()),
                    qPrintable(info.description()), qPrintable(info.manufacturer()),
                    qPrintable(info.serialNumber()), qPrintable(vid), qPrintable(pid));
    }
    return 0;
}
