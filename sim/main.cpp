// zirsim: a ZIR device on a pseudo-terminal. See usage() below.

#include "orvelin_version.h"
#include "sim/zirdevice.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <unistd.h>

using namespace orv::sim;

namespace {

// Printed as it stands by answer() for -h and --help. The option names and bounds in it repeat
// what parse() accepts, so a change there has to be made here too. The raw string ends at the
// first closing parenthesis followed directly by a double quote, so that pair must not occur in
// the text.
const char *const Usage = R"(Usage: zirsim [options]

Plays a ZIR serial data buffer device on the master side of a pseudo-terminal.
The first line of output is the path of the slave device node (/dev/pts/N):
point the program at it, e.g. ORVELIN_COM1=/dev/pts/N. The slave is in raw
mode and zirsim keeps a descriptor of its own open, so the program may close
and reopen the port. Ends cleanly on SIGINT and SIGTERM (and SIGHUP).

Device:
  --model 01|02          model (default 02). Model 01 has speeds 1 to 5 and
                         does not answer the clock and insert commands.
  --interface rs232|rs485
                         service link: rs232 is 9600 baud, 2 stop bits
                         (default); rs485 is 1200 baud, 1 stop bit.
  --capacity BYTES       memory size, 1 to 16777216 (default 262140).
  --preload FILE         memory content at start, ready to be emptied.
  --feed                 keep the memory topped up with numbered 56-byte test
                         lines, so that emptying never runs dry: "NNNN",
                         "**Testovací sekvence pro testování ZIR 01/02**" (in
                         Windows-1250, with its accents), "NNNN", CR, LF.
                         Numbered from 0001; past 9999 the number is the count
                         modulo 10000 (0000 follows 9999). Lines are added
                         whenever the memory holds less than 4 lines (224
                         bytes) and a whole line fits within the capacity.
  --clock "dd-mm-yy hh:mm:ss"
                         device clock at start (default the PC's local time);
                         the clock runs on in real time.
  --pace                 take bytes no faster than the wire would carry them
                         at the baud rate in force (start bit, data bits,
                         parity bit if any, stop bits), and send them no
                         faster than the service link carries them (11 bits
                         a byte: a 56-byte line takes 64.2 ms at 9600 baud).
  --link PATH            also make a symbolic link PATH to the slave, kept
                         pointing at it (also after --return-after) and
                         removed at exit. An existing PATH that is not a
                         symbolic link is left alone and zirsim ends.

Lines: a pseudo-terminal shows the baud rate and the stop bits the program has
set on the slave, but hides parity and data bits. Bytes at the service link's
settings are commands; bytes at the data line's settings (from the last good
configuration block; before one, 1200 baud and 2 stop bits) are stored in
memory; bytes at other settings are counted as line errors and dropped. Where
both match, commands win.

Commands: STX 02 is answered with ACK 06; a command byte within 300 ms of the
ACK is handled, otherwise the device sends its current line. CmdConfig 44:
ACK, then 176 bytes (speed 1-7, parity 0-2 none/even/odd, stop 1-2, data 0-1
for 7/8 bits, sync character, 170 bytes 01, end mark FF); a bad block is
refused. CmdInsertMode F4: ACK, then one byte 0-3. CmdSetClock F2: ACK, then
7 BCD bytes day, month, year, hour, minute, second, 0. CmdReadClock F3: ACK,
then the 7 BCD clock bytes. A block that stops coming for 1 s is dropped.

Emptying: the current line is the memory up to and including the next CR and a
LF right after it (all of the memory when it holds no CR). ACK drops the line
last sent and sends the next; ACK with no line awaiting its ACK sends the
current line; STX (with no command after it) sends the unacknowledged line
again. An empty memory sends nothing. Data beyond the capacity is dropped and
counted as overflow.

Faults, for tests:
  --silent               never answer on the service link (data is stored).
  --junk N               send N random bytes (never 06 or 0D) before each ACK;
                         N is 0 to 4096.
  --late-ack MS          send each ACK, and what follows it, MS ms late; MS
                         is 0 to 60000.
  --hangup-after BYTES   close the master once BYTES bytes (0 to 10^12) have
                         been received: the program sees the line go away and
                         the node vanishes. Without --return-after zirsim
                         then idles until it is told to end.
  --return-after MS      with --hangup-after: MS ms (0 to 600000) after the
                         hang-up, come back on a new pseudo-terminal with the
                         memory, clock, settings and counters as they were,
                         and re-point --link at it. The device hangs up once.
  --noise                send 1 to 16 random bytes (never 0D) before each line
                         while emptying.
  --garbage              once spoken to, send bursts of random bytes (any
                         value, CR, LF, ACK and STX included) at random
                         moments; send each ACK on time, behind random
                         bytes, twice, up to 2.5 s late, not at all or as
                         random bytes; each clock block whole, cut short,
                         random, with bytes behind it or late; each line
                         whole, in pieces with pauses, late or behind random
                         bytes. What the device receives is handled as
                         always. Back from a hang-up it sends nothing until
                         it has received a byte. Writes to the line are
                         logged as "tx" events.
  --seed N               seed for --junk, --noise and --garbage, 0 to
                         4294967295 (default, and 0: random; the seed picked
                         is logged with --garbage).

Observability:
  --log FILE             one JSON object per line per event. Every event has
                         "t" (microseconds on a monotonic clock since start)
                         and "ev":
                           start    slave, model, interface, capacity
                           rx       bytes (hex, a blank between bytes), baud,
                                    stop, line (service|data|error)
                           command  cmd (STX|ACK|CONFIG|INSERT|SETCLOCK|
                                    READCLOCK), byte
                           ignored  byte, reason (no command, or a command
                                    model 01 does not answer)
                           block    kind (config|insert|clock), bytes: accepted
                           refused  kind, bytes, reason
                           send     what (ack|junk|clock|noise|garbage),
                                    bytes, at (offset in the output stream),
                                    due (for ack: when it goes out, in "t"
                                    time), why (garbage), garbled (clock)
                           line     bytes, repeat (the line was sent before),
                                    at
                           garble   what (an answer garbled without bytes of
                                    its own: no ACK, a line in pieces or late)
                           garbage  on, seed (--garbage)
                           tx       at, bytes: written to the line (--garbage)
                           acked    count (bytes dropped), left (bytes left)
                           feed     first (number of the first line added,
                                    from 1), count, generated (lines so far)
                           empty    nothing to send
                           lineError count, baud, stop
                           overflow count, total
                           hangup   received, unsent (bytes dropped)
                           return   slave (the new pseudo-terminal)
                           error    what
                           stop
  --state FILE           write the state as JSON at exit and on SIGUSR1:
                         model, interface, capacity, memoryBytes, memory
                         (hex), memoryText (Latin-1), clock ("dd-mm-yy
                         hh:mm:ss"), dataLine {speed, baud, parity, dataBits,
                         stopBits, configured}, sync, insertMode, counters
                         {received, commands, stored, overflow, lineErrors,
                         ignored, refused, linesSent, linesAcked, generated},
                         slave (the current one), hungUp. For a long run:
                         counters.linesSent (lines sent, repeats included),
                         counters.linesAcked, counters.received (bytes taken
                         from the line) and counters.generated (--feed).
  -h, --help             show this text.
  --version              show the version.

Exit status: 0 when ended by a signal; 1 when the pseudo-terminal, the link or
the log cannot be made; 2 for a bad option, or a number that is not a whole
number within its bounds.

Example, trying the program without hardware:
  zirsim --link /tmp/zir --preload lines.txt --log zir.log &
  ORVELIN_COM1=/tmp/zir ORVELIN_COM2=/nonexistent ORVELIN_COM3=/nonexistent \
      ORVELIN_COM4=/nonexistent orvelin
)";

