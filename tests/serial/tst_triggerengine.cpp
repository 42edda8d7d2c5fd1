// The receive side of the serial port on its own: the received stream, the
// triggers and the order of their events, driven step by step without a line.

#include "serial/triggerengine.h"

#include <QHash>
#include <QRegularExpression>
#include <QTest>

using orv::TriggerEngine;

namespace {

// Received bytes as the log shows them: CR as "|", LF as "/".
QString shown(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes).replace(QLatin1Char('\r'), QLatin1Char('|')).replace(QLatin1Char('\n'), QLatin1Char('/'));
}

// Runs a script of steps on an engine and logs the events delivered:
//   "+name=pattern"  adds a data trigger ("+name~pattern" ignoring case)
//   "+name"          adds a timer trigger
//   "<bytes"         bytes arrive ("<70000*z": 70000 bytes "z")
//   "!name"          the timer runs out
//   "@name"          the timer is armed anew
//   "-name"          the trigger is removed
//   "read N"         the reader takes N bytes outside any handler
//   "close"          the port closes
//   "events"         delivers every event due; the data-available handler
//                    reads what it is told of ("events unread": it does not)
// Log: "a2:AB" for a count of 2 whose handler read A and B ("a2" when it did
// not read), "d:cr@5" for the data trigger "cr" at position 5, "t:poll@0" for
// the timer "poll" at position 0.
struct Script {
    TriggerEngine engine;
    QHash<QString, quint16> handles;
    QStringList log;

    void run(const QStringList &steps)
    {
        for (const QString &step : steps)
            perform(step);
    }

    void perform(const QString &step)
    {
        const QString arg = step.mid(1);
        if (step.startsWith(QLatin1Char('+'))) {
            const qsizetype sep = arg.indexOf(QRegularExpression(QStringLiteral("[=~]")));
            if (sep < 0) {
                handles.insert(arg, engine.addTimerTrigger());
            } else {
                const bool ignoreCase = arg[sep] == QLatin1Char('~');
                handles.insert(arg.left(sep), engine.addDataTrigger(arg.mid(sep + 1).toLatin1(), ignoreCase));
            }
        } else if (step.startsWith(QLatin1Char('<'))) {
            const QRegularExpressionMatch repeat = QRegularExpression(QStringLiteral("^(\\d+)\\*(.)$")).match(arg);
            engine.received(repeat.hasMatch() ? QByteArray(repeat.captured(1).toInt(), repeat.captured(2)[0].toLatin1())
                                              : arg.toLatin1());
        } else if (step.startsWith(QLatin1Char('!'))) {
            engine.timerExpired(handles.value(arg));
        } else if (step.startsWith(QLatin1Char('@'))) {
            engine.timerReset(handles.value(arg));
        } else if (step.startsWith(QLatin1Char('-'))) {
            engine.removeTrigger(handles.value(arg));
        } else if (step.startsWith(QStringLiteral("read "))) {
            QByteArray bytes(step.mid(5).toInt(), '\0');
            QVERIFY(engine.take(bytes.data(), bytes.size()));
        } else if (step == QStringLiteral("close")) {
            engine.closed();
        } else if (step.startsWith(QStringLiteral("events"))) {
            deliver(step == QStringLiteral("events"));
        } else {
            QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
        }
    }

    QString nameOf(quint16 handle) const { return handles.key(handle, QStringLiteral("?")); }

    void deliver(bool read)
    {
        for (int guard = 0; guard < 1000; ++guard) {
            const bool due = engine.hasEvent();
            const std::optional<TriggerEngine::Event> event = engine.nextEvent();
            QCOMPARE(event.has_value(), due);
            if (!event)
                return;
            switch (event->kind) {
            case TriggerEngine::Event::Avail: {
                QVERIFY(event->value > 0 && event->value <= engine.unread());
                QCOMPARE(event->pos, engine.readPos());
                QString entry = QStringLiteral("a%1").arg(event->value);
                if (read) {
                    QByteArray bytes(event->value, '\0');
                    QVERIFY(engine.take(bytes.data(), bytes.size()));
                    entry += QLatin1Char(':') + (bytes.size() > 16 ? QStringLiteral("…") : shown(bytes));
                }
                log << entry;
                break;
            }
            case TriggerEngine::Event::Data:
                log << QStringLiteral("d:%1@%2").arg(nameOf(event->value)).arg(event->pos);
                break;
            case TriggerEngine::Event::Timer:
                log << QStringLiteral("t:%1@%2").arg(nameOf(event->value)).arg(event->pos);
                break;
            }
        }
        QFAIL("events keep coming");
    }
};

} // namespace

class TestTriggerEngine : public QObject {
    Q_OBJECT

private slots:
    void delivery_data();
    void delivery();
    void handlesSkipZeroAndTheOnesInUse();
};

