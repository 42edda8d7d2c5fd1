// Fuzzes the receive path of an emptying: whatever the device sends arrives
// on a real serial port (a pseudo-terminal) while an emptying runs, and goes
// through the byte filter and the line assembly to the page.
//
// Input: the bytes the device sends.
//
// Promises checked: what reaches the page (each line with its CR), followed
// by what of the bytes waiting for the next line end the page will show, is
// what waited before the input, then the input, without the control bytes
// other than CR and LF (the line buffer keeps every byte, for the journal);
// the page gets one write and the device one ACK for every CR; every byte
// received counts once against the level.

#include "check.h"
#include "serial/comport.h"
#include "link/exchange.h"
#include "link/profiles.h"
#include "pty/pty.h"
#include "transfer/transfer.h"
#include "transfer/transferlink.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace {

// A page that keeps what is written into the pane.
class Page : public orv::TransferPage {
public:
    void writePane(const QByteArray &bytes) override
    {
        pane += bytes;
        ++writes;
    }
    void clearPane() override {}
    void setGauge(int) override {}
    int capacityIndex() const override { return 0; }
    bool fillFromFile() const override { return false; }
    void untickFillFromFile() override {}
    bool saveToFile() const override { return false; }
    void setCaption(const QString &) override {}
    void showMessage(const QString &, orv::Failure) override {}
    void showError(const QString &, orv::Failure) override {}
    void halted(bool) override {}

    QByteArray pane;
    int writes = 0;
};

// Everything lives to the end of the process and is never destroyed: the exit
// handlers run after Qt's own globals are gone.
orv::sim::Pty *device;
orv::ComPort *port;
Page *page;
orv::Transfer *transfer;

// The page's rule, written out here rather than taken from the code under
// test: LF, CR and the bytes from 31 up.
QByteArray filtered(const QByteArray &bytes)
{
    QByteArray out;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b == '\r' || b == '\n' || b >= 0x1F)
            out += c;
    }
    return out;
}

// Waits, running the event loop, until `done` holds; false after 10 s.
template<typename F>
bool waitFor(F done)
{
    QDeadlineTimer deadline(10000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // No port but the pseudo-terminal is ever opened.
    for (const char *name : {"ORVELIN_COM1", "ORVELIN_COM2", "ORVELIN_COM3", "ORVELIN_COM4"})
        ::setenv(name, "/nonexistent/orvelin-fuzz", 1);
    ::setenv("ORVELIN_ADAPTERS", "", 1);
    // The journal of emptyings off, in a settings folder of the run's own:
    // a fuzzing run would fill the user's journal folder.
    static char home[] = "/tmp/orvelin-fuzz-XXXXXX";
    if (::mkdtemp(home)) {
        const std::string folder = std::string(home) + "/orvelin";
        ::mkdir(folder.c_str(), 0700);
        if (FILE *conf = std::fopen((folder + "/orvelin.conf").c_str(), "w")) {
            std::fputs("[journal]\nenabled=false\n", conf);
            std::fclose(conf);
        }
        ::setenv("XDG_CONFIG_HOME", home, 1);
        ::setenv("XDG_DATA_HOME", home, 1);
    }
    new QCoreApplication(*argc, *argv);
    device = new orv::sim::Pty;
    port = new orv::ComPort;
    port->setTarget({device->slavePath(), {}});
    orv::Choices choice;
    choice.port = 0; // the port stays on the node itself
    orv::applyProfile(*port, orv::LinkProfile, choice);
    page = new Page;
    transfer = new orv::Transfer(*port, *page);
    orv::attachTransfer(*transfer, *port, port);
    transfer->startEmpty();
    // The emptying asks for lines once the line has been quiet; what comes
    // before that is let go by.
    if (!waitFor([] { return !transfer->settling(); }))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString input = QString::fromLatin1(bytes.toHex(' '));
    const qsizetype lineEnds = bytes.count('\r');

    const orv::TransferState &state = transfer->state();
    // What an earlier input left after its last line end comes first.
    const QByteArray waiting = state.RxLine;
    page->pane.clear();
    page->writes = 0;
    const std::int32_t level = state.LevelCounter;

    device->write(bytes);
    FUZZ_CHECK(waitFor([&] { return state.LevelCounter <= level - std::int32_t(size) && page->writes >= lineEnds; }),
               input);
    FUZZ_CHECK(state.LevelCounter == level - std::int32_t(size), input);
    FUZZ_CHECK(page->writes == lineEnds, input);
    FUZZ_CHECK(page->pane + filtered(state.RxLine) == filtered(waiting + bytes), input);

    // One ACK for every line end; the polls in between send STX.
    qsizetype acks = 0;
    FUZZ_CHECK(waitFor([&] {
                   if (device->waitReadable(0))
                       acks += device->readAvailable().count(orv::ACK);
                   return acks >= lineEnds;
               }),
               input);
    FUZZ_CHECK(acks == lineEnds, input);
    return 0;
}