// Prints text and ends; a failed write (a full disk, a closed pipe) is an error.
[[noreturn]] void answer(const char *text)
{
    std::fputs(text, stdout);
    // Output to a file or a pipe is buffered, so a full disk may show only at the flush; ferror()
    // also catches a failure that fputs() met before it.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("zirsim: cannot write to standard output\n", stderr);
        std::exit(1);
    }
    std::exit(0);
}

// Ends with status 2, the one for bad options. parse() runs before the device is made, so there is
// nothing to undo at this point. Since it does not return, callers need no else branch or
// substitute value behind it.
[[noreturn]] void fail(const QString &message)
{
    std::fprintf(stderr, "zirsim: %s\n", qPrintable(message));
    std::exit(2);
}

// A whole number in decimal digits within [min, max]; anything else ends zirsim.
qint64 number(const QString &option, const QString &text, qint64 min, qint64 max)
{
    // Eighteen digits always fit a qint64, whose largest value has nineteen, so the conversion
    // below cannot overflow. A plus sign, a decimal point, a hexadecimal prefix or a blank in
    // front is refused by the pattern. The expression is static so that it is built once.
    static const QRegularExpression digits(QStringLiteral("^-?[0-9]{1,18}$"));
    bool ok = digits.match(text).hasMatch();
    // The 0 for a text that fails the pattern is never returned: ok is false then, and the check
    // below ends the program even where 0 lies within the bounds.
    const qint64 value = ok ? text.toLongLong(&ok) : 0;
    // A text can be a proper number and still fail here: for --seed, 4294967296 passes the pattern
    // and converts, but is one above the maximum of 4294967295.
    if (!ok || value < min || value > max)
        fail(QStringLiteral("%1 wants a whole number from %2 to %3, not \"%4\"").arg(option).arg(min).arg(max).arg(text));
    return value;
}

