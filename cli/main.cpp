// tamris-cli: the program's headless companion for work on many meters (archives, configuration). It uses the same
// device library, register layer and archive decoder as the window; it links no widgets and needs no display.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QStringList>
#include <csignal>
#include <cstdio>
#include <memory>

#include "cli/commands.h"
#include "cli/exit_status.h"
#include "cli/interrupts.h"
#include "cli/summary.h"
#include "link/command_line.h"
#include "link/registers.h"

namespace {

const tamris::Options& program_options() {
    static const tamris::Options rows = {
        {"--help", 'h', nullptr, "this text"},
        {"--version", 'V', nullptr, "the program's version"},
    };
    return rows;
}

void usage(FILE* to) {
    std::fprintf(to, "usage: tamris-cli <command> [options]\n       tamris-cli --help | --version\n\ncommands:\n");
    for (int i = 0; i < tamris::cli::subcommand_count(); ++i) {
        const auto& s = tamris::cli::subcommands()[i];
        std::fprintf(to, "  %-10s %s\n", s.name, s.summary);
    }
    std::fputs(
        "\n'tamris-cli <command> --help' describes a command's options. Every command takes -h (--help) and -q\n"
        "(--quiet: standard error keeps warnings and errors alone); an option's value may follow it as the\n"
        "next word or after '=' (--port=/dev/ttyUSB0, -p/dev/ttyUSB0), and '--' ends the options. A date is\n"
        "DD/MM/YY HH:MM:SS, as the meter shows it, or YYYY-MM-DD HH:MM:SS (a day alone is its midnight); a\n"
        "file of one command's output may be '-', standard output.\n\noptions:\n",
        to);
    std::fputs(tamris::option_help(program_options()).c_str(), to);
    std::fputs(("\n" + tamris::cli::exit_status_help()).c_str(), to);
}

}  // namespace

int main(int argc, char** argv) {
    // Ctrl-C and SIGTERM from the first moment on are seen by the commands between exchanges, and end them with
    // their own statuses (130, 143) rather than by the signal.
    tamris::cli::interrupts();
    // Past a file-size limit (ulimit -f) a write then fails with EFBIG and every command ends as on a full disk, its
    // files whole or not there, rather than the signal ending it mid-write with a temporary left behind.
    std::signal(SIGXFSZ, SIG_IGN);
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
        return tamris::cli::exit_refused;
    }
    if (args.front() == QLatin1String("help")) args.front() = QStringLiteral("--help");
    if (args.front().startsWith(QLatin1Char('-'))) {
        QString error;
        const auto parsed = tamris::parse_options(args, program_options(), &error);
        if (!parsed || !parsed->words.isEmpty()) {
            std::fprintf(stderr, "tamris-cli: %s\n\n",
                         (parsed ? QStringLiteral("a command comes first: \"%1\"").arg(parsed->words.front()) : error)
                             .toLocal8Bit()
                             .constData());
            usage(stderr);
            return tamris::cli::exit_refused;
        }
        if (parsed->has(QStringLiteral("--version"))) {
            std::printf("tamris-cli %s\n", TAMRIS_VERSION);
            return tamris::cli::exit_complete;
        }
        usage(stdout);
        return tamris::cli::exit_complete;
    }
    const QString name = args.takeFirst();
    for (int i = 0; i < tamris::cli::subcommand_count(); ++i) {
        const auto& s = tamris::cli::subcommands()[i];
        if (name != QLatin1String(s.name)) continue;
        tamris::cli::summary::name(name);
        const int status = s.run(args);
        tamris::cli::summary::print(status);
        return status;
    }
    std::fprintf(stderr, "tamris-cli: unknown command '%s'\n\n", name.toLocal8Bit().constData());
    usage(stderr);
    return tamris::cli::exit_refused;
}
