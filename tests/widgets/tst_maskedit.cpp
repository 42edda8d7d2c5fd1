// The masked edit field over its model: the change signal of a set text, what
// the user types through key events, the mouse, and the checks made when the
// field is entered and left. The mask's own rules are tested on the model
// (tests/models).

#include "core/formatsettings.h"
#include "widgets/maskedit.h"
#include "widgets/messages.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace orv;

namespace {

const QString synchroMask = QStringLiteral("0>A;1; ");
const QString dateMask = QStringLiteral("!90/90/00;1; ");
const QString timeMask = QStringLiteral("!90:00:00;1; ");
const QString refusal = QStringLiteral("Invalid input value.  Use escape key to abandon changes.");

QTestEventList typing(const QString &chars)
{
    QTestEventList list;
    list.addKeyClicks(chars);
    return list;
}

QTestEventList keys(std::initializer_list<Qt::Key> keyList, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTestEventList list;
    for (Qt::Key key : keyList)
        list.addKeyClick(key, modifiers);
    return list;
}

} // namespace

class TestMaskEdit : public QObject {
    Q_OBJECT

    // A window with a plain line edit, the field under test, a second masked
    // field and a button, in this tab order.
    std::unique_ptr<QWidget> window;
    QLineEdit *before = nullptr;
    MaskEdit *field = nullptr;
    MaskEdit *next = nullptr;
    QPushButton *button = nullptr;
    QList<Messages::Record> boxes;
    FormatSettings systemFormats;

    void prepare(const QString &mask, const QString &text)
    {
        field->setEditMask(mask);
        field->setText(text);
    }

    // Enters the field with Tab from the line edit before it.
    bool enterByTab()
    {
        before->setFocus(Qt::OtherFocusReason);
        if (!before->hasFocus())
            return false;
        QTest::keyClick(before, Qt::Key_Tab);
        return field->hasFocus();
    }

private slots:
    void initTestCase()
    {
        systemFormats = formatSettings();
        Messages::setResponder([this](const Messages::Record &record) {
            boxes.append(record);
            return Messages::Answer::Ok;
        });
    }

    void cleanupTestCase()
    {
        formatSettings() = systemFormats;
        Messages::setResponder({});
    }

    void init()
    {
        formatSettings().dateSeparator = u'-';
        formatSettings().timeSeparator = u':';
        boxes.clear();
        window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(window.get());
        before = new QLineEdit(window.get());
        field = new MaskEdit(window.get());
        next = new MaskEdit(window.get());
        next->setEditMask(timeMask);
        next->setText(QStringLiteral("12:00:00"));
        layout->addWidget(before);
        layout->addWidget(field);
        layout->addWidget(next);
        button = new QPushButton(QStringLiteral("Nastav"), window.get());
        layout->addWidget(button);
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }

    void cleanup()
    {
        window.reset();
    }

