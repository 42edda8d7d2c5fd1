#include "form1.h"

#include "application.h"
#include "comport.h"
#include "formatsettings.h"
#include "gauge.h"
#include "maskedit.h"
#include "messages.h"
#include "profiles.h"
#include "radiogroup.h"
#include "statusbar.h"
#include "terminal.h"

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
    connectHandlers();
    m_clockWake.setSingleShot(true);
    connect(&m_clockWake, &QTimer::timeout, this, [] { Application::instance().idleSoon(); });
    Application::handle([this] { FormCreate(); });
}

TForm1::~TForm1()
{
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
    connectSetupHandlers();
    connectTransferHandlers();
}

void TForm1::runHandler(const std::function<void()> &handler)
{
    if (m_programDepth == 0) {
        Application::handle(handler);
        return;
    }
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
    ++m_programDepth;
    try {
        change();
    } catch (...) {
        --m_programDepth;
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

    // Each step is a change of its own: a failure ends start-up at that step.
    // An index that names no item keeps the design-state choice, so that every
    // group always has an item chosen.
    const auto show = [this](RadioGroup *group, TSavedSettings::Index field) {
        const int index = m_saved.index(field);
        if (index >= 0)
            program([group, index] { group->setItemIndex(index); });
    };
    const int port = m_saved.index(TSavedSettings::Port);
    QRadioButton *ports[] = {RadioButton1, RadioButton2, RadioButton3, RadioButton4};
    if (port >= 0 && port <= 3)
        program([&] { ports[port]->setChecked(true); });
    show(RadioGroup1, TSavedSettings::Interface);
    show(RadioGroup2, TSavedSettings::Capacity);
    show(RadioGroup3, TSavedSettings::Model);
    show(RadioGroup4, TSavedSettings::Speed);
    show(RadioGroup5, TSavedSettings::DataBits);
    show(RadioGroup6, TSavedSettings::Parity);
    show(RadioGroup7, TSavedSettings::StopBits);
    show(RadioGroup8, TSavedSettings::InsertMode);
    program([this] { MaskEdit1->setText(m_saved.syncText()); });
    program([this] { CheckBox1->setChecked(m_saved.configFlag()); });
    program([this] { CheckBox2->setChecked(m_saved.clockFlag()); });

    m_savedFormats = std::make_unique<FormatSettings>(formatSettings());
    formatSettings() = programFormats();

    Application::instance().setOnIdle([this](bool &done) { AppIdle(done); });
    TestPorts();
    const QDateTime now = QDateTime::currentDateTime();
    MaskEdit2->setText(dateToText(now.date()));
    MaskEdit3->setText(timeToText(now.time()));
    WriteStatus();
    m_transfer->startUp();
}

void TForm1::closeEvent(QCloseEvent *event)
{
    FormClose();
    QWidget::closeEvent(event);
}

void TForm1::FormClose()
{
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

void TForm1::PageControl1Changing()
{
    StatusBar1->setPanelText(2, QString());
}

void TForm1::AppIdle(bool &done)
{
    done = false;
    LiveClockStep();
    FillStep();
}

void TForm1::armClock()
{
    if (m_clockWake.isActive())
        return;
    const int msecIntoSecond = QTime::currentTime().msec();
    m_clockWake.start(1000 - msecIntoSecond + 2);
}

// --- Port profiles and the status line ----------------------------------------

PortChoice TForm1::portChoice() const
{
    PortChoice choice;
    const QRadioButton *ports[] = {RadioButton1, RadioButton2, RadioButton3, RadioButton4};
    for (int i = 0; i < 4; ++i) {
        if (ports[i]->isChecked()) {
            choice.comNumber = i + 1;
            break;
        }
    }
    choice.interfaceIndex = RadioGroup1->itemIndex();
    choice.speedIndex = RadioGroup4->itemIndex();
    choice.dataIndex = RadioGroup5->itemIndex();
    choice.parityIndex = RadioGroup6->itemIndex();
    choice.stopIndex = RadioGroup7->itemIndex();
    return choice;
}

void TForm1::SetPort(int profile)
{
    applyProfile(*ApdComPort1, profile, portChoice());
}

void TForm1::TestPorts()
{
    QRadioButton *ports[] = {RadioButton1, RadioButton2, RadioButton3, RadioButton4};
    probePorts(*ApdComPort1, [&](int comNumber, const QString &) { ports[comNumber - 1]->setEnabled(false); });
}

void TForm1::WriteStatus()
{
    SetPort(LinkProfile);
    StatusBar1->setPanelText(0, linkStatusText(*ApdComPort1));
    StatusBar1->setPanelText(1, dataStatusText(*ApdComPort1, portChoice()));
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
    QWidget *clockControls[] = {RadioGroup8, Label3, MaskEdit2, MaskEdit3, Button1, Button2};
    if (RadioGroup3->itemIndex() == 0 && RadioGroup4->count() == 7) {
        // "ZIR 01" has neither a clock nor the two highest speeds.
        RadioGroup4->removeItem(6);
        RadioGroup4->removeItem(5);
        RadioGroup4->resize(RadioGroup4->width(), 99);
        for (QWidget *w : clockControls)
            w->setEnabled(false);
        program([this] { CheckBox2->setChecked(false); });
        CheckBox2->setEnabled(false);
    } else if (RadioGroup3->itemIndex() == 1 && RadioGroup4->count() == 5) {
        RadioGroup4->addItem(QStringLiteral(" 9600"));
        RadioGroup4->addItem(QStringLiteral("19200"));
        RadioGroup4->resize(RadioGroup4->width(), 129);
        for (QWidget *w : clockControls)
            w->setEnabled(true);
        program([this] { CheckBox2->setChecked(true); });
        CheckBox2->setEnabled(true);
    }
}

void TForm1::MaskEdit1Change()
{
    if (MaskEdit1->text() == QLatin1String("0D"))
        return;
    if (Messages::ask(QStringLiteral("Varování"), QStringLiteral("Je zadaná hodnota synchro znaku správná ?"))
        == Messages::Answer::Cancel)
        MaskEdit1->selectAll();
}

} // namespace orv
