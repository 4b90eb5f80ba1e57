// Entry point: load the device link library, build the window, wire its observers, run until it is closed.
//
// Environment (all optional):
//   TAMRIS_PORT=/dev/pts/7     preselects the port on the connection tab (run.sh passes the virtual device's pty)
//   TAMRIS_AUTOCONNECT=1       presses the top bar's "Соединение" once the window is shown (screenshots, benchmark)
//   TAMRIS_EXIT_WHEN_SHOWN=1   prints "shown" on stdout once the window is shown and quits (start-up benchmark)
//   TAMRIS_TAB=N               selects the notebook's tab N (0-8) at start (screenshots)
#include <QApplication>
#include <QIcon>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <string>

#include "app/main_window.h"
#include "app/observers.h"
#include "link/config.h"
#include "link/device_library.h"
#include "ui/accessible_names.h"
#include "ui/blocking.h"
#include "ui/entry_conventions.h"
#include "ui/screen_fit.h"
#include "ui/translations.h"

int main(int argc, char** argv) {
    std::string error;
    if (!tamris::load_device_library(&error)) {
        // The library sits at a path relative to the working directory: say where it was looked for.
        std::fprintf(stderr,
                     "tamris-monitor: %s\n(the program loads %s relative to its working directory; start it "
                     "from the build directory)\n",
                     error.c_str(), config::so_file);
        return 1;
    }

    QApplication app(argc, argv);
    tamris::ui::install_translations();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/tamris-monitor.svg")));
    QGuiApplication::setDesktopFileName(QStringLiteral("tamris-monitor"));
    tamris::ui::install_blocking_runner();
    tamris::ui::install_entry_conventions();
    tamris::ui::install_accessible_names();
    MainWindow window;
    tamris::ui::wire_observers(window);
    // This window and every other one the program opens lie in the screen's work area, title bar included.
    tamris::ui::install_screen_fit();
    if (const int tab = qEnvironmentVariableIntValue("TAMRIS_TAB"); tab > 0 && tab < window.notebook->count())
        window.notebook->setCurrentIndex(tab);
    window.show();

    // Zero-delay timers fire once the event loop runs, i.e. after the window's first show has been processed.
    if (qEnvironmentVariableIntValue("TAMRIS_EXIT_WHEN_SHOWN") == 1) {
        QTimer::singleShot(0, &app, [] {
            std::printf("shown\n");
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    }
    if (qEnvironmentVariableIntValue("TAMRIS_AUTOCONNECT") == 1)
        QTimer::singleShot(0, &window, [&window] { window.open_close_channel->click(); });
    return app.exec();
}
