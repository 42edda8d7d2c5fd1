#pragma once
// The two line set-ups of the serial port and the status texts that show them.
//
//  - link profile (0): the service link to the device through the chosen
//    interface, with line settings fixed per interface;
//  - data profile (1): the device's data line as chosen on the form.

#include "settings/choices.h"
#include "serial/comport.h"
#include "core/exception.h"

#include <QString>

#include <array>
#include <functional>
#include <cstdint>

namespace orv {

inline constexpr int LinkProfile = 0;
inline constexpr int DataProfile = 1;

inline constexpr std::array<std::int32_t, SpeedCount> BaudTable{300, 600, 1200, 2400, 4800, 9600, 19200};
inline constexpr std::array<const char *, SpeedCount> SpeedLabels{"300",  "600",  "1200", "2400",
                                                                   "4800", "9600", "19200"};
// By parity choice: "Žádná" none, "Sudá" even, "Lichá" odd.
inline constexpr std::array<char, ParityCount> ParityLetters{'N', 'E', 'O'};

// The port's parity for a parity choice: the captions' meaning, the same as the
// device gives the parity byte of its configuration block.
Parity parityForChoice(int parityIndex);

// The letter of a port parity: N, O, E, M or S.
char parityLetter(Parity parity);

// Applies a profile to the port, each setting on its own, in the order port
// number (when the choices name one of COM1 to COM4), then the line
// settings. The port's own errors pass through.
void applyProfile(ComPort &port, int profile, const Choices &choice);

// Tries to open and close each of COM1 to COM4 at 300 baud and tells `result`
// at once of each port: no failure when it opened, else its open-port error.
// Leaves the port closed on COM4.
// An error other than the open-port family ends the probe and passes through.
void probePorts(ComPort &port, const std::function<void(int comNumber, const EOpenComm *failure)> &result);

// "PC-ZIR COM2 9600/8/N/2": the port's own settings, read back.
QString linkStatusText(const ComPort &port);

// "PC-PbU COM2 1200/8/N/2": the port number read back from the port, the line
// settings from the choices.
QString dataStatusText(const ComPort &port, const Choices &choice);

} // namespace orv
