// The window in its design state: every control at its place and size, with
// its caption, content and state. Nothing here runs a handler; the handlers
// are connected last.

#include "app/form1.h"

#include "app/artwork.h"
#include "serial/comport.h"
#include "widgets/gauge.h"
#include "widgets/maskedit.h"
#include "widgets/pushbutton.h"
#include "widgets/radiogroup.h"
#include "widgets/radiotabstop.h"
#include "widgets/statusbar.h"
#include "widgets/terminal.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTabWidget>

namespace orv {

namespace {

// The parent owns what is made here and deletes it, so the window's pointers need no delete.
// Positions count from the parent's corner, not the window's: GroupBox1 at 11, 8 in Panel1, itself
// at 8, 8, stands at 19, 16 on the page.
template <class W, class Parent>
W *make(Parent *parent, const char *name, int x, int y, int w, int h)
{
    auto *widget = new W(parent);
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(x, y, w, h);
    return widget;
}

QFrame *makePanel(QWidget *parent, const char *name, int x, int y, int w, int h)
{
    auto *panel = make<QFrame>(parent, name, x, y, w, h);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    return panel;
}

// Items come before the choice because chosen is an index into them, counted from zero; with the
// four capacities, 2 picks 256 kB.
RadioGroup *makeGroup(QWidget *parent, const char *name, int x, int y, int w, int h, const QString &caption,
                      const QStringList &items, int chosen)
{
    auto *group = make<RadioGroup>(parent, name, x, y, w, h);
    group->setTitle(caption);
    group->setItems(items);
    group->setItemIndex(chosen);
    return group;
}

// Radio buttons with the same parent exclude each other in Qt, which is what makes COM1 to COM4
// one choice; a button made under another parent would fall out of it.
QRadioButton *makeRadio(QWidget *parent, const char *name, int y, const QString &text)
{
    auto *button = make<QRadioButton>(parent, name, 12, y, 57, 17);
    button->setText(text);
    return button;
}

// Enter presses a button as Space does.
QPushButton *makeButton(QWidget *parent, const char *name, int x, int y, int w, const QString &text)
{
    auto *button = make<PushButton>(parent, name, x, y, w, 25);
    button->setText(text);
    button->setAutoDefault(false);
    return button;
}

// Check boxes and labels grow to their caption where the window's font needs
// more room than the design gave them, as self-sizing captions do.
QCheckBox *makeCheck(QWidget *parent, const char *name, int x, int y, int w, const QString &text, bool ticked)
{
    auto *box = make<QCheckBox>(parent, name, x, y, w, 17);
    box->setText(text);
    box->setChecked(ticked);
    // The size hint depends on the caption, so the text is set before the box is measured. A hint
    // of 104 widens a box designed at 97, while a hint of 90 leaves it at 97.
    box->resize(std::max(w, box->sizeHint().width()), 17);
    return box;
}

QLabel *makeLabel(QWidget *parent, const char *name, int x, int y, int w, int h, const QString &text)
{
    auto *label = make<QLabel>(parent, name, x, y, w, h);
    label->setText(text);
    // Measured with the font in force now, so the application font has to be set before the window
    // is created. A caption 43 pixels wide in a label designed at 39 gives 43 + 1 = 44.
    label->resize(std::max(w, label->fontMetrics().horizontalAdvance(text) + 1), h);
    return label;
}

} // namespace

void TForm1::createControls()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Orvelin"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    setFixedSize(452, 387);

    Label1 = make<QLabel>(this, "Label1", 8, 332, 79, 35);
    Label1->setText(QStringLiteral("Kelvo"));
    QFont logo(QStringLiteral("Liberation Serif"));
    logo.setPixelSize(32);
    Label1->setFont(logo);
    QPalette logoPalette = Label1->palette();
    logoPalette.setColor(QPalette::WindowText, Qt::blue);
    Label1->setPalette(logoPalette);

    BitBtn1 = make<PushButton>(this, "BitBtn1", 362, 340, 75, 25);
    BitBtn1->setText(QStringLiteral("&Zruš"));
    BitBtn1->setIcon(closeGlyph());
    BitBtn1->setAutoDefault(false);

