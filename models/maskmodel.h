#pragma once
// A text kept in the shape of its edit mask (editmask.h) and typed over in
// place: every editable position holds a character that fits it or the blank,
// every literal position its literal, and the text is exactly as long as the
// mask.
//
// The model holds the text, the cursor and the selection, as a field shows
// them. Fitting a text to the mask:
//   - each editable position takes the next character of the text when it
//     fits (a digit; a letter, in the mask's case, where letters go), the
//     blank otherwise; a text too short leaves blanks, one too long is cut;
//   - with save-literals 1 the text holds the literals: at a literal position
//     the text's character is passed over when it is that literal or anything
//     but a letter or digit (the separators of other formats among them).
// Typing a key where the cursor is (or over the selection):
//   - on a literal, the literal's own character (the one shown, or the
//     separator it stands for) steps over it; typed right after the cursor
//     jumped over that literal, it does nothing;
//   - any other key goes into the next editable position, which must take it
//     (an optional position also takes a blank or a space); a selection is
//     blanked first, and the cursor moves on to the next editable position;
//   - a key that does not fit, or no editable position left, is refused: the
//     text, the cursor and the selection stay as they were.
// Erasing blanks the selection, or the editable position before the cursor
// (Backspace, which moves the cursor there) or at or after it (Delete).
//
// No mask: any text is taken as it is, nothing is typed and the text counts as
// complete.

#include "models/editmask.h"

#include <QString>

namespace orv {

class MaskModel {
public:
    explicit MaskModel(const QString &editMask = {}, MaskSeparators separators = {});

    const EditMask &mask() const { return m_mask; }
    bool hasMask() const { return !m_mask.isEmpty(); }
    int size() const { return m_mask.size(); }

    // The separators that the mask's '/' and ':' stand for. A change shows the
    // next time a text is fitted; the literals already in the text stay.
    MaskSeparators separators() const { return m_separators; }
    void setSeparators(MaskSeparators separators) { m_separators = separators; }

    // `text` in the mask's shape, and whether every required position of a
    // text holds a character that fits it.
    QString fitted(const QString &text) const;
    bool isComplete(const QString &text) const;

    const QString &text() const { return m_text; }
    bool isComplete() const { return isComplete(m_text); }

    // Sets the text fitted to the mask and tells whether it changed. When it
    // changes, the selection goes and the cursor stays where it was, within
    // the text.
    bool setText(const QString &text);

    // Goes on from a text a field shows, which someone may have changed past
    // the model: taken as it is when it is as long as the mask (its literals
    // may be those of earlier separators), fitted otherwise.
    void setShownText(const QString &shown);

    // The cursor, and the selection from start to end (start == end: none).
    // Positions are held within the text.
    int cursor() const { return m_cursor; }
    int selectionStart() const { return m_selStart; }
    int selectionEnd() const { return m_selEnd; }
    bool hasSelection() const { return m_selEnd > m_selStart; }
    void setCursor(int position);
    void select(int start, int end); // the cursor goes to the end

    // Types `c` where the cursor is, or over the selection. False when the
    // key is refused (a field beeps); the model is then as it was.
    bool type(QChar c);
    void eraseBackward(); // Backspace
    void eraseForward();  // Delete; with a selection, also Cut

private:
    bool isLiteralKey(QChar c, int i) const;
    void blankRange(int from, int to);
    void collapseTo(int position);
    int clamped(int position) const;

    EditMask m_mask;
    MaskSeparators m_separators;
    QString m_text;
    int m_cursor = 0;
    int m_selStart = 0;
    int m_selEnd = 0;
};

} // namespace orv
