#include "widgets/maskedit.h"

#include "widgets/application.h"
#include "core/formatsettings.h"
#include "widgets/messages.h"

#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QList>
#include <QMouseEvent>

#include <algorithm>

namespace orv {

namespace {

enum class Kind { Literal, DateSeparator, TimeSeparator, Digit, LetterOrDigit };
enum class LetterCase { AsTyped, Upper, Lower };

struct Position {
    Kind kind = Kind::Literal;
    bool required = false;
    LetterCase letterCase = LetterCase::AsTyped;
    QChar literal; // Kind::Literal only

    bool editable() const { return kind == Kind::Digit || kind == Kind::LetterOrDigit; }
};

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }
bool isLetterOrDigit(QChar c) { return isDigit(c) || c.isLetter(); }

// The character that `c` becomes in an editable position, or a null QChar when
// it does not belong there.
QChar fitChar(QChar c, const Position &p)
{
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

} // namespace

// A keystroke works on a copy of the field's state; the field takes the result
// as a whole, so that one keystroke makes at most one change.
struct EditState {
    QString text;
    int cursor = 0;
    int selStart = 0;
    int selEnd = 0; // selStart == selEnd: no selection
    bool beep = false;

    bool hasSelection() const { return selEnd > selStart; }
    void collapseTo(int pos) { cursor = selStart = selEnd = pos; }
};

// A child of the field, so that it goes when the field goes.
class MaskEdit::Impl : public QObject {
public:
    explicit Impl(MaskEdit *owner) : QObject(owner), q(owner) {}

    MaskEdit *q;
    QString mask;
    QList<Position> positions;
    bool saveLiterals = true;
    QChar blank = u' ';
    bool modified = false;
    bool entered = false;   // between this field's focus-in and its focus-out
    QString textAtEntry;    // what Escape goes back to

    bool hasMask() const { return !positions.isEmpty(); }
    int size() const { return int(positions.size()); }

    void parse(const QString &editMask);
    QChar literalAt(int i) const;
    QString fit(const QString &text) const;
    bool complete(const QString &text) const;
    int nextEditable(int from) const;
    int previousEditable(int before) const;
    void blankRange(QString &text, int from, int to) const;
    bool isLiteralKey(QChar c, const QString &text, int i) const;

    EditState current() const;
    void type(EditState &e, QChar c) const;
    void erase(EditState &e, bool backward) const;
    void apply(const EditState &e);
    void showFitted(const QString &fitted);
};

void MaskEdit::Impl::parse(const QString &editMask)
{
    mask = editMask;
    positions.clear();
    saveLiterals = true;
    blank = u' ';

    LetterCase letterCase = LetterCase::AsTyped;
    qsizetype i = 0;
    for (; i < editMask.size(); ++i) {
        const QChar c = editMask[i];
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
            if (i + 1 < editMask.size() && editMask[i + 1] == u'>') {
                letterCase = LetterCase::AsTyped;
                ++i;
            } else {
                letterCase = LetterCase::Lower;
            }
            continue;
        case u'\\':
            if (++i >= editMask.size())
                continue;
            p.literal = editMask[i];
            break;
        default:
            p.literal = c;
            break;
        }
        positions.append(p);
    }

    // The two fields after the mask: save-literals and the blank character.
    const QString rest = editMask.mid(i);
    const qsizetype semicolon = rest.indexOf(u';');
    if (rest.left(semicolon).trimmed() == QLatin1String("0"))
        saveLiterals = false;
    if (semicolon >= 0 && semicolon + 1 < rest.size())
        blank = rest[semicolon + 1];
}

// Separators are looked up each time the text is formatted, so a change of the
// formats shows the next time a text is set.
QChar MaskEdit::Impl::literalAt(int i) const
{
    const Position &p = positions[i];
    switch (p.kind) {
    case Kind::DateSeparator: return formatSettings().dateSeparator;
    case Kind::TimeSeparator: return formatSettings().timeSeparator;
    default: return p.literal;
    }
}

QString MaskEdit::Impl::fit(const QString &text) const
{
    QString out;
    out.reserve(size());
    qsizetype k = 0;
    for (int i = 0; i < size(); ++i) {
        const Position &p = positions[i];
        if (!p.editable()) {
            const QChar lit = literalAt(i);
            out += lit;
            if (saveLiterals && k < text.size() && (text[k] == lit || !isLetterOrDigit(text[k])))
                ++k;
            continue;
        }
        if (k < text.size()) {
            const QChar c = fitChar(text[k++], p);
            out += c.isNull() ? blank : c;
        } else {
            out += blank;
        }
    }
    return out;
}

