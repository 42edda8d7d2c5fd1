// The radio group's change rules: which changes run its click handling.

#include "widgets/radiogroup.h"

#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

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
};

QTEST_MAIN(TestRadioGroup)
#include "tst_radiogroup.moc"
