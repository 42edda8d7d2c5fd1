// The window as a technician sees it: drawn with a real font, every caption
// fits its control, and a picture of each tab page (for the README when
// ORVELIN_PICTURES names a folder).

#include "formfixture.h"
#include "pty/pty.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QTabWidget>

#include <algorithm>
#include <cstdlib>

// The largest difference of one colour channel between two pixels.
static int channelDifference(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

class TestRender : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { orv::prepareApplication(); }

    void aRealFontIsUsed()
    {
        QVERIFY(QFontDatabase::families().contains(QStringLiteral("Liberation Sans")));
        QCOMPARE(QFontInfo(QApplication::font()).family(), QStringLiteral("Liberation Sans"));
    }

    void everyCaptionFits()
    {
        orvtest::FormFixture f;
        f.create();
        QStringList cut;
        for (auto *button : f.form->findChildren<QAbstractButton *>()) {
            if (button->text().isEmpty())
                continue;
            int needed;
            const QString text = QString(button->text()).remove(QLatin1Char('&'));
            const int textWidth = button->fontMetrics().horizontalAdvance(text);
            if (qobject_cast<QCheckBox *>(button) || qobject_cast<QRadioButton *>(button)) {
                needed = button->sizeHint().width();
            } else {
                const int icon = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
                needed = textWidth + icon + 8;
            }
            if (needed > button->width())
                cut << QStringLiteral("%1 \"%2\" needs %3 of %4").arg(button->objectName(), text).arg(needed).arg(button->width());
        }
        for (auto *label : f.form->findChildren<QLabel *>()) {
            if (label->text().isEmpty() || label->objectName().startsWith(QLatin1String("StatusPanel")))
                continue;
            if (label->fontMetrics().horizontalAdvance(label->text()) > label->width())
                cut << QStringLiteral("%1 \"%2\"").arg(label->objectName(), label->text());
        }
        for (auto *edit : f.form->findChildren<QLineEdit *>()) {
            QStyleOptionFrame option;
            option.initFrom(edit);
            option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
            const QRect textArea = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
            if (edit->fontMetrics().horizontalAdvance(edit->text()) > textArea.width())
                cut << QStringLiteral("%1 \"%2\" in %3 pixels").arg(edit->objectName(), edit->text()).arg(textArea.width());
        }
        for (auto *group : f.form->findChildren<QGroupBox *>()) {
            if (group->fontMetrics().horizontalAdvance(group->title()) + 12 > group->width())
                cut << group->objectName();
        }
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
    }

    void picturesOfBothPages()
    {
        // As the technician sees it on the simulator: COM2 is there.
        orv::sim::Pty device;
        qputenv("ORVELIN_COM2", device.slavePath().toLocal8Bit());
        orvtest::FormFixture f;
        f.create();
        auto *pages = f.control<QTabWidget>("PageControl1");
        QTemporaryDir scratch;
        const QString dir = qEnvironmentVariableIsSet("ORVELIN_PICTURES") ? qEnvironmentVariable("ORVELIN_PICTURES")
                                                                          : scratch.path();
        const char *names[] = {"konfigurace.png", "naplnit-vybrat.png"};
        QList<QImage> pictures;
        for (int page : {0, 1}) {
            pages->setCurrentIndex(page);
            const QImage image = f.form->grab().toImage();
            QCOMPARE(image.size(), QSize(452, 387));
            // The page is in the picture, drawn where the window shows it: the
            // page drawn alone differs only by its background, a window's
            // rather than the tab pane's.
            QWidget *shown = pages->widget(page);
            QVERIFY(shown->isVisible());
            const QRect at(shown->mapTo(f.form.get(), QPoint(0, 0)), shown->size());
            const QImage inPicture = image.copy(at);
            const QImage alone = shown->grab().toImage().convertToFormat(image.format());
            QCOMPARE(alone.size(), inPicture.size());
            const int background = channelDifference(inPicture.pixel(0, 0), alone.pixel(0, 0));
            int worst = 0;
            for (int y = 0; y < alone.height(); ++y)
                for (int x = 0; x < alone.width(); ++x)
                    worst = std::max(worst, channelDifference(inPicture.pixel(x, y), alone.pixel(x, y)));
            QVERIFY2(worst <= background, qPrintable(QStringLiteral("%1 > %2").arg(worst).arg(background)));
            const QString file = dir + QLatin1Char('/') + QLatin1String(names[page]);
            QVERIFY(image.save(file));
            QCOMPARE(QImage(file).convertToFormat(image.format()), image);
            pictures << image;
        }
        QVERIFY(pictures[0] != pictures[1]);
        f.form.reset();
        qputenv("ORVELIN_COM2", "/nonexistent/orvelin-com2");
    }
};

QTEST_MAIN(TestRender)
#include "tst_render.moc"
