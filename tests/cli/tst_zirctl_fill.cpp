// zirctl fill end to end: test lines and a file's lines up to the capacity,
// the line settings it says it fills at, and the sources it refuses.

#include "zirctlrun.h"
#include "settingsrecord.h"
#include "testutil.h"
#include "wire.h"

#include <QTest>

#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// A fill of the simulator here ends within half a second, 512 kB included,
// most of it zirctl's start and the wait for the last bytes to leave the
// port: a line takes about 10 µs. A run still going after ten times that has
// stalled, and fails by its name: a stall of 20 ms in every line adds 23 s to
// the 1171 test lines of 64 kB.
constexpr int FillBoundMs = 5000;
const char *const Stalled = "zirctl fill still ran after 5 s; it ends within 0.5 s here";

} // namespace

class TestZirctlFill : public QObject {
    Q_OBJECT
private slots:
    // Before it sends anything, a fill says at which line settings it fills
    // and where they came from.
    void fillSaysItsLineSettings_data()
    {
        QTest::addColumn<bool>("savedFile");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("line");
        QTest::newRow("the window's defaults")
            << false << QStringList{}
            << "zirctl: plním datovou linkou 1200 Bd, 8 bitů, bez parity, 2 stop bity (výchozí, wconfig.cfg zde není)";
        QTest::newRow("wconfig.cfg") << true << QStringList{}
                                     << "zirctl: plním datovou linkou 9600 Bd, 7 bitů, sudá parita, 1 stop bit (ze souboru "
                                        "wconfig.cfg)";
        QTest::newRow("an option over wconfig.cfg")
            << true << QStringList{"--speed", "2400", "--stop", "2"}
            << "zirctl: plním datovou linkou 2400 Bd, 7 bitů, sudá parita, 2 stop bity (rychlost, stop bity z příkazové "
               "řádky; data, parita ze souboru wconfig.cfg)";
    }
    void fillSaysItsLineSettings()
    {
        QFETCH(bool, savedFile);
        QFETCH(QStringList, options);
        orv::sim::ZirDevice device;
        Zirctl z;
        z.mapCom2(device.slavePath());
        // COM2, RS 232, 64 kB, ZIR 02, 9600, 7 bits, Sudá, 1 stop, Nic
        if (savedFile)
            orvtest::writeFile(z.path("wconfig.cfg"), orvtest::settingsRecord({1, 0, 0, 1, 5, 0, 1, 0, 0},
                                                                            QByteArray("\x02" "0D\x01\x00\0\0\0", 8)));
        orvtest::writeFile(z.path("one.txt"), "one\n");
        const Result r = z.run(QStringList{"fill", "--file", z.path("one.txt")} + options);
        QCOMPARE(r.status, 0);
        QFETCH(QString, line);
        QCOMPARE(r.err, line + '\n');
    }

    void fillUpToTheCapacity()
    {
        orv::sim::ZirDevice device;
        Zirctl z;
        z.mapCom2(device.slavePath());
        // The device's data line before it is configured: 1200 baud, 2 stop
        // bits, which are the window's first choices too.
        const Result r = z.run({"fill", "--capacity", "64k"}, FillBoundMs);
        QVERIFY2(!r.timedOut, Stalled);
        QCOMPARE(r.err, QStringLiteral("zirctl: plním datovou linkou 1200 Bd, 8 bitů, bez parity, 2 stop bity (výchozí, "
                                       "wconfig.cfg zde není)\n"));
        QCOMPARE(r.status, 0);
        QByteArray expected;
        for (int n = 1; n <= 1171; ++n)
            expected += testLine(n);
        QTRY_COMPARE(device.memory().size(), expected.size());
        QCOMPARE(device.memory(), expected);
        QCOMPARE(orvtest::received(device).settings, QSet<QString>{"1200/2"});
    }

