// A notebook of sub-tabs (a channel, a heat system, a point, an archive) with one view, built for the selected
// sub-tab when it is selected and destroyed when another is, while the variables behind it live on in the tab.
//
// Workers never hold pointers into a view: each view has a token, which names the sub-tab and changes at every
// rebuild, and is published in an atomic. A worker started for a view carries its token; what it hands to the GUI
// thread carries values, and is applied only if shows(token) still holds there, so a late update of a replaced
// view (channel 1's reading ending after the user went to channel 2 and back) is dropped, never applied to the
// new view.
#pragma once
#include <QObject>
#include <QStringList>
#include <atomic>
#include <functional>

class QTabWidget;
class QWidget;

namespace tamris::ui {

class SubTabs : public QObject {
    Q_OBJECT
public:
    // Builds the view of sub-tab `index` (0-based) on the GUI thread; the helper places and owns it.
    using Builder = std::function<QWidget*(int index)>;

    SubTabs(QTabWidget* notebook, const QStringList& titles, Builder build);

    QTabWidget* notebook() const { return notebook_; }
    int index() const { return indexOf(token()); }  // the selected sub-tab
    QWidget* view() const { return view_; }
    void rebuild();  // a new view of the selected sub-tab

    int token() const { return token_.load(); }                     // any thread
    bool shows(int token) const { return token == token_.load(); }  // any thread
    static int indexOf(int token) { return token % max_pages; }

private:
    static constexpr int max_pages = 64;
    void select(int index);

    QTabWidget* notebook_;
    Builder build_;
    QWidget* view_ = nullptr;
    int generation_ = 0;
    std::atomic<int> token_{0};
};

}  // namespace tamris::ui
