#pragma once
// What the window tests share: a private working directory, message boxes
// answered in advance and recorded, the window and its controls by name.

#include "app/appsetup.h"
#include "app/form1.h"
#include "widgets/maskedit.h"
#include "widgets/messages.h"

#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <deque>
#include <memory>

namespace orvtest {

struct ShownBox {
    orv::Messages::Record record;
    bool windowVisible = false;
};

class FormFixture {
public:
    FormFixture()
    {
        QVERIFY(m_dir.isValid());
        // No test opens a real port: a port that a test has not mapped to a
        // pseudo-terminal of its own points at a node that does not exist.
        keepOffRealPorts();
        QDir::setCurrent(m_dir.path());
        orv::Messages::setResponder([this](const orv::Messages::Record &record) {
            shown.append({record, form && form->isVisible()});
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

private:
    QTemporaryDir m_dir;
};

} // namespace orvtest
