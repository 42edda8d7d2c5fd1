// The text kept in the shape of an edit mask, without a field: fitting texts
// to the mask's language, typing at a position, erasing, and completeness.

#include "models/maskmodel.h"

#include <QTest>

using namespace orv;

namespace {

const QString synchroMask = QStringLiteral("0>A;1; ");
const QString dateMask = QStringLiteral("!90/90/00;1; ");
const QString timeMask = QStringLiteral("!90:00:00;1; ");
// The window's separators.
const MaskSeparators windowSeparators{u'-', u':'};

} // namespace

class TestMaskModel : public QObject {
    Q_OBJECT

private slots:
    void setTextFitsToMask_data()
    {
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QString>("initial");   // set with the separators '-' and ':'
        QTest::addColumn<QChar>("separator");   // the date or time separator at the second set
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<bool>("complete");

        QTest::newRow("synchro, lower case of the same text") << synchroMask << "0D" << QChar() << "0d" << "0D" << false << true;
        QTest::newRow("synchro, new value shown in upper case") << synchroMask << "0D" << QChar() << "1a" << "1A" << true << true;
        QTest::newRow("synchro, letter in the digit position") << synchroMask << "0D" << QChar() << "D0" << " 0" << true << false;
        QTest::newRow("synchro, too long") << synchroMask << "0D" << QChar() << "0DX" << "0D" << false << true;
        QTest::newRow("synchro, empty") << synchroMask << "0D" << QChar() << "" << "  " << true << false;
        QTest::newRow("date, full") << dateMask << "" << QChar() << "14-12-24" << "14-12-24" << true << true;
        QTest::newRow("date, blank text with other separators") << dateMask << "" << QChar() << "  .  .  " << "  -  -  " << false << false;
        QTest::newRow("date, optional day digit blank") << dateMask << "" << QChar() << " 5-06-24" << " 5-06-24" << true << true;
        QTest::newRow("date, separator changed since") << dateMask << "14-12-24" << QChar(u'.') << "14-12-24" << "14.12.24" << true << true;
        QTest::newRow("date, digits not padded") << dateMask << "" << QChar() << "5-6-24" << "5 -6 -24" << true << false;
        QTest::newRow("date, too short") << dateMask << "" << QChar() << "14-12" << "14-12-  " << true << false;
        QTest::newRow("date, letters") << dateMask << "14-12-24" << QChar() << "ab-cd-ef" << "  -  -  " << true << false;
        QTest::newRow("time, full") << timeMask << "00:  :  " << QChar() << "09:05:07" << "09:05:07" << true << true;
        QTest::newRow("time, design text") << timeMask << "" << QChar() << "00:  :  " << "00:  :  " << true << false;
        QTest::newRow("time, separator changed since") << timeMask << "09:05:07" << QChar(u'.') << "09:05:07" << "09.05.07" << true << true;
        QTest::newRow("time, too long") << timeMask << "" << QChar() << "12:34:56:78" << "12:34:56" << true << true;
    }

    void setTextFitsToMask()
    {
        QFETCH(QString, mask);
        QFETCH(QString, initial);
        QFETCH(QChar, separator);
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QFETCH(bool, changed);
        QFETCH(bool, complete);

        MaskModel model(mask, windowSeparators);
        model.setText(initial);
        if (!separator.isNull())
            model.setSeparators({separator, separator});
        QCOMPARE(model.setText(input), changed);
        QCOMPARE(model.text(), expected);
        QCOMPARE(model.isComplete(), complete);
        QCOMPARE(model.isComplete(expected), complete);
    }

    // The parts of the language the window's masks do not use.
    void maskLanguage_data()
    {
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("complete");

        QTest::newRow("escaped slash is a literal, no separator") << "00\\/00;1; " << "1224" << "12/24" << true;
        QTest::newRow("lower case") << "<AA;1; " << "Xy" << "xy" << true;
        QTest::newRow("as typed after upper case") << ">A<>A;1; " << "xy" << "Xy" << true;
        QTest::newRow("optional letter left blank") << "Aa;1; " << "b" << "b " << true;
        QTest::newRow("required letter blank") << "Aa;1; " << " b" << " b" << false;
        QTest::newRow("without literals") << "00/00;0; " << "1224" << "12-24" << true;
        QTest::newRow("without literals, a separator is no digit") << "00/00;0; " << "12-24" << "12- 2" << false;
        QTest::newRow("blank character of its own") << "00/00;1;_" << "1" << "1_-__" << false;
        QTest::newRow("nothing after the mask") << "99" << "5" << "5 " << true;
        QTest::newRow("trailing backslash dropped") << "0\\" << "7x" << "7" << true;
        QTest::newRow("no mask: the text as it is") << "" << "any text" << "any text" << true;
    }

    void maskLanguage()
    {
        QFETCH(QString, mask);
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QFETCH(bool, complete);

        MaskModel model(mask, windowSeparators);
        model.setText(input);
        QCOMPARE(model.text(), expected);
        QCOMPARE(model.isComplete(), complete);
    }

