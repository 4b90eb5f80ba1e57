#include "ui/sub_tabs.h"

#include <QTabWidget>
#include <QVBoxLayout>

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
    delete view_;
    view_ = build_(index);
    if (view_ != nullptr) notebook_->widget(index)->layout()->addWidget(view_);
}

}  // namespace tamris::ui
