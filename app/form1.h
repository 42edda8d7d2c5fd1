#pragma once
// The main window: two tab pages, "Konfigurace ZIR" and "Naplň / Vyber", and the
// logic of the program in the window's event handlers. The controls keep the
// names they have in the window's design (Button3, RadioGroup4, ...) as their
// object names.

#include "app/liveclock.h"
#include "settings/choices.h"
#include "settings/settings.h"
#include "transfer/transfer.h"

#include <QTimer>
#include <QWidget>

#include <array>
#include <exception>
#include <functional>
#include <memory>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QFrame;

namespace orv {

class ComPort;
class Gauge;
class PortWatch;
struct PortReport;
class MaskEdit;
class RadioGroup;
class StatusBar;
class Terminal;
struct FormatSettings;

// The message that asks the technician to check the cable, shown before
// every set-up and transfer; it has only an OK button.
void CableReminder();

class TForm1 : public QWidget {
    Q_OBJECT
public:
    // Builds the window in its design state and runs FormCreate; a failure of
    // FormCreate is shown by the default error display and creation completes.
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    // The window icon, once the pages have been painted the first time.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Layout of the window in its design state (form1_design.cpp).
    void createControls();
    void createConfigPage(QWidget *page);
    void createTransferPage(QWidget *page);
    void setTabOrders();
    void connectHandlers();

    // The user's choices: read from the controls, and shown in them as the
    // program's own changes, each control a change of its own in the order
    // port, interface, capacity, model, speed, data, parity, stop, insert
    // mode, "Synchro", "Konfiguraci", "Datum a čas", with the handlers each
    // change runs. A handler's failure ends the showing at that control and
    // passes on to the caller. Every index shown must name an item
    // (choicesFromSettings() holds saved ones so); a port of 0 leaves the port
    // buttons as they are.
    Choices readChoices() const;
    void showChoices(const Choices &choices);
    // "COM1" to "COM4".
    std::array<QRadioButton *, PortCount> portButtons() const;

    // Start-up and close.
    void FormCreate();
    void FormClose();
    void PageControl1Changing();
    void AppIdle(bool &done);

    // Port profiles and the status line.
    void SetPort(int profile);
    void TestPorts();
    // A port button as the port is: enabled when it can be opened, its node,
    // what the port says of itself and why it cannot be opened in its
    // tooltip and accessible description.
    void showPort(const PortReport &report);
    // The ports whose nodes appeared, went or changed while the window runs
    // are looked at again, and so is a port another program holds, every
    // InUseRetryMs until it is let go (its node does not change then); the
    // window's own port, open or in use by a transfer, is never opened a
    // second time for it.
    void recheckPorts(const QList<int> &comNumbers);
    static constexpr int InUseRetryMs = 3000;
    void WriteStatus();
    void RadioButton1Click();
    void RadioButton2Click();
    void RadioButton3Click();
    void RadioButton4Click();
    void RadioGroup1Click();
    void RadioGroup4Click();
    void RadioGroup5Click();
    void RadioGroup6Click();
    void RadioGroup7Click();

    // What is sent, the model and the synchronisation character.
    void CheckBox1Click();
    void CheckBox2Click();
    void RadioGroup3Click();
    void MaskEdit1Change();

    // Device set-up: "Nastav", the clock panel and the field checks
    // (form1_setup.cpp).
    void connectSetupHandlers();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void MaskEdit2Exit();
    void MaskEdit3Exit();
    void MaskEdit3Click();
    // A key that edits the date or the time field stops the live clock, as a
    // click into the time field does.
    void clockFieldEdited();
    // Copies the controls into the saved settings.
    void storeSettings();
    // The live clock: the idle handler's first step. While the time field
    // follows the PC clock, the date field follows the date; the two stand
    // still while the time field has the focus.
    void liveClockStep();

    // Buffer transfer: filling, emptying and their control (form1_transfer.cpp).
    void connectTransferHandlers();
    void Button4Click();
    void Button5Click();
    void Button6Click();
    void Button7Click();
    void Button8Click();
    void Button9Click();
    // The fill step: the idle handler's second step.
    void fillStep();
    // The enabled buttons of the transfer page in each state; Stopped is an
    // emptying whose capture file failed.
    enum class TransferButtons { Idle, Running, Paused, Stopped };
    void showTransferButtons(TransferButtons state);
    // OpenDialog1, a fill's source file: offers the name picked last for a
    // fill.
    std::optional<QString> OpenDialog1Execute();
    // SaveDialog1, an emptying's capture file: a save dialog that offers the
    // name picked last for a capture, never the fill's source file, and asks
    // before a file that is not empty is emptied.
    std::optional<QString> SaveDialog1Execute();

