// What reaches the disk before the device is told to delete a line, as the
// storage steps tell it (storage/filesteps.h): no file's contents show
// whether it was synced, and a line that is written but not synced when its
// ACK goes is lost at a power cut.

#include "filesteplog.h"
#include "fakepage.h"
#include "testlines.h"
#include "testutil.h"

#include "link/profiles.h"
#include "serial/comport.h"
#include "sim/zirdevice.h"
#include "transfer/testline.h"
#include "transfer/transfer.h"
#include "transfer/transferlink.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QTest>

using orvtest::testLines;
using orvtest::FileStepLog;
using orvtest::runUntil;

namespace {

// The commands the device took, in the order it took them.
QStringList commands(const orv::sim::ZirDevice &device)
{
    QStringList seen;
    for (const QJsonObject &e : device.events()) {
        if (e.value(QStringLiteral("ev")).toString() == QLatin1String("command"))
            seen << e.value(QStringLiteral("cmd")).toString();
    }
    return seen;
}

} // namespace

class TestTransferSync : public QObject {
    Q_OBJECT
private slots:
    // Every line of an emptying: written into the capture file and synced,
    // written into the journal and synced, and only then its ACK queued on
    // the port. With [files] sync=false the same writes, and no sync at all.
    void eachLineIsSyncedBeforeItsAck_data()
    {
        QTest::addColumn<bool>("sync");
        QTest::newRow("syncing on, by default") << true;
        QTest::newRow("[files] sync=false") << false;
    }
    void eachLineIsSyncedBeforeItsAck()
    {
        QFETCH(bool, sync);
        constexpr int Lines = 4;
        orvtest::PrivateHome home;
        if (!sync)
            home.writeConfig("[files]\nsync=false\n");
        orv::sim::DeviceOptions options;
        options.preload = testLines(1, Lines);
        orv::sim::ZirDevice device(options);
        orvtest::mapPort(2, device.slavePath());

        orv::ComPort port;
        FakePage page;
        orv::Transfer transfer(port, page);
        orv::applyProfile(port, orv::LinkProfile, orv::Choices()); // COM2 at 1200 baud, as the form starts
        orv::attachTransfer(transfer, port, &port, {});

        const QString capture = home.path(QStringLiteral("zir.cap"));
        FileStepLog log(QFileInfo(capture).path());
        // Inside the call that takes the bytes: the STX, then each ACK.
        QObject::connect(&port, &orv::ComPort::queued, [&](int bytes) { log.note(QStringLiteral("queued %1 B").arg(bytes)); });
        page.toFile = true;
        transfer.chooseCapture([&] { return std::optional<orv::FileName>(capture); });
        QVERIFY(transfer.openCapture());
        transfer.startEmpty();
        QVERIFY(runUntil([&] { return device.counters().linesAcked == Lines; }));
        const QStringList steps = log.steps();
        transfer.cancel();

        QStringList sent{QStringLiteral("STX")};
        for (int n = 1; n <= Lines; ++n)
            sent << QStringLiteral("ACK");
        QCOMPARE(commands(device), sent);
        QCOMPARE(home.journalFiles().size(), 1);
        const QString journal = QStringLiteral("data/orvelin/vyber/") + home.journalFiles().first();
        QStringList expected;
        if (sync)
            expected << "folder synced ."; // before an earlier file of the name is emptied
        expected << "queued 1 B";          // the STX
        for (int n = 1; n <= Lines; ++n) {
            expected << "written zir.cap";
            if (sync)
                expected << "data synced zir.cap";
            // The journal's file is made with the first line, its folders
            // with it, each name synced in the folder above it.
            if (n == 1 && sync)
                expected << "folder synced ." << "folder synced data" << "folder synced data/orvelin"
                         << "folder synced data/orvelin/vyber";
            expected << "written " + journal;
            if (sync)
                expected << "data synced " + journal;
            expected << "queued 1 B"; // its ACK
        }
        const QString differ = orvtest::stepsDiffer(steps, expected);
        QVERIFY2(differ.isEmpty(), qPrintable(differ));
    }
};

QTEST_GUILESS_MAIN(TestTransferSync)
#include "tst_transfer_sync.moc"
