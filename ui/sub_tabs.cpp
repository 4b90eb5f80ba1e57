#include "ui/sub_tabs.h"

#include <QApplication>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ui/reading_order.h"

namespace tamris::ui {

SubTabs::SubTabs(QTabWidget* notebook, const QStringList& titles, Builder build)
    : QObject(notebook), notebook_(notebook), build_(std::move(build)) {
    Q_ASSERT(titles.size() <= max_pages);
    for (const QString& title : titles) {
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        notebook_->addTab(page, title);
    }
    connect(notebook_, &QTabWidget::currentChanged, this, [this](int index) {
        if (index >= 0) select(index);
    });
    if (!titles.isEmpty()) select(notebook_->currentIndex());
}

void SubTabs::rebuild() { select(index()); }

void SubTabs::select(int index) {
    // The token changes before the old view goes, so nothing meant for it can land in the new one.
    ++generation_;
    token_ = generation_ * max_pages + index;
    // Turned from the keyboard (Ctrl+Tab in the old view), the notebook left focus on the new page, which is no stop
    // of Tab: the bar takes it, so that Tab goes on into the new view from its first control.
    const QWidget* focused = QApplication::focusWidget();
    const bool focus_in_pages =
        focused != nullptr && notebook_->isAncestorOf(focused) && focused != notebook_->tabBar();
    delete view_;
    view_ = build_(index);
    if (focus_in_pages) notebook_->tabBar()->setFocus(Qt::TabFocusReason);
    if (view_ == nullptr) return;
    notebook_->widget(index)->layout()->addWidget(view_);
    reading_order_changed(view_);
}

}  // namespace tamris::ui