void TestTriggerEngine::delivery_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("log");

    // Order of delivery.
    QTest::newRow("bytes in front of a match come first")
        << QStringList{"+cr=\r", "<AB\rCD\r", "events"} << "a2:AB d:cr@2 a3:|CD d:cr@5 a1:|";
    QTest::newRow("one arrival: by position, then by handle")
        << QStringList{"+abc=ABC", "+b=B", "+b2=B", "<xABC", "events"}
        << "a1:x d:abc@1 a1:A d:b@2 d:b2@2 a2:BC";
    QTest::newRow("found in an earlier arrival, delivered first")
        << QStringList{"+abc=ABC", "+b=B", "<AB", "<C", "events"} << "a1:A d:b@1 d:abc@0 a2:BC";
    QTest::newRow("a timer's expiry sits at the end of the stream")
        << QStringList{"+t", "<AB", "!t", "<C", "events"} << "a2:AB t:t@2 a1:C";

    // Patterns.
    QTest::newRow("pattern split across three arrivals")
        << QStringList{"+abc=ABC", "<xA", "events", "<B", "events", "<Cy", "events"} << "a2:xA a1:B d:abc@1 a2:Cy";
    QTest::newRow("ignoring case, ASCII letters only")
        << QStringList{"+ok~ok", QString::fromLatin1("+a~\xe1"), QString::fromLatin1("<aOkbOK\xc1\xe1"), "events"}
        << QString::fromLatin1("a1:a d:ok@1 a3:Okb d:ok@4 a3:OK\xc1 d:a@7 a1:\xe1");
    QTest::newRow("case matters") << QStringList{"+ok=ok", "<aOkbok", "events"} << "a4:aOkb d:ok@4 a2:ok";
    QTest::newRow("matches of one trigger do not overlap")
        << QStringList{"+aa=AA", "<AAAAA", "events"} << "d:aa@0 a2:AA d:aa@2 a3:AAA";
    QTest::newRow("only what arrives after the trigger is added")
        << QStringList{"<xO", "+ok=OK", "<KOK", "events"} << "a3:xOK d:ok@3 a2:OK";

    // Reading.
    QTest::newRow("left unread, reported again with more")
        << QStringList{"+cr=\r", "<AB", "events unread", "<C", "events unread", "<\rD", "events unread"}
        << "a2 a3 d:cr@3 a5";
    QTest::newRow("reader takes some before delivery") << QStringList{"+cr=\r", "<AB\r", "read 1", "events"}
                                                       << "a1:B d:cr@2 a1:|";
    QTest::newRow("reader takes all before delivery") << QStringList{"+cr=\r", "<AB\r", "read 3", "events"}
                                                      << "d:cr@2";
    QTest::newRow("counts above 65535 in turn") << QStringList{"<70000*z", "events"} << "a65535:… a4465:…";
    QTest::newRow("a full count left unread holds the events behind it")
        << QStringList{"+cr=\r", "<70000*z", "<\r", "events unread", "events unread", "read 70000", "events"}
        << "a65535 d:cr@70000 a1:|";

    // Closing and removal.
    QTest::newRow("close withdraws data events, keeps timer expiries")
        << QStringList{"+cr=\r", "+t", "<A\r", "!t", "close", "events"} << "t:t@0";
    QTest::newRow("after a close the stream is searched from its start")
        << QStringList{"+ok=OK", "<xO", "events", "close", "<KOK", "events"} << "a2:xO a1:K d:ok@1 a2:OK";
    QTest::newRow("removal withdraws the trigger's events")
        << QStringList{"+cr=\r", "+lf=\n", "<A\rB\nC", "-cr", "events"} << "a3:A|B d:lf@3 a2:/C";
    QTest::newRow("re-arming withdraws an expiry, removal too")
        << QStringList{"+t", "+u", "+v", "!t", "!u", "!v", "@t", "-u", "events"} << "t:v@0";
}

void TestTriggerEngine::delivery()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, log);

    Script script;
    script.run(steps);
    QCOMPARE(script.log.join(QLatin1Char(' ')), log);
}

// Handles are counted up, so that a removed trigger's handle is not soon
// handed out again; the count wraps past 0 and around the triggers in use.
void TestTriggerEngine::handlesSkipZeroAndTheOnesInUse()
{
    TriggerEngine engine;
    const quint16 first = engine.addTimerTrigger();
    const quint16 second = engine.addDataTrigger("x", false);
    QCOMPARE(first, quint16(1));
    QCOMPARE(second, quint16(2));
    for (int i = 0; i < 0xFFFF - 2; ++i)
        QCOMPARE(engine.removeTrigger(engine.addTimerTrigger()), TriggerEngine::TriggerKind::Timer);
    QCOMPARE(engine.addTimerTrigger(), quint16(3));
    QCOMPARE(engine.kindOf(first), TriggerEngine::TriggerKind::Timer);
    QCOMPARE(engine.kindOf(second), TriggerEngine::TriggerKind::Data);
    QCOMPARE(engine.removeTrigger(0), TriggerEngine::TriggerKind::None);
}

QTEST_APPLESS_MAIN(TestTriggerEngine)
#include "tst_triggerengine.moc"
