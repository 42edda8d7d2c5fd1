// The lines a fill sends: test lines, the gauge's scale, and the source file
// read line by line.

#include "transfer/sourcefile.h"
#include "transfer/testline.h"
#include "transfer/transferstate.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>
#include <QStringEncoder>
#include <QTemporaryFile>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using orv::SourceFile;

namespace {

// A device that gives `good` bytes and then fails, as a file on a failing disk.
class FailingDevice : public QIODevice {
public:
    // The device opens itself here, so SourceFile is handed one that is already readable. The
    // unbuffered-looking part is readData, which decides how the bytes arrive.
    explicit FailingDevice(QByteArray good) : m_good(std::move(good)) { open(QIODevice::ReadOnly); }

protected:
    qint64 readData(char *data, qint64 max) override
    {
        // The failure comes only after the good bytes have all been handed out. It is returned as
        // -1 with an error text, and because m_pos stays at the end every later call fails in the
        // same way.
        if (m_pos == m_good.size()) {
            setErrorString(QStringLiteral("Input/output error"));
            return -1;
        }
        // At most 3 bytes go out per call, so lines and line ends are split between reads.
        // "first\r\nsecond part" arrives as "fir", "st\r", "\nse" and so on, which puts the CR and
        // its LF in different reads.
        const qint64 n = std::min<qint64>(max, std::min<qint64>(m_good.size() - m_pos, 3));
        std::memcpy(data, m_good.constData() + m_pos, size_t(n));
        m_pos += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }
    bool isSequential() const override { return true; }

private:
    QByteArray m_good;
    // The position is kept here because a sequential device has no seek position of its own to
    // rely on.
    qint64 m_pos = 0;
};

// Asks atEnd before each readLine, the order a fill would need, and so gives an empty list for an
// empty file.
QList<QByteArray> readAll(SourceFile &source)
{
    QList<QByteArray> lines;
    // The limit of 100 turns a reader that never reports its end into a failed comparison instead
    // of a test that hangs.
    while (!source.atEnd() && lines.size() < 100)
        lines << source.readLine();
    return lines;
}

} // namespace

class TestTransferLines : public QObject {
    Q_OBJECT
private slots:
    void testLines()
    {
        // The expected text is encoded to windows-1250 first, so the comparison is of bytes. Each
        // accented letter is one byte there, which gives the 46 checked below; in UTF-8 it would
        // be longer.
        const QByteArray text = QStringEncoder("windows-1250")(QStringLiteral("**Testovací sekvence pro testování ZIR 01/02**"));
        QCOMPARE(orv::TestLineText, text);
        QCOMPARE(orv::TestLineText.size(), 46);
        // The number stands at both ends, so a line is 4 + 46 + 4 + 2 = 56 bytes, the factor used
        // in the gauge rows.
        QCOMPARE(orv::testLine(1), "0001" + text + "0001\r\n");
        QCOMPARE(orv::testLine(1).size(), orv::TestLineLength);
        QCOMPARE(orv::testLine(123).left(4), QByteArray("0123"));
        QCOMPARE(orv::testLine(9363).left(4), QByteArray("9363"));
        // Five digits keep their first four, at both ends of the line.
        QCOMPARE(orv::testLine(12345), "1234" + text + "1234\r\n");
    }

    void gauge_data()
    {
        QTest::addColumn<int>("capacityIndex");
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("percent");
        // The first two rows enclose the step to full: 1169 * 56 = 65464 is just short of 100 *
        // 655 = 65500, and 1170 * 56 = 65520 is just past it.
        QTest::newRow("64 kB, line 1169") << 0 << 1169 * 56 << 99;
        QTest::newRow("64 kB, line 1170") << 0 << 1170 * 56 << 100;
        QTest::newRow("64 kB, a percent is 655 bytes") << 0 << 654 << 0;
        QTest::newRow("64 kB, 655 bytes") << 0 << 655 << 1;
        QTest::newRow("128 kB") << 1 << 131069 << 100;
        QTest::newRow("256 kB") << 2 << 2621 << 1;
        // 1171 * 56 = 65576 bytes are about 12.5 percent of 512 kB, and the fraction is dropped,
        // not rounded up.
        QTest::newRow("512 kB, the end of a 64 kB fill") << 3 << 1171 * 56 << 12;
        // Rounding down would give -1 here; integer division gives 0.
        QTest::newRow("negative truncates toward zero") << 0 << -654 << 0;
        QTest::newRow("more negative") << 0 << -1310 << -2;
    }
    void gauge()
    {
        QFETCH(int, capacityIndex);
        QFETCH(int, level);
        QFETCH(int, percent);
        QCOMPARE(orv::gaugePercent(level, capacityIndex), percent);
    }

