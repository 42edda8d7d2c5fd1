#include "cli/zirctl.h"

#include "cli/clicommon.h"
#include "setup/configure.h"
#include "setup/datetext.h"
#include "setup/deviceclock.h"
#include "core/exception.h"
#include "core/formatsettings.h"
#include "orvelin_version.h"
#include "link/profiles.h"
#include "core/ticks.h"
#include "serial/netaddress.h"
#include "settings/programconfig.h"

#include <QDateTime>
#include <QMap>

#include <csignal>
#include <cstdio>

namespace orv::cli {

namespace {

// Built from SpeedLabels, so the index pick() finds here is also the index of that label there.
// The list must keep that order.
const QStringList Speeds = [] {
    QStringList labels;
    for (const char *label : SpeedLabels)
        labels << QString::fromLatin1(label);
    return labels;
}();

// The options each command takes, besides the common ones.
const QMap<QString, QStringList> CommandOptions{
    {"probe", {}},
    {"ports", {}},
    {"configure", {"--speed", "--parity", "--stop", "--data", "--sync", "--insert"}},
    {"set-clock", {"--now"}},
    {"read-clock", {}},
    {"fill", {"--file", "--capacity", "--speed", "--parity", "--stop", "--data"}},
    {"empty", {"--capture", "--quiet-polls", "--reconnect"}},
};

// A value out of a list of words: its index.
std::optional<int> pick(const QString &value, const QStringList &words)
{
    // The match is exact and case-sensitive, and a word not in the list gives nothing. "odd" among
    // none, even, odd gives 2.
    const qsizetype i = words.indexOf(value);
    return i < 0 ? std::nullopt : std::optional<int>(int(i));
}

} // namespace

QString usageText()
{
    return QStringLiteral(
        "Použití: zirctl [--port COMn|UZEL|ADRESA] [--interface rs232|rs485] [--model 01|02] PŘÍKAZ [VOLBY]\n"
        "\n"
        "Obsluha zásobníku ZIR z příkazové řádky, týmiž výměnami jako v okně programu Orvelin.\n"
        "\n"
        "Příkazy:\n"
        "  probe                 které z portů COM1 až COM4 lze otevřít, po řádku\n"
        "  ports                 co stojí za porty COM1 až COM4: uzel, jméno z /dev/serial/by-id,\n"
        "                        výrobce, výrobek a sériové číslo převodníku, odkud číslo je,\n"
        "                        a stav (volný, používá jiný program, nelze otevřít: proč);\n"
        "                        pak další nalezené sériové porty bez čísla COM\n"
        "  configure [--speed 300|600|1200|2400|4800|9600|19200] [--parity none|even|odd]\n"
        "            [--stop 1|2] [--data 7|8] [--sync HH] [--insert none|date|time|both]\n"
        "                        vyšle konfiguraci (jako „Nastav“ se zaškrtnutou „Konfiguraci“)\n"
        "  set-clock [--now | \"dd-mm-rr hh:mm:ss\"]\n"
        "                        nastaví hodiny ZIR (jako „Nastav“ se zaškrtnutým „Datum a čas“);\n"
        "                        bez údaje platí --now, datum a čas počítače\n"
        "  read-clock            vypíše hodiny ZIR jako \"dd-mm-rr hh:mm:ss\"\n"
        "  fill [--file SOUBOR] [--capacity 64k|128k|256k|512k]\n"
        "                        naplní ZIR testovacími řádky nebo řádky souboru po kapacitu\n"
        "                        nebo konec souboru; datovou linku lze zadat jako u configure\n"
        "  empty [--capture SOUBOR] [--quiet-polls N] [--reconnect [SEKUNDY]]\n"
        "                        vybere ZIR řádek po řádku do souboru (každý řádek je v souboru\n"
        "                        dřív, než jej ZIR smaže) nebo na standardní výstup; skončí po\n"
        "                        N výzvách za sebou, které nepřinesly řádek (výchozí 2);\n"
        "                        Ctrl+C skončí hned; řádek, který právě přichází, zůstane\n"
        "                        v ZIR a přijde při příštím vyprazdňování; po selhání linky\n"
        "                        (vytažený převodník) vyzývá dál a pokračuje, až se port\n"
        "                        vrátí, nejvýše SEKUNDY (výchozí 60), pak skončí s 3;\n"
        "                        --reconnect 0 skončí s 3 hned.\n"
        "                        Každé vyprazdňování zapíše přijaté řádky také do deníku,\n"
        "                        souboru ve složce ~/.local/share/orvelin/vyber\n"
        "                        ($XDG_DATA_HOME/orvelin/vyber); vypne ho „enabled=false“\n"
        "                        v části [journal] souboru ~/.config/orvelin/orvelin.conf\n"
        "\n"
        "Co není zadáno, platí podle souboru wconfig.cfg v pracovní složce (volby uložené\n"
        "oknem), jinak jako v okně bez tohoto souboru. zirctl soubor nikdy nezapisuje.\n"
        "\n"
        "Porty COM1 až COM4 jsou tytéž jako v okně. Uzel portu COMn určí proměnná ORVELIN_COMn,\n"
        "jinak klíč COMn v oddílu [ports] souboru $XDG_CONFIG_HOME/orvelin/orvelin.conf\n"
        "(~/.config/orvelin/orvelin.conf), jinak platí /dev/ttyS0 až /dev/ttyS3. Převodník USB\n"
        "připojený poprvé dostane jako ve Windows nejnižší volné číslo COM (bez záznamu\n"
        "v souboru, bez portu za výchozím uzlem) a to se zapíše do souboru pod jeho jménem\n"
        "z /dev/serial/by-id; číslo mu zůstane v každé zásuvce USB i po restartu:\n"
        "  [ports]\n"
        "  COM3=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A12345-if00-port0\n"
        "Prázdné COMn= nechá číslo výchozímu uzlu; relativní cesta v souboru platí od jeho složky.\n"
        "--port přijme i přímo uzel zařízení, například /dev/ttyUSB0 nebo jméno\n"
        "z /dev/serial/by-id. Port, který drží jiný program (tio, picocom), zirctl neotevře\n"
        "a nic na něj nepošle.\n"
        "\n"
        "Port v síti (za serverem portů nebo ser2net na jiném počítači) je adresa místo uzlu,\n"
        "v --port, v ORVELIN_COMn i v [ports]: rfc2217://POČÍTAČ:PORT (RFC 2217, nastavení linky\n"
        "jde po síti s daty) nebo socket://POČÍTAČ:PORT (jen data; server musí mít nastavení\n"
        "linky, které zirctl vypíše). POČÍTAČ je jméno, adresa IPv4 nebo IPv6 v hranatých\n"
        "závorkách, například rfc2217://[::1]:2217. RFC 2217 nemá heslo ani šifrování: server\n"
        "ať poslouchá jen na 127.0.0.1 svého počítače a spojení k němu vede ssh -L.\n"
        "\n"
        "Návratový kód: 0 hotovo, 1 ZIR neodpověděl nebo poslal, co není řádek ani hodiny,\n"
        "2 chybné použití, 3 port nelze otevřít nebo selhal, 4 soubor nelze číst nebo zapsat\n"
        "(i orvelin.conf, který nelze přečíst).\n");
}

std::optional<Request> parseArguments(const QStringList &arguments, QString *error, bool *help, bool *version,
                                      const QList<QByteArray> &native)
{
    Request r;
    *help = *version = false;
    const auto fail = [&](const QString &text) {
        *error = text;
        return std::optional<Request>();
    };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString arg = arguments.at(i);
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            *help = true;
            return r;
        }
        if (arg == QLatin1String("--version")) {
            *version = true;
            return r;
        }
        if (!arg.startsWith(QLatin1String("--"))) {
            if (r.command.isEmpty()) {
                if (!CommandOptions.contains(arg))
                    return fail(QStringLiteral("neznámý příkaz „%1“").arg(arg));
                r.command = arg;
            } else if (r.command == QLatin1String("set-clock") && !r.clockText && !r.now) {
                r.clockText = arg;
            } else {
                return fail(QStringLiteral("nadbytečný údaj „%1“").arg(arg));
            }
            continue;
        }
        // An option: the common ones come before the command, the others
        // after the command they belong to.
        const bool common = arg == QLatin1String("--port") || arg == QLatin1String("--interface")
                            || arg == QLatin1String("--model");
        if (!common) {
            if (r.command.isEmpty())
                return fail(QStringLiteral("volba %1 patří za příkaz").arg(arg));
            if (!CommandOptions.value(r.command).contains(arg))
                return fail(QStringLiteral("příkaz %1 nezná volbu %2").arg(r.command, arg));
        }
        if (arg == QLatin1String("--now")) {
            if (r.clockText)
                return fail(QStringLiteral("--now a zadaný čas nelze použít spolu"));
            r.now = true;
            continue;
        }
        if (arg == QLatin1String("--reconnect")) {
            // The number may be left out; 0 ends the emptying at a failed line.
            r.reconnect = DefaultReconnectSeconds;
            if (i + 1 < arguments.size() && !arguments.at(i + 1).startsWith(QLatin1String("--"))) {
                // empty takes no other word: what follows is the number.
                bool number = false;
                const int seconds = arguments.at(i + 1).toInt(&number);
                if (!number || seconds < 0 || seconds > 86400)
                    return fail(QStringLiteral("neplatná hodnota „%1“ volby --reconnect").arg(arguments.at(i + 1)));
                r.reconnect = seconds > 0 ? std::optional<int>(seconds) : std::nullopt;
                ++i;
            }
            continue;
        }
        if (i + 1 >= arguments.size())
            return fail(QStringLiteral("volba %1 potřebuje hodnotu").arg(arg));
        const QString value = arguments.at(++i);
        const auto bad = [&] { return fail(QStringLiteral("neplatná hodnota „%1“ volby %2").arg(value, arg)); };
        const auto set = [&](std::optional<int> &field, std::optional<int> v) {
            field = v;
            return v.has_value();
        };
        bool ok = true;
        if (arg == QLatin1String("--port")) {
            const QString upper = value.toUpper();
            if (upper.size() == 4 && upper.startsWith(QLatin1String("COM")) && upper.at(3) >= QLatin1Char('1')
                && upper.at(3) <= QLatin1Char('4'))
                r.port = upper;
            else if (value.startsWith(QLatin1Char('/')))
                r.port = value;
            else if (isNetworkAddress(value)) {
                QString why;
                if (!parseNetAddress(value, &why))
                    return fail(QStringLiteral("neplatná adresa portu „%1“: %2").arg(value, why));
                r.port = value;
            } else
                ok = false;
        } else if (arg == QLatin1String("--interface")) {
            ok = set(r.interfaceIndex, pick(value, {"rs232", "rs485"}));
        } else if (arg == QLatin1String("--model")) {
            ok = set(r.model, pick(value, {"01", "02"}));
        } else if (arg == QLatin1String("--speed")) {
            ok = set(r.speedIndex, pick(value, Speeds));
        } else if (arg == QLatin1String("--parity")) {
            ok = set(r.parityIndex, pick(value, {"none", "even", "odd"}));
        } else if (arg == QLatin1String("--stop")) {
            ok = set(r.stopIndex, pick(value, {"1", "2"}));
        } else if (arg == QLatin1String("--data")) {
            ok = set(r.dataIndex, pick(value, {"7", "8"}));
        } else if (arg == QLatin1String("--insert")) {
            ok = set(r.insertMode, pick(value, {"none", "date", "time", "both"}));
        } else if (arg == QLatin1String("--sync")) {
            // As the "Synchro" field takes it: a digit, then a letter or digit.
            const QString upper = value.toUpper();
            ok = upper.size() == 2 && upper.at(0).isDigit() && upper.at(0).unicode() < 128
                 && upper.at(1).unicode() < 128 && upper.at(1).isLetterOrNumber();
            if (ok)
                r.sync = upper;
        } else if (arg == QLatin1String("--capacity")) {
            ok = set(r.capacityIndex, pick(value.toLower(), {"64k", "128k", "256k", "512k"}));
        } else if (arg == QLatin1String("--file") || arg == QLatin1String("--capture")) {
            if (value.isEmpty())
                return fail(QStringLiteral("volba %1 potřebuje jméno souboru").arg(arg));
            const FileName name = native.size() == arguments.size() ? FileName(value, native.at(i)) : FileName(value);
            (arg == QLatin1String("--file") ? r.file : r.capture) = name;
        } else if (arg == QLatin1String("--quiet-polls")) {
            bool number = false;
            r.quietPolls = value.toInt(&number);
            ok = number && r.quietPolls >= 1 && r.quietPolls <= 1000;
        }
        if (!ok)
            return bad();
    }
    if (r.command.isEmpty())
        return fail(QStringLiteral("chybí příkaz"));
    return r;
}

