/*
 * Shows a Pages object's sheets one under another in a scroll area, each in a slot of its paper
 * plus a border, at the scale that fits one slot in the viewport. The field's size sets the scroll
 * bar ranges, origin() follows the scroll values, and followScroll() turns the scroll position
 * into current_; setPages() and resizing refit the scale and bring current_ back to the middle.
 * paintEvent() draws only the slots that reach the view, each from an image that sheet() renders
 * once per page and scale. A left-button drag moves both scroll bars.
 */
#include "ledger/preview.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QScrollBar>
#include <algorithm>
#include <cmath>
#include <utility>

LedgerPreview::LedgerPreview(QWidget* parent) : QAbstractScrollArea(parent) {
    viewport()->setCursor(Qt::OpenHandCursor);  // the sheets are dragged, as in Qt's preview
}

LedgerPreview::~LedgerPreview() = default;

// The cached images are of the old pages, so they go. current_ keeps its index while the new pages
// have it: index 9 with 5 new pages becomes 4, and null pages give 0. fit() then rescales and
// scrolls that page back to the middle.
void LedgerPreview::setPages(std::shared_ptr<const tamris::ledger::Pages> pages) {
    pages_ = std::move(pages);
    sheets_.clear();
    current_ = pages_ ? std::clamp(current_, 0, std::max(0, pages_->count() - 1)) : 0;
    fit();
    viewport()->update();
}

void LedgerPreview::setCurrentPage(int page) {
    if (pageCount() == 0) return;
    scrollTo(std::clamp(page, 1, pageCount()) - 1);
}

// Dereferences pages_, so it is reached only after pageCount() is checked. For paper of 2480 by
// 3508 pixels the border is 3508 / 25 = 140.32.
double LedgerPreview::border() const {
    const QSize paper = pages_->paperPixels();
    return std::max(paper.width(), paper.height()) / 25.0;
}

QSizeF LedgerPreview::slot() const { return QSizeF(pages_->paperPixels()) + QSizeF(2 * border(), 2 * border()); }

// The field is one slot wide and pageCount() slots tall, in view pixels; once it overflows an
// axis, that axis's scroll value shifts it. For example, a field 600 wide in a view 800 wide
// starts at x = 100.
QPointF LedgerPreview::origin() const {
    const QSizeF field(slot().width() * scale_, slot().height() * scale_ * pageCount());
    const QSize view = viewport()->size();
    // A field narrower or shorter than the view stands in its middle.
    return {field.width() < view.width() ? (view.width() - field.width()) / 2 : -horizontalScrollBar()->value(),
            field.height() < view.height() ? (view.height() - field.height()) / 2 : -verticalScrollBar()->value()};
}

QRectF LedgerPreview::paperInView(int page) const {
    const double b = border();
    return {origin() + QPointF(b * scale_, (page * slot().height() + b) * scale_),
            QSizeF(pages_->paperPixels()) * scale_};
}

void LedgerPreview::fit() {
    if (pageCount() == 0) {
        horizontalScrollBar()->setRange(0, 0);
        verticalScrollBar()->setRange(0, 0);
        return;
    }
    // As QGraphicsView::fitInView: two pixels kept free on every side.
    const QSize view = viewport()->size();
    // The smaller ratio wins, so the slot fits both ways. With a view of 1000 by 800 and a slot of
    // 3040 by 4068, 996 / 3040 = 0.328 and 796 / 4068 = 0.196, so the scale is 0.196. The floor of
    // 0.001 keeps a collapsed view from giving a zero or negative scale.
    const double scale =
        std::max(1e-3, std::min((view.width() - 4) / slot().width(), (view.height() - 4) / slot().height()));
    // The cached images are rendered at the old scale, so a new scale discards them.
    if (scale != scale_) sheets_.clear();
    scale_ = scale;
    updateScrollBars();
    scrollTo(current_);
}

void LedgerPreview::updateScrollBars() {
    const QSize view = viewport()->size();
    const QSizeF field(slot().width() * scale_, slot().height() * scale_ * pageCount());
    horizontalScrollBar()->setRange(0, std::max(0, static_cast<int>(std::ceil(field.width() - view.width()))));
    verticalScrollBar()->setRange(0, std::max(0, static_cast<int>(std::ceil(field.height() - view.height()))));
    horizontalScrollBar()->setPageStep(view.width());
    horizontalScrollBar()->setSingleStep(view.width() / 20);
    verticalScrollBar()->setPageStep(view.height());
    verticalScrollBar()->setSingleStep(view.height() / 20);
}

void LedgerPreview::scrollTo(int page) {
    const double middle = (page + 0.5) * slot().height() * scale_;
    verticalScrollBar()->setValue(static_cast<int>(std::lround(middle - viewport()->height() / 2.0)));
    // Setting the scroll value may run scrollContentsBy() and followScroll(), which pick the sheet
    // most in view. Assigning current_ afterwards makes the requested page win, even where the
    // range clamped the value.
    current_ = page;
    viewport()->update();
}