    // How a text is fitted is the model's (tests/models); the field fits with
    // the separators of the current formats and reports a change once, only
    // when the text it shows changes.
    void setTextReportsChanges_data()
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
        QTest::newRow("date, blank text with other separators") << dateMask << "" << QChar() << "  .  .  " << "  -  -  " << false << false;
        QTest::newRow("date, separator changed since") << dateMask << "14-12-24" << QChar(u'.') << "14-12-24" << "14.12.24" << true << true;
        QTest::newRow("time, design text") << timeMask << "" << QChar() << "00:  :  " << "00:  :  " << true << false;
        QTest::newRow("time, separator changed since") << timeMask << "09:05:07" << QChar(u'.') << "09:05:07" << "09.05.07" << true << true;
    }

    void setTextReportsChanges()
    {
        QFETCH(QString, mask);
        QFETCH(QString, initial);
        QFETCH(QChar, separator);
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QFETCH(bool, changed);
        QFETCH(bool, complete);

        prepare(mask, initial);
        if (!separator.isNull()) {
            formatSettings().dateSeparator = separator;
            formatSettings().timeSeparator = separator;
        }
        QSignalSpy changes(field, &MaskEdit::changed);
        field->setText(input);
        QCOMPARE(field->text(), expected);
        QCOMPARE(changes.count(), changed ? 1 : 0);
        QCOMPARE(field->isComplete(), complete);
    }

    void keysEditInPlace_data()
    {
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QString>("initial");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<int>("selection"); // characters selected from the cursor on
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QTestEventList>("events");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("cursorAfter"); // -1: not checked
        QTest::addColumn<int>("changes");

        const QString empty = QStringLiteral("  -  -  ");
        const QString date = QStringLiteral("14-12-24");
        QTest::newRow("synchro typed") << synchroMask << "0D" << 0 << 0 << "" << typing("1b") << "1B" << 2 << 2;
        QTest::newRow("synchro, letter into the digit position") << synchroMask << "0D" << 0 << 0 << "" << typing("x") << "0D" << 0 << 0;
        QTest::newRow("synchro, blank into a required position") << synchroMask << "0D" << 0 << 0 << "" << typing(" ") << "0D" << 0 << 0;
        QTest::newRow("synchro, past the end") << synchroMask << "0D" << 0 << 0 << "" << typing("123") << "12" << 2 << 2;
        QTest::newRow("date, digits skip the separators") << dateMask << empty << 0 << 0 << "" << typing("141224") << date << 8 << 6;
        QTest::newRow("date, typed separators") << dateMask << empty << 0 << 0 << "" << typing("14-12-24") << date << 8 << 6;
        QTest::newRow("date, letter changes nothing") << dateMask << empty << 0 << 0 << "" << typing("1a4") << "14-  -  " << 3 << 2;
        QTest::newRow("date, digit with the cursor on a separator") << dateMask << empty << 2 << 0 << "" << typing("1") << "  -1 -  " << 4 << 1;
        QTest::newRow("date, blank into an optional position") << dateMask << date << 0 << 0 << "" << typing(" ") << " 4-12-24" << 1 << 1;
        QTest::newRow("time typed over") << timeMask << "00:  :  " << 0 << 0 << "" << typing("093015") << "09:30:15" << 8 << 5;
        QTest::newRow("backspace over a separator") << dateMask << date << 3 << 0 << "" << keys({Qt::Key_Backspace}) << "1 -12-24" << 1 << 1;
        QTest::newRow("backspace twice") << dateMask << date << 3 << 0 << "" << keys({Qt::Key_Backspace, Qt::Key_Backspace}) << "  -12-24" << 0 << 2;
        QTest::newRow("backspace at the start") << dateMask << date << 0 << 0 << "" << keys({Qt::Key_Backspace}) << date << 0 << 0;
        QTest::newRow("delete") << dateMask << date << 3 << 0 << "" << keys({Qt::Key_Delete}) << "14- 2-24" << 3 << 1;
        QTest::newRow("delete on a separator") << dateMask << date << 2 << 0 << "" << keys({Qt::Key_Delete}) << "14- 2-24" << 2 << 1;
        QTest::newRow("delete a selection") << dateMask << date << 3 << 2 << "" << keys({Qt::Key_Delete}) << "14-  -24" << 3 << 1;
        QTest::newRow("type over the whole text selected") << dateMask << date << 0 << 8 << "" << typing("5") << "5 -  -  " << 1 << 1;
        QTest::newRow("letter over a selection") << dateMask << date << 0 << 8 << "" << typing("x") << date << -1 << 0;
        QTest::newRow("moving leaves the text") << dateMask << date << 0 << 0 << ""
            << keys({Qt::Key_Right, Qt::Key_Right, Qt::Key_End, Qt::Key_Left}) << date << 7 << 0;
        QTest::newRow("paste, one change") << dateMask << empty << 0 << 0 << "311299"
            << keys({Qt::Key_V}, Qt::ControlModifier) << "31-12-99" << 8 << 1;
        QTest::newRow("paste, other separators") << dateMask << empty << 0 << 0 << "14.12.24"
            << keys({Qt::Key_V}, Qt::ControlModifier) << date << 8 << 1;
        QTestEventList withModifiers;
        withModifiers.addKeyClick(Qt::Key_1, Qt::AltModifier);
        withModifiers.addKeyClick(Qt::Key_2, Qt::ControlModifier);
        QTest::newRow("digits with Alt or Ctrl type nothing") << dateMask << empty << 0 << 0 << ""
            << withModifiers << empty << 0 << 0;
    }

    void keysEditInPlace()
    {
        QFETCH(QString, mask);
        QFETCH(QString, initial);
        QFETCH(int, cursor);
        QFETCH(int, selection);
        QFETCH(QString, clipboard);
        QFETCH(QTestEventList, events);
        QFETCH(QString, expected);
        QFETCH(int, cursorAfter);
        QFETCH(int, changes);

        prepare(mask, initial);
        QApplication::clipboard()->setText(clipboard);
        field->setFocus();
        field->setCursorPosition(cursor);
        if (selection)
            field->setSelection(cursor, selection);
        QSignalSpy changed(field, &MaskEdit::changed);

        events.simulate(field);
        QCOMPARE(field->text(), expected);
        if (cursorAfter >= 0)
            QCOMPARE(field->cursorPosition(), cursorAfter);
        QCOMPARE(changed.count(), changes);
        QCOMPARE(field->isModified(), changes > 0);

        // Setting the text, even the same one, ends the edit.
        field->setText(field->text());
        QVERIFY(!field->isModified());
    }

    // edited() is the user's key that types, erases or pastes, also where it
    // leaves the text as it was: what stops the window's live clock. Moves,
    // refused keys and texts the program sets are none.
    void editedByKeysAlone_data()
    {
        QTest::addColumn<QTestEventList>("events");
        QTest::addColumn<int>("edits");
        QTest::newRow("a digit") << typing("2") << 1;
        QTest::newRow("the digit that is there") << typing("1") << 1;
        QTest::newRow("a letter the mask refuses") << typing("x") << 0;
        QTest::newRow("moving") << keys({Qt::Key_Right, Qt::Key_End, Qt::Key_Home}) << 0;
        QTest::newRow("delete") << keys({Qt::Key_Delete}) << 1;
        QTest::newRow("paste") << keys({Qt::Key_V}, Qt::ControlModifier) << 1;
    }
    void editedByKeysAlone()
    {
        QFETCH(QTestEventList, events);
        prepare(timeMask, QStringLiteral("09:30:15"));
        QApplication::clipboard()->setText(QStringLiteral("1"));
        QVERIFY(enterByTab());
        QSignalSpy edited(field, &MaskEdit::edited);
        field->setText(QStringLiteral("10:00:00"));
        events.simulate(field);
        QTEST(int(edited.size()), "edits");
    }

    void cutBlanksTheSelection()
    {
        prepare(dateMask, QStringLiteral("14-12-24"));
        field->setSelection(6, 2);
        QSignalSpy changed(field, &MaskEdit::changed);
        QTest::keyClick(field, Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(field->text(), QStringLiteral("14-12-  "));
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("24"));
        QCOMPARE(changed.count(), 1);
    }

    // Text committed by an input method is typed like keys, as one change.
    void inputMethodTextTypedOver()
    {
        prepare(dateMask, QStringLiteral("14-12-24"));
        field->setCursorPosition(0);
        QSignalSpy changed(field, &MaskEdit::changed);
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("0x5"));
        QApplication::sendEvent(field, &commit);
        QCOMPARE(field->text(), QStringLiteral("05-12-24"));
        QCOMPARE(changed.count(), 1);
    }

    // Tab into "0D", then 0 and A: the first key changes nothing, the second
    // gives "0A", and only that one is reported.
    void synchroTypedOverUsualValue()
    {
        prepare(synchroMask, QStringLiteral("0D"));
        // As a change handler may do: select the whole text for retyping.
        QStringList reported;
        connect(field, &MaskEdit::changed, this, [&] {
            reported << field->text();
            field->selectAll();
        });
        QVERIFY(enterByTab());
        // Placed once the focus has been told of (the window's screen reader
        // hears of the focus first).
        QTRY_COMPARE(field->cursorPosition(), 0);
        QVERIFY(!field->hasSelectedText());

        QTest::keyClick(field, '0');
        QCOMPARE(field->text(), QStringLiteral("0D"));
        QTest::keyClick(field, 'A');
        QCOMPARE(field->text(), QStringLiteral("0A"));
        QCOMPARE(reported, QStringList{QStringLiteral("0A")});
        QCOMPARE(field->selectedText(), QStringLiteral("0A"));
    }

    // An edit that leaves a required digit empty cannot be left; Escape goes
    // back to the text the field had when it was entered, and then it can.
    void leavingIncompleteEditIsRefused()
    {
        prepare(dateMask, QStringLiteral("14-12-24"));
        QSignalSpy exited(field, &MaskEdit::exited);
        QSignalSpy nextExited(next, &MaskEdit::exited);
        QVERIFY(enterByTab());
        QTest::keyClick(field, Qt::Key_End);
        QTest::keyClick(field, Qt::Key_Backspace);
        QCOMPARE(field->text(), QStringLiteral("14-12-2 "));

        QTest::keyClick(field, Qt::Key_Tab);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].kind, Messages::Kind::Error);
        QCOMPARE(boxes[0].text, refusal);
        QVERIFY(field->hasFocus());
        QCOMPARE(exited.count(), 0);
        QCOMPARE(nextExited.count(), 0); // the next field was never entered
        QCOMPARE(field->text(), QStringLiteral("14-12-2 "));

        // Refused twice: Escape still knows the text from before the edit.
        QTest::keyClick(field, '3');
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClick(field, Qt::Key_Backspace);
        QCOMPARE(field->text(), QStringLiteral("14-12-  "));
        QTest::keyClick(field, Qt::Key_Tab);
        QCOMPARE(boxes.size(), 2);
        QVERIFY(field->hasFocus());

        QSignalSpy changed(field, &MaskEdit::changed);
        QTest::keyClick(field, Qt::Key_Escape);
        QCOMPARE(field->text(), QStringLiteral("14-12-24"));
        QCOMPARE(changed.count(), 1);
        QVERIFY(!field->isModified());
        QTest::keyClick(field, Qt::Key_Escape);
        QCOMPARE(changed.count(), 1);

        QTest::keyClick(field, Qt::Key_Tab);
        QVERIFY(next->hasFocus());
        QCOMPARE(exited.count(), 1);
        QCOMPARE(boxes.size(), 2);
    }

    // A click on a button that tries to leave the field is refused with the
    // field: the button's handler does not run. Once the field may be left,
    // clicks work again. The events go to the button, as QTest sends them to
    // a widget, or through the window, as the platform delivers them.
    void refusalSwallowsTheClick_data()
    {
        QTest::addColumn<bool>("throughWindow");
        QTest::newRow("events to the button") << false;
        QTest::newRow("events through the window") << true;
    }

    void refusalSwallowsTheClick()
    {
        QFETCH(bool, throughWindow);
        const auto clickButton = [&] {
            if (throughWindow)
                QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                                  button->mapTo(window.get(), button->rect().center()));
            else
                QTest::mouseClick(button, Qt::LeftButton);
        };
        prepare(dateMask, QStringLiteral("14-12-24"));
        QSignalSpy clicked(button, &QPushButton::clicked);
        QSignalSpy exited(field, &MaskEdit::exited);
        QVERIFY(enterByTab());
        QTest::keyClick(field, Qt::Key_End);
        QTest::keyClick(field, Qt::Key_Backspace);

        for (int attempt = 1; attempt <= 2; ++attempt) {
            clickButton();
            QCOMPARE(clicked.count(), 0);
            QCOMPARE(boxes.size(), attempt);
            QCOMPARE(boxes.last().text, refusal);
            QVERIFY(field->hasFocus());
            QVERIFY(!button->isDown());
        }

        QTest::keyClick(field, Qt::Key_Escape);
        clickButton();
        QCOMPARE(clicked.count(), 1);
        QVERIFY(button->hasFocus());
        QCOMPARE(exited.count(), 1);
        clickButton();
        QCOMPARE(clicked.count(), 2);
        QCOMPARE(boxes.size(), 2);
    }

    void leavingIsAllowed_data()
    {
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QTestEventList>("events");
        QTest::addColumn<QString>("expected");

        QTest::newRow("complete edit") << dateMask << "14-12-24" << typing("01") << "01-12-24";
        QTest::newRow("unmodified with empty required digits") << timeMask << "00:  :  " << QTestEventList() << "00:  :  ";
        QTest::newRow("optional digit emptied") << dateMask << "14-12-24" << keys({Qt::Key_Delete}) << " 4-12-24";
        QTest::newRow("edit abandoned with escape") << dateMask << "14-12-24"
            << keys({Qt::Key_End, Qt::Key_Backspace, Qt::Key_Escape}) << "14-12-24";
    }

    void leavingIsAllowed()
    {
        QFETCH(QString, mask);
        QFETCH(QString, initial);
        QFETCH(QTestEventList, events);
        QFETCH(QString, expected);

        prepare(mask, initial);
        QSignalSpy exited(field, &MaskEdit::exited);
        QVERIFY(enterByTab());
        events.simulate(field);
        QCOMPARE(field->text(), expected);
        QTest::keyClick(field, Qt::Key_Tab);
        QVERIFY(next->hasFocus());
        QCOMPARE(exited.count(), 1);
        QVERIFY(boxes.isEmpty());
        QVERIFY(!field->isModified());
    }

    // Ways of losing the focus that are no leaving by the user: no refusal, no
    // exit.
    void losingFocusWithoutLeaving_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("window deactivated") << 0;
        QTest::newRow("field disabled") << 1;
        QTest::newRow("field hidden") << 2;
        QTest::newRow("window closed") << 3;
        QTest::newRow("window destroyed") << 4;
    }

    void losingFocusWithoutLeaving()
    {
        QFETCH(int, how);
        prepare(dateMask, QStringLiteral("14-12-24"));
        QSignalSpy exited(field, &MaskEdit::exited);
        QVERIFY(enterByTab());
        QTest::keyClick(field, Qt::Key_End);
        QTest::keyClick(field, Qt::Key_Backspace);

        switch (how) {
        case 0: {
            QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
            QApplication::sendEvent(field, &out);
            break;
        }
        case 1: field->setEnabled(false); break;
        case 2: field->hide(); break;
        case 3: window->close(); break;
        case 4: window.reset(); break;
        }
        QVERIFY(boxes.isEmpty());
        if (window)
            QCOMPARE(exited.count(), 0);
    }

    void mouseClickPlacesCursorAndReports()
    {
        prepare(dateMask, QStringLiteral("14-12-24"));
        QSignalSpy clicked(field, &MaskEdit::clicked);
        QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(field->width() - 3, field->height() / 2));
        QCOMPARE(clicked.count(), 1);
        QVERIFY(field->hasFocus());
        QVERIFY(!field->hasSelectedText());
        QCOMPARE(field->cursorPosition(), 8);
    }

    void readableAsEditableText()
    {
        prepare(timeMask, QStringLiteral("09:05:03"));
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(field);
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::EditableText);
        QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("09:05:03"));
    }
};

QTEST_MAIN(TestMaskEdit)
#include "tst_maskedit.moc"
