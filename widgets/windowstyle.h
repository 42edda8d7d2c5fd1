#pragma once
// The window's style: Fusion, but for two frames that the first paint of the
// window spends most of its time on, drawn here so that they look the same.
//
//  - A group box: Fusion draws its frame from a picture of its own
//    (fusion_groupbox.png), and reading a picture brings in every image format
//    plugin of the system (GIF, ICO, JPEG and the JPEG library), for a window
//    that shows no image file. Here it is the picture's frame line for line:
//    an outline of grey at a fifth of its strength with softened corners, a
//    fainter line inside it and the faintest shade within, placed as Fusion
//    places it under the title; the softened corners differ from the
//    picture's by a few levels of grey.
//  - The tab pages' frame: Fusion's own, drawn small and then at its size.
//
// Both are laid over the window's colour and set pixel by pixel, none
// blended: Qt blends a translucent line more than about a hundred pixels
// long on a pool of threads, which it starts for the first one and wakes
// for each, and the ten frames of the configuration page cost the first
// paint more than a millisecond that way. A frame over a ground of another
// colour than the window's would show the window's colour through its
// translucent parts; the window has none.

#include <QProxyStyle>

namespace orv {

class WindowStyle : public QProxyStyle {
public:
    WindowStyle();
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
};

} // namespace orv