    // Runs an event handler: from the user, a failure goes to the default
    // error display; from a change the program makes, it goes on to the code
    // that made the change, as a failure of that code.
    void runHandler(const std::function<void()> &handler);
    // Makes a change to a control whose handler may run; see runHandler().
    void program(const std::function<void()> &change);
    // Connects a control's signal to a handler of the window, run as above.
    template <class Sender, class Signal>
    void on(Sender *sender, Signal signal, void (TForm1::*handler)())
    {
        connect(sender, signal, this, [this, handler] { runHandler([this, handler] { (this->*handler)(); }); });
    }

    // Controls, by their design names.
    QPushButton *BitBtn1 = nullptr;
    QLabel *Label1 = nullptr;
    StatusBar *StatusBar1 = nullptr;
    QTabWidget *PageControl1 = nullptr;
    QWidget *TabSheet1 = nullptr;
    QWidget *TabSheet2 = nullptr;
    ComPort *ApdComPort1 = nullptr;
    // The watch over the nodes of COM1 to COM4 (no control of the design).
    PortWatch *m_portWatch = nullptr;

    QLabel *Image1 = nullptr;
    QFrame *Panel1 = nullptr;
    QGroupBox *GroupBox1 = nullptr;
    QRadioButton *RadioButton1 = nullptr;
    QRadioButton *RadioButton2 = nullptr;
    QRadioButton *RadioButton3 = nullptr;
    QRadioButton *RadioButton4 = nullptr;
    RadioGroup *RadioGroup1 = nullptr;
    RadioGroup *RadioGroup2 = nullptr;
    QFrame *Panel2 = nullptr;
    RadioGroup *RadioGroup3 = nullptr;
    RadioGroup *RadioGroup4 = nullptr;
    RadioGroup *RadioGroup5 = nullptr;
    RadioGroup *RadioGroup6 = nullptr;
    RadioGroup *RadioGroup7 = nullptr;
    QLabel *Label2 = nullptr;
    MaskEdit *MaskEdit1 = nullptr;
    RadioGroup *RadioGroup8 = nullptr;
    QFrame *Panel3 = nullptr;
    QLabel *Label3 = nullptr;
    MaskEdit *MaskEdit2 = nullptr;
    MaskEdit *MaskEdit3 = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button2 = nullptr;
    QPushButton *Button3 = nullptr;
    QCheckBox *CheckBox1 = nullptr;
    QCheckBox *CheckBox2 = nullptr;

    Terminal *ApdTerminal1 = nullptr;
    QLabel *Label4 = nullptr;
    Gauge *Gauge1 = nullptr;
    QCheckBox *CheckBox3 = nullptr;
    QCheckBox *CheckBox4 = nullptr;
    QPushButton *Button4 = nullptr;
    QPushButton *Button5 = nullptr;
    QPushButton *Button6 = nullptr;
    QPushButton *Button7 = nullptr;
    QPushButton *Button8 = nullptr;
    QPushButton *Button9 = nullptr;

    // State of the window.
    TSavedSettings m_saved;
    std::unique_ptr<FormatSettings> m_savedFormats;
    bool FollowPcClock = true;

    // --- Transfer state (form1_transfer.cpp) ---
    // The page the transfer shows itself on, over the controls of TabSheet2.
    std::unique_ptr<TransferPage> m_transferPage;
    std::unique_ptr<Transfer> m_transfer;
    QString m_openDialogFileName;
    QString m_saveDialogFileName;
    // --- end of transfer state ---

    // Wakes the event loop once a second while the time field follows the PC
    // clock.
    LiveClock m_liveClock;
    // The ports another program held when last tried, and the timer that
    // tries them again; it runs only while there are some.
    QList<int> m_portsInUse;
    QTimer *m_inUseRetry = nullptr;
    bool m_shownOnce = false;
    int m_programDepth = 0;
    std::exception_ptr m_programError;
};

} // namespace orv
