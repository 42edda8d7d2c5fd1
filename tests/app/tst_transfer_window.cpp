// The page "Naplň / Vyber" of the real window against the device simulator on
// a pseudo-terminal: the buttons in each state, the capture file, the gauge,
// and the messages a transfer shows.

#include "testlines.h"
#include "testutil.h"
#include "formfixture.h"

#include "serial/comport.h"
#include "widgets/filedialog.h"
#include "widgets/gauge.h"
#include "widgets/radiogroup.h"
#include "widgets/terminal.h"
#include "serial/comport.h"
#include "transfer/testline.h"
#include "sim/zirdevice.h"

#include <QCheckBox>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>

#include <csignal>
#include <sys/resource.h>

using orv::FileDialog;
using orv::Messages;
using orv::sim::ZirDevice;
using orvtest::testLines;
using orvtest::FormFixture;

using orvtest::runUntil;
using orvtest::FileSizeLimit;

namespace {

// The window on COM2 = the device, on the page "Naplň / Vyber".
struct Page {
    explicit Page(const ZirDevice &device)
    {
        qputenv("ORVELIN_COM2", device.slavePath().toLocal8Bit());
        f = std::make_unique<FormFixture>();
        f->create();
        f->control<QTabWidget>("PageControl1")->setCurrentIndex(1);
    }
    ~Page()
    {
        f.reset();
        FileDialog::setResponder({});
        qputenv("ORVELIN_COM2", "/nonexistent/orvelin-com2");
    }
    QPushButton *button(const char *name) { return f->control<QPushButton>(name); }
    void click(const char *name)
    {
        QPushButton *b = button(name);
        QVERIFY2(b->isEnabled(), name);
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // Enabled state of Button4 to Button9, as "Naplň Vyprázdni Přeruš Pokračuj Zruš Nuluj".
    QString buttons()
    {
        QString s;
        for (const char *name : {"Button4", "Button5", "Button6", "Button7", "Button8", "Button9"})
            s += button(name)->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
        return s;
    }
    QList<orvtest::ShownBox> boxes(Messages::Kind kind) const
    {
        QList<orvtest::ShownBox> found;
        for (const auto &b : f->shown)
            if (b.record.kind == kind)
                found << b;
        return found;
    }
    QStringList texts() const { return f->texts(); }
    QString caption() { return f->control<QLabel>("Label4")->text(); }
    int gauge() { return f->control<orv::Gauge>("Gauge1")->progress(); }
    QCheckBox *box(const char *name) { return f->control<QCheckBox>(name); }

    std::unique_ptr<FormFixture> f;
};


const QString Reminder = QStringLiteral("Je správně zasunutý propojovací káblík ?");

} // namespace

class TestTransferWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { orv::prepareApplication(); }

    void buttonsThroughATransfer_data()
    {
        QTest::addColumn<bool>("fill");
        QTest::addColumn<QString>("caption");
        QTest::newRow("fill") << true << "Plním ZIR";
        QTest::newRow("emptying") << false << "Vybírám z ZIR bez uložení";
    }
    void buttonsThroughATransfer()
    {
        QFETCH(bool, fill);
        QFETCH(QString, caption);
        ZirDevice device;
        Page p(device);
        const QString idle = "110001", running = "001011", paused = "000111";
        QCOMPARE(p.buttons(), idle);
        p.click(fill ? "Button4" : "Button5");
        QCOMPARE(p.buttons(), running);
        QCOMPARE(p.caption(), caption);
        QCOMPARE(p.texts(), QStringList{Reminder});
        if (fill)
            QVERIFY(runUntil([&] { return device.memory().size() >= 56; }));
        else
            QVERIFY(runUntil([&] { return device.counters().commands >= 1; }));
        p.click("Button6");
        QCOMPARE(p.buttons(), paused);
        p.click("Button7");
        QCOMPARE(p.buttons(), running);
        p.click("Button6");
        QCOMPARE(p.buttons(), paused);
        // "Zruš" after a fill that had no emptying before it removes triggers
        // that were never set, without a word.
        p.click("Button8");
        QCOMPARE(p.buttons(), idle);
        QCOMPARE(p.caption(), QString());
        QCOMPARE(p.texts(), QStringList{Reminder});
    }

