#include "clicommon.h"

#include "portlist.h"
#include "portnode.h"
#include "settings.h"

#include <cstdio>

namespace orv::cli {

Choices resolveChoices(const Request &request)
{
    TSavedSettings saved;
    LoadSettings(saved);
    Choices c = choicesFromSettings(saved);

    if (request.port && request.port->startsWith(QLatin1String("COM")))
        c.port = request.port->mid(3).toInt();
    if (request.interfaceIndex)
        c.interfaceIndex = *request.interfaceIndex;
    if (request.model)
        chooseModel(c, *request.model);
    if (request.speedIndex) {
        if (*request.speedIndex >= speedCount(c.model))
            throw UsageError(QStringLiteral("ZIR 01 nemá rychlost %1").arg(QLatin1String(SpeedLabels[*request.speedIndex])));
        c.speedIndex = *request.speedIndex;
    }
    if (request.dataIndex)
        c.dataIndex = *request.dataIndex;
    if (request.parityIndex)
        c.parityIndex = *request.parityIndex;
    if (request.stopIndex)
        c.stopIndex = *request.stopIndex;
    if (request.insertMode)
        c.insertMode = *request.insertMode;
    if (request.sync)
        c.syncText = *request.sync;
    if (request.capacityIndex)
        c.capacityIndex = *request.capacityIndex;
    return c;
}

QString explicitNode(const Request &request)
{
    if (request.port && !request.port->startsWith(QLatin1String("COM")))
        return *request.port;
    return {};
}

void say(const QString &text)
{
    std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

void complain(const QString &text)
{
    std::fputs((QStringLiteral("zirctl: ") + text + QLatin1Char('\n')).toUtf8().constData(), stderr);
}

int usageError(const QString &text)
{
    complain(text);
    std::fputs("Nápověda: zirctl --help\n", stderr);
    return Usage;
}

void assignNewAdapters()
{
    if (!comNumberLeft())
        return;
    try {
        assignAdapters(findSerialPorts());
    } catch (const Exception &e) {
        complain(e.message() + QLatin1Char('.'));
    }
}

int probe()
{
    QStringList lines;
    for (int n = 1; n <= PortCount; ++n)
        lines << QStringLiteral("Port COM%1 (%2) lze otevřít").arg(n).arg(ComPort::deviceNode(n));
    ComPort port;
    probePorts(port, [&](int n, const EOpenComm *failure) {
        if (failure)
            lines[n - 1] = failure->message();
    });
    for (const QString &line : lines)
        say(line);
    return Done;
}

} // namespace orv::cli