    // Keys at a position: "from" and "to" are the selection before (equal: the
    // cursor), "fromAfter" and "toAfter" after. In "keys", '\b' is Backspace,
    // '\x7f' Delete, any other character is typed.
    void keysAtPosition_data()
    {
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("fromAfter");
        QTest::addColumn<int>("toAfter");
        QTest::addColumn<bool>("refused");

        const QString empty = QStringLiteral("  -  -  ");
        const QString date = QStringLiteral("14-12-24");
        QTest::newRow("digits skip the separators") << dateMask << empty << 0 << 0 << "1412" << "14-12-  " << 6 << 6 << false;
        QTest::newRow("separator steps over its place") << dateMask << empty << 2 << 2 << "-" << empty << 3 << 3 << false;
        QTest::newRow("separator right after the jump does nothing") << dateMask << empty << 0 << 0 << "14-1" << "14-1 -  " << 4 << 4 << false;
        QTest::newRow("literal shown with an earlier separator") << dateMask << "14.12.24" << 2 << 2 << ".7" << "14.72.24" << 4 << 4 << false;
        QTest::newRow("current separator over an earlier one") << dateMask << "14.12.24" << 5 << 5 << "-" << "14.12.24" << 6 << 6 << false;
        QTest::newRow("shown text too short is fitted first") << dateMask << "141" << 4 << 4 << "2" << "14-12-  " << 6 << 6 << false;
        QTest::newRow("letter into a digit refused") << dateMask << date << 0 << 0 << "x" << date << 0 << 0 << true;
        QTest::newRow("blank into an optional position") << dateMask << date << 0 << 0 << " " << " 4-12-24" << 1 << 1 << false;
        QTest::newRow("blank into a required position refused") << dateMask << date << 1 << 1 << " " << date << 1 << 1 << true;
        QTest::newRow("letters in the mask's case") << synchroMask << "0D" << 0 << 0 << "1b" << "1B" << 2 << 2 << false;
        QTest::newRow("past the last position refused") << synchroMask << "0D" << 0 << 0 << "123" << "12" << 2 << 2 << true;
        QTest::newRow("selection blanked and typed over") << dateMask << date << 0 << 8 << "5" << "5 -  -  " << 1 << 1 << false;
        QTest::newRow("refused key keeps the selection") << dateMask << date << 3 << 5 << "x" << date << 3 << 5 << true;
        QTest::newRow("time typed over") << timeMask << "00:  :  " << 0 << 0 << "093015" << "09:30:15" << 8 << 8 << false;
        QTest::newRow("backspace over a separator") << dateMask << date << 3 << 3 << "\b" << "1 -12-24" << 1 << 1 << false;
        QTest::newRow("backspace at the start") << dateMask << date << 0 << 0 << "\b" << date << 0 << 0 << false;
        QTest::newRow("backspace a selection") << dateMask << date << 0 << 4 << "\b" << "  - 2-24" << 0 << 0 << false;
        QTest::newRow("delete on a separator") << dateMask << date << 2 << 2 << "\x7f" << "14- 2-24" << 2 << 2 << false;
        QTest::newRow("delete a selection") << dateMask << date << 3 << 5 << "\x7f" << "14-  -24" << 3 << 3 << false;
        QTest::newRow("delete past the last position") << dateMask << date << 8 << 8 << "\x7f" << date << 8 << 8 << false;
    }

    void keysAtPosition()
    {
        QFETCH(QString, mask);
        QFETCH(QString, shown);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QString, keys);
        QFETCH(QString, expected);
        QFETCH(int, fromAfter);
        QFETCH(int, toAfter);
        QFETCH(bool, refused);

        MaskModel model(mask, windowSeparators);
        model.setShownText(shown);
        model.select(from, to);
        bool anyRefused = false;
        for (QChar c : keys) {
            if (c == u'\b')
                model.eraseBackward();
            else if (c == u'\x7f')
                model.eraseForward();
            else
                anyRefused |= !model.type(c);
        }
        QCOMPARE(model.text(), expected);
        QCOMPARE(model.selectionStart(), fromAfter);
        QCOMPARE(model.selectionEnd(), toAfter);
        if (fromAfter == toAfter)
            QCOMPARE(model.cursor(), fromAfter);
        QCOMPARE(anyRefused, refused);
    }

    // A text set keeps the cursor where it was and drops the selection; the
    // same text again changes nothing, the selection included.
    void setTextKeepsTheCursor()
    {
        MaskModel model(dateMask, windowSeparators);
        model.setText(QStringLiteral("14-12-24"));
        model.setCursor(7);
        QVERIFY(model.setText(QStringLiteral("1-1")));
        QCOMPARE(model.text(), QStringLiteral("1 -1 -  "));
        QCOMPARE(model.cursor(), 7);

        model.select(3, 5);
        QVERIFY(!model.setText(QStringLiteral("1 -1 -  ")));
        QVERIFY(model.hasSelection());
        QVERIFY(model.setText(QString()));
        QVERIFY(!model.hasSelection());
        QCOMPARE(model.cursor(), 5);
    }
};

QTEST_APPLESS_MAIN(TestMaskModel)
#include "tst_maskmodel.moc"