// What the command line asks for. The device part goes to the constructor of ZirDevice; the state
// path stays outside it because main() decides when the state is written.
struct Settings {
    DeviceOptions device;
    QString statePath;
};

// Goes through the arguments once from left to right, starting at 1 because args[0] is the
// program's name. A value option given twice keeps its last value. Help and version act as soon as
// they are reached: a bad option before them ends the program first, one behind them is never
// looked at.
Settings parse(const QStringList &args)
{
    Settings s;
    for (int i = 1; i < args.size(); ++i) {
        QString option = args[i];
        QString value;
        bool inlineValue = false;
        // Splits at the first equals sign only: "--link=/tmp/a=b" gives the option "--link" and
        // the value "/tmp/a=b". Options with a single dash are not split.
        if (option.startsWith(QLatin1String("--")) && option.contains(QLatin1Char('='))) {
            value = option.section(QLatin1Char('='), 1);
            option = option.section(QLatin1Char('='), 0, 0);
            // Kept apart from the value itself, so that "--link=" hands over its empty value and
            // does not take the next argument instead.
            inlineValue = true;
        }
        // Fetches the value of the current option. For "--junk 5" it moves i on to the 5, and the
        // loop then continues behind it; for "--junk=5" i stays put. The next argument is taken
        // whatever it looks like, so "--seed -5" passes "-5" on to number(), which refuses it by
        // its range.
        auto take = [&]() -> QString {
            if (inlineValue)
                return value;
            if (i + 1 >= args.size())
                fail(option + QStringLiteral(" wants a value"));
            return args[++i];
        };
        if (option == QLatin1String("-h") || option == QLatin1String("--help")) {
            answer(Usage);
        } else if (option == QLatin1String("--version")) {
            // The pieces are joined when the program is built, so ORVELIN_VERSION has to be a
            // macro for a string literal.
            answer("zirsim " ORVELIN_VERSION "\n");
        } else if (option == QLatin1String("--model")) {
            // The value is kept because the message below needs it too; a second take() would
            // consume another argument.
            const QString v = take();
            if (v == QLatin1String("01") || v == QLatin1String("1"))
                s.device.model = 1;
            else if (v == QLatin1String("02") || v == QLatin1String("2"))
                s.device.model = 2;
            else
                fail(QStringLiteral("--model is 01 or 02, not \"%1\"").arg(v));
        } else if (option == QLatin1String("--interface")) {
            // Lower-cased first, so "RS485" is accepted as well; the message then shows the
            // lower-case form.
            const QString v = take().toLower();
            if (v == QLatin1String("rs232"))
                s.device.interface = Interface::Rs232;
            else if (v == QLatin1String("rs485"))
                s.device.interface = Interface::Rs485;
            else
                fail(QStringLiteral("--interface is rs232 or rs485, not \"%1\"").arg(v));
        } else if (option == QLatin1String("--capacity")) {
            s.device.capacity = number(option, take(), 1, zir::MaxCapacity);
        } else if (option == QLatin1String("--preload")) {
            // Read whole at this point, so an unreadable file ends the program before a
            // pseudo-terminal exists. The file is opened without text mode, so its bytes reach the
            // device unchanged, including the CR at which the device ends a line.
            QFile file(take());
            if (!file.open(QIODevice::ReadOnly))
                fail(QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
            s.device.preload = file.readAll();
        } else if (option == QLatin1String("--clock")) {
            const QString v = take();
            s.device.clock = parseClockText(v);
            if (!s.device.clock.isValid())
                fail(QStringLiteral("--clock wants \"dd-mm-yy hh:mm:ss\", not \"%1\"").arg(v));
        } else if (option == QLatin1String("--pace")) {
            s.device.pace = true;
        } else if (option == QLatin1String("--feed")) {
            s.device.feed = true;
        } else if (option == QLatin1String("--link")) {
            s.device.linkPath = take();
        } else if (option == QLatin1String("--silent")) {
            s.device.silent = true;
        } else if (option == QLatin1String("--junk")) {
            // The range is checked before the cast, so narrowing to int loses nothing as long as
            // the limit itself fits an int. The same holds for the two times in milliseconds
            // below.
            s.device.junk = int(number(option, take(), 0, zir::MaxJunk));
        } else if (option == QLatin1String("--late-ack")) {
            s.device.lateAckMs = int(number(option, take(), 0, zir::MaxLateAckMs));
        } else if (option == QLatin1String("--hangup-after")) {
            // Not cast to int like its neighbours: the usage text allows 10^12 bytes, which is
            // beyond 32 bits.
            s.device.hangupAfter = number(option, take(), 0, zir::MaxHangupAfter);
        } else if (option == QLatin1String("--return-after")) {
            s.device.returnAfterMs = int(number(option, take(), 0, zir::MaxReturnAfterMs));
        } else if (option == QLatin1String("--noise")) {
            s.device.noise = true;
        } else if (option == QLatin1String("--garbage")) {
            s.device.garbage = true;
        } else if (option == QLatin1String("--seed")) {
            // The upper bound is the largest 32-bit value, so the cast keeps every accepted seed
            // as it was typed.
            s.device.seed = quint32(number(option, take(), 0, 0xFFFF'FFFF));
        } else if (option == QLatin1String("--log")) {
            s.device.logPath = take();
        } else if (option == QLatin1String("--state")) {
            s.statePath = take();
        } else {
            // Arguments without dashes end here too, since zirsim takes no positional ones: a file
            // name without --preload before it is reported as an unknown option.
            fail(QStringLiteral("unknown option \"%1\"; see zirsim --help").arg(option));
        }
    }
    // Checked after the loop so that the two options may come in either order. A value below 0
    // means "not given", and 0 is a real setting for both; number() lets no negative value
    // through, so only the defaults can carry that meaning.
    if (s.device.returnAfterMs >= 0 && s.device.hangupAfter < 0)
        fail(QStringLiteral("--return-after needs --hangup-after"));
    return s;
}

} // namespace

// The order of the steps matters. Options are checked before anything is made, the signals are
// blocked before the device exists, and the path is printed once it can be used. The main thread
// then sleeps in sigwait() until it is told to end; after that the device is stopped, its state
// written and the object destroyed, in that order.
int main(int argc, char **argv)
{
    QStringList args;
    // No QCoreApplication is created here, so the arguments are decoded from the local encoding by
    // hand. The program's name is included, which is why parse() starts at 1.
    for (int i = 0; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    const Settings settings = parse(args);

    // These signals are taken by sigwait() below; blocked before the device's
    // thread starts, so that thread never gets them.
    sigset_t handled;
    sigemptyset(&handled);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1})
        sigaddset(&handled, sig);
    // A new thread inherits the mask of the thread that creates it, so this call has to precede
    // the construction below. A blocked signal stays pending: a SIGTERM that arrives while the
    // device is being made is not lost but picked up by the first sigwait().
    pthread_sigmask(SIG_BLOCK, &handled, nullptr);
    // By default a write to a pipe whose reader has gone would kill the process. With the signal
    // ignored the write just fails, and zirsim can outlive the reader of its output.
    std::signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<ZirDevice> device;
    // A device that cannot be set up gives status 1, which lets a script tell it from the status 2
    // of a bad option.
    try {
        device = std::make_unique<ZirDevice>(settings.device);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "zirsim: %s\n", e.what());
        return 1;
    }

    // The path goes out last, so that whoever reads it finds the link in place.
    std::printf("%s\n", qPrintable(device->slavePath()));
    // Without the flush the path could stay in the buffer when the output is a pipe or a file, and
    // a script waiting for it would hang, since the main thread goes to sleep next.
    std::fflush(stdout);

    // Used for SIGUSR1 and at the end. Without --state the path is empty and nothing is written,
    // so SIGUSR1 then has no effect. A failed write is reported but changes neither the run nor
    // the exit status.
    auto saveState = [&] {
        if (!settings.statePath.isEmpty() && !device->writeState(settings.statePath))
            std::fprintf(stderr, "zirsim: cannot write the state to %s\n", qPrintable(settings.statePath));
    };

    for (;;) {
        int sig = 0;
        // sigwait() returns an error number directly, and sig holds nothing usable then, so the
        // wait starts over.
        if (sigwait(&handled, &sig) != 0)
            continue;
        // A snapshot of the running device; the loop goes on afterwards. Any other signal in the
        // set means the end, so SIGUSR1 sent twice and then SIGTERM writes the state three times,
        // each time to the same path.
        if (sig == SIGUSR1) {
            saveState();
            continue;
        }
        break;
    }

    device->stop();
    saveState();
    // Comes after the last saveState(), which uses the device through the captured pointer and
    // must not be called once that is empty.
    device.reset(); // removes the link
    return 0;
}