    StatusBar1 = new StatusBar({150, 150, 50}, this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setGeometry(0, 368, 452, 19);

    PageControl1 = make<QTabWidget>(this, "PageControl1", 6, 8, 440, 320);
    TabSheet1 = new QWidget;
    TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
    TabSheet2 = new QWidget;
    TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
    PageControl1->addTab(TabSheet1, QStringLiteral("Konfigurace ZIR"));
    PageControl1->addTab(TabSheet2, QStringLiteral("Naplň / Vyber"));
    PageControl1->setCurrentIndex(0);

    ApdComPort1 = new ComPort(this);
    ApdComPort1->setObjectName(QStringLiteral("ApdComPort1"));
    ApdComPort1->setBaud(1200);
    ApdComPort1->setStopBits(2);
    ApdComPort1->setDtr(false);
    ApdComPort1->setRts(false);

    createConfigPage(TabSheet1);
    createTransferPage(TabSheet2);
    setTabOrders();
}

void TForm1::createConfigPage(QWidget *page)
{
    // The choices the page shows before any saved settings are loaded.
    const Choices design;

    Image1 = make<QLabel>(page, "Image1", 302, 8, 121, 113);
    Image1->setPixmap(earthPicture());
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1->setAccessibleName(QStringLiteral("Země"));

    Panel1 = makePanel(page, "Panel1", 8, 8, 97, 246);
    GroupBox1 = make<QGroupBox>(Panel1, "GroupBox1", 11, 8, 75, 83);
    GroupBox1->setTitle(QStringLiteral("Port"));
    RadioButton1 = makeRadio(GroupBox1, "RadioButton1", 14, QStringLiteral("COM1"));
    RadioButton2 = makeRadio(GroupBox1, "RadioButton2", 30, QStringLiteral("COM2"));
    RadioButton3 = makeRadio(GroupBox1, "RadioButton3", 46, QStringLiteral("COM3"));
    RadioButton4 = makeRadio(GroupBox1, "RadioButton4", 62, QStringLiteral("COM4"));
    portButtons()[std::size_t(design.port - 1)]->setChecked(true);
    // Tab comes into the port buttons on the chosen port, as into a radio group.
    (new RadioTabStop(GroupBox1))->setButtons({RadioButton1, RadioButton2, RadioButton3, RadioButton4});
    RadioGroup1 = makeGroup(Panel1, "RadioGroup1", 11, 96, 75, 49, QStringLiteral("Rozhraní"),
                            {QStringLiteral("RS 232"), QStringLiteral("RS 485")}, design.interfaceIndex);
    RadioGroup2 = makeGroup(Panel1, "RadioGroup2", 11, 152, 75, 81, QStringLiteral("Kapacita"),
                            {QStringLiteral(" 64 kB"), QStringLiteral("128 kB"), QStringLiteral("256 kB"),
                             QStringLiteral("512 kB")},
                            design.capacityIndex);

    Panel2 = makePanel(page, "Panel2", 116, 8, 174, 246);
    RadioGroup3 = makeGroup(Panel2, "RadioGroup3", 8, 8, 75, 49, QStringLiteral("Zir"),
                            {QStringLiteral("ZIR 01"), QStringLiteral("ZIR 02")}, design.model);
    RadioGroup4 = makeGroup(Panel2, "RadioGroup4", 8, 56, 75, 129, QStringLiteral("Rychlost"),
                            {QStringLiteral("    300"), QStringLiteral("    600"), QStringLiteral("  1200"),
                             QStringLiteral("  2400"), QStringLiteral("  4800"), QStringLiteral("  9600"),
                             QStringLiteral("19200")},
                            design.speedIndex);
    RadioGroup5 = makeGroup(Panel2, "RadioGroup5", 8, 185, 75, 49, QStringLiteral("Data"),
                            {QStringLiteral("7 bitů"), QStringLiteral("8 bitů")}, design.dataIndex);
    RadioGroup6 = makeGroup(Panel2, "RadioGroup6", 88, 8, 75, 65, QStringLiteral("Parita"),
                            {QStringLiteral("Žádná"), QStringLiteral("Sudá"), QStringLiteral("Lichá")},
                            design.parityIndex);
    RadioGroup7 = makeGroup(Panel2, "RadioGroup7", 88, 73, 75, 49, QStringLiteral("Stop"),
                            {QStringLiteral("1 stop"), QStringLiteral("2 stop")}, design.stopIndex);
    Label2 = makeLabel(Panel2, "Label2", 112, 132, 39, 13, QStringLiteral("Synchro"));
    MaskEdit1 = make<MaskEdit>(Panel2, "MaskEdit1", 88, 130, 20, 21);
    MaskEdit1->setEditMask(QStringLiteral("0>A;1; "));
    MaskEdit1->setText(design.syncText);
    MaskEdit1->setAccessibleName(QStringLiteral("Synchro"));
    Label2->setBuddy(MaskEdit1);
    RadioGroup8 = makeGroup(Panel2, "RadioGroup8", 88, 153, 75, 81, QStringLiteral("Vkládat"),
                            {QStringLiteral("Nic"), QStringLiteral("Datum"), QStringLiteral("Čas"),
                             QStringLiteral("Dat+čas")},
                            design.insertMode);

    Panel3 = makePanel(page, "Panel3", 302, 128, 121, 126);
    Label3 = makeLabel(Panel3, "Label3", 8, 8, 79, 13, QStringLiteral("Datum :      Čas :"));
    MaskEdit2 = make<MaskEdit>(Panel3, "MaskEdit2", 8, 24, 49, 21);
    MaskEdit2->setEditMask(QStringLiteral("!90/90/00;1; "));
    MaskEdit2->setText(QStringLiteral("  .  .  "));
    MaskEdit2->setToolTip(QStringLiteral("DD-MM-RR"));
    MaskEdit2->setAccessibleName(QStringLiteral("Datum"));
    MaskEdit3 = make<MaskEdit>(Panel3, "MaskEdit3", 64, 24, 49, 21);
    MaskEdit3->setEditMask(QStringLiteral("!90:00:00;1; "));
    MaskEdit3->setText(QStringLiteral("00:  :  "));
    MaskEdit3->setAccessibleName(QStringLiteral("Čas"));
    Button1 = makeButton(Panel3, "Button1", 8, 56, 105, QStringLiteral("Prečti z PC"));
    Button2 = makeButton(Panel3, "Button2", 8, 88, 105, QStringLiteral("Prečti z ZIR"));

    Button3 = makeButton(page, "Button3", 216, 262, 75, QStringLiteral("Nastav"));
    CheckBox1 = makeCheck(page, "CheckBox1", 320, 257, 97, QStringLiteral("Konfiguraci"), design.sendConfig);
    CheckBox2 = makeCheck(page, "CheckBox2", 320, 274, 97, QStringLiteral("Datum a čas"), design.sendClock);
}

void TForm1::createTransferPage(QWidget *page)
{
    ApdTerminal1 = make<Terminal>(page, "ApdTerminal1", 16, 8, 400, 216);
    ApdTerminal1->setBufferSize(200, 80, 25);
    ApdTerminal1->setDisplayColumns(57);
    ApdTerminal1->setCellHeight(14);
    QFont fixed(QStringLiteral("Liberation Mono"));
    fixed.setPixelSize(11);
    fixed.setStyleHint(QFont::TypeWriter);
    ApdTerminal1->setFont(fixed);
    QPalette terminalPalette = ApdTerminal1->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        terminalPalette.setColor(group, QPalette::Base, QColor(0, 0, 128));
        terminalPalette.setColor(group, QPalette::Text, Qt::white);
    }
    ApdTerminal1->setPalette(terminalPalette);
    ApdTerminal1->setAccessibleName(QStringLiteral("Terminál"));
    ApdTerminal1->setEnabled(false);

