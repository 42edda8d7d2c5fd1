#pragma once
// A group of radio items under a caption, one item chosen or none, with the
// change rules of the window:
//
//  - setItemIndex() limits the index: below -1 becomes -1, at or past the end
//    the last item. Choosing the item already chosen does nothing; otherwise the
//    old item is released, the new one chosen and clicked() is emitted, exactly
//    as when the user clicks the item. -1 releases the item without clicked().
//  - A click on the chosen item does nothing; a click on another emits clicked().
//  - Removing items never emits clicked(): a choice left beyond the end moves
//    to the new last item.
//  - Tab comes into the group on the chosen item, and the arrow keys move the
//    choice within it (radiotabstop.h).

#include <QGroupBox>
#include <QStringList>

class QButtonGroup;
class QRadioButton;

namespace orv {

class RadioTabStop;

class RadioGroup : public QGroupBox {
    Q_OBJECT
public:
    explicit RadioGroup(QWidget *parent = nullptr);

    void setItems(const QStringList &items);
    QStringList items() const;
    int count() const;
    void addItem(const QString &text);
    void removeItem(int index);

    int itemIndex() const { return m_index; }
    void setItemIndex(int index);

    // The radio button of an item, for tests and accessibility tools.
    QRadioButton *button(int index) const;

signals:
    void clicked();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild(const QStringList &items);
    void layoutButtons();
    void showChoice();

    QList<QRadioButton *> m_buttons;
    QButtonGroup *m_group;
    RadioTabStop *m_tabStop;
    int m_index = -1;
    bool m_updating = false;
};

} // namespace orv
