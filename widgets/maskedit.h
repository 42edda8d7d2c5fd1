#pragma once
// A masked edit field: a line edit whose text always has the shape of its edit
// mask, typed over in place. The mask's language, how a text is fitted to it
// and how keys type into it are the model's (models/editmask.h,
// models/maskmodel.h); '/' and ':' stand for the separators of the current
// formats (core/formatsettings.h). The field's text always holds the
// literals; with save-literals 0 a text set is read without them.
//
// Change rules: setText() fits the new text to the mask; when the result differs
// from the current text, changed() is emitted once, as for an edit by the user.
// One keystroke (a paste, a committed input method text) makes at most one
// change; a key the mask refuses beeps.
// Leaving the field after an edit that left a required position empty beeps,
// shows "Invalid input value.  Use escape key to abandon changes" through the
// default error display and keeps the focus; exited() is not emitted then,
// and the mouse click that tried to leave does not reach its target.
// Escape abandons the changes made since the field got the focus.
// Entered by keyboard, the field has no selection and its cursor at the first
// position; a screen reader hears of the focus before it hears of the cursor
// (it would otherwise take the cursor's move for the focus and say nothing of
// the field), and reads the text whole (fieldaccessible.h).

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
    // A key that edits the field: a character typed, erased, pasted or cut,
    // also one that leaves the text as it was; not a key the mask refuses
    // whole, and not a move of the cursor or the selection. Comes before
    // changed().
    void edited();
    void clicked();   // a mouse click into the field
    void exited();    // the focus left the field and the mask allowed it

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;

private:
    // the mask's model and the text saved at focus-in live in the .cpp
    class Impl;
    Impl *m_impl;
};

} // namespace orv
