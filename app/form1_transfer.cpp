// Buffer transfer on the window: "Naplň", "Vyprázdni", "Přeruš", "Pokračuj",
// "Zruš" and "Nuluj čítač", the fill step of the idle handler and the three
// events of the serial port. The transfer itself is in transfer/, the capture
// file and the journal with it; the window gives it the page (pane, gauge,
// check boxes, capacity, caption, messages) and keeps the buttons.

#include "app/form1.h"

#include "widgets/application.h"
#include "serial/comport.h"
#include "widgets/filedialog.h"
#include "widgets/gauge.h"
#include "widgets/messages.h"
#include "link/profiles.h"
#include "widgets/radiogroup.h"
#include "widgets/statusbar.h"
#include "widgets/terminal.h"
#include "transfer/transferlink.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

namespace orv {

namespace {

// The transfer page over the window's controls.
class FormTransferPage : public TransferPage {
public:
    FormTransferPage(Terminal *pane, Gauge *gauge, QCheckBox *fromFile, QCheckBox *toFile, RadioGroup *capacity,
                     QLabel *caption, std::function<void(bool)> onHalted)
        : m_pane(pane), m_gauge(gauge), m_fromFile(fromFile), m_toFile(toFile), m_capacity(capacity),
          m_caption(caption), m_onHalted(std::move(onHalted))
    {
    }

