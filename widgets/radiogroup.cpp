#include "widgets/radiogroup.h"

#include "widgets/radiotabstop.h"

#include <QButtonGroup>
#include <QRadioButton>

namespace orv {

namespace {
// Room above the first item for the caption, and below the last one.
constexpr int CaptionRoom = 14;
constexpr int BottomRoom = 3;
constexpr int ItemLeft = 5;
constexpr int ItemRight = 2;
} // namespace

RadioGroup::RadioGroup(QWidget *parent)
    : QGroupBox(parent), m_group(new QButtonGroup(this)), m_tabStop(new RadioTabStop(this))
{
    m_group->setExclusive(true);
}

void RadioGroup::setItems(const QStringList &items)
{
    rebuild(items);
    if (m_index >= count())
        m_index = count() - 1;
    showChoice();
}

QStringList RadioGroup::items() const
{
    QStringList list;
    for (auto *b : m_buttons)
        list << b->text();
    return list;
}

int RadioGroup::count() const { return int(m_buttons.size()); }

void RadioGroup::addItem(const QString &text)
{
    QStringList list = items();
    list << text;
    rebuild(list);
    showChoice();
}

void RadioGroup::removeItem(int index)
{
    if (index < 0 || index >= count())
        return;
    QStringList list = items();
    list.removeAt(index);
    rebuild(list);
    if (m_index >= count())
        m_index = count() - 1;
    showChoice();
}

void RadioGroup::setItemIndex(int index)
{
    index = std::clamp(index, -1, count() - 1);
    if (index == m_index)
        return;
    m_index = index;
    showChoice();
    if (m_index >= 0)
        emit clicked();
}

QRadioButton *RadioGroup::button(int index) const
{
    return (index >= 0 && index < count()) ? m_buttons.at(index) : nullptr;
}

void RadioGroup::resizeEvent(QResizeEvent *event)
{
    QGroupBox::resizeEvent(event);
    layoutButtons();
}

void RadioGroup::rebuild(const QStringList &items)
{
    for (int i = 0; i < count(); ++i) {
        if (i < items.size()) {
            m_buttons[i]->setText(items.at(i));
        }
    }
    while (count() > items.size()) {
        QRadioButton *b = m_buttons.takeLast();
        m_group->removeButton(b);
        delete b;
    }
    while (count() < items.size()) {
        const int id = count();
        auto *b = new QRadioButton(items.at(id), this);
        b->setObjectName(objectName() + QStringLiteral("_Item%1").arg(id));
        m_group->addButton(b, id);
        connect(b, &QRadioButton::toggled, this, [this, id](bool on) {
            if (!on || m_updating || id == m_index)
                return;
            m_index = id;
            emit clicked();
        });
        // A new item takes its place in the focus order after the last one.
        if (!m_buttons.isEmpty())
            QWidget::setTabOrder(m_buttons.last(), b);
        m_buttons << b;
        b->show();
    }
    m_tabStop->setButtons({m_buttons.begin(), m_buttons.end()});
    layoutButtons();
}

void RadioGroup::layoutButtons()
{
    if (m_buttons.isEmpty())
        return;
    const int step = (height() - CaptionRoom - BottomRoom) / int(m_buttons.size());
    const int itemHeight = std::min(step, 17);
    for (int i = 0; i < count(); ++i)
        m_buttons[i]->setGeometry(ItemLeft, CaptionRoom + i * step + (step - itemHeight) / 2,
                                  width() - ItemLeft - ItemRight, itemHeight);
}

void RadioGroup::showChoice()
{
    m_updating = true;
    if (m_index < 0) {
        // An exclusive group keeps one button checked; let go of it for a moment.
        m_group->setExclusive(false);
        for (auto *b : m_buttons)
            b->setChecked(false);
        m_group->setExclusive(true);
    } else {
        m_buttons.at(m_index)->setChecked(true);
    }
    m_updating = false;
}

} // namespace orv
