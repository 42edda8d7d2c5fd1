#pragma once
// The application-wide set-up that the program entry makes before the window
// is created: title, style and font. Tests make the same, so that they see the
// window as a technician does.

namespace orv {

void prepareApplication();

} // namespace orv
