#pragma once
// A masked edit field: a line edit whose text always has the shape of its edit
// mask, typed over in place.
//
// Edit masks are written "mask;save-literals;blank", for example "0>A;1; ",
// "!90/90/00;1; " and "!90:00:00;1; ". Mask characters:
//   0  a digit, required          9  a digit, optional
//   A  a letter or digit, required a  a letter or digit, optional
//   >  letters after it in upper case   <  in lower case   <>  as typed
//   !  optional positions left empty show as blanks
//   /  the date separator of the current formats (formatsettings.h)
//   :  the time separator of the current formats
//   \  the next character is a literal
//   any other character is a literal.
// With save-literals 1 the field's text holds the literals; the blank character
// stands in every empty position.
//
// Change rules: setText() fits the new text to the mask; when the result differs
// from the current text, changed() is emitted once, as for an edit by the user.
// Leaving the field after an edit that left a required position empty beeps,
// shows "Invalid input value.  Use escape key to abandon changes" through the
// default error display and keeps the focus; exited() is not emitted then,
// and the mouse click that tried to leave does not reach its target.
// Escape abandons the changes made since the field got the focus.

#include <QLineEdit>

namespace orv {

class MaskEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit MaskEdit(QWidget *parent = nullptr);

    void setEditMask(const QString &mask);
    QString editMask() const;

    // Fits `text` to the mask and shows it; emits changed() when the shown
    // text changes. Hides QLineEdit::setText on purpose.
    void setText(const QString &text);

    // Whether every required position holds a character.
    bool isComplete() const;

    // Whether the user has edited the text since it was last set or left.
    bool isModified() const;

signals:
    void changed();   // every change of the text, typed or set
    void clicked();   // a mouse click into the field
    void exited();    // the focus left the field and the mask allowed it

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;

private:
    // mask positions, literals and the text saved at focus-in live in the .cpp
    class Impl;
    Impl *m_impl;
};

} // namespace orv
