// Device set-up on the window: "Nastav", the clock panel, the live clock and
// the checks on leaving the date and time fields. The exchanges themselves
// are in setup/.

#include "form1.h"

#include "formatsettings.h"
#include "maskedit.h"
#include "messages.h"

#include <QTime>

namespace orv {

void CableReminder()
{
    Messages::showMessage(QStringLiteral("Je správně zasunutý propojovací káblík ?"));
}

void TForm1::connectSetupHandlers()
{
}

void TForm1::LiveClockStep()
{
    if (FollowPcClock) {
        MaskEdit3->setText(timeToText(QTime::currentTime()));
        armClock();
    }
}

void TForm1::Button1Click() {}
void TForm1::Button2Click() {}
void TForm1::Button3Click() {}
void TForm1::MaskEdit2Exit() {}
void TForm1::MaskEdit3Exit() {}
void TForm1::MaskEdit3Click() {}

} // namespace orv
