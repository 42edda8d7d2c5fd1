#include "widgets/accessibility.h"

#include "widgets/fieldaccessible.h"
#include "widgets/gauge.h"
#include "widgets/maskedit.h"
#include "widgets/statusbar.h"
#include "widgets/terminal.h"

#include <QAccessibleWidget>

namespace orv {

namespace {

// The terminal pane: its rows in view as a read-only text, rows ended by LF,
// the cursor where the next byte will go, as the pane's screen model has them;
// the places of characters as the pane paints them.
class TerminalAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit TerminalAccessible(Terminal *pane) : QAccessibleWidget(pane, QAccessible::Terminal) {}

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.multiLine = true;
        return s;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return pane()->visibleText();
        return QAccessibleWidget::text(t);
    }

    // Nothing can be selected and the cursor is the pane's own.
    void selection(int, int *startOffset, int *endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    void setCursorPosition(int) override {}
    void scrollToSubstring(int, int) override {}

    int cursorPosition() const override
    {
        const QStringList rows = pane()->visibleRows();
        const ScreenModel &screen = pane()->model();
        const int line = screen.cursorRow() - screen.firstVisiblePageRow();
        int offset = 0;
        for (int i = 0; i < line && i < rows.size(); ++i)
            offset += int(rows.at(i).size()) + 1;
        const int column = line >= 0 && line < rows.size() ? std::min(screen.cursorColumn(), int(rows.at(line).size())) : 0;
        return std::min(offset + column, characterCount());
    }

    QString text(int startOffset, int endOffset) const override
    {
        const QString all = pane()->visibleText();
        startOffset = std::clamp(startOffset, 0, int(all.size()));
        endOffset = std::clamp(endOffset, startOffset, int(all.size()));
        return all.mid(startOffset, endOffset - startOffset);
    }

    int characterCount() const override { return int(pane()->visibleText().size()); }

    QRect characterRect(int offset) const override
    {
        const QStringList rows = pane()->visibleRows();
        int line = 0;
        while (line < rows.size() && offset > rows.at(line).size()) {
            offset -= int(rows.at(line).size()) + 1;
            ++line;
        }
        if (line >= rows.size() || offset < 0)
            return {};
        const QRect row = pane()->pageRowRect(pane()->model().firstVisiblePageRow() + line);
        const int width = cellWidth();
        const QRect cell(row.left() + 2 + offset * width, row.top(), width, row.height());
        return QRect(pane()->mapToGlobal(cell.topLeft()), cell.size());
    }

    int offsetAtPoint(const QPoint &point) const override
    {
        const QPoint local = pane()->mapFromGlobal(point);
        const QStringList rows = pane()->visibleRows();
        const int top = pane()->contentsRect().top();
        const int line = (local.y() - top) / pane()->cellHeight();
        if (local.y() < top || line >= rows.size())
            return -1;
        const int column = (local.x() - pane()->contentsRect().left() - 2) / cellWidth();
        if (column < 0 || column >= rows.at(line).size())
            return -1;
        int offset = 0;
        for (int i = 0; i < line; ++i)
            offset += int(rows.at(i).size()) + 1;
        return offset + column;
    }

    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = 0;
        *endOffset = std::max(offset, characterCount());
        return QString();
    }

private:
    Terminal *pane() const { return static_cast<Terminal *>(widget()); }
    int cellWidth() const { return std::max(1, pane()->fontMetrics().horizontalAdvance(QLatin1Char('M'))); }
};

QAccessibleInterface *factory(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    if (className == QLatin1String(Terminal::staticMetaObject.className()))
        return new TerminalAccessible(static_cast<Terminal *>(widget));
    if (className == QLatin1String(StatusBar::staticMetaObject.className()))
        return new QAccessibleWidget(widget, QAccessible::StatusBar);
    if (className == QLatin1String(MaskEdit::staticMetaObject.className()))
        return maskEditAccessible(static_cast<MaskEdit *>(widget));
    if (className == QLatin1String(Gauge::staticMetaObject.className()))
        return gaugeAccessible(static_cast<Gauge *>(widget));
    // Reached only when no more special class of the widget has an interface:
    // a top-level widget of no kind of its own is a window.
    if (className == QLatin1String("QWidget") && widget->isWindow())
        return new QAccessibleWidget(widget, QAccessible::Window);
    return nullptr;
}

} // namespace

void describeControl(QWidget *control, const QString &text)
{
    control->setToolTip(text);
    control->setAccessibleDescription(text);
}

void installAccessibility()
{
    // Factories installed last are asked first: this one goes before Qt's own.
    QAccessible::removeFactory(factory);
    QAccessible::installFactory(factory);
}

} // namespace orv