bool MaskEdit::Impl::complete(const QString &text) const
{
    for (int i = 0; i < size(); ++i) {
        const Position &p = positions[i];
        if (p.editable() && p.required && (i >= text.size() || fitChar(text[i], p).isNull()))
            return false;
    }
    return true;
}

int MaskEdit::Impl::nextEditable(int from) const
{
    for (int i = qMax(from, 0); i < size(); ++i)
        if (positions[i].editable())
            return i;
    return -1;
}

int MaskEdit::Impl::previousEditable(int before) const
{
    for (int i = qMin(before, size()) - 1; i >= 0; --i)
        if (positions[i].editable())
            return i;
    return -1;
}

void MaskEdit::Impl::blankRange(QString &text, int from, int to) const
{
    for (int i = qMax(from, 0); i < to && i < size(); ++i)
        if (positions[i].editable())
            text[i] = blank;
}

// Whether typing `c` at literal position `i` means that literal: the character
// shown there or the separator the mask stands for.
bool MaskEdit::Impl::isLiteralKey(QChar c, const QString &text, int i) const
{
    return i >= 0 && i < size() && !positions[i].editable() && (c == text[i] || c == literalAt(i));
}

EditState MaskEdit::Impl::current() const
{
    EditState e;
    e.text = q->text();
    if (e.text.size() != size())
        e.text = fit(e.text);
    if (q->hasSelectedText()) {
        e.selStart = q->selectionStart();
        e.selEnd = q->selectionEnd();
    } else {
        e.selStart = e.selEnd = q->cursorPosition();
    }
    e.cursor = q->cursorPosition();
    return e;
}

void MaskEdit::Impl::type(EditState &e, QChar c) const
{
    const int pos = e.hasSelection() ? e.selStart : e.cursor;

    // On a literal, its own character steps over it.
    if (isLiteralKey(c, e.text, pos)) {
        e.collapseTo(pos + 1);
        return;
    }
    // The cursor has just jumped over that literal after the previous character.
    if (!e.hasSelection() && isLiteralKey(c, e.text, pos - 1) && (pos >= size() || positions[pos].editable()))
        return;

    const int target = nextEditable(pos);
    if (target < 0) {
        e.beep = true;
        return;
    }
    const Position &p = positions[target];
    QChar shown = fitChar(c, p);
    if (shown.isNull() && !p.required && (c == blank || c == u' '))
        shown = blank; // an optional position may be typed empty
    if (shown.isNull()) {
        e.beep = true;
        return;
    }
    if (e.hasSelection())
        blankRange(e.text, e.selStart, e.selEnd);
    e.text[target] = shown;
    const int next = nextEditable(target + 1);
    e.collapseTo(next < 0 ? target + 1 : next);
}

void MaskEdit::Impl::erase(EditState &e, bool backward) const
{
    if (e.hasSelection()) {
        blankRange(e.text, e.selStart, e.selEnd);
        e.collapseTo(e.selStart);
        return;
    }
    const int target = backward ? previousEditable(e.cursor) : nextEditable(e.cursor);
    if (target < 0)
        return;
    e.text[target] = blank;
    if (backward)
        e.collapseTo(target);
}

void MaskEdit::Impl::apply(const EditState &e)
{
    const bool textChanged = e.text != q->text();
    if (textChanged) {
        q->QLineEdit::setText(e.text);
        modified = true;
    }
    if (e.hasSelection()) {
        if (textChanged || q->selectionStart() != e.selStart || q->selectionEnd() != e.selEnd)
            q->setSelection(e.selStart, e.selEnd - e.selStart);
    } else if (textChanged || q->hasSelectedText() || q->cursorPosition() != e.cursor) {
        q->setCursorPosition(e.cursor);
    }
    if (e.beep)
        QApplication::beep();
    // Last, so that a change handler may still move the cursor or select.
    if (textChanged)
        emit q->changed();
}

// Shows a text the program has set, keeping the cursor where it was.
void MaskEdit::Impl::showFitted(const QString &fitted)
{
    if (fitted == q->text())
        return;
    const int cursor = q->cursorPosition();
    q->QLineEdit::setText(fitted);
    q->setCursorPosition(qMin(cursor, int(fitted.size())));
    emit q->changed();
}

MaskEdit::MaskEdit(QWidget *parent)
    : QLineEdit(parent), m_impl(new Impl(this))
{
    // A context menu or a drop would edit the text past the mask.
    setContextMenuPolicy(Qt::NoContextMenu);
    setAcceptDrops(false);
    setDragEnabled(false);
}

