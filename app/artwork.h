#pragma once
// The window's pictures, drawn by the program itself: the Earth of the
// configuration page, the window icon and the close button's glyph.

#include <QIcon>
#include <QPixmap>

namespace orv {

QPixmap earthPicture(); // 240 x 180
QIcon windowIcon();     // 16 to 256 px square, the icon theme's sizes
QIcon closeGlyph();     // 16 and 32 px square: a dark cross of two strokes

} // namespace orv
