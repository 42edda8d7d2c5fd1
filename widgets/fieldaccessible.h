#pragma once
// What a screen reader learns of the masked fields and of the gauge, beyond
// what Qt tells of a line edit and a progress bar (the factory of
// accessibility.cpp hands them out):
//
//  - a masked field is an editable text read whole: Qt's line edit gives
//    each character a run of text attributes of its own and of no length,
//    from which a screen reader puts the line together one character short
//    ("03-01-2" for 03-01-27);
//  - the gauge is a progress bar with its name, its value in percent and a
//    labelled-by relation to the caption that says what is being filled or
//    emptied (Gauge::setLabel()); that caption is no buddy of the gauge,
//    whose caption may hold an '&' of a file name that a buddy label would
//    take for a mnemonic.

class QAccessibleInterface;

namespace orv {

class Gauge;
class MaskEdit;

QAccessibleInterface *maskEditAccessible(MaskEdit *field);
QAccessibleInterface *gaugeAccessible(Gauge *gauge);

} // namespace orv
