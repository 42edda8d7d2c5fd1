#include "models/editmask.h"

namespace orv {

namespace {

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

} // namespace

EditMask::EditMask(const QString &mask) : m_text(mask)
{
    LetterCase letterCase = LetterCase::AsTyped;
    qsizetype i = 0;
    for (; i < mask.size(); ++i) {
        const QChar c = mask[i];
        if (c == u';') {
            ++i;
            break;
        }
        Position p;
        p.letterCase = letterCase;
        switch (c.unicode()) {
        case u'0': p.kind = Kind::Digit; p.required = true; break;
        case u'9': p.kind = Kind::Digit; break;
        case u'A': p.kind = Kind::LetterOrDigit; p.required = true; break;
        case u'a': p.kind = Kind::LetterOrDigit; break;
        case u'/': p.kind = Kind::DateSeparator; break;
        case u':': p.kind = Kind::TimeSeparator; break;
        case u'!':
            // Empty optional positions always show as blanks here.
            continue;
        case u'>':
            letterCase = LetterCase::Upper;
            continue;
        case u'<':
            if (i + 1 < mask.size() && mask[i + 1] == u'>') {
                letterCase = LetterCase::AsTyped;
                ++i;
            } else {
                letterCase = LetterCase::Lower;
            }
            continue;
        case u'\\':
            if (++i >= mask.size())
                continue;
            p.literal = mask[i];
            break;
        default:
            p.literal = c;
            break;
        }
        m_positions.append(p);
    }

    // The two fields after the mask: save-literals and the blank character.
    const QString rest = mask.mid(i);
    const qsizetype semicolon = rest.indexOf(u';');
    if (rest.left(semicolon).trimmed() == QLatin1String("0"))
        m_saveLiterals = false;
    if (semicolon >= 0 && semicolon + 1 < rest.size())
        m_blank = rest[semicolon + 1];
}

QChar EditMask::literalAt(int i, MaskSeparators separators) const
{
    const Position &p = m_positions[i];
    switch (p.kind) {
    case Kind::DateSeparator: return separators.date;
    case Kind::TimeSeparator: return separators.time;
    default: return p.literal;
    }
}

QChar EditMask::fitChar(QChar c, int i) const
{
    const Position &p = m_positions[i];
    if (isDigit(c))
        return c;
    if (p.kind != Kind::LetterOrDigit || !c.isLetter())
        return {};
    switch (p.letterCase) {
    case LetterCase::Upper: return c.toUpper();
    case LetterCase::Lower: return c.toLower();
    case LetterCase::AsTyped: break;
    }
    return c;
}

int EditMask::nextEditable(int from) const
{
    for (int i = qMax(from, 0); i < size(); ++i)
        if (m_positions[i].editable())
            return i;
    return -1;
}

int EditMask::previousEditable(int before) const
{
    for (int i = qMin(before, size()) - 1; i >= 0; --i)
        if (m_positions[i].editable())
            return i;
    return -1;
}

} // namespace orv
