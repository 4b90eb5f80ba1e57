/*
 * Queues the function as a call on the context object's thread through Qt's invokeMethod.
 */
#include "app/post.h"

#include <QMetaObject>
#include <QObject>

namespace tamris::ui {

void post(QObject* context, std::function<void()> work) {
    QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

}  // namespace tamris::ui
