#pragma once
// The edit-mask language: what each position of a masked text holds.
//
// Edit masks are written "mask;save-literals;blank", for example "0>A;1; ",
// "!90/90/00;1; " and "!90:00:00;1; ". Mask characters:
//   0  a digit, required          9  a digit, optional
//   A  a letter or digit, required a  a letter or digit, optional
//   >  letters after it in upper case   <  in lower case   <>  as typed
//   !  optional positions left empty show as blanks (always so here)
//   /  the date separator              :  the time separator
//   \  the next character is a literal
//   any other character is a literal.
// With save-literals 0 a text fitted to the mask is read without its literals;
// with 1 (or nothing) it holds them. The blank character (a space when none is
// given) stands in every empty position.
//
// Which characters the two separators are is not the mask's business: the
// user of a mask says so (MaskSeparators) each time a literal is asked for.

#include <QList>
#include <QString>

namespace orv {

struct MaskSeparators {
    QChar date = u'/';
    QChar time = u':';
};

class EditMask {
public:
    enum class Kind { Literal, DateSeparator, TimeSeparator, Digit, LetterOrDigit };
    enum class LetterCase { AsTyped, Upper, Lower };

    struct Position {
        Kind kind = Kind::Literal;
        bool required = false;
        LetterCase letterCase = LetterCase::AsTyped;
        QChar literal; // Kind::Literal only

        bool editable() const { return kind == Kind::Digit || kind == Kind::LetterOrDigit; }
    };

    // An empty mask has no positions: any text goes as it is.
    EditMask() = default;
    explicit EditMask(const QString &mask);

    const QString &text() const { return m_text; }
    bool isEmpty() const { return m_positions.isEmpty(); }
    int size() const { return int(m_positions.size()); }
    const Position &at(int i) const { return m_positions[i]; }
    bool saveLiterals() const { return m_saveLiterals; }
    QChar blank() const { return m_blank; }

    // The character shown at literal position `i`.
    QChar literalAt(int i, MaskSeparators separators) const;

    // The character that `c` becomes in editable position `i`, or a null QChar
    // when it does not belong there.
    QChar fitChar(QChar c, int i) const;

    // The first editable position at or after `from`, the last one before
    // `before`; -1 when there is none.
    int nextEditable(int from) const;
    int previousEditable(int before) const;

private:
    QString m_text;
    QList<Position> m_positions;
    bool m_saveLiterals = true;
    QChar m_blank = u' ';
};

} // namespace orv