int exitStatus(Failure failure)
{
    switch (failure) {
    case Failure::SourceFile:
    case Failure::CaptureFile:
        return FileFailed;
    case Failure::Port:
        return PortFailed;
    case Failure::Device:
        return NoAnswer;
    }
    return PortFailed;
}

int run(const Request &request)
{
    // Date and time texts as the window writes and reads them.
    formatSettings() = programFormats();
    // orvelin.conf maps the COM ports and says where the journal is: while
    // it cannot be read, no command guesses them.
    if (const std::optional<QString> problem = programIniProblem()) {
        complain(*problem + QLatin1Char('.'));
        return FileFailed;
    }
    try {
        DataLineSources sources;
        const Choices choices = resolveChoices(request, &sources);
        if (request.command == QLatin1String("probe"))
            return probe();
        if (request.command == QLatin1String("ports"))
            return ports();
        ComPort port;
        if (const QString node = explicitNode(request); !node.isEmpty())
            port.setTarget({node, {}});
        else
            assignNewAdapters();
        if (const QString why = malformedComAddress(choices); !why.isEmpty())
            return usageError(why);
        // A server that takes no line settings: what its port must have.
        QObject::connect(&port, &ComPort::lineNote, [](const QString &message) { complain(message + QLatin1Char('.')); });
        if (request.command == QLatin1String("configure") || request.command == QLatin1String("set-clock")) {
            if (request.command == QLatin1String("set-clock") && !hasClock(choices.model))
                return usageError(QStringLiteral("ZIR 01 nemá hodiny"));
            // What is sent is the command's, whatever the window saved.
            SetupRequest setup{choices, {}, {}};
            setup.choices.sendConfig = request.command == QLatin1String("configure");
            setup.choices.sendClock = !setup.choices.sendConfig;
            if (setup.choices.sendClock) {
                if (!request.clockText) {
                    const QDateTime now = QDateTime::currentDateTime();
                    setup.dateText = dateToText(now.date());
                    setup.timeText = timeToText(now.time());
                } else {
                    const QStringList parts = request.clockText->simplified().split(QLatin1Char(' '));
                    if (parts.size() != 2 || !textToDate(parts.at(0)) || !textToTime(parts.at(1)))
                        return usageError(QStringLiteral("„%1“ není datum a čas ve tvaru dd-mm-rr hh:mm:ss")
                                              .arg(*request.clockText));
                    setup.dateText = parts.at(0);
                    setup.timeText = parts.at(1);
                }
            }
            applyProfile(port, LinkProfile, choices);
            sendSetup(port, setup, [](std::uint32_t ticks) { delayTicks(ticks); });
            // As the window does: the last block leaves the port meanwhile.
            delayTicks(9);
            say(setup.choices.sendConfig ? QStringLiteral("Konfigurace vyslána.") : QStringLiteral("Datum a čas vyslán."));
            return Done;
        }
        if (request.command == QLatin1String("read-clock")) {
            applyProfile(port, LinkProfile, choices);
            int received = 0;
            const ClockBytes block = readClockBlock(port, &received);
            if (received < ClockBlockSize) {
                // The window reads such a block as zeros and says its
                // date is none; here what came is said.
                complain(QStringLiteral("ZIR na čtení hodin poslal jen %1 z %2 bajtů; hodiny nelze přečíst.")
                             .arg(received)
                             .arg(ClockBlockSize));
                return exitStatus(Failure::Device);
            }
            QString date, time;
            try {
                date = dateToText(clockBlockDate(block));
                time = timeToText(clockBlockTime(block));
            } catch (const EConvertError &) {
                const QByteArray bytes(reinterpret_cast<const char *>(block.data()), ClockBlockSize);
                complain(QStringLiteral("ZIR poslal hodiny, které nejsou platným datem a časem (bajty %1).")
                             .arg(QString::fromLatin1(bytes.toHex(' '))));
                return exitStatus(Failure::Device);
            }
            std::printf("%s %s\n", qPrintable(date), qPrintable(time));
            return Done;
        }
        if (request.command == QLatin1String("fill"))
            return fill(port, request, choices, sources);
        if (request.command == QLatin1String("empty"))
            return empty(port, request, choices);
    } catch (const UsageError &e) {
        return usageError(e.message());
    } catch (const ESendMsgWaitAnsw &e) {
        complain(e.message());
        complain(QStringLiteral("na příkaz 0x%1 nepřišlo do 2 s potvrzení (ACK); zkontrolujte model ZIR a rozhraní "
                                "(RS 232/RS 485), kabel a zda port nedrží jiný program")
                     .arg(QString::number(quint8(e.command()), 16).toUpper().rightJustified(2, QLatin1Char('0'))));
        return exitStatus(Failure::Device);
    } catch (const EConvertError &e) {
        // A date or time the device's clock block cannot hold (the texts are
        // checked before, so this is the device's side of the exchange).
        complain(e.message() + QLatin1Char('.'));
        return exitStatus(Failure::Device);
    } catch (const Exception &e) {
        complain(e.message() + QLatin1Char('.'));
        return exitStatus(Failure::Port);
    }
    return Usage;
}

int zirctlMain(const QStringList &arguments, const QList<QByteArray> &native)
{
    // A reader that has gone (zirctl empty | head), and a capture file that
    // reaches the process's file size limit, are failed writes with a message
    // and a status, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    QString error;
    bool help = false, version = false;
    const auto request = parseArguments(arguments, &error, &help, &version, native);
    if (help) {
        std::fputs(usageText().toUtf8().constData(), stdout);
        return Done;
    }
    if (version) {
        std::printf("zirctl %s\n", ORVELIN_VERSION);
        return Done;
    }
    if (!request)
        return usageError(error);
    return run(*request);
}

} // namespace orv::cli
