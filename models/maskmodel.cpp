#include "models/maskmodel.h"

namespace orv {

namespace {

bool isLetterOrDigit(QChar c) { return (c >= u'0' && c <= u'9') || c.isLetter(); }

} // namespace

MaskModel::MaskModel(const QString &editMask, MaskSeparators separators)
    : m_mask(editMask), m_separators(separators), m_text(fitted(QString()))
{
}

QString MaskModel::fitted(const QString &text) const
{
    if (!hasMask())
        return text;
    QString out;
    out.reserve(size());
    qsizetype k = 0;
    for (int i = 0; i < size(); ++i) {
        if (!m_mask.at(i).editable()) {
            const QChar lit = m_mask.literalAt(i, m_separators);
            out += lit;
            if (m_mask.saveLiterals() && k < text.size() && (text[k] == lit || !isLetterOrDigit(text[k])))
                ++k;
            continue;
        }
        if (k < text.size()) {
            const QChar c = m_mask.fitChar(text[k++], i);
            out += c.isNull() ? m_mask.blank() : c;
        } else {
            out += m_mask.blank();
        }
    }
    return out;
}

bool MaskModel::isComplete(const QString &text) const
{
    for (int i = 0; i < size(); ++i) {
        const EditMask::Position &p = m_mask.at(i);
        if (p.editable() && p.required && (i >= text.size() || m_mask.fitChar(text[i], i).isNull()))
            return false;
    }
    return true;
}

bool MaskModel::setText(const QString &text)
{
    const QString fit = fitted(text);
    if (fit == m_text)
        return false;
    m_text = fit;
    collapseTo(clamped(m_cursor));
    return true;
}

void MaskModel::setShownText(const QString &shown)
{
    m_text = hasMask() && shown.size() != size() ? fitted(shown) : shown;
    m_cursor = clamped(m_cursor);
    m_selStart = clamped(m_selStart);
    m_selEnd = clamped(m_selEnd);
}

int MaskModel::clamped(int position) const
{
    return qBound(0, position, int(m_text.size()));
}

void MaskModel::collapseTo(int position)
{
    m_cursor = m_selStart = m_selEnd = position;
}

void MaskModel::setCursor(int position)
{
    collapseTo(clamped(position));
}

void MaskModel::select(int start, int end)
{
    m_selStart = clamped(qMin(start, end));
    m_selEnd = clamped(qMax(start, end));
    m_cursor = m_selEnd;
}

// Whether typing `c` at literal position `i` means that literal: the character
// shown there or the separator the mask stands for.
bool MaskModel::isLiteralKey(QChar c, int i) const
{
    return i >= 0 && i < size() && !m_mask.at(i).editable()
           && (c == m_text[i] || c == m_mask.literalAt(i, m_separators));
}

void MaskModel::blankRange(int from, int to)
{
    for (int i = qMax(from, 0); i < to && i < size(); ++i)
        if (m_mask.at(i).editable())
            m_text[i] = m_mask.blank();
}

bool MaskModel::type(QChar c)
{
    const int pos = hasSelection() ? m_selStart : m_cursor;

    // On a literal, its own character steps over it.
    if (isLiteralKey(c, pos)) {
        collapseTo(pos + 1);
        return true;
    }
    // The cursor has just jumped over that literal after the previous character.
    if (!hasSelection() && isLiteralKey(c, pos - 1) && (pos >= size() || m_mask.at(pos).editable()))
        return true;

    const int target = m_mask.nextEditable(pos);
    if (target < 0)
        return false;
    const EditMask::Position &p = m_mask.at(target);
    QChar shown = m_mask.fitChar(c, target);
    if (shown.isNull() && !p.required && (c == m_mask.blank() || c == u' '))
        shown = m_mask.blank(); // an optional position may be typed empty
    if (shown.isNull())
        return false;
    if (hasSelection())
        blankRange(m_selStart, m_selEnd);
    m_text[target] = shown;
    const int next = m_mask.nextEditable(target + 1);
    collapseTo(next < 0 ? target + 1 : next);
    return true;
}

void MaskModel::eraseBackward()
{
    if (hasSelection()) {
        blankRange(m_selStart, m_selEnd);
        collapseTo(m_selStart);
        return;
    }
    const int target = m_mask.previousEditable(m_cursor);
    if (target < 0)
        return;
    m_text[target] = m_mask.blank();
    collapseTo(target);
}

void MaskModel::eraseForward()
{
    if (hasSelection()) {
        blankRange(m_selStart, m_selEnd);
        collapseTo(m_selStart);
        return;
    }
    const int target = m_mask.nextEditable(m_cursor);
    if (target >= 0)
        m_text[target] = m_mask.blank();
}

} // namespace orv
