// Device set-up on the window: "Nastav", the clock panel, the live clock and
// the checks on leaving the date and time fields. The exchanges themselves
// are in setup/; the handlers here do the window's part: boxes, enabling,
// the status text and the saved settings.

#include "app/form1.h"

#include "widgets/application.h"
#include "serial/comport.h"
#include "setup/configure.h"
#include "setup/datetext.h"
#include "setup/deviceclock.h"
#include "core/formatsettings.h"
#include "widgets/maskedit.h"
#include "widgets/messages.h"
#include "link/profiles.h"
#include "widgets/statusbar.h"
#include "core/ticks.h"

#include <QCheckBox>
#include <QDateTime>
#include <QPushButton>

#include <optional>

namespace orv {

void CableReminder()
{
    Messages::showMessage(QStringLiteral("Je správně zasunutý propojovací káblík ?"));
}

void TForm1::connectSetupHandlers()
{
    on(Button1, &QPushButton::clicked, &TForm1::Button1Click);
    on(Button2, &QPushButton::clicked, &TForm1::Button2Click);
    on(Button3, &QPushButton::clicked, &TForm1::Button3Click);
    on(MaskEdit2, &MaskEdit::exited, &TForm1::MaskEdit2Exit);
    on(MaskEdit3, &MaskEdit::exited, &TForm1::MaskEdit3Exit);
    on(MaskEdit3, &MaskEdit::clicked, &TForm1::MaskEdit3Click);
    on(MaskEdit2, &MaskEdit::edited, &TForm1::clockFieldEdited);
    on(MaskEdit3, &MaskEdit::edited, &TForm1::clockFieldEdited);
}

// --- "Nastav" ----------------------------------------------------------------

void TForm1::Button3Click()
{
    CableReminder();

    // Neither the live clock nor the fill may touch the line or the fields
    // until the set-up is over; the button and the idle handler come back on
    // every way out, a failure's included.
    Application &app = Application::instance();
    app.setOnIdle({});
    // Disabled, the button passes the focus on to "Konfiguraci", where a
    // second Space would untick it: the focus comes back with the button.
    const bool focused = focusWidget() == Button3;
    Button3->setEnabled(false);
    struct Restore {
        TForm1 *form;
        bool focused;
        ~Restore()
        {
            form->Button3->setEnabled(true);
            if (focused)
                form->Button3->setFocus(Qt::OtherFocusReason);
            Application::instance().setOnIdle([f = form](bool &done) { f->AppIdle(done); });
        }
    } restore{this, focused};

    StatusBar1->setPanelText(2, QString());
    bool exchangeFailed = false;
    // A message the transfer posts meanwhile waits until the pauses are
    // over: a box opened inside one would hold the device waiting.
    std::optional<Messages::Exchange> exchange(std::in_place);
    SetPort(LinkProfile);

    // The controls are read as each exchange begins; the date and time
    // fields show what they showed when the idle handler was detached, as
    // the live clock stands still while the set-up runs.
    const auto read = [this] { return SetupRequest{readChoices(), MaskEdit2->text(), MaskEdit3->text()}; };
    try {
        sendSetup(*ApdComPort1, read, [](std::uint32_t ticks) { delayTicks(ticks); });
    } catch (const ESendMsgWaitAnsw &e) {
        Messages::showMessage(e.message());
        exchangeFailed = true;
    }

    delayTicks(9);
    exchange.reset();
    if (!exchangeFailed) {
        StatusBar1->setPanelText(2, CheckBox1->isChecked() ? QStringLiteral("Konfigurace vyslána.")
                                                           : QStringLiteral("Datum a čas vyslán."));
        Messages::beep();
    }
    Button3->setEnabled(true);
    storeSettings();
    SaveSettings(m_saved);
}

void TForm1::storeSettings()
{
    storeChoices(readChoices(), m_saved);
}

// --- The clock panel ------------------------------------------------------------

void TForm1::Button1Click()
{
    const QDateTime now = QDateTime::currentDateTime();
    MaskEdit2->setText(dateToText(now.date()));
    MaskEdit3->setText(timeToText(now.time()));
    FollowPcClock = true;
}

void TForm1::Button2Click()
{
    FollowPcClock = false;
    ClockBytes block;
    try {
        const Messages::Exchange exchange;
        block = readClockBlock(*ApdComPort1);
    } catch (const ESendMsgWaitAnsw &e) {
        Messages::showMessage(e.message());
        return;
    }
    // The date is shown before the time is built: a device time that is none
    // leaves the device's date in its field.
    MaskEdit2->setText(dateToText(clockBlockDate(block)));
    MaskEdit3->setText(timeToText(clockBlockTime(block)));
    // Nothing else tells a screen reader that the read is done.
    StatusBar1->announce(QStringLiteral("Přečteno z ZIR: ") + MaskEdit2->text() + QLatin1Char(' ') + MaskEdit3->text());
}

void TForm1::MaskEdit3Click()
{
    FollowPcClock = false;
}

void TForm1::clockFieldEdited()
{
    FollowPcClock = false;
}

void TForm1::liveClockStep()
{
    // Moving into the time field stops the clock until the field is left: the
    // technician is about to type a time over it, and a screen reader would
    // read each new second aloud.
    if (!FollowPcClock || MaskEdit3->hasFocus())
        return;
    if (const std::optional<QDateTime> now = m_liveClock.newSecond()) {
        // Past midnight the date is today's, not the one the window opened on.
        MaskEdit2->setText(dateToText(now->date()));
        MaskEdit3->setText(timeToText(now->time()));
    }
}

// --- Checks on leaving the date and time fields -----------------------------------

void TForm1::MaskEdit2Exit()
{
    if (textToDate(MaskEdit2->text()))
        return;
    // The field is not left: a click that tried to leave it does nothing.
    MaskEdit2->setFocus(Qt::OtherFocusReason);
    Application::swallowPendingClick();
    Messages::showMessage(QStringLiteral("Opravte zadání datumu."));
}

void TForm1::MaskEdit3Exit()
{
    if (textToTime(MaskEdit3->text()))
        return;
    // The field is not left: a click that tried to leave it does nothing.
    MaskEdit3->setFocus(Qt::OtherFocusReason);
    Application::swallowPendingClick();
    Messages::showMessage(QStringLiteral("Opravte zadání času."));
}

} // namespace orv
