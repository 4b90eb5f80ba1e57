// The program's window: the top bar (connect/close button, channel status, device name, command status) over the
// notebook of the nine tabs, and the observers that keep the connection state and the command status in view.
#pragma once
#include <QWidget>

#include "ui/text_variable.h"

class QLineEdit;
class QPushButton;
class QTabWidget;
class Tab1;
class Tab10;
class Tab2;
class Tab3;
class Tab4;
class Tab5;
class Tab7;
class Tab8;
class Tab9;

class MainWindow : public QWidget {
    Q_OBJECT
public:
    enum class Action { submit, close };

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

    QTabWidget* notebook;
    Tab7* parametres_prog_tab;
    Tab1* points_tab;
    Tab10* channels_tab;
    Tab2* warm_system_tab;
    Tab9* config_system_tab;
    Tab3* warnings_situation_tab;
    Tab4* discrete_exit_tab;
    Tab5* archives_tab;
    Tab8* settings_tab;

    QPushButton* open_close_channel;
    QLineEdit* status_channel;
    QLineEdit* device_name;
    QLineEdit* status_command;

    tamris::ui::TextVariable textvariable_connection{QStringLiteral("Соединение")};
    tamris::ui::TextVariable textvariable_status_command;

private:
    void press();
    void showState(bool open);
    void mirror(tamris::ui::TextVariable& other, const QString& text);

    Action action_ = Action::submit;
    bool mirroring_ = false;
};
