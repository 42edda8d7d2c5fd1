// Buffer transfer on the window: "Naplň", "Vyprázdni", "Přeruš", "Pokračuj",
// "Zruš" and "Nuluj čítač", the fill step of the idle handler and the three
// events of the serial port. The transfer itself is in transfer/.

#include "form1.h"

namespace orv {

void TForm1::connectTransferHandlers()
{
}

void TForm1::FillStep() {}
void TForm1::Button4Click() {}
void TForm1::Button5Click() {}
void TForm1::Button6Click() {}
void TForm1::Button7Click() {}
void TForm1::Button8Click() {}
void TForm1::Button9Click() {}
void TForm1::ApdComPort1TriggerAvail(quint16) {}
void TForm1::ApdComPort1TriggerData(quint16) {}
void TForm1::ApdComPort1TriggerTimer(quint16) {}

} // namespace orv
