#include "settings/choices.h"

#include <algorithm>

namespace orv {

int heldIndex(std::int32_t saved, int count, int shown)
{
    if (saved < 0)
        return shown;
    return int(std::min<std::int32_t>(saved, count - 1));
}

Choices choicesFromSettings(const TSavedSettings &saved, const Choices &shown)
{
    using S = TSavedSettings;
    Choices c = shown;
    const std::int32_t port = saved.index(S::Port);
    if (port >= 0 && port < PortCount)
        c.port = port + 1;
    c.interfaceIndex = heldIndex(saved.index(S::Interface), InterfaceCount, c.interfaceIndex);
    c.capacityIndex = heldIndex(saved.index(S::Capacity), CapacityCount, c.capacityIndex);
    // The model comes first: on ZIR 01 the speed list is already cut when the
    // speed is held to it.
    chooseModel(c, heldIndex(saved.index(S::Model), ModelCount, c.model));
    c.speedIndex = heldIndex(saved.index(S::Speed), speedCount(c.model), c.speedIndex);
    c.dataIndex = heldIndex(saved.index(S::DataBits), DataCount, c.dataIndex);
    c.parityIndex = heldIndex(saved.index(S::Parity), ParityCount, c.parityIndex);
    c.stopIndex = heldIndex(saved.index(S::StopBits), StopCount, c.stopIndex);
    c.insertMode = heldIndex(saved.index(S::InsertMode), InsertCount, c.insertMode);
    c.syncText = saved.syncText();
    c.sendConfig = saved.configFlag();
    c.sendClock = saved.clockFlag();
    return c;
}

void storeChoices(const Choices &c, TSavedSettings &saved)
{
    using S = TSavedSettings;
    if (c.port >= 1 && c.port <= PortCount)
        saved.setIndex(S::Port, c.port - 1);
    saved.setIndex(S::Interface, c.interfaceIndex);
    saved.setIndex(S::Capacity, c.capacityIndex);
    saved.setIndex(S::Model, c.model);
    saved.setIndex(S::Speed, c.speedIndex);
    saved.setIndex(S::DataBits, c.dataIndex);
    saved.setIndex(S::Parity, c.parityIndex);
    saved.setIndex(S::StopBits, c.stopIndex);
    saved.setIndex(S::InsertMode, c.insertMode);
    saved.setSyncText(c.syncText);
    saved.setConfigFlag(c.sendConfig);
    saved.setClockFlag(c.sendClock);
}

void chooseModel(Choices &c, int model)
{
    if (model == c.model)
        return;
    if (model == Zir01) {
        c.speedIndex = std::min(c.speedIndex, Zir01SpeedCount - 1);
        c.sendClock = false;
    } else if (c.model == Zir01) {
        c.sendClock = true;
    }
    c.model = model;
}

} // namespace orv