    void fillToTheCapacityAndAgainAfterTheCounterIsReset()
    {
        ZirDevice device;
        Page p(device);
        p.click("Button4");
        const QByteArray full = testLines(1, 1171);
        QVERIFY(runUntil([&] { return device.memory().size() >= full.size(); }, 30000));
        QCOMPARE(device.memory(), full);
        QCOMPARE(p.gauge(), 100);
        QCOMPARE(p.buttons(), QStringLiteral("001011"));
        // The pane echoes every line: the last ones are in view.
        const QStringList rows = p.f->control<orv::Terminal>("ApdTerminal1")->model().rows();
        QVERIFY2(rows.contains(QStringLiteral("1171**Testovací sekvence pro testování ZIR 01/02**1171")),
                 qPrintable(rows.join(QLatin1Char('\n'))));

        // "Nuluj čítač": the gauge drops, and the waiting fill sends up to
        // the capacity once more, numbering on.
        p.click("Button9");
        QCOMPARE(p.gauge(), 0);
        QVERIFY(runUntil([&] { return device.memory().size() >= 2 * full.size(); }, 30000));
        QCOMPARE(device.memory().mid(full.size(), 56), orv::testLine(1172));
        QCOMPARE(p.gauge(), 100);
        p.click("Button8");
        QCOMPARE(p.gauge(), 100); // "Zruš" leaves the gauge
    }

