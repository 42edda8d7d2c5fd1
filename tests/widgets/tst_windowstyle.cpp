// The window's style draws the frames it draws itself as Fusion draws them:
// the tab pages' frame to the pixel, the group boxes' frame but for a few
// levels of grey in the softened corners, in the same place under a title, no
// title or a check box.

#include "widgets/windowstyle.h"

#include <QGroupBox>
#include <QLabel>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

struct Difference {
    int pixels = 0;  // pixels whose colour differs by more than rounding
    int largest = 0; // the largest difference of one channel
};

Difference compare(QWidget &fusion, QWidget &ours)
{
    const QImage a = fusion.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage b = ours.grab().toImage().convertToFormat(QImage::Format_RGB32);
    Difference d;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const int channel = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                          std::abs(qBlue(p) - qBlue(q))});
            d.largest = std::max(d.largest, channel);
            if (channel > 1)
                ++d.pixels;
        }
    }
    return d;
}

} // namespace

class TestWindowStyle : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QFont font(QStringLiteral("Liberation Sans"));
        font.setPixelSize(11);
        QApplication::setFont(font);
    }

    void groupBoxFrameAsFusionDrawsIt_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("checkable");
        QTest::addColumn<QSize>("size");
        QTest::newRow("titled") << QStringLiteral("Rychlost") << false << QSize(100, 130);
        QTest::newRow("untitled") << QString() << false << QSize(75, 83);
        QTest::newRow("wide and low") << QStringLiteral("Port") << false << QSize(200, 40);
        QTest::newRow("checkable, untitled") << QString() << true << QSize(100, 80);
    }
    void groupBoxFrameAsFusionDrawsIt()
    {
        QFETCH(QString, title);
        QFETCH(bool, checkable);
        QFETCH(QSize, size);
        std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
        orv::WindowStyle ours;
        QGroupBox a(title), b(title);
        a.setStyle(fusion.get());
        b.setStyle(&ours);
        for (QGroupBox *box : {&a, &b}) {
            box->setCheckable(checkable);
            box->resize(size);
        }
        const Difference d = compare(a, b);
        // The four corners, a few pixels each.
        QVERIFY2(d.pixels <= 24, qPrintable(QString::number(d.pixels)));
        QVERIFY2(d.largest <= 8, qPrintable(QString::number(d.largest)));
    }

    // Group boxes on a tab page, one within another, as on the
    // configuration page: each is laid over what is behind it, the page's
    // ground and the shade of the box around it, as Fusion's translucent
    // picture is.
    void groupBoxesOnATabPageAsFusionDrawsThem()
    {
        const auto page = [](QStyle *style) {
            auto pages = std::make_unique<QTabWidget>();
            auto *content = new QWidget;
            auto *outer = new QGroupBox(QStringLiteral("Zir"), content);
            outer->setGeometry(10, 10, 200, 200);
            auto *inner = new QGroupBox(QString(), outer);
            inner->setGeometry(10, 30, 120, 120);
            auto *beside = new QGroupBox(QStringLiteral("Port"), content);
            beside->setGeometry(220, 10, 150, 100);
            pages->addTab(content, QStringLiteral("Konfigurace ZIR"));
            pages->resize(400, 260);
            for (QWidget *w : pages->findChildren<QWidget *>())
                w->setStyle(style);
            pages->setStyle(style);
            return pages;
        };
        std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
        orv::WindowStyle ours;
        const auto a = page(fusion.get()), b = page(&ours);
        for (QTabWidget *pages : {a.get(), b.get()}) {
            pages->show();
            QVERIFY(QTest::qWaitForWindowExposed(pages));
        }
        const Difference d = compare(*a, *b);
        // The corners of the three boxes, a few pixels each.
        QVERIFY2(d.pixels <= 3 * 24, qPrintable(QString::number(d.pixels)));
        QVERIFY2(d.largest <= 8, qPrintable(QString::number(d.largest)));
    }

    void tabFrameAsFusionDrawsIt_data()
    {
        QTest::addColumn<int>("current");
        QTest::newRow("the first page") << 0;
        QTest::newRow("the second page") << 1;
    }
    void tabFrameAsFusionDrawsIt()
    {
        QFETCH(int, current);
        std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
        orv::WindowStyle ours;
        QTabWidget a, b;
        a.setStyle(fusion.get());
        b.setStyle(&ours);
        for (QTabWidget *pages : {&a, &b}) {
            pages->addTab(new QLabel(QStringLiteral("a")), QStringLiteral("Konfigurace ZIR"));
            pages->addTab(new QLabel(QStringLiteral("b")), QStringLiteral("Naplň / Vyber"));
            pages->setCurrentIndex(current);
            pages->resize(440, 320);
            pages->show();
            QVERIFY(QTest::qWaitForWindowExposed(pages));
        }
        const Difference d = compare(a, b);
        QCOMPARE(d.largest, 0);
    }
};

QTEST_MAIN(TestWindowStyle)
#include "tst_windowstyle.moc"
