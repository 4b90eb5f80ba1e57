// What every tab of the main notebook is: a frame that knows its index in the notebook (the value config::tab_num
// holds while it is selected), owns its command-button variables, and attaches its field observers when the entry
// point wires the window.
#pragma once
#include <QFrame>
#include <QString>
#include <vector>

#include "ui/text_variable.h"

namespace tamris::ui {

class LiveReader;

class TabFrame : public QFrame {
    Q_OBJECT
public:
    explicit TabFrame(int index, QWidget* parent = nullptr);

    int tabIndex() const { return index_; }
    // The command-button variables the main window's status display observes.
    const std::vector<TextVariable*>& commandVariables() const { return command_variables_; }
    // The tab's own field observers (formula and situation fields); run once after the window is built.
    virtual void observeFields() {}
    // The tab's live reading, if it has one.
    LiveReader* liveReader() const { return live_reader_; }
    // Closing the link runs this first: whatever the tab has on the bus ends quietly (no error box for a reading cut
    // off on purpose) and is over when it returns, the window painting meanwhile. By default the live reading.
    virtual void stopBeforeClose();

protected:
    // A command button's text variable, owned by the tab and observed by the status display.
    TextVariable* commandVariable(const QString& caption);
    void setLiveReader(LiveReader* reader) { live_reader_ = reader; }

private:
    int index_;
    std::vector<TextVariable*> command_variables_;
    LiveReader* live_reader_ = nullptr;
};

}  // namespace tamris::ui
