// The ledger's print preview: on a grey field the sheets one under another, each white with a shadow, the sheet in
// view fitted to the view, as Qt's print preview shows them. Only the sheets in view are painted, each once per size,
// from pages laid out once per ledger: a long ledger has hundreds of sheets, and Qt's preview records every one of
// them on each change, which kept the window waiting a second for a channel tick.
#pragma once
#include <QAbstractScrollArea>
#include <QImage>
#include <QPoint>
#include <map>
#include <memory>

#include "ledger/pages.h"

class LedgerPreview : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit LedgerPreview(QWidget* parent = nullptr);
    ~LedgerPreview() override;

    // The sheet in view stays in view when its ledger is replaced.
    void setPages(std::shared_ptr<const tamris::ledger::Pages> pages);
    int pageCount() const { return pages_ ? pages_->count() : 0; }
    int currentPage() const { return pages_ && pages_->count() > 0 ? current_ + 1 : 0; }  // from 1; 0 without
    void setCurrentPage(int page);                                                        // from 1, into view

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // The field is laid out in the pages' pixels: each sheet with a border of 1/25 of its longer side around it.
    double border() const;
    QSizeF slot() const;     // a sheet with its border
    QPointF origin() const;  // where the field's corner is in the view
    QRectF paperInView(int page) const;
    void fit();  // the scale that shows the current sheet whole, and the sheet scrolled into the middle
    void updateScrollBars();
    void scrollTo(int page);
    void followScroll();  // the current sheet: the one most in view
    const QImage& sheet(int page);

    std::shared_ptr<const tamris::ledger::Pages> pages_;
    double scale_ = 1;              // view pixels per page pixel
    int current_ = 0;               // from 0
    std::map<int, QImage> sheets_;  // the sheets in view, painted at the scale
    bool dragging_ = false;
    QPoint drag_from_;
};
