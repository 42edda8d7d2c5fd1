#pragma once
// What a screen reader learns of the window's own controls. Qt describes a
// plain top-level QWidget as a mere filler, a frame of labels as an unnamed
// frame and a custom-painted pane as nothing at all; the factory installed here
// describes them as a window, a status bar and a terminal whose visible text
// can be read.

namespace orv {

// Installs the factory; idempotent. Call once the QApplication exists.
void installAccessibility();

} // namespace orv