    void emptyingIntoAnExistingCaptureFile()
    {
        orv::sim::DeviceOptions options;
        options.preload = testLines(1, 2);
        ZirDevice device(options);
        Page p(device);
        const QString capture = QDir::current().absoluteFilePath(QStringLiteral("zir-empty.txt"));
        {
            QFile old(capture);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("what was there before\r\n");
        }
        QStringList offered;
        FileDialog::setResponder([&](const QString &name) -> std::optional<QString> {
            offered << name;
            return capture;
        });
        p.box("CheckBox4")->setChecked(true);
        p.click("Button5");
        // A save dialog, which asks before it empties a file that is not
        // empty; answered OK.
        QCOMPARE(FileDialog::lastKind(), FileDialog::Kind::Save);
        QCOMPARE(p.texts().first(),
                 QStringLiteral("Soubor %1 už existuje a není prázdný. Vyprázdnit ho a ukládat do něj?").arg(capture));
        QCOMPARE(p.boxes(Messages::Kind::Question).size(), 1);
        QCOMPARE(p.caption(), QStringLiteral("Ukladám do souboru ") + capture);
        QVERIFY(runUntil([&] { return device.memory().isEmpty(); }));
        QVERIFY(runUntil([&] { return device.counters().linesAcked == 2; }));
        const QStringList rows = p.f->control<orv::Terminal>("ApdTerminal1")->model().rows();
        QCOMPARE(rows.mid(0, 3), (QStringList{QStringLiteral("0001**Testovací sekvence pro testování ZIR 01/02**0001"),
                                              QStringLiteral("0002**Testovací sekvence pro testování ZIR 01/02**0002"),
                                              QString()}));
        p.click("Button8");
        QFile file(capture);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), orv::testLine(1) + orv::testLine(2).chopped(1));
        QVERIFY(!QFile::exists(QStringLiteral("ZIR.CAP")));
        QVERIFY(p.box("CheckBox4")->isChecked());

        // A fill's dialog offers the name picked last for a fill (none yet),
        // not the capture file.
        p.box("CheckBox3")->setChecked(true);
        FileDialog::setResponder([&](const QString &name) -> std::optional<QString> {
            offered << name;
            return std::nullopt;
        });
        p.click("Button4");
        QCOMPARE(offered, (QStringList{QString(), QString()}));
        QCOMPARE(FileDialog::lastKind(), FileDialog::Kind::Open);
        QVERIFY(!p.box("CheckBox3")->isChecked());
        QCOMPARE(p.caption(), QString()); // a cancel leaves the caption
        QVERIFY(runUntil([&] { return device.memory().startsWith(orv::testLine(1)); }));
        p.click("Button8");
    }

    // Each line is on the screen when its ACK is queued, where the pane shows
    // it drawn whole, also once the pane scrolls: what the window shows of
    // the pane at each byte it sends equals the pane painted anew.
    void eachLineIsOnTheScreenBeforeItsAck()
    {
        orv::sim::DeviceOptions options;
        options.preload = testLines(1, 40);
        ZirDevice device(options);
        Page p(device);
        auto *pane = p.f->control<orv::Terminal>("ApdTerminal1");
        auto *port = p.f->control<orv::ComPort>("ApdComPort1");
        int sent = 0;
        QStringList unlike;
        connect(port, &orv::ComPort::queued, this, [&] {
            ++sent;
            const QRect area(pane->mapTo(pane->window(), QPoint()), pane->size());
            const QImage shown = pane->screen()->grabWindow(pane->window()->winId(), area.x(), area.y(),
                                                             area.width(), area.height()).toImage();
            const QImage whole = pane->grab().toImage();
            if (shown.convertToFormat(QImage::Format_RGB32) != whole.convertToFormat(QImage::Format_RGB32))
                unlike << pane->visibleRows().last();
        });
        p.click("Button5");
        QVERIFY(runUntil([&] { return device.counters().linesAcked == 40; }));
        QVERIFY(pane->visibleRows().contains(QStringLiteral("0040**Testovací sekvence pro testování ZIR 01/02**0040")));
        p.click("Button8");
        QVERIFY(sent > 40);
        QVERIFY2(unlike.isEmpty(), qPrintable(unlike.join(QLatin1Char('|'))));
    }

    // Filled from a file, then emptied with "Ulož do souboru": the capture's
    // dialog does not offer the fill's source file, and that file, picked
    // all the same, is emptied only when the question is answered OK;
    // answered Cancel, the emptying goes on without a capture, as after a
    // cancelled dialog, and the file stays as it was.
    void captureDialogGuardsTheFillsSource_data()
    {
        QTest::addColumn<bool>("emptyIt");
        QTest::newRow("answered OK") << true;
        QTest::newRow("answered Cancel") << false;
    }
    void captureDialogGuardsTheFillsSource()
    {
        QFETCH(bool, emptyIt);
        orvtest::PrivateHome home;
        ZirDevice device;
        Page p(device);
        const QString source = QDir::current().absoluteFilePath(QStringLiteral("zdroj.txt"));
        const QByteArray content = "a\r\nb\r\n";
        orvtest::writeFile(source, content);
        QStringList offered;
        FileDialog::setResponder([&](const QString &name) -> std::optional<QString> {
            offered << name;
            return source;
        });
        p.box("CheckBox3")->setChecked(true);
        p.click("Button4");
        QVERIFY(runUntil([&] { return device.memory() == "a\n\rb\n\r"; }));
        p.click("Button8");

        p.box("CheckBox4")->setChecked(true);
        p.f->answers.push_back(emptyIt ? Messages::Answer::Ok : Messages::Answer::Cancel);
        p.click("Button5");
        QCOMPARE(offered, (QStringList{QString(), QString()}));
        QCOMPARE(p.boxes(Messages::Kind::Question).size(), 1);
        QVERIFY(runUntil([&] { return device.memory().isEmpty() && device.counters().linesAcked == 2; }));
        p.click("Button8");
        QFile file(source);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), emptyIt ? home.journal() : content);
        QCOMPARE(home.journal(), QByteArray("a\n\rb\n\r"));
    }

    // The window's capture name is cut after 255 characters: the file
    // written and the caption have the name cut.
    void captureNameIsCutAfter255Characters()
    {
        orv::sim::DeviceOptions options;
        options.preload = testLines(1, 1);
        ZirDevice device(options);
        Page p(device);
        const QString folder = QDir::current().absolutePath() + QLatin1Char('/');
        const QString picked = folder + QString(300 - folder.size(), QLatin1Char('n'));
        const QString cut = picked.left(255);
        FileDialog::setResponder([&](const QString &) { return std::optional<QString>(picked); });
        p.box("CheckBox4")->setChecked(true);
        p.click("Button5");
        QCOMPARE(p.caption(), QStringLiteral("Ukladám do souboru ") + cut);
        QVERIFY(runUntil([&] { return device.counters().linesAcked == 1; }));
        p.click("Button8");
        QFile file(cut);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), orv::testLine(1).chopped(1));
    }

    // "Vyprázdni" on a port that cannot be opened: its message, the buttons
    // left idle, and an earlier capture file of the name picked untouched.
    void portThatCannotBeOpenedLeavesTheCaptureFile()
    {
        FormFixture f;
        f.create();
        f.control<QTabWidget>("PageControl1")->setCurrentIndex(1);
        const QString capture = QDir::current().absoluteFilePath(QStringLiteral("earlier.cap"));
        const QByteArray earlier = "0001 a line the device no longer has\r\n";
        orvtest::writeFile(capture, earlier);
        FileDialog::setResponder([&](const QString &) { return std::optional<QString>(capture); });
        f.control<QCheckBox>("CheckBox4")->setChecked(true);
        QTest::mouseClick(f.control<QPushButton>("Button5"), Qt::LeftButton);
        FileDialog::setResponder({});
        // Whether to empty the file (answered OK), the cable reminder, then
        // the port's failure.
        QCOMPARE(f.shown.size(), 3);
        QCOMPARE(f.shown[0].record.kind, Messages::Kind::Question);
        QCOMPARE(f.shown[2].record.kind, Messages::Kind::Error);
        QVERIFY2(f.shown[2].record.text.startsWith(QStringLiteral("Port COM2 (/nonexistent/orvelin-com2) nelze otevřít")),
                 qPrintable(f.shown[2].record.text));
        QString buttons;
        for (const char *name : {"Button4", "Button5", "Button6", "Button7", "Button8", "Button9"})
            buttons += f.control<QPushButton>(name)->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
        QCOMPARE(buttons, QStringLiteral("110001"));
        QFile file(capture);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), earlier);
    }

    // "Ulož do souboru" unticked, as it is by default: every line the device
    // deleted is in the journal all the same.
    void emptyingWithoutCaptureIsJournaled()
    {
        orvtest::PrivateHome home;
        orv::sim::DeviceOptions options;
        options.preload = testLines(1, 3);
        ZirDevice device(options);
        Page p(device);
        QVERIFY(!p.box("CheckBox4")->isChecked());
        p.click("Button5");
        QVERIFY(runUntil([&] { return device.counters().linesAcked == 3; }));
        QCOMPARE(home.journal(), testLines(1, 3).chopped(1));
        p.click("Button8");
        QCOMPARE(home.journalFiles().size(), 1);
    }

    // An ACK goes only once its line is in the capture file and in the
    // journal: read at the moment the window queues each byte of an emptying
    // (the STX that asks for the first line, then an ACK for each line), the
    // two files hold every line up to the one that byte answers.
    void eachLineIsInBothFilesBeforeItsAck()
    {
        orvtest::PrivateHome home;
        orv::sim::DeviceOptions options;
        options.preload = testLines(1, 5);
        ZirDevice device(options);
        Page p(device);
        const QString capture = QDir::current().absoluteFilePath(QStringLiteral("acked.cap"));
        FileDialog::setResponder([&](const QString &) { return std::optional<QString>(capture); });
        p.box("CheckBox4")->setChecked(true);
        // Lines (each ends with its CR) in the capture file and the journal.
        QStringList atEachByte;
        QObject::connect(p.f->port(), &orv::ComPort::queued, [&](int bytes) {
            QFile file(capture);
            const QByteArray captured = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            atEachByte << QStringLiteral("%1 B: %2/%3").arg(bytes).arg(captured.count('\r')).arg(home.journal().count('\r'));
        });
        p.click("Button5");
        QVERIFY(runUntil([&] { return device.counters().linesAcked == 5; }));
        p.click("Button8");
        QCOMPARE(atEachByte.mid(0, 6), (QStringList{"1 B: 0/0", "1 B: 1/1", "1 B: 2/2", "1 B: 3/3", "1 B: 4/4", "1 B: 5/5"}));
    }

    // A capture file that cannot take a line stops the acknowledging with one
    // message: the device keeps that line and the ones after it.
    void captureFileThatFillsUp()
    {
        orv::sim::DeviceOptions options;
        options.preload = testLines(1, 3);
        ZirDevice device(options);
        Page p(device);
        const QString capture = QDir::current().absoluteFilePath(QStringLiteral("full.cap"));
        FileDialog::setResponder([&](const QString &) { return std::optional<QString>(capture); });
        p.box("CheckBox4")->setChecked(true);
        {
            FileSizeLimit limit(100); // the first line fits, the second does not
            p.click("Button5");
            QVERIFY(runUntil([&] { return p.boxes(Messages::Kind::Error).size() == 1; }));
        }
        QCOMPARE(p.buttons(), QStringLiteral("000011"));
        QCOMPARE(p.boxes(Messages::Kind::Error).size(), 1);
        QCOMPARE(device.counters().linesAcked, 1);
        QCOMPARE(device.memory(), testLines(2, 3));
        QFile file(capture);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().startsWith(orv::testLine(1).chopped(2)));
        // The line is shown all the same.
        QVERIFY(p.f->control<orv::Terminal>("ApdTerminal1")->model().rows().contains(
            QStringLiteral("0002**Testovací sekvence pro testování ZIR 01/02**0002")));
        p.click("Button8");
        QCOMPARE(p.buttons(), QStringLiteral("110001"));
        QCOMPARE(device.memory(), testLines(2, 3));
    }

    // A line too long for the transmit buffer fails at every fill step: one
    // box at a time, and the fill waits while its message is open, also when
    // the message first waits for another box to close.
    void oneMessageAtATime_data()
    {
        QTest::addColumn<bool>("otherBoxOpen");
        QTest::newRow("no other box") << false;
        QTest::newRow("another box open as the fill starts") << true;
    }
    void oneMessageAtATime()
    {
        QFETCH(bool, otherBoxOpen);
        const QByteArray longLine(5000, 'x');
        const QByteArray content = "a\r\n" + longLine + "\r\n" + longLine + "\r\nb\r\n" + longLine + "\r\nc\r\n";
        ZirDevice device;
        Page p(device);
        const QString source = QDir::current().absoluteFilePath(QStringLiteral("long.txt"));
        {
            QFile f(source);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        FileDialog::setResponder([&](const QString &) { return std::optional<QString>(source); });
        int open = 0, deepest = 0;
        QStringList shown;
        QByteArray atFirstFailure; // what the device held when the first failure was shown
        Messages::setResponder([&](const Messages::Record &r) {
            shown << r.text;
            if (r.text == QStringLiteral("Chyba při komunikaci.") && atFirstFailure.isNull())
                atFirstFailure = device.memory() + "";
            deepest = std::max(deepest, ++open);
            // As a modal box: the event loop runs, and with it the idle handler.
            QEventLoop loop;
            QTimer::singleShot(100, &loop, &QEventLoop::quit);
            loop.exec();
            --open;
            return Messages::Answer::Ok;
        });
        p.box("CheckBox3")->setChecked(true);
        p.click("Button4");
        if (otherBoxOpen) // the fill's first steps run in its loop
            Messages::showMessage(QStringLiteral("Jiná zpráva"));
        QVERIFY(runUntil([&] { return !p.box("CheckBox3")->isChecked(); }));
        QCOMPARE(deepest, 1);
        QStringList expected{Reminder, "Chyba při komunikaci.", "Chyba při komunikaci.", "Chyba při komunikaci."};
        if (otherBoxOpen)
            expected.insert(1, QStringLiteral("Jiná zpráva"));
        QCOMPARE(shown, expected);
        // The fill stood still from the first failure on: "b" came later.
        QVERIFY2(!atFirstFailure.contains('b'), atFirstFailure.constData());
        QVERIFY(runUntil([&] { return device.memory() == "a\n\rb\n\rc\n\r"; }));
        p.click("Button8");
    }

    // The device hangs up during a fill: one box (the port's), the fill stops
    // and stands as paused; the device back on the same node, "Pokračuj"
    // goes on with the next line.
    void deviceHangsUpDuringAFill()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("zir"));
        orv::sim::DeviceOptions options;
        options.hangupAfter = 5 * 56;
        auto first = std::make_unique<ZirDevice>(options);
        QVERIFY(QFile::link(first->slavePath(), link));
        qputenv("ORVELIN_COM2", QFile::encodeName(link));
        FormFixture f;
        f.create();
        f.control<QTabWidget>("PageControl1")->setCurrentIndex(1);
        int open = 0, deepest = 0;
        QList<Messages::Record> shown;
        Messages::setResponder([&](const Messages::Record &r) {
            shown << r;
            deepest = std::max(deepest, ++open);
            QEventLoop loop;
            QTimer::singleShot(100, &loop, &QEventLoop::quit);
            loop.exec();
            --open;
            return Messages::Answer::Ok;
        });
        auto *pokracuj = f.control<QPushButton>("Button7");
        QTest::mouseClick(f.control<QPushButton>("Button4"), Qt::LeftButton);
        QVERIFY(runUntil([&] { return pokracuj->isEnabled() && open == 0; }));
        QCOMPARE(deepest, 1);
        QCOMPARE(shown.size(), 2); // the cable reminder, then the fault
        QCOMPARE(shown[1].kind, Messages::Kind::Error);
        QVERIFY2(shown[1].text.contains(QLatin1String("COM2")), qPrintable(shown[1].text));
        QVERIFY(!f.control<QPushButton>("Button6")->isEnabled());

        ZirDevice second;
        orvtest::relink(link, second.slavePath());
        QTest::mouseClick(pokracuj, Qt::LeftButton);
        QVERIFY(runUntil([&] { return second.memory().size() >= 56; }));
        const int next = second.memory().left(4).toInt();
        QVERIFY2(next > 5, second.memory().left(4).constData());
        QCOMPARE(second.memory().left(56), orv::testLine(next));
        QCOMPARE(shown.size(), 2);
        QTest::mouseClick(f.control<QPushButton>("Button8"), Qt::LeftButton);
        qputenv("ORVELIN_COM2", "/nonexistent/orvelin-com2");
    }
};

QTEST_MAIN(TestTransferWindow)
#include "tst_transfer_window.moc"
