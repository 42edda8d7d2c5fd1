// A program that empties the device on COM2 into a capture file, as the
// window does (the transfer's recorder keeps the lines, the terminal pane
// shows them and is painted per line), and runs until it is killed. Its
// parent test kills it in the middle of the emptying.
//
//     transfer_capture_child CAPTURE-FILE

#include "serial/comport.h"
#include "link/profiles.h"
#include "widgets/terminal.h"
#include "transfer/transfer.h"
#include "transfer/transferlink.h"

#include <QApplication>

#include <cstdio>

namespace {

class PanePage : public orv::TransferPage {
public:
    void writePane(const QByteArray &bytes) override
    {
        pane.write(bytes);
        pane.paintNow();
    }
    void clearPane() override { pane.clear(); }
    void setGauge(int) override {}
    int capacityIndex() const override { return 3; }
    bool fillFromFile() const override { return false; }
    void untickFillFromFile() override {}
    bool saveToFile() const override { return true; }
    void setCaption(const QString &) override {}
    void showMessage(const QString &text, orv::Failure) override { std::fprintf(stderr, "%s\n", qPrintable(text)); }
    void showError(const QString &message, orv::Failure) override { std::fprintf(stderr, "%s.\n", qPrintable(message)); }
    void halted(bool) override {}

    orv::Terminal pane;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: transfer_capture_child CAPTURE-FILE\n");
        return 2;
    }
    const QString capture = QString::fromLocal8Bit(argv[1]);

    PanePage page;
    page.pane.setBufferSize(200, 80, 25);
    page.pane.resize(400, 216);
    page.pane.show();

    orv::ComPort port;
    orv::Choices choice;
    choice.port = 2;
    orv::Transfer transfer(port, page);
    orv::attachTransfer(transfer, port, &port);
    transfer.chooseCapture([&] { return std::optional<QString>(capture); });
    try {
        orv::applyProfile(port, orv::LinkProfile, choice);
        port.setOpen(true);
        if (!transfer.openCapture())
            return 1;
        transfer.startEmpty();
    } catch (const orv::Exception &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    return app.exec();
}
