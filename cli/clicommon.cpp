/*
 * Settles what a zirctl command works with and carries its text to the user. resolveChoices reads
 * the saved settings, holds them to valid ranges, lays the command line's options over them and
 * only then fills the device configuration, so both parts of the result agree. Results go to
 * standard output and complaints to standard error.
 */
#include "clicommon.h"

#include "settings.h"


#include <cstdio>

namespace orv::cli {

namespace {

// An index as the window shows it: below 0 keeps the window's own choice, at
// or past the end takes the last item.
int held(std::int32_t saved, int count, int design)
{
    // With 7 items and a default of 2, a saved -1 gives 2, 3 stays 3 and 9 gives 6.
    if (saved < 0)
        return design;
    return std::min<std::int32_t>(saved, count - 1);
}

} // namespace

void Choices::applyPort(ComPort &p) const
{
    p.setExplicitNode(explicitNode);
}

Choices resolveChoices(const Request &request)
{
    TSavedSettings saved;
    LoadSettings(saved);

    Choices c;
    const int savedPort = saved.index(TSavedSettings::Port);
    // Saved 0 to 3 mean COM1 to COM4. Unlike the values passed through held(), one past the end is
    // not cut to the last item: 4 gives COM2.
    c.port.comNumber = savedPort >= 0 && savedPort <= 3 ? savedPort + 1 : 2;
    c.port.interfaceIndex = held(saved.index(TSavedSettings::Interface), 2, 0);
    c.capacityIndex = held(saved.index(TSavedSettings::Capacity), 4, 2);
    // The model must be known before the speed, whose range depends on it: a saved speed index of
    // 6 stays 6 for model 1 but becomes 4 for model 0.
    c.model = held(saved.index(TSavedSettings::Model), 2, 1);
    // ZIR 01 offers five speeds: the list is cut before the speed is shown.
    c.port.speedIndex = held(saved.index(TSavedSettings::Speed), c.model == 0 ? 5 : 7, 2);
    c.port.dataIndex = held(saved.index(TSavedSettings::DataBits), 2, 1);
    c.port.parityIndex = held(saved.index(TSavedSettings::Parity), 3, 0);
    c.port.stopIndex = held(saved.index(TSavedSettings::StopBits), 2, 1);
    c.insertMode = held(saved.index(TSavedSettings::InsertMode), 4, 0);
    QString sync = saved.syncText();

    if (request.port) {
        // "COM3" sets number 3. Other text is taken as a device node, and the number from the
        // settings stays in place beneath it.
        if (request.port->startsWith(QLatin1String("COM")))
            c.port.comNumber = request.port->mid(3).toInt();
        else
            c.explicitNode = *request.port;
    }
    if (request.interfaceIndex)
        c.port.interfaceIndex = *request.interfaceIndex;
    if (request.model) {
        c.model = *request.model;
        // A saved speed was not chosen for this model, so it is lowered quietly, 6 to 4. A speed
        // given on the command line is refused below instead of being changed.
        if (c.model == 0 && !request.speedIndex)
            c.port.speedIndex = std::min(c.port.speedIndex, 4);
    }
    if (request.speedIndex) {
        if (c.model == 0 && *request.speedIndex > 4)
            throw UsageError(QStringLiteral("ZIR 01 nemá rychlost %1").arg(QLatin1String(SpeedLabels[*request.speedIndex])));
        c.port.speedIndex = *request.speedIndex;
    }
    if (request.dataIndex)
        c.port.dataIndex = *request.dataIndex;
    if (request.parityIndex)
        c.port.parityIndex = *request.parityIndex;
    if (request.stopIndex)
        c.port.stopIndex = *request.stopIndex;
    if (request.insertMode)
        c.insertMode = *request.insertMode;
    if (request.sync)
        sync = *request.sync;
    if (request.capacityIndex)
        c.capacityIndex = *request.capacityIndex;

    // Copied last, so that the configuration carries the overrides and the lowered speed, not the
    // raw saved values.
    c.config.speedIndex = c.port.speedIndex;
    c.config.parityIndex = c.port.parityIndex;
    c.config.stopIndex = c.port.stopIndex;
    c.config.dataIndex = c.port.dataIndex;
    c.config.syncText = syncTextOf(sync);
    return c;
}

void say(const QString &text)
{
    std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stdout);
    // Flushed so that lines keep their order with messages on stderr when the output goes to a
    // pipe.
    std::fflush(stdout);
}

void complain(const QString &text)
{
    // Kept off standard output, where an emptying without a capture file writes the device's data.
    std::fputs((QStringLiteral("zirctl: ") + text + QLatin1Char('\n')).toUtf8().constData(), stderr);
}

int usageError(const QString &text)
{
    complain(text);
    std::fputs("Nápověda: zirctl --help\n", stderr);
    return Usage;
}

int probe()
{
    QStringList lines;
    // Every line starts as the good outcome; the callback below puts a reason in its place, COM3's
    // in lines[2]. The output therefore has one line per port, in order.
    for (int n = 1; n <= 4; ++n)
        lines << QStringLiteral("Port COM%1 (%2) lze otevřít").arg(n).arg(ComPort::deviceNode(n));
    ComPort port;
    probePorts(port, [&](int n, const QString &why) { lines[n - 1] = why; });
    for (const QString &line : lines)
        say(line);
    // Ports that cannot be opened are a finding, not a failure, so the status is the same either
    // way.
    return Done;
}

} // namespace orv::cli
