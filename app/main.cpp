// Entry point: answer --help and --version, load the device link library, build the window, wire its observers, run
// until it is closed. The environment variables it reads are listed in the help text below.
#include <QApplication>
#include <QIcon>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <string>
#include <string_view>

#include "app/main_window.h"
#include "app/observers.h"
#include "link/config.h"
#include "link/device_library.h"
#include "ui/accessible_names.h"
#include "ui/blocking.h"
#include "ui/entry_conventions.h"
#include "ui/screen_fit.h"
#include "ui/translations.h"

namespace {

constexpr char help_text[] = R"(Usage: tamris-monitor [OPTION]
Service program for the heat-meter calculator "Монитор Тамрис ОКФЛ-310": live
readings, configuration, clock and archives of the meter over Modbus RTU, on an
RS-485 line through a serial adapter or behind a network gateway. The window
opens on its connection tab: choose the port there and press "Соединение".
Beside it: tamris-cli, the headless companion for many meters, and
tamris-sim, the virtual meter.

Options:
  -h, --help        print this help and exit
  -V, --version     print the version and exit
Qt's own options (-platform, -style, ...) are taken as by every Qt program.

Environment:
  TAMRIS_PORT=PORT  preselect the port on the connection tab: a serial port
                    (/dev/ttyUSB0), HOST:PORT, tcp://HOST:PORT or
                    modbus-tcp://HOST:PORT
  TAMRIS_AUTOCONNECT=1
                    press "Соединение" once the window is shown
  TAMRIS_TAB=N      show the notebook's tab N (0-8) at start
  TAMRIS_TRAFFIC=FILE
                    append every request and reply on the line to FILE as
                    timestamped hex with its outcome, for diagnosing a line
  TAMRIS_EXIT_WHEN_SHOWN=1
                    print "shown" on standard output once the window is shown,
                    and quit (start-up benchmark)
All are optional.

Files:
  ./c_files/main.so
                    the device library, loaded from the working directory:
                    the tamris-monitor on the path starts the program in
                    ~/.local/state/tamris-monitor (or
                    $XDG_STATE_HOME/tamris-monitor), which links to it
  ./error.txt       "error" after a failed exchange, emptied by a connect that
                    worked; in the same directory
  ~/.local/share/tamris-monitor/archive.sqlite
                    every archive record read, by the meter's serial number
)";

enum class Asked { run, help, version };

// Looked at before anything is loaded, so that --help and --version answer without a display or the device library.
Asked asked(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") break;
        if (arg == "--help" || arg == "-h") return Asked::help;
        if (arg == "--version" || arg == "-V") return Asked::version;
    }
    return Asked::run;
}

// A text asked for and not delivered (a full disk, a closed pipe) is a failure, not a silent success.
int print(const char* text) {
    if (std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0) return 0;
    std::fprintf(stderr, "tamris-monitor: cannot write to standard output\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    switch (asked(argc, argv)) {
        case Asked::help: return print(help_text);
        case Asked::version: return print("tamris-monitor " TAMRIS_VERSION "\n");
        case Asked::run: break;
    }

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
