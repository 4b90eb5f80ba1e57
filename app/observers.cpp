#include "app/observers.h"

#include <QTabWidget>

#include "app/main_window.h"
#include "tabs/archives.h"
#include "tabs/channels.h"
#include "tabs/config_system.h"
#include "tabs/discrete_exit.h"
#include "tabs/points.h"
#include "tabs/program_params.h"
#include "tabs/system_settings.h"
#include "tabs/warm_system.h"
#include "tabs/warnings_situation.h"

namespace tamris::ui {

namespace {

template <class... Tabs>
std::vector<TextVariable*> command_variables(Tabs*... tabs) {
    std::vector<TextVariable*> all;
    for (auto&& variables : {tabs->commandVariables()...}) all.insert(all.end(), variables.begin(), variables.end());
    return all;
}

}  // namespace

void wire_observers(MainWindow& window) {
    const auto variables =
        command_variables(window.parametres_prog_tab, window.points_tab, window.channels_tab, window.warm_system_tab,
                          window.config_system_tab, window.warnings_situation_tab, window.discrete_exit_tab,
                          window.archives_tab, window.settings_tab);
    for (TextVariable* variable : variables)
        variable->observe([&window](const QString&, int status) { window.change_status_command(status); });

    window.textvariable_connection.observe(
        [&window](const QString& text, int) { window.change_connection_params(text); });
    window.parametres_prog_tab->textvariable_connection.observe(
        [&window](const QString& text, int) { window.change_connection(text); });

    // Every notebook, the tabs' own sub-notebooks too; tab_changed stores the main notebook's index whichever it is.
    for (QTabWidget* notebook : window.findChildren<QTabWidget*>())
        QObject::connect(notebook, &QTabWidget::currentChanged, &window, &MainWindow::tab_changed);

    window.warnings_situation_tab->observeFields();
    window.config_system_tab->observeFields();
}

}  // namespace tamris::ui