    // CR LF, LF (as Linux writes text files) and mixed line ends: line by
    // line, each line's text followed by LF and CR.
    void fillFromAFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("CR LF, an empty line, Ctrl-Z")
            << QByteArray("abc\r\n\r\nline\r\nlast\x1aignored") << QByteArray("abc\n\r\n\rline\n\rlast\n\r");
        QByteArray seq, seqStored;
        for (int n = 1; n <= 2000; ++n) {
            seq += QByteArray::number(n) + '\n';
            seqStored += QByteArray::number(n) + "\n\r";
        }
        QTest::newRow("seq 1 2000") << seq << seqStored;
        QTest::newRow("mixed") << QByteArray("a\r\nb\nc\rd\n\ne") << QByteArray("a\n\rb\n\rc\n\rd\n\r\n\re\n\r");
    }
    void fillFromAFile()
    {
        QFETCH(QByteArray, content);
        orv::sim::ZirDevice device;
        Zirctl z;
        z.mapCom2(device.slavePath());
        orvtest::writeFile(z.path("zdroj.txt"), content);
        const Result r = z.run({"fill", "--file", z.path("zdroj.txt")}, FillBoundMs);
        QVERIFY2(!r.timedOut, Stalled);
        QCOMPARE(r.status, 0);
        QTEST(device.memory(), "stored");
    }

    // A file whose lines end exactly on the capacity: every one of them goes,
    // and the line after them does not, at each capacity. Lines of 253 bytes
    // go as 255 with their LF and CR, and 255 divides every capacity.
    void fillFromAFileEndingOnTheCapacity_data()
    {
        QTest::addColumn<QString>("capacity");
        QTest::addColumn<int>("bytes");
        QTest::newRow(" 64 kB") << "64k" << 65535;
        QTest::newRow("128 kB") << "128k" << 131070;
        QTest::newRow("256 kB") << "256k" << 262140;
        QTest::newRow("512 kB") << "512k" << 524280;
    }
    void fillFromAFileEndingOnTheCapacity()
    {
        QFETCH(QString, capacity);
        QFETCH(int, bytes);
        orv::sim::DeviceOptions options;
        options.capacity = 2 * bytes; // room for the lines past the capacity
        orv::sim::ZirDevice device(options);
        Zirctl z;
        z.mapCom2(device.slavePath());
        const int lines = bytes / 255;
        QByteArray file, stored;
        for (int n = 1; n <= lines + 2; ++n) {
            const QByteArray text = QByteArray::number(n).rightJustified(253, '.');
            file += text + "\r\n";
            if (n <= lines)
                stored += text + "\n\r";
        }
        orvtest::writeFile(z.path("zdroj.txt"), file);
        const Result r = z.run({"fill", "--file", z.path("zdroj.txt"), "--capacity", capacity}, FillBoundMs);
        QVERIFY2(!r.timedOut, Stalled);
        QCOMPARE(r.status, 0);
        // All that was sent has reached the device once it has been quiet a
        // moment after the last line.
        QTRY_VERIFY(device.counters().received >= bytes);
        QTest::qWait(200);
        QCOMPARE(device.counters().received, qint64(bytes));
        QCOMPARE(device.memory(), stored);
    }

    // A line still too long for the transmit buffer is a problem of the
    // file: its number, status 4, and the lines around it go.
    void fillWithALineTooLong()
    {
        orv::sim::ZirDevice device;
        Zirctl z;
        z.mapCom2(device.slavePath());
        orvtest::writeFile(z.path("zdroj.txt"), "one\n" + QByteArray(5000, 'x') + "\nthree\n");
        const Result r = z.run({"fill", "--file", z.path("zdroj.txt")});
        QCOMPARE(r.status, 4);
        QVERIFY2(r.err.contains(QStringLiteral("zirctl: řádek 2 souboru %1 je i s koncem řádku delší").arg(z.path("zdroj.txt"))),
                 qPrintable(r.err));
        QCOMPARE(device.memory(), QByteArray("one\n\rthree\n\r"));
    }

    // Only a plain file is a fill source: a FIFO or a device is refused at
    // once, without waiting for a writer or reading without end.
    void fillSourceThatIsNoPlainFile_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("a FIFO") << "@fifo";
        QTest::newRow("an endless device") << "/dev/zero";
    }
    void fillSourceThatIsNoPlainFile()
    {
        QFETCH(QString, source);
        orv::sim::ZirDevice device;
        Zirctl z;
        z.mapCom2(device.slavePath());
        const QString fifo = z.path("fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        source.replace("@fifo", fifo);
        const Result r = z.run({"fill", "--file", source}, 10000);
        QCOMPARE(r.status, 4);
        QCOMPARE(r.err, QStringLiteral("zirctl: Chyba otvírání souboru %1\n").arg(source));
        QCOMPARE(device.counters().received, 0);
    }

    // A file of tens of MB without a line end: one line too long for the
    // transmit buffer, read in pieces, never held whole; nothing is sent, and
    // the line is named as a problem of the file.
    void fillOfAHugeLineKeepsMemoryFlat()
    {
        constexpr qint64 Size = 40 << 20;
        orv::sim::ZirDevice device;
        Zirctl z;
        z.mapCom2(device.slavePath());
        const QString small = z.path("small.txt");
        orvtest::writeFile(small, "a\r\n");
        QCOMPARE(z.run({"fill", "--file", small}).status, 0);
        rusage before {};
        ::getrusage(RUSAGE_CHILDREN, &before);

        const QString huge = z.path("huge.txt");
        {
            QFile f(huge);
            QVERIFY(f.open(QIODevice::WriteOnly));
            const QByteArray block(1 << 20, 'x');
            for (qint64 written = 0; written < Size; written += block.size())
                QCOMPARE(f.write(block), block.size());
        }
        const Result r = z.run({"fill", "--file", huge, "--capacity", "512k"});
        rusage after {};
        ::getrusage(RUSAGE_CHILDREN, &after);
        QCOMPARE(r.status, 4);
        QVERIFY2(r.err.contains(QStringLiteral("řádek 1 souboru %1").arg(huge)), qPrintable(r.err));
        QCOMPARE(device.memory(), QByteArray("a\n\r"));
        // Peak resident memory of the largest child so far, in KiB.
        const long grown = after.ru_maxrss - before.ru_maxrss;
        qInfo("zirctl fill of a %lld MB line: peak %ld KiB resident, %ld KiB more than a fill of one short line",
              Size >> 20, after.ru_maxrss, grown);
#if !defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer keeps freed memory in quarantine: there the
        // resident memory says nothing of what the program holds.
        QVERIFY2(grown < 8 * 1024, qPrintable(QString::number(grown)));
#endif
    }

    // A line of more bytes than the level counter holds, then a short one:
    // the count stays at its top, past the capacity, so the short line is not
    // sent. (A sparse file, which takes no room on the disk.)
    void aLineOfGigabytesDoesNotWrapTheCount()
    {
        orv::sim::ZirDevice device;
        Zirctl z;
        z.mapCom2(device.slavePath());
        const QString huge = z.path("huge.txt");
        {
            QFile f(huge);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize((qint64(1) << 31) + 4096));
            QVERIFY(f.seek(f.size()));
            QCOMPARE(f.write("\nabc\n"), 5);
        }
        const Result r = z.run({"fill", "--file", huge, "--capacity", "64k"}, 120000);
        QCOMPARE(r.status, 4);
        QVERIFY2(r.err.contains(QStringLiteral("řádek 1 souboru %1").arg(huge)), qPrintable(r.err));
        QCOMPARE(device.memory(), QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestZirctlFill)
#include "tst_zirctl_fill.moc"
