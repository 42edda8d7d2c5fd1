// The port buttons of the real window: what each tells of its node (tooltip
// and accessible description), a node that appears or goes while the window
// runs, a port another program lets go, the window's own port left alone, and
// RS 485 on the simulator's pseudo-terminal opening after opening.

#include "formfixture.h"
#include "lockholder.h"
#include "settingsrecord.h"
#include "testutil.h"

#include "serial/comport.h"
#include "ports/portwatch.h"
#include "pty/pty.h"
#include "sim/zirdevice.h"

#include <QAccessible>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTimer>

#include <sys/stat.h>

using orvtest::FormFixture;

namespace {

// port, interface, capacity, model, speed, data, parity, stop, insert
QByteArray settings(qint32 port, qint32 interfaceIndex)
{
    return orvtest::settingsRecord({port, interfaceIndex, 0, 1, 2, 1, 0, 1, 0}, QByteArray("\x02" "0D\x01\x01\0\0\0", 8));
}

QAccessibleInterface *accessible(QWidget *widget)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    if (!iface)
        qFatal("no accessible interface for %s", qPrintable(widget->objectName()));
    return iface;
}

QString description(QWidget *widget)
{
    return accessible(widget)->text(QAccessible::Description);
}

bool accessiblyDisabled(QWidget *widget)
{
    return accessible(widget)->state().disabled;
}

} // namespace

class TestPortsWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        orv::prepareApplication();
        QVERIFY(m_dir.isValid());
        // New adapters would be written into the INI file: a private one.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
    }
    void init()
    {
        orvtest::unmapPorts();
        qputenv("ORVELIN_ADAPTERS", "");
    }
    void cleanup() { init(); }

    void buttonsTellTheirNodes()
    {
        QTemporaryDir dir;
        orv::sim::Pty adapterLine;
        orv::sim::Pty held;
        const QString byId = dir.filePath(QStringLiteral("usb-FTDI_FT232R_USB_UART_A12345-if00-port0"));
        orvtest::relink(byId, adapterLine.slavePath());
        const QString list = dir.filePath(QStringLiteral("adapters.ini"));
        orvtest::writeFile(list, "[" + adapterLine.slavePath().toUtf8() + "]\nby-id=" + byId.toUtf8()
                                     + "\nmanufacturer=FTDI\nproduct=FT232R USB UART\nserial=A12345\n"
                                       "vendor-id=0403\nproduct-id=6001\n");
        qputenv("ORVELIN_ADAPTERS", QFile::encodeName(list));
        orvtest::mapPort(2, byId);
        orvtest::mapPort(3, held.slavePath());
        orvtest::LockHolder other(held.slavePath());
        QVERIFY(other.held());

        FormFixture f;
        f.create();
        auto *com1 = f.control<QRadioButton>("RadioButton1");
        auto *com2 = f.control<QRadioButton>("RadioButton2");
        auto *com3 = f.control<QRadioButton>("RadioButton3");

        QVERIFY(!com1->isEnabled());
        QVERIFY(accessiblyDisabled(com1));
        QCOMPARE(description(com1), orvtest::missingNode(1) + QStringLiteral("\nNelze otevřít: zařízení neexistuje"));
        QCOMPARE(com1->toolTip(), description(com1));

        QVERIFY(com2->isEnabled());
        QVERIFY(!accessiblyDisabled(com2));
        QCOMPARE(description(com2), QStringLiteral("%1 (%2)\nFTDI FT232R USB UART, sériové číslo A12345, USB 0403:6001")
                                        .arg(adapterLine.slavePath(), byId));
        QCOMPARE(com2->toolTip(), description(com2));

        QVERIFY(!com3->isEnabled());
        QVERIFY(accessiblyDisabled(com3));
        QCOMPARE(description(com3), held.slavePath() + QStringLiteral("\nNelze otevřít: port používá jiný program"));
        QVERIFY(f.shown.isEmpty());
    }

    // orvelin.conf in the place of a folder: said once, at the start. (That
    // a COM number it would map opens no default node meanwhile is the
    // ports' own test, tst_portnode; here every number has its variable.)
    void settingsFileThatCannotBeRead()
    {
        orvtest::PrivateHome home;
        const QString conf = home.path("config/orvelin/orvelin.conf");
        QVERIFY(QDir().mkpath(conf));
        orv::sim::Pty device;
        orvtest::mapPort(2, device.slavePath());
        FormFixture f;
        f.create();
        QCOMPARE(f.shown.size(), 1);
        QCOMPARE(f.shown[0].record.kind, orv::Messages::Kind::Error);
        QCOMPARE(f.shown[0].record.text, QStringLiteral("Soubor %1 nelze přečíst: je to složka; dokud ho nelze přečíst, "
                                                        "nelze otevřít porty COM, které určuje.")
                                             .arg(conf));
        QVERIFY(f.control<QRadioButton>("RadioButton2")->isEnabled());
    }

    // COM3, the saved choice, reaches its device through a link that comes
    // and goes while the window is open.
    void nodeAppearingAndGoingUnderTheRunningWindow()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("zir3"));
        orvtest::mapPort(3, link);
        FormFixture f;
        f.writeSettings(settings(2, 0));
        f.create();
        auto *com3 = f.control<QRadioButton>("RadioButton3");
        QVERIFY(!com3->isEnabled());
        QVERIFY(com3->isChecked());

        orv::sim::Pty device;
        orvtest::relink(link, device.slavePath());
        QTRY_VERIFY_WITH_TIMEOUT(com3->isEnabled(), 3000);
        QVERIFY(!accessiblyDisabled(com3));
        QCOMPARE(description(com3), QStringLiteral("%1 (%2)").arg(device.slavePath(), link));
        QVERIFY(com3->isChecked());

        QVERIFY(QFile::remove(link));
        QTRY_VERIFY_WITH_TIMEOUT(!com3->isEnabled(), 3000);
        QVERIFY(accessiblyDisabled(com3));
        QCOMPARE(description(com3), link + QStringLiteral("\nNelze otevřít: zařízení neexistuje"));
        QVERIFY(com3->isChecked());
        QVERIFY(f.shown.isEmpty());
    }

    // A port another program held at start-up is tried again until it is let
    // go, though its node never changes; a try while it is held leaves it
    // disabled, and the tries stop once it is free.
    void portLetGoByAnotherProgram()
    {
        orv::sim::Pty line;
        orvtest::mapPort(3, line.slavePath());
        auto other = std::make_unique<orvtest::LockHolder>(line.slavePath());
        QVERIFY(other->held());
        FormFixture f;
        f.create();
        auto *com3 = f.control<QRadioButton>("RadioButton3");
        auto *retry = f.form->findChild<QTimer *>(QStringLiteral("inUseRetry"));
        QVERIFY(retry);
        QVERIFY(!com3->isEnabled());
        QVERIFY(retry->isActive());

        QSignalSpy tried(retry, &QTimer::timeout);
        QVERIFY(tried.wait(2 * retry->interval()));
        QVERIFY(!com3->isEnabled());
        QCOMPARE(description(com3), line.slavePath() + QStringLiteral("\nNelze otevřít: port používá jiný program"));

        other.reset();
        QVERIFY(tried.wait(2 * retry->interval()));
        QVERIFY(com3->isEnabled());
        QVERIFY(!accessiblyDisabled(com3));
        QCOMPARE(description(com3), line.slavePath());
        QVERIFY(!retry->isActive());
        QVERIFY(f.shown.isEmpty());
    }

    // A change of the node under the port the window holds open is looked at
    // without a second opening, which its own lock would refuse.
    void windowsOwnPortIsNotOpenedForALook()
    {
        orv::sim::ZirDevice device;
        orvtest::mapPort(2, device.slavePath());
        FormFixture f;
        f.create();
        auto *port = f.control<orv::ComPort>("ApdComPort1");
        port->setOpen(true);
        auto *watch = f.form->findChild<orv::PortWatch *>();
        QVERIFY(watch);
        QSignalSpy changed(watch, &orv::PortWatch::nodesChanged);

        const QByteArray slave = QFile::encodeName(device.slavePath());
        struct stat st {};
        QCOMPARE(::stat(slave.constData(), &st), 0);
        QCOMPARE(::chmod(slave.constData(), (st.st_mode & 07777) ^ 0020), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), 3000);
        ::chmod(slave.constData(), st.st_mode & 07777);

        QCOMPARE(changed.at(0).at(0).value<QList<int>>(), QList<int>{2});
        auto *com2 = f.control<QRadioButton>("RadioButton2");
        QVERIFY(com2->isEnabled());
        QCOMPARE(description(com2), device.slavePath());
        QVERIFY(port->isOpen());
    }

    // The pseudo-terminal drops the parity of RS 485: every opening works all
    // the same, the first (the start-up probe) and each after it.
    void rs485OnTheSimulatorOpeningAfterOpening()
    {
        orv::sim::DeviceOptions options;
        options.interface = orv::sim::Interface::Rs485;
        options.clock = QDateTime(QDate(2024, 6, 5), QTime(9, 5, 3), Qt::UTC);
        orv::sim::ZirDevice device(options);
        orvtest::mapPort(2, device.slavePath());
        FormFixture f;
        f.writeSettings(settings(1, 1));
        f.create();
        auto *port = f.control<orv::ComPort>("ApdComPort1");
        auto *date = f.control<orv::MaskEdit>("MaskEdit2");
        for (int i = 0; i < 10; ++i) {
            port->setOpen(false);
            date->setText(QStringLiteral("01-01-00"));
            QTest::mouseClick(f.control<QPushButton>("Button2"), Qt::LeftButton);
            QVERIFY2(f.shown.isEmpty(), qPrintable(f.texts().join(QLatin1Char('|'))));
            QCOMPARE(date->text(), QStringLiteral("05-06-24"));
        }
        QCOMPARE(port->parity(), orv::Parity::Even);
    }

private:
    QTemporaryDir m_dir;
};

QTEST_MAIN(TestPortsWindow)
#include "tst_ports_window.moc"
