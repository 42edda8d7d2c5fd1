#include "app/form1.h"

#include "app/artwork.h"

#include "widgets/accessibility.h"
#include "widgets/application.h"
#include "serial/comport.h"
#include "core/exception.h"
#include "core/formatsettings.h"
#include "setup/datetext.h"
#include "widgets/gauge.h"
#include "widgets/maskedit.h"
#include "widgets/messages.h"
#include "ports/portcheck.h"
#include "ports/portwatch.h"
#include "link/profiles.h"
#include "settings/programconfig.h"
#include "widgets/radiogroup.h"
#include "widgets/statusbar.h"
#include "widgets/terminal.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>

namespace orv {

TForm1::TForm1(QWidget *parent) : QWidget(parent)
{
    createControls();
    m_portWatch = new PortWatch(this);
    PageControl1->installEventFilter(this);
    m_inUseRetry = new QTimer(this);
    m_inUseRetry->setObjectName(QStringLiteral("inUseRetry"));
    m_inUseRetry->setInterval(InUseRetryMs);
    connectHandlers();
    connect(&m_liveClock, &LiveClock::secondBegun, this, [] { Application::instance().idleSoon(); });
    Application::handle([this] { FormCreate(); });
}

TForm1::~TForm1()
{
    // The installed idle handler captures this window, so it must be gone before the window's
    // members are.
    Application::instance().setOnIdle({});
}

void TForm1::connectHandlers()
{
    const auto onRadio = [this](QRadioButton *button, void (TForm1::*handler)()) {
        connect(button, &QRadioButton::toggled, this, [this, handler](bool on) {
            if (on)
                runHandler([this, handler] { (this->*handler)(); });
        });
    };
    onRadio(RadioButton1, &TForm1::RadioButton1Click);
    onRadio(RadioButton2, &TForm1::RadioButton2Click);
    onRadio(RadioButton3, &TForm1::RadioButton3Click);
    onRadio(RadioButton4, &TForm1::RadioButton4Click);

    on(RadioGroup1, &RadioGroup::clicked, &TForm1::RadioGroup1Click);
    on(RadioGroup3, &RadioGroup::clicked, &TForm1::RadioGroup3Click);
    on(RadioGroup4, &RadioGroup::clicked, &TForm1::RadioGroup4Click);
    on(RadioGroup5, &RadioGroup::clicked, &TForm1::RadioGroup5Click);
    on(RadioGroup6, &RadioGroup::clicked, &TForm1::RadioGroup6Click);
    on(RadioGroup7, &RadioGroup::clicked, &TForm1::RadioGroup7Click);
    on(CheckBox1, &QCheckBox::toggled, &TForm1::CheckBox1Click);
    on(CheckBox2, &QCheckBox::toggled, &TForm1::CheckBox2Click);
    on(MaskEdit1, &MaskEdit::changed, &TForm1::MaskEdit1Change);
    on(PageControl1, &QTabWidget::currentChanged, &TForm1::PageControl1Changing);
    connect(BitBtn1, &QPushButton::clicked, this, &QWidget::close);
    // A line that fails under an open port (the device side hung up) closes the
    // port; the technician hears of it once, through the error display, after
    // any box that is open at that moment.
    connect(ApdComPort1, &ComPort::lineFault, this, [](const QString &message) { Messages::postError(message); });
    // A server on the network that takes no line settings: which ones its
    // port must have, said once for each, from the event loop (it is told
    // inside a send) and after any box and exchange; the job goes on.
    connect(ApdComPort1, &ComPort::lineNote, this,
            [](const QString &message) { Messages::postMessage(message + QLatin1Char('.')); }, Qt::QueuedConnection);
    connect(m_portWatch, &PortWatch::nodesChanged, this,
            [this](const QList<int> &comNumbers) { runHandler([&] { recheckPorts(comNumbers); }); });
    connect(m_inUseRetry, &QTimer::timeout, this,
            [this] { runHandler([this] { recheckPorts(QList<int>(m_portsInUse)); }); });
    connectSetupHandlers();
    connectTransferHandlers();
}

void TForm1::runHandler(const std::function<void()> &handler)
{
    if (m_programDepth == 0) {
        Application::handle(handler);
        return;
    }
    // Qt does not support exceptions that pass through signal delivery, so the failure is held in
    // m_programError until the setter has returned to program(). Of several failures in one
    // change, the first is kept.
    try {
        handler();
    } catch (...) {
        if (!m_programError)
            m_programError = std::current_exception();
    }
}

// A failure of a handler that a change of the program's own ran leaves that
// change at once: the handler's code stops where it failed, and the failure
// reaches the code that made the change as soon as the control's setter
// returns, at every depth of nesting.
void TForm1::program(const std::function<void()> &change)
{
    // Changes nest: selecting ZIR 01 in FormCreate is depth 1, and RadioGroup3Click unticking
    // CheckBox2 is depth 2. A failure in CheckBox2Click is rethrown by the inner call, caught by
    // the runHandler around RadioGroup3Click, and rethrown by the outer call into FormCreate.
    ++m_programDepth;
    try {
        change();
    } catch (...) {
        --m_programDepth;
        // The change itself threw, so a handler failure stored on the way is dropped; left behind,
        // it would surface in a later change that succeeds.
        m_programError = nullptr;
        throw;
    }
    --m_programDepth;
    if (m_programError)
        std::rethrow_exception(std::exchange(m_programError, nullptr));
}

// --- Start-up and close -----------------------------------------------------

void TForm1::FormCreate()
{
    LoadSettings(m_saved);
    // A failure of a control's handler ends start-up at that control.
    showChoices(choicesFromSettings(m_saved, readChoices()));

    m_savedFormats = std::make_unique<FormatSettings>(formatSettings());
    formatSettings() = programFormats();

    Application::instance().setOnIdle([this](bool &done) { AppIdle(done); });
    TestPorts();
    const QDateTime now = QDateTime::currentDateTime();
    MaskEdit2->setText(dateToText(now.date()));
    MaskEdit3->setText(timeToText(now.time()));
    WriteStatus();
    m_transfer->startUp();
    // An orvelin.conf that cannot be read maps no COM port: said once.
    if (const std::optional<QString> problem = programIniProblem())
        Messages::postError(*problem + QStringLiteral("; dokud ho nelze přečíst, nelze otevřít porty COM, které určuje"));
}

void TForm1::closeEvent(QCloseEvent *event)
{
    FormClose();
    QWidget::closeEvent(event);
}

void TForm1::FormClose()
{
    // Null when start-up failed before the formats were replaced; then there is nothing to put
    // back.
    if (m_savedFormats)
        formatSettings() = *m_savedFormats;
}

void TForm1::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == PageControl1 && event->type() == QEvent::Paint) {
        PageControl1->removeEventFilter(this);
        // The window icon is the globe drawn afresh at the eight sizes of the
        // icon themes, every one of which the window system is given: a few
        // milliseconds that the first look at the window need not wait for.
        // It comes once the pages, which fill the window, have been painted.
        QTimer::singleShot(0, this, [this] { setWindowIcon(orv::windowIcon()); });
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::PageControl1Changing()
{
    StatusBar1->setPanelText(2, QString());
}

void TForm1::AppIdle(bool &done)
{
    done = false;
    liveClockStep();
    fillStep();
}

// --- Port profiles and the status line ----------------------------------------

std::array<QRadioButton *, PortCount> TForm1::portButtons() const
{
    return {RadioButton1, RadioButton2, RadioButton3, RadioButton4};
}

Choices TForm1::readChoices() const
{
    Choices c;
    c.port = 0;
    const auto ports = portButtons();
    for (int i = 0; i < PortCount; ++i) {
        if (ports[i]->isChecked()) {
            c.port = i + 1;
            break;
        }
    }
    c.interfaceIndex = RadioGroup1->itemIndex();
    c.capacityIndex = RadioGroup2->itemIndex();
    c.model = RadioGroup3->itemIndex();
    c.speedIndex = RadioGroup4->itemIndex();
    c.dataIndex = RadioGroup5->itemIndex();
    c.parityIndex = RadioGroup6->itemIndex();
    c.stopIndex = RadioGroup7->itemIndex();
    c.insertMode = RadioGroup8->itemIndex();
    c.syncText = MaskEdit1->text();
    c.sendConfig = CheckBox1->isChecked();
    c.sendClock = CheckBox2->isChecked();
    return c;
}

void TForm1::showChoices(const Choices &c)
{
    if (c.port >= 1 && c.port <= PortCount) {
        QRadioButton *button = portButtons()[std::size_t(c.port - 1)];
        program([button] { button->setChecked(true); });
    }
    const auto show = [this](RadioGroup *group, int index) { program([group, index] { group->setItemIndex(index); }); };
    show(RadioGroup1, c.interfaceIndex);
    show(RadioGroup2, c.capacityIndex);
    show(RadioGroup3, c.model);
    show(RadioGroup4, c.speedIndex);
    show(RadioGroup5, c.dataIndex);
    show(RadioGroup6, c.parityIndex);
    show(RadioGroup7, c.stopIndex);
    show(RadioGroup8, c.insertMode);
    program([&] { MaskEdit1->setText(c.syncText); });
    program([&] { CheckBox1->setChecked(c.sendConfig); });
    program([&] { CheckBox2->setChecked(c.sendClock); });
}

void TForm1::SetPort(int profile)
{
    applyProfile(*ApdComPort1, profile, readChoices());
}

void TForm1::TestPorts()
{
    // The port list is asked for once, and an adapter seen for the first time
    // gets its COM number, before the four ports are tried.
    m_portWatch->start();
    probePorts(*ApdComPort1, [this](int comNumber, const EOpenComm *failure) {
        PortReport report = reportPort(comNumber, m_portWatch->found());
        takeOpenResult(report, failure);
        showPort(report);
    });
}

void TForm1::showPort(const PortReport &report)
{
    QRadioButton *button = portButtons()[std::size_t(report.comNumber - 1)];
    // Disabled, a chosen port stays chosen.
    button->setEnabled(report.state != PortReport::State::InUse && report.state != PortReport::State::Refused);
    describeControl(button, describePort(report));
    // Another program letting a port go changes nothing the port watch sees:
    // a port in use is tried again until it is free. A try of a port still
    // held ends at its lock, before anything touches the line.
    m_portsInUse.removeAll(report.comNumber);
    if (report.state == PortReport::State::InUse)
        m_portsInUse.append(report.comNumber);
    if (m_portsInUse.isEmpty())
        m_inUseRetry->stop();
    else if (!m_inUseRetry->isActive())
        m_inUseRetry->start();
}

void TForm1::recheckPorts(const QList<int> &comNumbers)
{
    const TransferState &transfer = m_transfer->state();
    for (const int n : comNumbers) {
        const bool ours = ApdComPort1->target().name == comPortName(n)
                          && (ApdComPort1->isOpen() || transfer.FillActive || transfer.EmptyActive);
        PortReport report;
        if (ours) {
            // Whether its node is there is all that is asked of it.
            report = reportPort(n, m_portWatch->found());
            const QString refusal = ComPort::refusal(report.configured.node);
            report.state = refusal.isEmpty() ? PortReport::State::Free : PortReport::State::Refused;
            report.reason = refusal;
        } else {
            ComPort probe;
            report = checkPort(probe, n, m_portWatch->found());
        }
        showPort(report);
    }
}

void TForm1::WriteStatus()
{
    SetPort(LinkProfile);
    StatusBar1->setPanelText(0, linkStatusText(*ApdComPort1));
    StatusBar1->setPanelText(1, dataStatusText(*ApdComPort1, readChoices()));
}

void TForm1::RadioButton1Click() { WriteStatus(); }
void TForm1::RadioButton2Click() { WriteStatus(); }
void TForm1::RadioButton3Click() { WriteStatus(); }
void TForm1::RadioButton4Click() { WriteStatus(); }
void TForm1::RadioGroup1Click() { WriteStatus(); }
void TForm1::RadioGroup4Click() { WriteStatus(); }
void TForm1::RadioGroup5Click() { WriteStatus(); }
void TForm1::RadioGroup6Click() { WriteStatus(); }
void TForm1::RadioGroup7Click() { WriteStatus(); }

// --- What is sent, the model and the synchronisation character ------------------

void TForm1::CheckBox1Click()
{
    Button3->setEnabled(CheckBox1->isChecked() || CheckBox2->isChecked());
}

void TForm1::CheckBox2Click()
{
    Button3->setEnabled(CheckBox1->isChecked() || CheckBox2->isChecked());
}

void TForm1::RadioGroup3Click()
{
    // "ZIR 01" has neither a clock nor the two highest speeds; a speed beyond
    // its five moves to the last of them without a click.
    const int model = RadioGroup3->itemIndex();
    if (model < 0 || RadioGroup4->count() == speedCount(model))
        return;
    if (RadioGroup4->count() > speedCount(model)) {
        while (RadioGroup4->count() > speedCount(model))
            RadioGroup4->removeItem(RadioGroup4->count() - 1);
        RadioGroup4->resize(RadioGroup4->width(), 99);
    } else {
        // The items put back: " 9600" with one blank, where the design's has two.
        RadioGroup4->addItem(QStringLiteral(" 9600"));
        RadioGroup4->addItem(QStringLiteral("19200"));
        RadioGroup4->resize(RadioGroup4->width(), 129);
    }
    // "Datum a čas" as the choices' rule has it for the switch from the model
    // the list stood for (chooseModel()).
    Choices choices = readChoices();
    choices.model = model == Zir01 ? Zir02 : Zir01;
    chooseModel(choices, model);
    const bool clock = hasClock(model);
    QWidget *clockControls[] = {RadioGroup8, Label3, MaskEdit2, MaskEdit3, Button1, Button2};
    for (QWidget *w : clockControls)
        w->setEnabled(clock);
    program([this, sendClock = choices.sendClock] { CheckBox2->setChecked(sendClock); });
    CheckBox2->setEnabled(clock);
}

// Cancel does not restore an earlier value: the entered text stays, selected, so that the next
// typing replaces it.
void TForm1::MaskEdit1Change()
{
    if (MaskEdit1->text() == QLatin1String("0D"))
        return;
    if (Messages::ask(QStringLiteral("Varování"), QStringLiteral("Je zadaná hodnota synchro znaku správná ?"))
        == Messages::Answer::Cancel)
        MaskEdit1->selectAll();
}

} // namespace orv