void MaskEdit::setEditMask(const QString &mask)
{
    const QString old = text();
    m_impl->parse(mask);
    const QString fitted = m_impl->hasMask() ? m_impl->fit(old) : old;
    setMaxLength(m_impl->hasMask() ? m_impl->size() : 32767);
    m_impl->modified = false;
    m_impl->textAtEntry = fitted;
    if (QLineEdit::text() != fitted)
        QLineEdit::setText(fitted);
    if (fitted != old)
        emit changed();
}

QString MaskEdit::editMask() const
{
    return m_impl->mask;
}

void MaskEdit::setText(const QString &text)
{
    const QString fitted = m_impl->hasMask() ? m_impl->fit(text) : text;
    // A text set by the program is no edit of the user's and is what Escape
    // goes back to from now on.
    m_impl->modified = false;
    m_impl->textAtEntry = fitted;
    m_impl->showFitted(fitted);
}

bool MaskEdit::isComplete() const
{
    return m_impl->complete(text());
}

bool MaskEdit::isModified() const
{
    return m_impl->modified;
}

void MaskEdit::keyPressEvent(QKeyEvent *event)
{
    if (!m_impl->hasMask()) {
        const QString before = text();
        QLineEdit::keyPressEvent(event);
        if (text() != before) {
            m_impl->modified = true;
            emit changed();
        }
        return;
    }

    if (event->key() == Qt::Key_Escape) {
        if (!m_impl->modified && text() == m_impl->textAtEntry) {
            event->ignore();
            return;
        }
        m_impl->modified = false;
        m_impl->showFitted(m_impl->textAtEntry);
        return;
    }

    EditState e = m_impl->current();
    if (event->matches(QKeySequence::Paste)) {
        const QString pasted = QApplication::clipboard()->text();
        for (QChar c : pasted)
            m_impl->type(e, c);
    } else if (event->matches(QKeySequence::Cut)) {
        if (!e.hasSelection())
            return;
        copy();
        m_impl->erase(e, false);
    } else if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::SelectAll)) {
        QLineEdit::keyPressEvent(event);
        return;
    } else if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
        m_impl->erase(e, event->key() == Qt::Key_Backspace);
    } else {
        switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Moving and selecting leave the text alone.
            QLineEdit::keyPressEvent(event);
            return;
        default:
            break;
        }
        const QString typed = event->text();
        const bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
        if (!plain || typed.isEmpty() || !std::all_of(typed.begin(), typed.end(), [](QChar c) { return c.isPrint(); })) {
            event->ignore();
            return;
        }
        for (QChar c : typed)
            m_impl->type(e, c);
    }
    m_impl->apply(e);
    event->accept();
}

void MaskEdit::inputMethodEvent(QInputMethodEvent *event)
{
    if (!m_impl->hasMask()) {
        const QString before = text();
        QLineEdit::inputMethodEvent(event);
        if (text() != before) {
            m_impl->modified = true;
            emit changed();
        }
        return;
    }
    // Only committed characters count, each typed like a key; a composition
    // in progress is not shown.
    if (!event->commitString().isEmpty()) {
        EditState e = m_impl->current();
        for (QChar c : event->commitString())
            m_impl->type(e, c);
        m_impl->apply(e);
    }
    event->accept();
}

void MaskEdit::mousePressEvent(QMouseEvent *event)
{
    QLineEdit::mousePressEvent(event);
    if (event->button() == Qt::LeftButton)
        emit clicked();
}

void MaskEdit::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    m_impl->entered = true;
    // Coming back after a refused exit keeps the text that Escape restores.
    if (!m_impl->modified)
        m_impl->textAtEntry = text();
    switch (event->reason()) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
        // Entered by keyboard: no selection, typing starts at the first position.
        deselect();
        setCursorPosition(0);
        break;
    default:
        break;
    }
}

void MaskEdit::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason)
        return; // the window lost activation; the field is not left
    // A field that never got the focus in (another field took the focus back
    // before it arrived here) is not being left.
    if (!m_impl->entered)
        return;
    m_impl->entered = false;
    // Disabled or hidden: the focus cannot stay here, and nothing is checked.
    if (!isEnabled() || !isVisible())
        return;

    if (m_impl->modified && !isComplete()) {
        // Taken back at once, before the next control is entered; the click
        // that tried to leave does not reach its target.
        setFocus(Qt::OtherFocusReason);
        Application::swallowPendingClick();
        QApplication::beep();
        Messages::showError(QStringLiteral("Invalid input value.  Use escape key to abandon changes"));
        return;
    }
    m_impl->modified = false;
    emit exited();
}

} // namespace orv
