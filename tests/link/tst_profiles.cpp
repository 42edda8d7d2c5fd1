// The link and data profiles on a real pseudo-terminal, and the status texts.

#include "testutil.h"
#include "serial/comport.h"
#include "core/exception.h"
#include "link/profiles.h"
#include "pty/pty.h"

#include <QTest>

#include <termios.h>

using orv::Choices;

class TestProfiles : public QObject {
    Q_OBJECT
private slots:
    void init() { orvtest::unmapPorts(); }

    void statusTexts_data()
    {
        QTest::addColumn<int>("com");
        QTest::addColumn<int>("interfaceIndex");
        QTest::addColumn<int>("speed");
        QTest::addColumn<int>("data");
        QTest::addColumn<int>("parity");
        QTest::addColumn<int>("stop");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("dataLine");
        QTest::newRow("RS 232, the form's first choices")
            << 2 << 0 << 2 << 1 << 0 << 1 << "PC-ZIR COM2 9600/8/N/2" << "PC-PbU COM2 1200/8/N/2";
        QTest::newRow("RS 485 whatever the data line")
            << 2 << 1 << 5 << 0 << 1 << 0 << "PC-ZIR COM2 1200/8/E/1" << "PC-PbU COM2 9600/7/E/1";
        QTest::newRow("COM3 19200 7 bits odd 1 stop")
            << 3 << 0 << 6 << 0 << 2 << 0 << "PC-ZIR COM3 9600/8/N/2" << "PC-PbU COM3 19200/7/O/1";
        QTest::newRow("COM1 RS 485, 300 baud") << 1 << 1 << 0 << 1 << 0 << 1 << "PC-ZIR COM1 1200/8/E/1"
                                               << "PC-PbU COM1 300/8/N/2";
    }
    void statusTexts()
    {
        QFETCH(int, com);
        QFETCH(int, interfaceIndex);
        QFETCH(int, speed);
        QFETCH(int, data);
        QFETCH(int, parity);
        QFETCH(int, stop);
        const Choices choice{.port = com, .interfaceIndex = interfaceIndex, .speedIndex = speed, .dataIndex = data,
                             .parityIndex = parity, .stopIndex = stop};
        orv::ComPort port; // closed: the settings are only stored
        orv::applyProfile(port, orv::LinkProfile, choice);
        QTEST(orv::linkStatusText(port), "link");
        QTEST(orv::dataStatusText(port, choice), "dataLine");
        QVERIFY(!port.isOpen());
    }

    void dataProfileFollowsTheCaptions()
    {
        orv::ComPort port;
        orv::applyProfile(port, orv::DataProfile,
                          Choices{.port = 2, .interfaceIndex = 0, .speedIndex = 6, .dataIndex = 0, .parityIndex = 1,
                                  .stopIndex = 1});
        QCOMPARE(port.baud(), 19200);
        QCOMPARE(port.dataBits(), quint16(7));
        QCOMPARE(port.parity(), orv::Parity::Even); // "Sudá"
        QCOMPARE(port.stopBits(), quint16(2));
        orv::applyProfile(port, orv::DataProfile,
                          Choices{.port = 2, .interfaceIndex = 0, .speedIndex = 6, .dataIndex = 0, .parityIndex = 2,
                                  .stopIndex = 1});
        QCOMPARE(port.parity(), orv::Parity::Odd); // "Lichá"
        QCOMPARE(orv::linkStatusText(port), QStringLiteral("PC-ZIR COM2 19200/7/O/2"));
    }

    void profilesReachTheLine()
    {
        orv::sim::Pty device;
        qputenv("ORVELIN_COM2", device.slavePath().toLocal8Bit());
        orv::ComPort port;
        Choices choice{.port = 2, .interfaceIndex = 0, .speedIndex = 4, .dataIndex = 1, .parityIndex = 0,
                       .stopIndex = 0};
        orv::applyProfile(port, orv::LinkProfile, choice);
        port.setOpen(true);
        QCOMPARE(device.lineSettings(), (orv::sim::Pty::LineSettings{9600, 2}));

        choice.interfaceIndex = 1;
        orv::applyProfile(port, orv::LinkProfile, choice);
        QCOMPARE(device.lineSettings(), (orv::sim::Pty::LineSettings{1200, 1}));

        orv::applyProfile(port, orv::DataProfile, choice);
        QCOMPARE(device.lineSettings(), (orv::sim::Pty::LineSettings{4800, 1}));

        // The same profile again touches nothing: a line speed set behind the
        // port's back survives it.
        termios tio{};
        QCOMPARE(tcgetattr(device.masterFd(), &tio), 0);
        cfsetspeed(&tio, B2400);
        QCOMPARE(tcsetattr(device.masterFd(), TCSANOW, &tio), 0);
        orv::applyProfile(port, orv::DataProfile, choice);
        QCOMPARE(device.lineSettings(), (orv::sim::Pty::LineSettings{2400, 1}));
        QVERIFY(port.isOpen());
    }

    void newPortThatCannotOpenLeavesThePortClosed()
    {
        orv::sim::Pty device;
        qputenv("ORVELIN_COM2", device.slavePath().toLocal8Bit());
        orv::ComPort port;
        Choices choice{.port = 2, .interfaceIndex = 0, .speedIndex = 2, .dataIndex = 1, .parityIndex = 0,
                       .stopIndex = 1};
        orv::applyProfile(port, orv::LinkProfile, choice);
        port.setOpen(true);
        choice.port = 3;
        try {
            orv::applyProfile(port, orv::LinkProfile, choice);
            QFAIL("no open-port error");
        } catch (const orv::EOpenComm &e) {
            QVERIFY2(e.message().contains(QLatin1String("COM3")), qPrintable(e.message()));
            QVERIFY2(e.message().contains(QLatin1String("/nonexistent/orvelin-com3")), qPrintable(e.message()));
        }
        QVERIFY(!port.isOpen());
        QCOMPARE(port.target().name, QStringLiteral("COM3"));
    }

    void probeFindsThePortsThatOpen()
    {
        orv::sim::Pty com3;
        qputenv("ORVELIN_COM3", com3.slavePath().toLocal8Bit());
        orv::ComPort port;
        QList<int> absent;
        orv::probePorts(port, [&](int n, const orv::EOpenComm *failure) {
            if (failure)
                absent << n;
        });
        QCOMPARE(absent, (QList<int>{1, 2, 4}));
        QVERIFY(!port.isOpen());
        QCOMPARE(port.target().name, QStringLiteral("COM4"));
        QCOMPARE(port.baud(), 300);
    }
};

// No widget is used, so a core application without a GUI is enough.
QTEST_GUILESS_MAIN(TestProfiles)
#include "tst_profiles.moc"
