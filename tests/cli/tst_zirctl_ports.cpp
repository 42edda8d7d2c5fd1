// zirctl ports end to end: what each COM number stands for and why, the
// adapters no number stands for, and nothing sent to any port.

#include "zirctlrun.h"
#include "lockholder.h"
#include "pty/pty.h"
#include "testutil.h"

#include <QTest>

class TestZirctlPorts : public QObject {
    Q_OBJECT
private slots:
    // What each COM number stands for, from the variables, the INI file and
    // an adapter seen for the first time, and the ports no number stands for.
    void portsListsTheFourNumbersAndTheOtherPorts()
    {
        Zirctl z;
        orv::sim::Pty free;
        orv::sim::Pty held;
        orv::sim::Pty adapterLine;
        z.mapCom2(free.slavePath());
        z.env.insert(QStringLiteral("ORVELIN_COM3"), held.slavePath());
        z.env.remove(QStringLiteral("ORVELIN_COM4"));
        z.env.insert(QStringLiteral("XDG_CONFIG_HOME"), z.path("config"));
        const QString ini = z.path("config/orvelin/orvelin.conf");
        const QString byId = z.path("usb-FTDI_FT232R_USB_UART_A12345-if00-port0");
        orvtest::relink(byId, adapterLine.slavePath());
        const QString list = z.path("adapters.ini");
        orvtest::writeFile(list, "[" + adapterLine.slavePath().toUtf8() + "]\nby-id=" + byId.toUtf8()
                                     + "\nmanufacturer=FTDI\nproduct=FT232R USB UART\nserial=A12345\n"
                                       "vendor-id=0403\nproduct-id=6001\n"
                                       "[/dev/ttyUSB7]\nby-id=/dev/serial/by-id/usb-Prolific_PL2303_P1-if00-port0\n"
                                       "manufacturer=Prolific\nproduct=PL2303\nserial=P1\n");
        z.env.insert(QStringLiteral("ORVELIN_ADAPTERS"), list);
        orvtest::LockHolder other(held.slavePath());
        QVERIFY(other.held());

        const auto expected = [&](const QString &given) {
            return QStringLiteral("COM1  /nonexistent/orvelin-com1  nelze otevřít: zařízení neexistuje\n"
                                  "      určen proměnnou ORVELIN_COM1\n"
                                  "COM2  %1  volný\n"
                                  "      určen proměnnou ORVELIN_COM2\n"
                                  "COM3  %2  používá jiný program\n"
                                  "      určen proměnnou ORVELIN_COM3\n"
                                  "COM4  %3  volný\n"
                                  "      by-id %4\n"
                                  "      FTDI FT232R USB UART, sériové číslo A12345, USB 0403:6001\n"
                                  "      určen souborem %5%6\n"
                                  "\n"
                                  "Další sériové porty, bez čísla COM:\n"
                                  "/dev/ttyUSB7  Prolific PL2303, sériové číslo P1\n"
                                  "      by-id /dev/serial/by-id/usb-Prolific_PL2303_P1-if00-port0\n")
                .arg(free.slavePath(), held.slavePath(), adapterLine.slavePath(), byId, ini, given);
        };
        Result r = z.run({"ports"});
        QCOMPARE(r.err, QString());
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, expected(QStringLiteral(", přidělen právě teď")));
        QFile file(ini);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), "[ports]\nCOM4=" + byId.toUtf8() + "\n");

        // The adapter keeps its number.
        r = z.run({"ports"});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, expected(QString()));
        // Nothing was sent to any of them.
        QCOMPARE(free.readAvailable() + adapterLine.readAvailable(), QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestZirctlPorts)
#include "tst_zirctl_ports.moc"
