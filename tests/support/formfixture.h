#pragma once
// What the window's tests and benchmarks share: a private working directory,
// message boxes and the file dialog answered in advance and recorded, the
// window and its controls by name, and clicks as the user makes them.

#include "app/appsetup.h"
#include "app/form1.h"
#include "serial/comport.h"
#include "widgets/filedialog.h"
#include "widgets/maskedit.h"
#include "widgets/messages.h"
#include "widgets/radiogroup.h"

#include "testutil.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QRadioButton>
#include <QDir>
#include <QFile>
#include <QList>
#include <QStringList>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace orvtest {

struct ShownBox {
    orv::Messages::Record record;
    bool windowVisible = false;
};

class FormFixture {
public:
    // The window starts in a temporary folder of its own, or in `folder`.
    explicit FormFixture(const QString &folder = QString())
    {
        QVERIFY(m_dir.isValid());
        // No test opens a real port: a port that a test has not mapped to a
        // pseudo-terminal of its own points at a node that does not exist.
        keepOffRealPorts();
        QDir::setCurrent(folder.isEmpty() ? m_dir.path() : folder);
        orv::Messages::setResponder([this](const orv::Messages::Record &record) {
            shown.append({record, form && form->isVisible()});
            if (onShown)
                onShown(record);
            if (answers.empty())
                return orv::Messages::Answer::Ok;
            const auto answer = answers.front();
            answers.pop_front();
            return answer;
        });
    }
    ~FormFixture()
    {
        form.reset();
        orv::Messages::setResponder({});
        orv::FileDialog::setResponder({});
    }

    // Whenever the file dialog is asked, it gives `name`; nothing: it is
    // cancelled.
    void answerFileDialog(const std::optional<QString> &name)
    {
        orv::FileDialog::setResponder([name](const QString &) { return name; });
    }

    void writeSettings(const QByteArray &bytes)
    {
        QFile f(QStringLiteral("wconfig.cfg"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    orv::TForm1 *create(bool show = true)
    {
        form = std::make_unique<orv::TForm1>();
        if (show) {
            form->show();
            if (!QTest::qWaitForWindowExposed(form.get()))
                qWarning("the window was not exposed");
        }
        return form.get();
    }

    template <class T>
    T *control(const char *name) const
    {
        T *w = form->findChild<T *>(QLatin1String(name));
        if (!w)
            qFatal("no control %s", name);
        return w;
    }

    orv::ComPort *port() const { return control<orv::ComPort>("ApdComPort1"); }

    // A click on a button, a radio item or a check box, as the user makes it.
    void click(const char *name)
    {
        auto *button = control<QAbstractButton>(name);
        if (!button->isEnabled())
            qWarning("%s is disabled", name);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    void choose(const char *group, int item)
    {
        QTest::mouseClick(control<orv::RadioGroup>(group)->button(item), Qt::LeftButton);
    }
    void setChecked(const char *box, bool on)
    {
        auto *check = control<QCheckBox>(box);
        if (check->isChecked() != on)
            QTest::mouseClick(check, Qt::LeftButton);
    }
    // The page "Naplň / Vyber".
    void showTransferPage() { control<QTabWidget>("PageControl1")->setCurrentIndex(1); }

    // The texts of the boxes shown so far.
    QStringList texts() const
    {
        QStringList out;
        for (const ShownBox &box : shown)
            out << box.record.text;
        return out;
    }

    // The fields "Nastav" sends: the time field stops following the PC clock
    // first (a click into it), or the idle handler overwrites it.
    void setClockFields(const QString &date, const QString &time)
    {
        auto *timeField = control<orv::MaskEdit>("MaskEdit3");
        QTest::mouseClick(timeField, Qt::LeftButton);
        control<orv::MaskEdit>("MaskEdit2")->setText(date);
        timeField->setText(time);
    }

    std::unique_ptr<orv::TForm1> form;
    QList<ShownBox> shown;
    std::deque<orv::Messages::Answer> answers;
    // Told of every box as it is shown, after it has been recorded.
    std::function<void(const orv::Messages::Record &)> onShown;

private:
    QTemporaryDir m_dir;
};

} // namespace orvtest