    void writePane(const QByteArray &bytes) override
    {
        m_pane->write(bytes);
        m_pane->paintNow();
    }
    void clearPane() override { m_pane->clear(); }
    void setGauge(int percent) override { m_gauge->setProgress(percent); }
    int capacityIndex() const override { return m_capacity->itemIndex(); }
    bool fillFromFile() const override { return m_fromFile->isChecked(); }
    void untickFillFromFile() override { m_fromFile->setChecked(false); }
    bool saveToFile() const override { return m_toFile->isChecked(); }
    void setCaption(const QString &text) override
    {
        m_caption->setText(text);
    }
    // A transfer's messages come from the idle handler and the port's events,
    // which also run while another box is open (the cable reminder of
    // "Nastav", say): they wait for it to close rather than open on top, and
    // the fill waits with them, so that a failure that repeats at every step
    // is not queued up box after box.
    void showMessage(const QString &text, Failure) override { Messages::postMessage(text, this); }
    void showError(const QString &message, Failure) override { Messages::postError(message, this); }
    bool messageWaiting() const override { return Messages::waiting(this); }
    void halted(bool canContinue) override { m_onHalted(canContinue); }

private:
    Terminal *m_pane;
    Gauge *m_gauge;
    QCheckBox *m_fromFile;
    QCheckBox *m_toFile;
    RadioGroup *m_capacity;
    QLabel *m_caption;
    std::function<void(bool)> m_onHalted;
};

} // namespace

void TForm1::connectTransferHandlers()
{
    m_transferPage = std::make_unique<FormTransferPage>(ApdTerminal1, Gauge1, CheckBox3, CheckBox4, RadioGroup2, Label4,
                                                        [this](bool canContinue) {
                                                            showTransferButtons(canContinue ? TransferButtons::Paused
                                                                                            : TransferButtons::Stopped);
                                                        });
    m_transfer = std::make_unique<Transfer>(*ApdComPort1, *m_transferPage);

    on(Button4, &QPushButton::clicked, &TForm1::Button4Click);
    on(Button5, &QPushButton::clicked, &TForm1::Button5Click);
    on(Button6, &QPushButton::clicked, &TForm1::Button6Click);
    on(Button7, &QPushButton::clicked, &TForm1::Button7Click);
    on(Button8, &QPushButton::clicked, &TForm1::Button8Click);
    on(Button9, &QPushButton::clicked, &TForm1::Button9Click);

    // The port's three events, ApdComPort1TriggerAvail, ApdComPort1TriggerData
    // and ApdComPort1TriggerTimer, are the transfer's TriggerAvail,
    // TriggerData and TriggerTimer, as in a program without a window.
    attachTransfer(*m_transfer, *ApdComPort1, this,
                   {
                       // The idle handler takes the fill step.
                       .wakeFill = [] { Application::instance().idleSoon(); },
                   });
}

void TForm1::showTransferButtons(TransferButtons state)
{
    const bool idle = state == TransferButtons::Idle;
    // In the focus order. Stopped leaves "Zruš" alone, beside "Nuluj čítač",
    // which is never disabled.
    const std::pair<QPushButton *, bool> buttons[] = {
        {Button4, idle}, {Button5, idle}, {Button6, state == TransferButtons::Running},
        {Button7, state == TransferButtons::Paused}, {Button8, !idle}, {Button9, true}};
    // The buttons that come on first, then those that go off from the last
    // back: the focus of one that goes off moves on to the next that stays
    // on. "Pokračuj" hands it back to "Přeruš", which undoes it, rather than
    // on to "Zruš", where a second key would cancel the transfer.
    for (const auto &[button, on] : buttons)
        if (on)
            button->setEnabled(true);
    if (state == TransferButtons::Running && focusWidget() == Button7)
        Button6->setFocus(Qt::OtherFocusReason);
    for (auto it = std::rbegin(buttons); it != std::rend(buttons); ++it)
        if (!it->second)
            it->first->setEnabled(false);
}

std::optional<QString> TForm1::OpenDialog1Execute()
{
    std::optional<QString> picked = FileDialog::getOpenFileName(this, m_openDialogFileName);
    if (picked)
        m_openDialogFileName = *picked;
    return picked;
}

std::optional<QString> TForm1::SaveDialog1Execute()
{
    // A capture file is emptied: the file a fill was sent from is never the
    // name offered for it.
    const QString offered = m_saveDialogFileName == m_openDialogFileName ? QString() : m_saveDialogFileName;
    std::optional<QString> picked = FileDialog::getSaveFileName(this, offered);
    if (picked)
        m_saveDialogFileName = *picked;
    return picked;
}

void TForm1::fillStep()
{
    const bool wasDone = m_transfer->fillDone();
    if (m_transfer->pumpFill())
        Application::instance().idleSoon();
    // The last line sent, at the capacity or at the end of the file; a fault
    // that stopped the fill says so in its own box.
    if (!wasDone && m_transfer->fillDone() && Button6->isEnabled())
        StatusBar1->announce(QStringLiteral("Plnění skončilo."));
}

// "Naplň"
void TForm1::Button4Click()
{
    m_transfer->chooseSource([this] { return OpenDialog1Execute(); });
    CableReminder();
    showTransferButtons(TransferButtons::Running);
    SetPort(DataProfile);
    m_transfer->startFill();
    StatusBar1->announce(Label4->text());
    // The first line goes at the next idle call.
    Application::instance().idleSoon();
}

// "Vyprázdni"
void TForm1::Button5Click()
{
    // The window's capture name is cut after 255 characters, as its pane
    // was designed with; the file, the caption and the messages name the
    // same file.
    m_transfer->chooseCapture([this]() -> std::optional<FileName> {
        if (const std::optional<QString> picked = SaveDialog1Execute())
            return FileName(picked->left(255));
        return std::nullopt;
    });
    CableReminder();
    // The port first: a port that cannot be opened reaches the default error
    // display with the buttons idle and an earlier capture file untouched,
    // which may hold the only copy of lines the device has deleted.
    SetPort(LinkProfile);
    ApdComPort1->setOpen(true);
    if (!m_transfer->openCapture())
        return;
    showTransferButtons(TransferButtons::Running);
    m_transfer->startEmpty();
    StatusBar1->announce(Label4->text());
}

// "Přeruš"
void TForm1::Button6Click()
{
    showTransferButtons(TransferButtons::Paused);
    m_transfer->pause();
}

// "Pokračuj"
void TForm1::Button7Click()
{
    showTransferButtons(TransferButtons::Running);
    m_transfer->resume();
    Application::instance().idleSoon();
}

// "Zruš"
void TForm1::Button8Click()
{
    showTransferButtons(TransferButtons::Idle);
    m_transfer->cancel();
    StatusBar1->announce(QStringLiteral("Přenos zrušen."));
}

// "Nuluj čítač"
void TForm1::Button9Click()
{
    m_transfer->resetCounter();
    // A fill that waits at the capacity may send again.
    Application::instance().idleSoon();
}

} // namespace orv
