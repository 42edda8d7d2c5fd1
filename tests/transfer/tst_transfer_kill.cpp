// An emptying killed in the middle loses no line that the device was told to
// drop: every line acknowledged is in the capture file.

#include "transfer/testline.h"
#include "sim/zirdevice.h"

#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using orv::sim::ZirDevice;

class TestTransferKill : public QObject {
    Q_OBJECT
private slots:
    void killedDuringACapturedEmptying()
    {
        constexpr int Lines = 10000;
        QByteArray lines;
        for (int n = 1; n <= Lines; ++n)
            lines += orv::testLine(n);
        orv::sim::DeviceOptions options;
        options.capacity = lines.size();
        options.preload = lines;
        ZirDevice device(options);

        QTemporaryDir dir;
        const QString capture = dir.filePath(QStringLiteral("zir.cap"));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ORVELIN_COM2"), device.slavePath());
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(CAPTURE_CHILD_PATH), {capture});
        QVERIFY(child.waitForStarted());

        // Killed once the emptying is well under way.
        const auto acked = device.waitForEvent(
            [](const QJsonObject &e) {
                return e.value(QStringLiteral("ev")).toString() == QLatin1String("acked")
                       && e.value(QStringLiteral("left")).toInteger() <= (Lines - 300) * 56;
            },
            30000);
        QVERIFY(acked);
        child.kill();
        QVERIFY(child.waitForFinished());

        const qint64 done = device.counters().linesAcked;
        QVERIFY2(done >= 300 && done < Lines, qPrintable(QString::number(done)));
        QFile file(capture);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray captured = file.readAll();
        // Each line is captured with its CR before its acknowledgement; its
        // LF comes with the next line.
        const QByteArray mustHave = lines.left(done * 56).chopped(1);
        QVERIFY2(captured.startsWith(mustHave),
                 qPrintable(QStringLiteral("%1 lines acknowledged, %2 bytes captured").arg(done).arg(captured.size())));
    }
};

QTEST_GUILESS_MAIN(TestTransferKill)
#include "tst_transfer_kill.moc"
