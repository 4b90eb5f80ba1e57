#include "charts/close_with.h"

#include <QEvent>
#include <QWidget>

namespace tamris::charts {

namespace {

class CloseWith : public QObject {
public:
    CloseWith(QWidget* window, QWidget* owner_window) : QObject(window), window_(window) {
        owner_window->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        // A hide that is not spontaneous is a close or a hide by the program; minimising is spontaneous.
        if (event->type() == QEvent::Hide && !event->spontaneous()) window_->close();
        return false;
    }

private:
    QWidget* window_;
};

}  // namespace

void close_with(QWidget* window, QWidget* owner) { new CloseWith(window, owner->window()); }

}  // namespace tamris::charts
