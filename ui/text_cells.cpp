/*
 * Paints plain-text table cells and header sections with their text elided at the right. The
 * delegate lets the style draw each cell's background and selection, then draws the text from a
 * cache of prepared QStaticText keyed by text and width; the cache holds one font at a time and is
 * emptied when the font changes or it fills. ElidedHeader computes each heading's shown text as
 * painting does, so shownText reports exactly what appears.
 */
#include "ui/text_cells.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionHeader>

namespace tamris::ui {

namespace {
// Enough for every cell of a large screen; past it the cache starts afresh rather than grow with the rows.
constexpr qsizetype most_kept = 8192;
}  // namespace

// Every cached entry was laid out with cached_font_, because any other font empties the cache
// first; the reference returned may be invalidated by the next call's clear or rehash, so paint
// uses it before calling again.
const QStaticText& TextCellDelegate::laidOut(const QString& text, int width, const QFont& font) const {
    if (font != cached_font_ || cache_.size() >= most_kept) {
        cache_.clear();
        cached_font_ = font;
    }
    Key key{text, width};
    if (const auto found = cache_.constFind(key); found != cache_.cend()) return *found;
    // The text is elided before it is prepared, so one text shown at two column widths gets two
    // entries, each already cut to fit.
    QStaticText laid(QFontMetrics(font).elidedText(text, Qt::ElideRight, width));
    laid.setTextFormat(Qt::PlainText);
    laid.setPerformanceHint(QStaticText::AggressiveCaching);
    laid.prepare(QTransform(), font);
    return *cache_.insert(key, laid);
}

// One "0" item measured as the style sizes it, so the height comes from the font and the style's
// padding, not from any cell's contents.
int TextCellDelegate::rowHeight(const QWidget* view) {
    QStyleOptionViewItem item;
    item.initFrom(view);
    item.font = view->font();
    item.fontMetrics = QFontMetrics(item.font);
    item.features = QStyleOptionViewItem::HasDisplay;
    item.text = QStringLiteral("0");
    item.displayAlignment = Qt::AlignCenter;
    return view->style()->sizeFromContents(QStyle::CT_ItemViewItem, &item, QSize(), view).height();
}

void TextCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    const QWidget* widget = cell.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // The background and the selection as the style paints them; only the text is ours.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &cell, painter, widget);

    // One pixel beyond the style's focus-frame margin on each side; an empty text or a column too
    // narrow for that margin paints only the background.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect area = cell.rect.adjusted(margin, 0, -margin, 0);
    if (cell.text.isEmpty() || area.width() <= 0) return;
    const QStaticText& text = laidOut(cell.text, area.width(), cell.font);
    const QSizeF size = text.size();
    const QRect placed = QStyle::alignedRect(cell.direction, cell.displayAlignment, size.toSize(), area);
    // Disabled wins over the window's activity, so a disabled cell in the active window still
    // takes the Disabled colours.
    const QPalette::ColorGroup group = !(cell.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (cell.state & QStyle::State_Active) ? QPalette::Normal
                                                                             : QPalette::Inactive;
    painter->save();
    painter->setClipRect(area, Qt::IntersectClip);
    painter->setFont(cell.font);
    painter->setPen(
        cell.palette.color(group, (cell.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));
    painter->drawStaticText(placed.topLeft(), text);
    painter->restore();
}

void ElidedHeader::initStyleOptionForIndex(QStyleOptionHeader* option, int logical_index) const {
    QHeaderView::initStyleOptionForIndex(option, logical_index);
    if (model() == nullptr) return;
    const QString whole = model()->headerData(logical_index, orientation(), Qt::DisplayRole).toString();
    // The label's room as the style gives it in this section (the option's own rect is set only after this call).
    QStyleOptionHeader sized = *option;
    sized.rect = QRect(0, 0, sectionSize(logical_index), height());
    const int room = style()->subElementRect(QStyle::SE_HeaderLabel, &sized, this).width() - 4;
    const QFontMetrics metrics(font());
    // A heading that fits keeps the model's alignment; only an elided one is moved to the left.
    if (metrics.horizontalAdvance(whole) <= room) {
        option->text = whole;
        return;
    }
    option->text = metrics.elidedText(whole, Qt::ElideRight, room);
    option->textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
}

QString ElidedHeader::shownText(int logical_index) const {
    QStyleOptionHeader option;
    // The same two steps the header takes before painting a section, so the text matches what is
    // drawn.
    initStyleOption(&option);
    initStyleOptionForIndex(&option, logical_index);
    return option.text;
}

}  // namespace tamris::ui
