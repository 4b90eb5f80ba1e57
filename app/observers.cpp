/*
 * Wires the built window once: every tab's command variables feed the window's command status,
 * each connection caption drives the window's handler for the other side, every notebook's page
 * change records the selection, and each tab then wires its own fields.
 */
#include "app/observers.h"

#include <QTabWidget>

#include "app/main_window.h"
#include "tabs/program_params.h"
#include "ui/tab_frame.h"

namespace tamris::ui {

void wire_observers(MainWindow& window) {
    // The observers hold the window by reference, so the window must outlive every tab's
    // variables.
    for (TabFrame* tab : window.tabs)
        for (TextVariable* variable : tab->commandVariables())
            variable->observe([&window](const QString&, int status) { window.change_status_command(status); });

    window.textvariable_connection.observe(
        [&window](const QString& text, int) { window.change_connection_params(text); });
    window.parametres_prog_tab->textvariable_connection.observe(
        [&window](const QString& text, int) { window.change_connection(text); });

    // Every notebook, the tabs' own sub-notebooks too; tab_changed stores the main notebook's index whichever it is.
    for (QTabWidget* notebook : window.findChildren<QTabWidget*>())
        QObject::connect(notebook, &QTabWidget::currentChanged, &window, &MainWindow::tab_changed);

    for (TabFrame* tab : window.tabs) tab->observeFields();
}

}  // namespace tamris::ui