void LedgerPreview::followScroll() {
    if (pageCount() == 0) return;
    const QRectF view(viewport()->rect());
    const double step = slot().height() * scale_;
    const int first = std::clamp(static_cast<int>(std::floor(-origin().y() / step)), 0, pageCount() - 1);
    const int last =
        std::clamp(static_cast<int>(std::floor((view.height() - origin().y()) / step)), 0, pageCount() - 1);
    // Starting below zero lets a slot with no area in view still be chosen. Ties keep the earlier
    // page, since only a larger area replaces it.
    double most = -1;
    for (int page = first; page <= last; ++page) {
        const QRectF seen = QRectF(origin() + QPointF(0, page * step), slot() * scale_) & view;
        const double area = seen.width() * seen.height();
        if (area > most) {
            most = area;
            current_ = page;
        }
    }
}

const QImage& LedgerPreview::sheet(int page) {
    auto found = sheets_.find(page);
    if (found != sheets_.end()) return found->second;
    // The image is in device pixels. For example, paper 2480 wide at scale 0.196 and ratio 2 gives
    // 972 pixels.
    const double ratio = devicePixelRatioF();
    const QSizeF paper = QSizeF(pages_->paperPixels()) * scale_ * ratio;
    QImage image(static_cast<int>(std::lround(paper.width())), static_cast<int>(std::lround(paper.height())),
                 QImage::Format_ARGB32_Premultiplied);
    // Fonts are sized by the device's resolution: the pages' own, then scaled down to the view.
    const int dots_per_meter = static_cast<int>(std::lround(pages_->resolution() / 0.0254));
    image.setDotsPerMeterX(dots_per_meter);
    image.setDotsPerMeterY(dots_per_meter);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        // The translation follows the scale, so paintPixels' corner is given in page pixels. The
        // inner scope ends the painter before the image is moved into the cache.
        painter.scale(scale_ * ratio, scale_ * ratio);
        painter.translate(pages_->paintPixels().topLeft());
        pages_->paint(painter, page);
    }
    image.setDevicePixelRatio(ratio);
    // The returned reference stays valid while the map holds the page; paintEvent() erases pages
    // only after drawing them.
    return sheets_.emplace(page, std::move(image)).first->second;
}

void LedgerPreview::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), Qt::gray);
    if (pageCount() == 0) return;
    const double step = slot().height() * scale_;
    const int first = std::clamp(static_cast<int>(std::floor(-origin().y() / step)), 0, pageCount() - 1);
    const int last =
        std::clamp(static_cast<int>(std::floor((viewport()->height() - origin().y()) / step)), 0, pageCount() - 1);
    for (int page = first; page <= last; ++page) {
        const QRectF paper = paperInView(page);
        // The shadow on the right and below, fading out, as Qt's preview draws it.
        const double shadow = paper.width() / 100;
        const QRectF right(paper.topRight() + QPointF(0, shadow), paper.bottomRight() + QPointF(shadow, 0));
        QLinearGradient across(right.topLeft(), right.topRight());
        across.setColorAt(0.0, QColor(0, 0, 0, 255));
        across.setColorAt(1.0, QColor(0, 0, 0, 0));
        painter.fillRect(right, across);
        const QRectF below(paper.bottomLeft() + QPointF(shadow, 0), paper.bottomRight() + QPointF(0, shadow));
        QLinearGradient down(below.topLeft(), below.bottomLeft());
        down.setColorAt(0.0, QColor(0, 0, 0, 255));
        down.setColorAt(1.0, QColor(0, 0, 0, 0));
        painter.fillRect(below, down);
        const QRectF corner(paper.bottomRight(), paper.bottomRight() + QPointF(shadow, shadow));
        QRadialGradient round(corner.topLeft(), shadow, corner.topLeft());
        round.setColorAt(0.0, QColor(0, 0, 0, 255));
        round.setColorAt(1.0, QColor(0, 0, 0, 0));
        painter.fillRect(corner, round);

        painter.drawImage(QPointF(std::round(paper.left()), std::round(paper.top())), sheet(page));
    }
    // Only the sheets in view are kept: a long ledger's sheets would fill the memory.
    std::erase_if(sheets_, [first, last](const auto& kept) { return kept.first < first || kept.first > last; });
}

void LedgerPreview::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    fit();
}

// The offsets are not needed: origin() reads the scroll values themselves. So the current sheet is
// recomputed and the whole view repainted.
void LedgerPreview::scrollContentsBy(int, int) {
    followScroll();
    viewport()->update();
}

void LedgerPreview::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
    dragging_ = true;
    drag_from_ = event->position().toPoint();
    viewport()->setCursor(Qt::ClosedHandCursor);
}

void LedgerPreview::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return QAbstractScrollArea::mouseMoveEvent(event);
    // The move since the last event, not since the press, because drag_from_ follows the cursor.
    // Subtracting it from the scroll values makes the sheets follow the mouse, and the scroll bars
    // stop at their ends.
    const QPoint moved = event->position().toPoint() - drag_from_;
    drag_from_ = event->position().toPoint();
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - moved.x());
    verticalScrollBar()->setValue(verticalScrollBar()->value() - moved.y());
}

void LedgerPreview::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !dragging_) return QAbstractScrollArea::mouseReleaseEvent(event);
    dragging_ = false;
    viewport()->setCursor(Qt::OpenHandCursor);
}
