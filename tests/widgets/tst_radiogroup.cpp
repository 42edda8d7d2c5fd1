// The radio group's change rules: which changes run its click handling; and
// where Tab comes into it and into any group of radio buttons.

#include "widgets/radiogroup.h"
#include "widgets/radiotabstop.h"

#include <QApplication>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

class TestRadioGroup : public QObject {
    Q_OBJECT
private slots:
    void setItemIndex_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("chosen");
        QTest::addColumn<int>("clicks");
        QTest::newRow("another item") << 2 << 0 << 0 << 1;
        QTest::newRow("the chosen item") << 2 << 2 << 2 << 0;
        QTest::newRow("past the end: the last item") << 2 << 9 << 3 << 1;
        QTest::newRow("past the end, last already chosen") << 3 << 9 << 3 << 0;
        QTest::newRow("-1 releases without a click") << 2 << -1 << -1 << 0;
        QTest::newRow("below -1 is -1") << 2 << -7 << -1 << 0;
        QTest::newRow("from none to an item") << -1 << 1 << 1 << 1;
    }
    void setItemIndex()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        orv::RadioGroup group;
        group.setItems({"a", "b", "c", "d"});
        group.setItemIndex(from);
        QSignalSpy clicks(&group, &orv::RadioGroup::clicked);
        group.setItemIndex(to);
        QTEST(group.itemIndex(), "chosen");
        QTEST(int(clicks.size()), "clicks");
        for (int i = 0; i < group.count(); ++i)
            QCOMPARE(group.button(i)->isChecked(), i == group.itemIndex());
    }

    void userClicks()
    {
        orv::RadioGroup group;
        group.resize(75, 81);
        group.setItems({"a", "b", "c"});
        group.setItemIndex(0);
        group.show();
        QVERIFY(QTest::qWaitForWindowExposed(&group));
        QSignalSpy clicks(&group, &orv::RadioGroup::clicked);
        // On the indicator: a radio button takes clicks on its indicator and caption only.
        const auto click = [&](int item) { QTest::mouseClick(group.button(item), Qt::LeftButton, {}, QPoint(6, 8)); };
        click(0);
        QCOMPARE(clicks.size(), 0);
        click(2);
        QCOMPARE(clicks.size(), 1);
        QCOMPARE(group.itemIndex(), 2);
    }

    void removingItemsMovesTheChoiceSilently()
    {
        orv::RadioGroup group;
        group.setItems({"a", "b", "c", "d"});
        group.setItemIndex(3);
        QSignalSpy clicks(&group, &orv::RadioGroup::clicked);
        group.removeItem(3);
        group.removeItem(2);
        QCOMPARE(group.itemIndex(), 1);
        QVERIFY(group.button(1)->isChecked());
        group.addItem("c");
        QCOMPARE(group.itemIndex(), 1);
        QCOMPARE(clicks.size(), 0);
    }

    void itemsAddedWhileDisabledFollowTheGroup()
    {
        orv::RadioGroup group;
        group.setItems({"a"});
        group.setEnabled(false);
        group.addItem("b");
        QVERIFY(!group.button(1)->isEnabled());
        group.setEnabled(true);
        QVERIFY(group.button(1)->isEnabled());
    }

    // Tab and Shift+Tab come into the group on the chosen item and leave it
    // from there; the arrows move the choice. Also after the program has
    // chosen, and after an item has had the focus without being chosen.
    void tabComesInOnTheChoice()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *before = new QPushButton("before");
        auto *group = new orv::RadioGroup;
        auto *after = new QPushButton("after");
        group->setMinimumSize(75, 81);
        group->setItems({"a", "b", "c"});
        group->setItemIndex(2);
        layout->addWidget(before);
        layout->addWidget(group);
        layout->addWidget(after);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QSignalSpy clicks(group, &orv::RadioGroup::clicked);
        const auto tab = [](bool back = false) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
            return QApplication::focusWidget();
        };

        before->setFocus();
        QCOMPARE(tab(), group->button(2));
        QTest::keyClick(group->button(2), Qt::Key_Up);
        QCOMPARE(QApplication::focusWidget(), group->button(1));
        QCOMPARE(group->itemIndex(), 1);
        QCOMPARE(clicks.size(), 1);
        QCOMPARE(tab(), after);
        QCOMPARE(tab(true), group->button(1));

        // Pressed without a release on another item, and chosen by the program.
        QTest::mousePress(group->button(0), Qt::LeftButton, {}, QPoint(6, 8));
        QCOMPARE(QApplication::focusWidget(), group->button(0));
        after->setFocus();
        group->setItemIndex(2);
        QCOMPARE(tab(true), group->button(2));
        QCOMPARE(tab(true), before);
    }

    // The port buttons: a chosen item that is disabled leaves the stop to the
    // first enabled one; a group without a choice is entered on its first.
    void tabStopOfButtonsOfTheirOwn()
    {
        QGroupBox box;
        QRadioButton one("1"), two("2"), three("3");
        for (QRadioButton *b : {&one, &two, &three})
            b->setParent(&box);
        auto *stop = new orv::RadioTabStop(&box);
        stop->setButtons({&one, &two, &three});
        QCOMPARE(stop->stop(), &one);
        three.setChecked(true);
        QCOMPARE(stop->stop(), &three);
        QVERIFY(three.focusPolicy() & Qt::TabFocus);
        QVERIFY(!(one.focusPolicy() & Qt::TabFocus));
        three.setEnabled(false);
        QCOMPARE(stop->stop(), &one);
        QVERIFY(one.focusPolicy() & Qt::TabFocus);
        QVERIFY(three.isChecked());
        one.setEnabled(false);
        QCOMPARE(stop->stop(), &two);
    }
};

QTEST_MAIN(TestRadioGroup)
#include "tst_radiogroup.moc"