    // The label says what is being filled or emptied; it reaches to the right
    // edge of the gauge below it, so that a long file name shows as far as the
    // page allows.
    Label4 = make<QLabel>(page, "Label4", 144, 228, 279, 13);
    Label4->setTextFormat(Qt::PlainText);
    Gauge1 = make<Gauge>(page, "Gauge1", 144, 244, 279, 17);
    Gauge1->setBarColor(QColor(0, 0, 128));
    Gauge1->setAccessibleName(QStringLiteral("Průběh"));
    Gauge1->setLabel(Label4);

    CheckBox3 = makeCheck(page, "CheckBox3", 16, 228, 109, QStringLiteral("Naplň ze souboru"), false);
    CheckBox4 = makeCheck(page, "CheckBox4", 16, 244, 97, QStringLiteral("Ulož do souboru"), false);
    Button4 = makeButton(page, "Button4", 0, 264, 63, QStringLiteral("Naplň"));
    Button5 = makeButton(page, "Button5", 72, 264, 63, QStringLiteral("Vyprázdni"));
    Button6 = makeButton(page, "Button6", 144, 264, 63, QStringLiteral("Přeruš"));
    Button7 = makeButton(page, "Button7", 216, 264, 63, QStringLiteral("Pokračuj"));
    Button9 = makeButton(page, "Button9", 288, 264, 63, QStringLiteral("Nuluj čítač"));
    Button8 = makeButton(page, "Button8", 360, 264, 63, QStringLiteral("Zruš"));
    Button6->setEnabled(false);
    Button7->setEnabled(false);
    Button8->setEnabled(false);
}

// setTabOrder puts its second widget right after the first: creation gave Button7, Button9,
// Button8, and this call makes it Button7, Button8, Button9.
void TForm1::setTabOrders()
{
    // The controls are created in their focus order, but for "Zruš", which
    // comes before "Nuluj čítač" although it stands to its right.
    QWidget::setTabOrder(Button8, Button9);
}

} // namespace orv
