// The real window on a port on the network: "Nastav", a fill and its
// "Přeruš", and an emptying into a file, with COM2 behind ser2net (the
// documented ser2net.yaml, RFC 2217) in front of the simulated device; a
// server without line settings (socket://) said once; the port button's
// description of an address.

#include "formfixture.h"
#include "netservers.h"
#include "testlines.h"
#include "testutil.h"
#include "wire.h"

#include "serial/comport.h"
#include "transfer/testline.h"
#include "widgets/filedialog.h"
#include "sim/zirdevice.h"

#include <QAccessible>
#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include <memory>

using orvtest::testLines;
using orvtest::FormFixture;
using orvtest::runUntil;

namespace {

// The simulated device behind ser2net, and the window on COM2 = the
// server's address.
struct Remote {
    explicit Remote(orv::sim::DeviceOptions options, const QString &config = orvtest::documentedSer2netConfig(),
                    bool raw = false)
        : device((options.linkPath = dir.filePath(QStringLiteral("zir")), options)),
          server(options.linkPath, config)
    {
        if (!server.start())
            qFatal("ser2net did not start: %s", server.output().constData());
        address = raw ? server.raw() : server.rfc2217();
        orvtest::mapPort(2, address);
        f = std::make_unique<FormFixture>();
        f->create();
    }
    ~Remote()
    {
        f.reset();
        orv::FileDialog::setResponder({});
        orvtest::mapPort(2, orvtest::missingNode(2));
    }
    void click(const char *name)
    {
        auto *b = f->control<QPushButton>(name);
        QVERIFY2(b->isEnabled(), name);
        QTest::mouseClick(b, Qt::LeftButton);
    }

    QTemporaryDir dir;
    orv::sim::ZirDevice device;
    orvtest::Ser2net server;
    QString address;
    std::unique_ptr<FormFixture> f;
};

} // namespace

class TestRemoteWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        orv::prepareApplication();
        if (!orvtest::serversInstalled())
            QFAIL("ser2net and python3-serial are needed (scripts/test.sh installs them)");
    }

    // The same blocks at the same line settings as on a local port, and the
    // button tells what COM2 is.
    void nastav()
    {
        Remote r({});
        FormFixture &f = *r.f;
        const QString told = QAccessible::queryAccessibleInterface(f.control<QRadioButton>("RadioButton2"))
                                 ->text(QAccessible::Description);
        QCOMPARE(told, r.address + QStringLiteral("\nPort v síti přes RFC 2217 (nastavení linky jde s daty)\nServer odpovídá"));
        f.choose("RadioGroup4", 6); // 19200
        f.choose("RadioGroup6", 2); // Lichá
        f.choose("RadioGroup8", 3); // Dat+čas
        f.setClockFields(QStringLiteral("05-06-24"), QStringLiteral("09:05:03"));
        r.click("Button3");
        QCOMPARE(f.texts(), QStringList{"Je správně zasunutý propojovací káblík ?"});
        const QString config = QStringLiteral("config:070202010d") + QString("01").repeated(170) + "ff";
        QTRY_COMPARE(orvtest::blocks(r.device), (QStringList{config, "insert:03", "clock:05062409050300"}));
        const orvtest::Wire wire = orvtest::received(r.device);
        QCOMPARE(wire.settings, QSet<QString>{"9600/2"});
        QVERIFY(wire.bytes.startsWith("\x02\x44"));
    }

    // A fill goes on the data line a line ahead of the wire at most: after
    // "Přeruš" the device takes no more than the line on its way and the
    // one queued behind it.
    void fillAndPause()
    {
        orv::sim::DeviceOptions options;
        options.pace = true;
        Remote r(options);
        r.f->showTransferPage();
        qint64 queued = 0;
        QObject::connect(r.f->port(), &orv::ComPort::queued, r.f->port(), [&](int bytes) { queued += bytes; });
        r.click("Button4");
        QVERIFY(runUntil([&] { return r.device.memory().size() >= 2 * 56; }, 10000));
        r.click("Button6");
        const qint64 ahead = queued - r.device.counters().received;
        QVERIFY2(ahead <= 2 * 56, qPrintable(QStringLiteral("%1 bytes ahead of the device").arg(ahead)));
        // What was queued arrives, and nothing more.
        QVERIFY(runUntil([&] { return r.device.counters().received >= queued; }, 5000));
        QCOMPARE(r.device.memory(), testLines(1, 40).left(queued));
        QCOMPARE(orvtest::received(r.device).settings, QSet<QString>{"1200/2"});
        r.click("Button8");
    }

    void emptyingIntoAFile()
    {
        orv::sim::DeviceOptions options;
        options.preload = testLines(1, 3);
        Remote r(options);
        r.f->showTransferPage();
        const QString capture = r.dir.filePath(QStringLiteral("zir.cap"));
        orv::FileDialog::setResponder([&](const QString &) { return std::optional<QString>(capture); });
        r.f->control<QCheckBox>("CheckBox4")->setChecked(true);
        r.click("Button5");
        QVERIFY(runUntil([&] { return r.device.counters().linesAcked == 3; }, 10000));
        r.click("Button8");
        QFile file(capture);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), testLines(1, 3).chopped(1));
        QCOMPARE(orvtest::received(r.device).settings, QSet<QString>{"9600/2"});
    }

    // On a raw TCP server the window says once which settings its port must
    // have, and fills on.
    void rawServerIsToldOfOnce()
    {
        Remote r({}, orvtest::ser2netConfig(orvtest::Accepter::Raw, QStringLiteral("1200n82")), true);
        r.f->showTransferPage();
        r.click("Button4");
        QVERIFY(runUntil([&] { return r.device.memory().size() >= 3 * 56; }, 10000));
        r.click("Button8");
        const QString note = QStringLiteral("Port COM2 (%1): spojení socket:// nastavení linky nepřenáší; server musí mít "
                                            "nastaveno 1200 Bd, 8 datových bitů, bez parity, 2 stop bity.")
                                 .arg(r.address);
        QCOMPARE(r.f->texts(), (QStringList{"Je správně zasunutý propojovací káblík ?", note}));
        QVERIFY(testLines(1, 40).startsWith(r.device.memory()));
    }
};

QTEST_MAIN(TestRemoteWindow)
#include "tst_remote_window.moc"
