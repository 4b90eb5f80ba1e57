// tamris-cli: the program's headless companion for work on many meters (archives, configuration). It uses the same
// device library, register layer and archive decoder as the window; it links no widgets and needs no display.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QStringList>
#include <cstdio>
#include <memory>

#include "cli/commands.h"
#include "link/registers.h"

namespace {

void usage(FILE* to) {
    std::fprintf(to, "usage: tamris-cli <command> [options]\n\ncommands:\n");
    for (int i = 0; i < tamris::cli::subcommand_count(); ++i) {
        const auto& s = tamris::cli::subcommands()[i];
        std::fprintf(to, "  %-10s %s\n", s.name, s.summary);
    }
    std::fprintf(to, "\n'tamris-cli <command> --help' describes a command's options.\n");
}

}  // namespace

int main(int argc, char** argv) {
    // A command that draws pages needs fonts, which come with a GUI application; it never shows a window, so the
    // offscreen platform serves on a machine without a display.
    std::unique_ptr<QCoreApplication> app;
    if (argc > 1 && tamris::cli::draws_pages(argv[1])) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    // The window's name, so that the per-user data directory, where the archive store lies, is the window's: what
    // collect keeps there the archives tab finds, and the other way round.
    QCoreApplication::setApplicationName(QStringLiteral("tamris-monitor"));
    // Failures are told on stderr and in the exit status; the window's error.txt would only litter the directory.
    tamris::set_error_file_enabled(false);
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty()) {
        usage(stderr);
        return 2;
    }
    const QString name = args.takeFirst();
    if (name == QLatin1String("--help") || name == QLatin1String("-h") || name == QLatin1String("help")) {
        usage(stdout);
        return 0;
    }
    for (int i = 0; i < tamris::cli::subcommand_count(); ++i) {
        const auto& s = tamris::cli::subcommands()[i];
        if (name == QLatin1String(s.name)) return s.run(args);
    }
    std::fprintf(stderr, "tamris-cli: unknown command '%s'\n\n", name.toLocal8Bit().constData());
    usage(stderr);
    return 2;
}
