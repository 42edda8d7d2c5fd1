#pragma once
// The user's choices of the configuration page as one plain record: what the
// window shows in its controls, what "wconfig.cfg" keeps of them, and what
// zirctl works with. The link and data profiles, the configuration block and
// a set-up are all computed from it.
//
// Every item index counts from 0 in its control's items, as the control
// numbers them; the port is its COM number.

#include "settings/settings.h"

#include <QString>

#include <cstdint>

namespace orv {

// How many items each choice offers.
inline constexpr int PortCount = 4;      // "COM1" .. "COM4"
inline constexpr int InterfaceCount = 2; // "RS 232", "RS 485"
inline constexpr int CapacityCount = 4;  // " 64 kB", "128 kB", "256 kB", "512 kB"
inline constexpr int ModelCount = 2;     // "ZIR 01", "ZIR 02"
inline constexpr int SpeedCount = 7;     // "    300" .. "19200", on ZIR 02
inline constexpr int DataCount = 2;      // "7 bitů", "8 bitů"
inline constexpr int ParityCount = 3;    // "Žádná", "Sudá", "Lichá"
inline constexpr int StopCount = 2;      // "1 stop", "2 stop"
inline constexpr int InsertCount = 4;    // "Nic", "Datum", "Čas", "Dat+čas"

inline constexpr int Zir01 = 0;
inline constexpr int Zir02 = 1;

// ZIR 01 has neither a clock nor the two highest speeds: while it is chosen,
// the speed list offers the first five speeds only, and the clock is neither
// set nor read.
inline constexpr int Zir01SpeedCount = 5;
constexpr int speedCount(int model) { return model == Zir01 ? Zir01SpeedCount : SpeedCount; }
constexpr bool hasClock(int model) { return model != Zir01; }

// The defaults are the window's design state: what it shows before any saved
// settings are loaded.
struct Choices {
    int port = 2;           // COM number 1 to 4; 0 when no port is chosen
    int interfaceIndex = 0; // "RS 232"
    int capacityIndex = 2;  // "256 kB"
    int model = Zir02;
    int speedIndex = 2;     // "  1200"
    int dataIndex = 1;      // "8 bitů"
    int parityIndex = 0;    // "Žádná"
    int stopIndex = 1;      // "2 stop"
    int insertMode = 0;     // "Nic"
    QString syncText = QStringLiteral("0D"); // the "Synchro" field
    bool sendConfig = true; // "Konfiguraci"
    bool sendClock = false; // "Datum a čas"

    bool operator==(const Choices &) const = default;
};

// The data line the choices stand for, as the device and the port count it.
constexpr int dataBitsOf(const Choices &c) { return c.dataIndex + 7; } // "7 bitů", "8 bitů"
constexpr int stopBitsOf(const Choices &c) { return c.stopIndex + 1; } // "1 stop", "2 stop"

// The item a group holds for a saved index: an index below 0 keeps the item
// `shown` (so that every group keeps one item chosen), one at or past the end
// of the `count` items takes the last item.
int heldIndex(std::int32_t saved, int count, int shown);

// What the window shows for a saved record, when it shows `shown` before:
// every index held to its items by heldIndex(), the speed to the speeds of the
// model held before it; a port field other than 0 to 3 keeps the port shown.
// The synchronisation text and the two flags are taken as the record has them.
Choices choicesFromSettings(const TSavedSettings &saved, const Choices &shown = Choices());

// Copies the choices into the record. With no port chosen the record keeps
// its port; the synchronisation text keeps its first two characters. The
// bytes the choices do not own stay as they are.
void storeChoices(const Choices &choices, TSavedSettings &saved);

// Chooses a model as the window does: switching to ZIR 01 moves a speed beyond
// its five to the last of them and unticks "Datum a čas"; switching back to
// ZIR 02 ticks it again.
void chooseModel(Choices &choices, int model);

} // namespace orv
