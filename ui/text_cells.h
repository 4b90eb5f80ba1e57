// A delegate for tables of plain text cells that are painted over and over while rows pour in.
#pragma once
#include <QHash>
#include <QHeaderView>
#include <QStaticText>
#include <QStyledItemDelegate>

namespace tamris::ui {

// Paints a cell's display text, elided at the right and aligned as the model asks, on the row's selection colour
// when selected, as the style does, but from a cache of laid-out texts: the style lays every cell's text out anew
// on each paint, which made a table of a few hundred visible cells cost up to 18 ms a repaint.
class TextCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The height of a row of one line of text in `view`, as the style sizes an item: for views that set it once.
    static int rowHeight(const QWidget* view);

private:
    struct Key {
        QString text;
        int width;
        bool operator==(const Key&) const = default;
    };
    friend size_t qHash(const Key& key, size_t seed) { return qHashMulti(seed, key.text, key.width); }
    const QStaticText& laidOut(const QString& text, int width, const QFont& font) const;

    mutable QHash<Key, QStaticText> cache_;
    mutable QFont cached_font_;
};

// Column headings that keep their start where a heading is wider than its column ("ТС1: Время раб…"), the whole
// heading stays in the model for the tooltip and a screen reader: Qt's own header centres a long heading and cuts it
// at both ends.
class ElidedHeader : public QHeaderView {
public:
    explicit ElidedHeader(QWidget* parent = nullptr) : QHeaderView(Qt::Horizontal, parent) {}
    // The text a section shows, as painted.
    QString shownText(int logical_index) const;

protected:
    void initStyleOptionForIndex(QStyleOptionHeader* option, int logical_index) const override;
};

}  // namespace tamris::ui