    // The level count of a transfer that sends or receives gigabytes stays
    // at its top or bottom instead of wrapping round (an emptying takes a
    // byte off for every byte received, 2^31 of them in a long run).
    void levelIsHeldAtItsEnds_data()
    {
        QTest::addColumn<std::int32_t>("level");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<std::int32_t>("held");
        constexpr std::int32_t Min = std::numeric_limits<std::int32_t>::min();
        constexpr std::int32_t Max = std::numeric_limits<std::int32_t>::max();
        QTest::newRow("received within the count") << 100 << qint64(-65535) << 100 - 65535;
        QTest::newRow("received down to the bottom") << Min + 65535 << qint64(-65535) << Min;
        QTest::newRow("received past the bottom") << Min + 10 << qint64(-65535) << Min;
        QTest::newRow("received at the bottom") << Min << qint64(-1) << Min;
        QTest::newRow("sent past the top") << Max - 10 << (qint64(1) << 31) << Max;
        QTest::newRow("back from the bottom") << Min << qint64(56) << Min + 56;
    }
    void levelIsHeldAtItsEnds()
    {
        QFETCH(std::int32_t, level);
        QFETCH(qint64, bytes);
        QTEST(orv::heldLevel(level, bytes), "held");
    }

    void readingRules_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QList<QByteArray>>("lines");
        using L = QList<QByteArray>;
        QTest::newRow("CR LF ends a line; the last needs no end")
            << QByteArray("abc\r\n\r\nlast") << L{"abc", "", "last"};
        QTest::newRow("CR alone ends a line") << QByteArray("a\rb\r") << L{"a", "b"};
        QTest::newRow("LF alone ends a line") << QByteArray("one\ntwo\n\nthree") << L{"one", "two", "", "three"};
        QTest::newRow("only the first LF goes with the CR") << QByteArray("a\r\n\nb\r") << L{"a", "", "b"};
        QTest::newRow("CR LF, LF and CR mixed") << QByteArray("a\r\nb\nc\rd\n\re") << L{"a", "b", "c", "d", "", "e"};
        QTest::newRow("LF ends a block, the next starts a line")
            << QByteArray(65535, 'x') + "\nnext" << L{QByteArray(65535, 'x'), "next"};
        QTest::newRow("Ctrl-Z ends the file") << QByteArray("abc\r\ndef\x1aghi\r\n") << L{"abc", "def"};
        QTest::newRow("Ctrl-Z first") << QByteArray("\x1a" "abc") << L{};
        QTest::newRow("empty file") << QByteArray() << L{};
        QTest::newRow("bytes as they are") << QByteArray("\xe1\xe8\0\x7f\r\n", 6) << L{QByteArray("\xe1\xe8\0\x7f", 4)};
        // The reader takes 64 KiB at a time: a line end split between two
        // blocks, and lines longer than a block.
        QTest::newRow("CR ends a block, LF starts the next")
            << QByteArray(65535, 'x') + "\r\nnext" << L{QByteArray(65535, 'x'), "next"};
        QTest::newRow("CR LF after a block") << QByteArray(65536, 'y') + "\r\n" << L{QByteArray(65536, 'y')};
        QTest::newRow("a line of 200000 bytes")
            << QByteArray(200000, 'z') + "\r\n\x1a" << L{QByteArray(200000, 'z')};
    }
    void readingRules()
    {
        QFETCH(QByteArray, content);
        QFETCH(QList<QByteArray>, lines);
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write(content);
        file.close();
        SourceFile source;
        source.open(file.fileName());
        QVERIFY(source.isOpen());
        QCOMPARE(readAll(source), lines);
        QVERIFY(source.atEnd());
        QCOMPARE(source.readLine(), QByteArray());
    }

    void openFailures()
    {
        SourceFile source;
        try {
            source.open(QStringLiteral("/nonexistent/orvelin-source"));
            QFAIL("opened");
        } catch (const orv::ESourceOpen &e) {
            QVERIFY(!e.message().isEmpty());
        }
        QVERIFY(!source.isOpen());
        // A folder, a FIFO or a device is no file to read lines from: refused
        // at once, without waiting for a writer or reading without end.
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        for (const QString &path : {QDir::tempPath(), fifo, QStringLiteral("/dev/zero")}) {
            try {
                source.open(path);
                QFAIL(qPrintable(path));
            } catch (const orv::ESourceOpen &e) {
                QVERIFY2(e.message() == QStringLiteral("je to složka")
                             || e.message() == QStringLiteral("není to obyčejný soubor"),
                         qPrintable(e.message()));
            }
            QVERIFY(!source.isOpen());
        }
        // The name as bytes reaches the file system unchanged.
        const QByteArray native = QFile::encodeName(dir.path()) + "/src\xff.txt";
        {
            const int fd = ::open(native.constData(), O_WRONLY | O_CREAT, 0600);
            QVERIFY(fd >= 0);
            QCOMPARE(::write(fd, "x\r", 2), 2);
            ::close(fd);
        }
        source.open(native);
        QCOMPARE(source.readLine(), QByteArray("x"));
    }

    // A line longer than the reader's limit comes in pieces of the limit,
    // each part of the same line, numbered as one.
    void longLineInPieces()
    {
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write("ab\r\n" + QByteArray(10, 'x') + "\r\n" + QByteArray(8, 'y') + "\r\nz");
        file.close();
        SourceFile source;
        source.open(file.fileName());
        QList<QByteArray> pieces;
        QList<qint64> numbers;
        QList<bool> wholes;
        while (!source.atEnd()) {
            bool whole = false;
            pieces << source.readLine(4, &whole);
            wholes << whole;
            numbers << source.lineNumber();
        }
        QCOMPARE(pieces, (QList<QByteArray>{"ab", "xxxx", "xxxx", "xx", "yyyy", "yyyy", "z"}));
        QCOMPARE(wholes, (QList<bool>{true, false, false, true, false, true, true}));
        QCOMPARE(numbers, (QList<qint64>{1, 2, 2, 2, 3, 3, 4}));
    }

    void readFailureKeepsWhatWasRead()
    {
        SourceFile source;
        source.open(std::make_unique<FailingDevice>("first\r\nsecond part"));
        // The first line is complete before the failure is reached, so neither this call nor the
        // next may throw.
        QVERIFY(!source.atEnd());
        QCOMPARE(source.readLine(), QByteArray("first"));
        try {
            source.readLine();
            QFAIL("no failure");
        } catch (const orv::ESourceRead &e) {
            // The unfinished line travels inside the exception, so the caller can still use the
            // bytes read before the failure.
            QCOMPARE(e.partial(), QByteArray("second part"));
            QVERIFY(!e.message().isEmpty());
        }
        // The failure is not forgotten by the next read.
        QVERIFY_THROWS_EXCEPTION(orv::ESourceRead, source.atEnd());

        // A failure right behind a whole line is reported by the next read.
        source.open(std::make_unique<FailingDevice>("whole\r"));
        // "whole" is already complete at its CR, so it is returned normally even though nothing
        // more can be read. Opening the new device has also cleared the failure kept from the
        // first one.
        QCOMPARE(source.readLine(), QByteArray("whole"));
        QVERIFY_THROWS_EXCEPTION(orv::ESourceRead, source.atEnd());
    }
};

QTEST_GUILESS_MAIN(TestTransferLines)
#include "tst_transfer_lines.moc"
