#include "widgets/maskedit.h"

#include "core/formatsettings.h"
#include "models/maskmodel.h"
#include "widgets/application.h"
#include "widgets/messages.h"

#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>

namespace orv {

namespace {

// The window's message for a field left with a required position empty: the
// text the window was designed with, in English as it always was, kept byte
// for byte. The default error display adds the final ".".
const QString InvalidInputMessage = QStringLiteral("Invalid input value.  Use escape key to abandon changes");

// The separators of the current formats, read each time the text is fitted or
// typed into, so that a change of the formats shows the next time a text is set.
MaskSeparators currentSeparators()
{
    return {formatSettings().dateSeparator, formatSettings().timeSeparator};
}

} // namespace

// A child of the field, so that it goes when the field goes.
class MaskEdit::Impl : public QObject {
public:
    explicit Impl(MaskEdit *owner) : QObject(owner), q(owner) {}

    MaskEdit *q;
    MaskModel model;
    bool modified = false;
    bool entered = false;   // between this field's focus-in and its focus-out
    bool placePending = false; // entered by keyboard, the cursor not yet placed
    QString textAtEntry;    // what Escape goes back to

    QString fitted(const QString &text);
    MaskModel &editing();
    void apply(bool refused);
    void showFitted(const QString &fitted);
    // The cursor of a field entered by keyboard: at the first position.
    void placeCursor();
};

void MaskEdit::Impl::placeCursor()
{
    if (!std::exchange(placePending, false))
        return;
    q->deselect();
    q->setCursorPosition(0);
}

QString MaskEdit::Impl::fitted(const QString &text)
{
    model.setSeparators(currentSeparators());
    return model.fitted(text);
}

// A keystroke works on the model loaded with what the field shows; the field
// takes the result as a whole, so that one keystroke makes at most one change.
MaskModel &MaskEdit::Impl::editing()
{
    model.setSeparators(currentSeparators());
    model.setShownText(q->text());
    if (q->hasSelectedText())
        model.select(q->selectionStart(), q->selectionEnd());
    else
        model.setCursor(q->cursorPosition());
    return model;
}

void MaskEdit::Impl::apply(bool refused)
{
    const QString &text = model.text();
    const bool textChanged = text != q->text();
    if (textChanged) {
        q->QLineEdit::setText(text);
        modified = true;
    }
    // A key the mask took is an edit also where it typed what was there.
    const bool edited = textChanged || !refused;
    if (model.hasSelection()) {
        if (textChanged || q->selectionStart() != model.selectionStart() || q->selectionEnd() != model.selectionEnd())
            q->setSelection(model.selectionStart(), model.selectionEnd() - model.selectionStart());
    } else if (textChanged || q->hasSelectedText() || q->cursorPosition() != model.cursor()) {
        q->setCursorPosition(model.cursor());
    }
    if (refused)
        Messages::beep();
    if (edited)
        emit q->edited();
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
    m_impl->model = MaskModel(mask, currentSeparators());
    const QString fitted = m_impl->model.fitted(old);
    setMaxLength(m_impl->model.hasMask() ? m_impl->model.size() : 32767);
    m_impl->modified = false;
    m_impl->textAtEntry = fitted;
    if (QLineEdit::text() != fitted)
        QLineEdit::setText(fitted);
    if (fitted != old)
        emit changed();
}

QString MaskEdit::editMask() const
{
    return m_impl->model.mask().text();
}

void MaskEdit::setText(const QString &text)
{
    const QString fitted = m_impl->fitted(text);
    // A text set by the program is no edit of the user's and is what Escape
    // goes back to from now on.
    m_impl->modified = false;
    m_impl->textAtEntry = fitted;
    m_impl->showFitted(fitted);
}

bool MaskEdit::isComplete() const
{
    return m_impl->model.isComplete(text());
}

bool MaskEdit::isModified() const
{
    return m_impl->modified;
}

void MaskEdit::keyPressEvent(QKeyEvent *event)
{
    m_impl->placeCursor();
    if (!m_impl->model.hasMask()) {
        const QString before = text();
        QLineEdit::keyPressEvent(event);
        if (text() != before) {
            m_impl->modified = true;
            emit edited();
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

    MaskModel &model = m_impl->editing();
    bool refused = false;
    if (event->matches(QKeySequence::Paste)) {
        const QString pasted = QApplication::clipboard()->text();
        for (QChar c : pasted)
            refused |= !model.type(c);
    } else if (event->matches(QKeySequence::Cut)) {
        if (!model.hasSelection())
            return;
        copy();
        model.eraseForward();
    } else if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::SelectAll)) {
        QLineEdit::keyPressEvent(event);
        return;
    } else if (event->key() == Qt::Key_Backspace) {
        model.eraseBackward();
    } else if (event->key() == Qt::Key_Delete) {
        model.eraseForward();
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
            refused |= !model.type(c);
    }
    m_impl->apply(refused);
    event->accept();
}

void MaskEdit::inputMethodEvent(QInputMethodEvent *event)
{
    m_impl->placeCursor();
    if (!m_impl->model.hasMask()) {
        const QString before = text();
        QLineEdit::inputMethodEvent(event);
        if (text() != before) {
            m_impl->modified = true;
            emit edited();
            emit changed();
        }
        return;
    }
    // Only committed characters count, each typed like a key; a composition
    // in progress is not shown.
    if (!event->commitString().isEmpty()) {
        MaskModel &model = m_impl->editing();
        bool refused = false;
        for (QChar c : event->commitString())
            refused |= !model.type(c);
        m_impl->apply(refused);
    }
    event->accept();
}

void MaskEdit::mousePressEvent(QMouseEvent *event)
{
    // A click places the cursor itself.
    m_impl->placePending = false;
    QLineEdit::mousePressEvent(event);
    if (event->button() == Qt::LeftButton)
        emit clicked();
}

void MaskEdit::focusInEvent(QFocusEvent *event)
{
    // Entered by keyboard the field starts with no selection and the cursor
    // at the first position. Qt tells screen readers of the focus only after
    // this handler: a selection or a cursor move made here would reach them
    // first, and a screen reader takes that move for the focus and says
    // nothing of the field. The line edit is told of no reason to select, and
    // the cursor is put in place once the focus has been told of.
    const bool byKeyboard = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason
                            || event->reason() == Qt::ShortcutFocusReason;
    QFocusEvent plain(QEvent::FocusIn, byKeyboard ? Qt::OtherFocusReason : event->reason());
    QLineEdit::focusInEvent(&plain);
    m_impl->entered = true;
    // Coming back after a refused exit keeps the text that Escape restores.
    if (!m_impl->modified)
        m_impl->textAtEntry = text();
    if (byKeyboard) {
        m_impl->placePending = true;
        QMetaObject::invokeMethod(this, [this] { m_impl->placeCursor(); }, Qt::QueuedConnection);
    }
}

void MaskEdit::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    m_impl->placePending = false;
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
        Messages::beep();
        Messages::showError(InvalidInputMessage);
        return;
    }
    m_impl->modified = false;
    emit exited();
}

} // namespace orv
