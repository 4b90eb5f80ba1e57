#include "ui/reading_order.h"

#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QTabWidget>
#include <QWidget>
#include <tuple>

namespace tamris::ui {

namespace {

bool before(const QRect& a, const QRect& b) {
    const bool above = a.y() + a.height() <= b.y();
    const bool same_row = a.y() < b.y() + b.height() && b.y() < a.y() + a.height();
    return above || (same_row && a.x() + a.width() <= b.x());
}

bool is_frame(const QWidget* w) {
    return qobject_cast<const QGroupBox*>(w) != nullptr || qobject_cast<const QTabWidget*>(w) != nullptr;
}

// A widget that has a proxy takes focus through it (a notebook through its tab bar): only the proxy is placed.
bool takes_tab(const QWidget* w) { return (w->focusPolicy() & Qt::TabFocus) != 0 && w->focusProxy() == nullptr; }

bool hidden(const QWidget* w) {
    return w->isWindow() ||
           (w->testAttribute(Qt::WA_WState_ExplicitShowHide) && w->testAttribute(Qt::WA_WState_Hidden));
}

struct Unit {
    QWidget* widget;
    bool frame;
    QRect place;  // in the frame's coordinates
};

// The controls and inner frames of `frame`, through the plain containers between (a view, a row's holder). A
// control's own children are its business (an editable combo box's line edit, a table's viewport).
void collect_units(QWidget* frame, QWidget* parent, std::vector<Unit>& units) {
    for (QObject* child : parent->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (w == nullptr || hidden(w)) continue;
        const bool inner_frame = is_frame(w);
        // A notebook keeps its own place in the chain, where it was made, while its tab bar moves; Qt's Tab takes
        // that place for a stop of the bar's and jumps back to it. The bar is the notebook's only stop.
        if (auto* notebook = qobject_cast<QTabWidget*>(w); notebook != nullptr && notebook->focusProxy() != nullptr) {
            notebook->setFocusProxy(nullptr);
            notebook->setFocusPolicy(Qt::NoFocus);
        }
        if (inner_frame || takes_tab(w)) {
            units.push_back({w, inner_frame, QRect(w->mapTo(frame, QPoint(0, 0)), w->size())});
            continue;
        }
        collect_units(frame, w, units);
    }
}

// A control under its heading (a label above it that names it, as "От" over the first date) is read where the
// heading is: the form's row is the heading's, and a button beside the heading comes after the control.
void take_headings(QWidget* frame, std::vector<Unit>& units) {
    for (QLabel* label : frame->findChildren<QLabel*>()) {
        QWidget* buddy = label->buddy();
        if (buddy == nullptr || hidden(label) || !label->isVisibleTo(frame)) continue;
        const QRect heading(label->mapTo(frame, QPoint(0, 0)), label->size());
        for (Unit& unit : units) {
            const bool above = heading.y() + heading.height() <= unit.place.y();
            const bool over =
                heading.x() < unit.place.x() + unit.place.width() && unit.place.x() < heading.x() + heading.width();
            if (unit.widget == buddy && above && over) unit.place = unit.place.united(heading);
        }
    }
}

void in_order(QWidget* frame, std::vector<QWidget*>& out) {
    if (takes_tab(frame)) out.push_back(frame);  // a checkable group box
    std::vector<Unit> units;
    collect_units(frame, frame, units);
    take_headings(frame, units);
    std::vector<QRect> places;
    places.reserve(units.size());
    for (const Unit& unit : units) places.push_back(unit.place);
    for (const int i : reading_order(places)) {
        const Unit& unit = units[static_cast<std::size_t>(i)];
        if (unit.frame)
            in_order(unit.widget, out);
        else
            out.push_back(unit.widget);
    }
}

class Keeper : public QObject {
public:
    explicit Keeper(QWidget* root) : QObject(root), root_(root) {
        setObjectName(QStringLiteral("tamris_reading_order"));
    }

    // Views built later are shown or placed after the event that built them: the order is put right after that.
    void schedule() {
        if (due_) return;
        due_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                due_ = false;
                if (root_->isVisible()) put_in_reading_order(root_);
            },
            Qt::QueuedConnection);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == root_ && event->type() == QEvent::Show)
            put_in_reading_order(root_);  // the root and everything in it are laid out by the time it hears Show
        else if (watched != root_ && (event->type() == QEvent::Show || event->type() == QEvent::Resize))
            schedule();
        return false;
    }

private:
    QWidget* root_;
    bool due_ = false;
};

Keeper* keeper_of(QWidget* root) {
    return static_cast<Keeper*>(
        root->findChild<QObject*>(QStringLiteral("tamris_reading_order"), Qt::FindDirectChildrenOnly));
}

}  // namespace

std::vector<int> reading_order(const std::vector<QRect>& places) {
    const std::size_t n = places.size();
    std::vector<bool> placed(n, false);
    std::vector<int> order;
    order.reserve(n);
    const auto key = [&](std::size_t i) { return std::make_tuple(places[i].y(), places[i].x()); };
    while (order.size() < n) {
        std::size_t best = n, first = n;
        for (std::size_t i = 0; i < n; ++i) {
            if (placed[i]) continue;
            if (first == n || key(i) < key(first)) first = i;
            bool ready = true;
            for (std::size_t j = 0; j < n && ready; ++j)
                if (j != i && !placed[j] && before(places[j], places[i])) ready = false;
            if (ready && (best == n || key(i) < key(best))) best = i;
        }
        // Three places can each come before the next (a tall one between two of different rows): top, then left.
        if (best == n) best = first;
        placed[best] = true;
        order.push_back(static_cast<int>(best));
    }
    return order;
}

std::vector<QWidget*> put_in_reading_order(QWidget* root) {
    std::vector<QWidget*> order;
    in_order(root, order);
    for (std::size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
    return order;
}

void keep_reading_order(QWidget* root) {
    if (keeper_of(root) == nullptr) root->installEventFilter(new Keeper(root));
}

void reading_order_changed(QWidget* view) {
    for (QWidget* w = view->parentWidget(); w != nullptr; w = w->parentWidget())
        if (Keeper* keeper = keeper_of(w)) {
            view->installEventFilter(keeper);
            if (view->isVisible()) keeper->schedule();
            return;
        }
}

}  // namespace tamris::ui
