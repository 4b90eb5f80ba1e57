// The program's window: the top bar (connect/close button, channel status, device name, command status) over the
// notebook of the nine tabs, and the observers that keep the connection state and the command status in view.
#pragma once
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "tabs/program_params.h"
#include "ui/text_variable.h"

namespace tamris::ui {
class TabFrame;
}

class QLineEdit;
class QPushButton;
class QScrollArea;
class QTabWidget;
class Tab1;
class Tab10;
class Tab2;
class Tab3;
class Tab4;
class Tab5;
class Tab8;
class Tab9;

class MainWindow : public QWidget {
    Q_OBJECT
public:
    using Action = Tab7::Action;  // one notion of what the two connect/close buttons do next
    static constexpr QSize written_size{1457, 830};

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    void submit_change();                         // the top bar's connect: the connection tab's connect procedure
    void close_connection();                      // the top bar's close
    void change_con_state();                      // caption "Закрыть", button runs close_connection
    void change_connection(const QString& text);  // the connection tab's caption changed
    void change_connection_params(const QString& text);  // this window's caption changed
    void tab_changed();                                  // any notebook changed its page
    void change_status_command(int status);              // a command-button variable was written

    Action buttonAction() const { return action_; }

    void showTab(const tamris::ui::TabFrame* tab);  // selects the tab
    QScrollArea* page(int index) const;             // the notebook's page that holds tab `index`

    // The notebook's tabs in order, from which the notebook, the tab indices and the observer wiring follow: the
    // row's position is the tab's index (what config::tab_num holds while it is selected). A new tab is one row.
    struct TabRow {
        QString title;
        std::function<tamris::ui::TabFrame*(MainWindow& window, int index)> make;
    };
    static const std::vector<TabRow>& tab_rows();

    QTabWidget* notebook;
    std::vector<tamris::ui::TabFrame*> tabs;  // in notebook order
    Tab7* parametres_prog_tab = nullptr;
    Tab1* points_tab = nullptr;
    Tab10* channels_tab = nullptr;
    Tab2* warm_system_tab = nullptr;
    Tab9* config_system_tab = nullptr;
    Tab3* warnings_situation_tab = nullptr;
    Tab4* discrete_exit_tab = nullptr;
    Tab5* archives_tab = nullptr;
    Tab8* settings_tab = nullptr;

    QPushButton* open_close_channel;
    QLineEdit* status_channel;
    QLineEdit* device_name;
    QLineEdit* status_command;

    tamris::ui::TextVariable textvariable_connection{QStringLiteral("Соединение")};
    tamris::ui::TextVariable textvariable_status_command;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void press();
    void showState(bool open);
    void stop_live_readings();
    void port_lost();
    void mirror(tamris::ui::TextVariable& other, const QString& text);

    Action action_ = Action::submit;
    bool mirroring_ = false;
};
