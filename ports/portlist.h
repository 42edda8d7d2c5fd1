#pragma once
// The serial ports the system has: Qt's port discovery (QSerialPortInfo) for
// the ports and what their USB devices say of themselves, and the folder
// /dev/serial/by-id for the stable names udev gives adapters.
//
// Qt's discovery opens every node of the 8250 driver to ask whether a UART is
// behind it, the kernel's console among them. It is therefore asked only when
// a list is needed (start-up, an adapter plugged in, `zirctl ports`), never on
// a timer, and a machine whose console must not be touched (a test host) sets
// ORVELIN_ADAPTERS, which replaces the discovery with a list of its own:
//
//   - unset: the discovery;
//   - empty: no port found;
//   - the name of a file: the ports it lists, in the INI form
//
//       [/dev/ttyUSB0]
//       by-id=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A12345-if00-port0
//       manufacturer=FTDI
//       product=FT232R USB UART
//       serial=A12345
//       vendor-id=0403
//       product-id=6001
//       adapter=yes
//
//     one section per port, named by its node; every key may be left out
//     (adapter= then follows the vendor id or a ttyUSB/ttyACM name). A file
//     that does not exist lists nothing.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace orv {

struct FoundPort {
    QString node;           // the device node, links resolved
    QString byId;           // its stable name (/dev/serial/by-id/...), or empty
    QString manufacturer;
    QString product;
    QString serialNumber;
    std::optional<quint16> vendorId;
    std::optional<quint16> productId;
    bool adapter = false;   // a USB or ACM serial adapter
};

// The serial ports found, ordered by node.
QList<FoundPort> findSerialPorts();

// Where an adapter plugged in shows itself first: /dev/serial/by-id (the
// folder may not exist yet), or the folder of the file ORVELIN_ADAPTERS names;
// empty when there is nothing to watch.
QString adapterFolder();
// What is there now: the names in /dev/serial/by-id, or the nodes the file
// lists. A name not there before means an adapter was plugged in; reading
// them opens no device.
QStringList adapterNames();

// The entry of `ports` for the device node `node` (a path, links resolved
// here), or nullptr.
const FoundPort *portAt(const QList<FoundPort> &ports, const QString &node);

// What a port says of itself, for people: "FTDI FT232R USB UART, sériové
// číslo A12345, USB 0403:6001"; empty when it says nothing.
QString portDescription(const FoundPort &port);

} // namespace orv
