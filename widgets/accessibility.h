#pragma once
// What a screen reader learns of the window's own controls. Qt describes a
// plain top-level QWidget as a mere filler, a frame of labels as an unnamed
// frame and a custom-painted pane as nothing at all; the factory installed here
// describes them as a window, a status bar whose name is its message and a
// terminal whose visible text can be read, and the masked fields and the
// gauge as fieldaccessible.h says.

class QWidget;
class QString;

namespace orv {

// Tells what a control stands for, beyond its caption, to the mouse (its
// tooltip) and to a screen reader (its accessible description) alike.
void describeControl(QWidget *control, const QString &text);

// Installs the factory; idempotent. Call once the QApplication exists.
void installAccessibility();

} // namespace orv
