// tamris-sim: the virtual heat meter as a program for people.
#include <QFile>
#include <QStringList>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/command_line.h"
#include "link/dates.h"
#include "link/network_port.h"
#include "sim/archive.h"
#include "sim/archive_setting.h"
#include "sim/fault_rule.h"
#include "sim/register_setting.h"
#include "sim/server.h"

namespace {

// The option table's help, from option_help, is appended after this text for --help.
constexpr char usage_head[] = R"(Usage: tamris-sim [options]
Virtual heat meter "Тамрис ОКФЛ-310": serves Modbus RTU on a pseudo-terminal that it creates, or on a TCP port
as a meter behind a network gateway.
The first line on standard output is "PORT <path>" (e.g. "PORT /dev/pts/5", "PORT tcp://127.0.0.1:4001"); connect to
that path. Runs until SIGINT or SIGTERM, then removes its --link and exits 0 (1 when it cannot start, 2 for a bad
option). An option's value may follow it as the next word or after '=' (--address=2, -a2); '--' ends the options.

Options:
)";

// Built once on first use and shared by parsing and --help. Each row gives the long name, a short
// letter or 0, a value name or nullptr for a flag, and help text. The four rows ending in true are
// the ones main reads as repeated values.
const tamris::Options& options() {
    static const tamris::Options rows = {
        {"--tcp", 0, "[ADDR:]PORT",
         "listen on TCP instead of a pseudo-terminal, passing RTU frames over the stream as a\n"
         "transparent gateway does; the port is then tcp://ADDR:PORT. ADDR is 127.0.0.1 unless given, so\n"
         "that nothing beyond this machine reaches the meter unasked: --tcp 0.0.0.0:4001 listens on every\n"
         "address (and says so). An IPv6 ADDR goes in brackets: --tcp [::1]:4001. PORT 0 takes any free\n"
         "port; the PORT line names the one taken. One client is served at a time, as a gateway does:\n"
         "another that connects meanwhile is closed at once. Connections are told on standard error."},
        {"--modbus-tcp", 0, "[ADDR:]PORT",
         "the same speaking Modbus TCP (MBAP header; the unit id is the bus address, a unit id no\n"
         "meter has is not answered); the port is modbus-tcp://ADDR:PORT. A header with a protocol id\n"
         "other than 0 or a length of 0 or above 254 closes that client's connection."},
        {"--address", 'a', "N[,N...]",
         "bus address, 1..247 (default 1); several (--address 1,2,5) put that many meters on the one\n"
         "line, each with its own values and archives (the first keeps --seed, the others a seed made\n"
         "from it and their address); --set, --clock, --absent and --odd apply to every one of them"},
        {"--link", 0, "PATH",
         "also make a symbolic link to the port at PATH (a pseudo-terminal only: refused with --tcp)"},
        {"--baud", 0, "B", "line rate for --line-speed (default 19200)"},
        {"--line-speed", 0, nullptr,
         "pace every reply as a real line of B baud would (10 bits a character, 3.5-character gaps);\n"
         "over TCP, the RTU line behind the gateway"},
        {"--seed", 0, "N", "seed of the generated values and archives (default 1)"},
        {"--static", 0, nullptr, "values do not move and totals do not grow by themselves"},
        {"--set", 0, "REF=VALUE",
         "put a value into the meter's registers at start; may be given several times\n"
         "  400218=3            one register, 0..65535 (decimal or 0x hex)\n"
         "  u32:416385=123456   a pair, high word first, 0..4294967295\n"
         "  f32:449437=0.555    a float in a pair, high word first\n"
         "  heat:449153=-5.25   a heat total by its whole-part pair: floor -6 there, 0.75 in its\n"
         "                      fraction\n"
         "  u32:332771=0x20000  heat system 1's state word (bit 17: abnormal situation 0)\n"
         "  300008=1            flow direction: 0 forward, 1 reverse, 2 undetermined\n"
         "400003 is the meter's reply delay in milliseconds (default 0), counted from the end of each\n"
         "request: --set 400003=60 makes a slow device. 400001 is set by --address.\n"
         "316403..316409 are the states of channels 0..6 (kept while values move): bit j lights the\n"
         "channel's state lamp j, e.g. --set 316405=0x0105 (channel 2: lamps 0 and 2; bit 8 has none).",
         true},
        {"--clock", 0, "S",
         "the meter's clock at start, seconds since 01/01/70 00:00:00 as if UTC, 0..4294967295, or a\n"
         "date (DD/MM/YY HH:MM:SS, YYYY-MM-DD HH:MM:SS, YYYY-MM-DD) (default the workstation's local\n"
         "time); 2147483648 or more reads as an invalid, negative date"},
        {"--log", 0, "FILE",
         "write one line per request to FILE (emptied first), flushed as written:\n"
         "  2025-03-04T10:15:02.347 address=1 function=6 reference=400218 count=1 values=3 reply=ok\n"
         "time is local; \"-\" where a function has no registers or values; reply is ok, exception-N,\n"
         "or the fault applied: no-reply, bad-crc, other-address, delay, split, duplicate, vanish,\n"
         "reorder, drop, wrong-tid"},
        {"--fault", 0, "RULE",
         "inject a fault; may be given several times. RULE is KIND[:key=value...]\n"
         "KIND: no-reply, bad-crc, other-address, exception, delay, split, vanish,\n"
         "      duplicate (the reply, then the same frame again ms later),\n"
         "      reorder (the reply held back, sent right after the next request's reply),\n"
         "      drop (half the reply, then the connection closed; on a pseudo-terminal it vanishes),\n"
         "      wrong-tid (over Modbus TCP the reply carries transaction id + 1; otherwise a correct\n"
         "      reply)\n"
         "over TCP: vanish closes the client's connection (the port stays); over Modbus TCP, where a\n"
         "reply has no CRC, bad-crc sends protocol id 1 and other-address another unit id\n"
         "keys: function=F (0 any), reference=R (e.g. 349241 or 400001; any register of the request),\n"
         "      after=N (the first N matching requests are served normally; default 0),\n"
         "      count=N (matching requests it applies to from then on; default forever),\n"
         "      code=C (exception code, default 4),\n"
         "      ms=M (delay; pause inside a split frame, default 5; before a duplicate, default 30)\n"
         "e.g. --fault no-reply:function=3:reference=349241:count=5\n"
         "     --fault exception:code=2:reference=400218\n"
         "     --fault no-reply:function=0x43:after=28:count=1   (the 29th archive record is lost)",
         true},
        {"--absent", 0, "A:T[=M]",
         "the archive record of period T is lost: its time field holds marker M (default 831586304);\n"
         "A is 1, 2, 3 or hourly, daily, monthly; T the period's start as seconds or a date\n"
         "(DD/MM/YY HH:MM:SS, YYYY-MM-DD HH:MM:SS, YYYY-MM-DD)\n"
         "e.g. --absent \"hourly:15/03/24 09:00:00\" --absent daily:1710460800=1764460799\n"
         "     --absent monthly:2024-03-01",
         true},
        {"--odd", 0, "A:T",
         "the record of period T holds temperatures below zero and unusual state words; may be repeated", true},
        {"--stamp", 0, "asked|last-second",
         "where the meters stamp their archive records: asked (default) at the period's start, the time\n"
         "a request names; last-second at the period's last second, as some meters do: an hourly record\n"
         "at hh:59:59, a daily one at 23:59:59, a monthly one at the month's last second. Lost records\n"
         "keep their marker; a stamp equal to a marker (29/11/25 23:59:59) reads as a lost record"},
        {"--quiet", 'q', nullptr,
         "standard error keeps warnings and errors alone (no word of clients coming and going)"},
        {"--help", 'h', nullptr, "this text"},
        {"--version", 'V', nullptr, "the program's version"},
    };
    return rows;
}

// Written only by the handler and read by the wait loop; volatile sig_atomic_t makes that access
// defined.
volatile std::sig_atomic_t quit = 0;
void onSignal(int) { quit = 1; }

// A listener beyond loopback is worth a word: anyone who reaches it may write the meter's settings.
bool loopback(const std::string& path) {
    // A path that does not parse as a network port counts as beyond loopback, so it draws the
    // warning.
    const auto port = tamris::network_port(path);
    return port && (port->host.starts_with("127.") || port->host == "::1");
}

// Exit status 2 is the bad-option status the usage text promises.
[[noreturn]] void refuse(const std::string& text) {
    std::fprintf(stderr, "tamris-sim: %s\n", text.c_str());
    std::exit(2);
}

// The whole text must be consumed, so "12a" and "" fail; from_chars accepts a leading minus but
// not a plus.
bool number(std::string_view text, long& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// Out of range or not a number ends the program with status 2.
long whole(const std::string& name, const std::string& text, long low, long high) {
    long n = 0;
    if (!number(text, n) || n < low || n > high)
        refuse(name + " wants a whole number " + std::to_string(low) + ".." + std::to_string(high) + ", got \"" + text +
               "\"");
    return n;
}

// An archive setting's A:T[=M] with its time T as seconds or in the program's date text, whichever form of a date T
// was given in.
std::string archive_time_text(const std::string& text) {
    // Text without a colon is returned as it is, for the archive parser to reject.
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return text;
    // The '=' is looked for only after the colon, so the marker part survives unchanged.
    const std::size_t equals = text.find('=', colon);
    const std::string time =
        text.substr(colon + 1, equals == std::string::npos ? std::string::npos : equals - colon - 1);
    long seconds = 0;
    // Numeric seconds are kept as they are; anything else goes through the date reader, and text
    // it cannot read is passed on unchanged, so parseArchiveSetting gives the error.
    // "daily:2024-03-01=123" keeps "daily:" and "=123" around the converted date.
    const auto program = number(time, seconds) ? std::nullopt : tamris::typed_date_text(time);
    if (!program) return text;
    return text.substr(0, colon + 1) + *program + (equals == std::string::npos ? "" : text.substr(equals));
}

}  // namespace

// Order: options are read and checked, signals are blocked, the server is built, each meter gets
// the settings, the faults are added, the server starts, the PORT line is printed, and the program
// waits for a signal.
int main(int argc, char** argv) {
    tamris::sim::ServerOptions options;
    std::vector<tamris::sim::FaultRule> faults;
    std::vector<tamris::sim::RegisterSetting> settings;
    std::optional<std::uint32_t> clock;
    std::vector<tamris::sim::ArchiveSetting> records;
    QStringList words;
    // argv is decoded from the local 8-bit encoding for the option parser.
    for (int i = 1; i < argc; ++i) words << QString::fromLocal8Bit(argv[i]);
    QString why;
    const auto parsed = tamris::parse_options(words, ::options(), &why);
    if (!parsed) refuse(why.toStdString() + " (see --help)");
    // The simulator takes no positional words.
    if (!parsed->words.isEmpty()) refuse("unexpected \"" + parsed->words.front().toStdString() + "\" (see --help)");
    const auto has = [&](const char* name) { return parsed->has(QLatin1String(name)); };
    // An option's value as the file system and the parsers here take it.
    const auto value = [&](const char* name) {
        // Encoded back to local 8-bit bytes so that paths reach the file system as they were
        // typed.
        return QFile::encodeName(parsed->values.value(QLatin1String(name))).toStdString();
    };
    const auto values = [&](const char* name) {
        std::vector<std::string> out;
        for (const QString& v : parsed->repeated.value(QLatin1String(name)))
            out.push_back(QFile::encodeName(v).toStdString());
        return out;
    };
    if (has("--help")) {
        std::fputs((std::string(usage_head) + tamris::option_help(::options())).c_str(), stdout);
        return 0;
    }
    if (has("--version")) {
        std::printf("tamris-sim %s\n", TAMRIS_VERSION);
        return 0;
    }
    // What a parser made of the option's value, or the program ends with the parser's reason after `prefix`.
    std::string error;
    // Takes a parser's optional result and either unwraps it or refuses with the text the parser
    // left in `error`.
    auto parsed_value = [&](auto result, const std::string& prefix) {
        if (!result) refuse(prefix + error);
        return *result;
    };
    if (has("--address")) {
        const std::string text = value("--address");
        std::vector<int> addresses;
        std::string_view rest = text;
        for (;;) {
            const std::size_t comma = rest.find(',');
            long n = 0;
            // "1,,2" fails on the empty piece; "1,2,5" gives 1 as the address and 2 and 5 as the
            // others.
            if (!number(rest.substr(0, comma), n) || n < 1 || n > 247)
                refuse("--address wants a whole number 1..247, or several separated by commas, got \"" + text + "\"");
            // Each address is checked against those before it, so a duplicate is refused whichever
            // position it holds.
            for (int a : addresses)
                if (a == n) refuse("--address " + std::to_string(n) + " is given twice");
            addresses.push_back(static_cast<int>(n));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        options.address = addresses.front();
        options.otherAddresses.assign(addresses.begin() + 1, addresses.end());
    }
    if (has("--tcp") && has("--modbus-tcp")) refuse("give one of --tcp and --modbus-tcp, once");
    for (const char* name : {"--tcp", "--modbus-tcp"}) {
        if (!has(name)) continue;
        const std::string text = value(name);
        // The current listenHost is the default host when the text gives only a port.
        const auto where = tamris::listen_address(text, options.listenHost);
        if (!where)
            refuse(std::string(name) + " wants [ADDR:]PORT (PORT 0..65535, an IPv6 ADDR in brackets), got \"" + text +
                   "\"");
        options.transport = std::string_view(name) == "--tcp" ? tamris::sim::Transport::rtu_over_tcp
                                                              : tamris::sim::Transport::modbus_tcp;
        options.listenHost = where->host;
        options.listenPort = where->port;
    }
    if (has("--link")) options.linkPath = value("--link");
    // The rate is read even without --line-speed, which is the only option that uses it.
    if (has("--baud")) options.baud = static_cast<int>(whole("--baud", value("--baud"), 300, 4000000));
    options.lineSpeed = has("--line-speed");
    // The full unsigned 32-bit range, up to 4294967295, is accepted.
    if (has("--seed")) options.seed = static_cast<std::uint32_t>(whole("--seed", value("--seed"), 0, 4294967295L));
    if (has("--static")) options.live = false;
    for (const std::string& text : values("--set")) {
        const auto setting = parsed_value(tamris::sim::parseSetting(text, &error), "--set ");
        // The register alone would not move the address the meter answers to.
        if (setting.reference == tamris::sim::addressReference)
            refuse("--set: 400001 is the bus address, give it with --address");
        settings.push_back(setting);
    }
    if (has("--clock")) {
        const std::string text = value("--clock");
        long seconds = 0;
        // Digits are taken as seconds; otherwise the date text is converted and its seconds still
        // go through the range check. Text that is neither is refused by whole with the original
        // text.
        const auto program = number(text, seconds) ? std::nullopt : tamris::typed_date_text(text);
        clock = static_cast<std::uint32_t>(
            program ? whole("--clock", std::to_string(*tamris::date_to_seconds(*program)), 0, 4294967295L)
                    : whole("--clock", text, 0, 4294967295L));
    }
    using Kind = tamris::sim::ArchiveSetting::Kind;
    // All --absent settings are collected before all --odd ones, each with its time normalized by
    // archive_time_text.
    for (const auto& [name, kind] : {std::pair{"--absent", Kind::Absent}, std::pair{"--odd", Kind::Odd}})
        for (const std::string& text : values(name))
            records.push_back(parsed_value(tamris::sim::parseArchiveSetting(kind, archive_time_text(text), &error),
                                           std::string(name) + " "));
    if (has("--stamp")) {
        const std::string text = value("--stamp");
        const auto stamp = tamris::sim::parseRecordStamp(text);
        if (!stamp) refuse("--stamp wants asked or last-second, got \"" + text + "\"");
        options.recordStamp = *stamp;
    }
    if (has("--log")) options.logPath = value("--log");
    for (const std::string& text : values("--fault"))
        faults.push_back(parsed_value(tamris::sim::parseFault(text, &error), ""));

    // The link is checked only once every option has been read; it ends with status 2 like the
    // other bad options.
    if (options.transport != tamris::sim::Transport::pty && !options.linkPath.empty()) {
        std::fprintf(stderr, "tamris-sim: --link names a pseudo-terminal; over TCP connect to the PORT line's path\n");
        return 2;
    }
    // Written whole in one call, so that the lines of the serving thread never cut into another's.
    if (!has("--quiet"))
        options.notice = [](const std::string& text) { std::fprintf(stderr, "tamris-sim: %s\n", text.c_str()); };

    // The handler only sets quit; no flags or extra mask are given.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Block them outside sigsuspend so that no signal slips in between the check and the wait.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    // Blocked before the server starts, so any thread it creates inherits the mask, and the two
    // signals are taken only while sigsuspend swaps in the previous mask.
    sigprocmask(SIG_BLOCK, &blocked, &previous);

    tamris::sim::Server server(options);
    // Every meter on the line gets the same settings, in this order: registers, then the clock,
    // then the archive settings.
    for (const int address : server.addresses()) {
        tamris::sim::DeviceModel& model = *server.modelAt(address);
        for (const auto& setting : settings) tamris::sim::applySetting(model, setting);
        if (clock) model.setClock(*clock);
        for (const auto& record : records) tamris::sim::applyArchiveSetting(model, record);
    }
    // Faults are added once to the server, not to each meter.
    for (const auto& rule : faults) server.addFault(rule);
    error.clear();
    // A failure to start is status 1, set apart from the option errors.
    if (!server.start(&error)) {
        std::fprintf(stderr, "tamris-sim: %s\n", error.c_str());
        return 1;
    }
    std::printf("PORT %s\n", server.path().c_str());
    if (!options.linkPath.empty()) std::printf("LINK %s\n", options.linkPath.c_str());
    // Flushed at once, so a process reading standard output through a pipe sees the PORT line
    // without waiting.
    std::fflush(stdout);
    // Printed even with --quiet.
    if (options.transport != tamris::sim::Transport::pty && !loopback(server.path()))
        std::fprintf(stderr,
                     "tamris-sim: listening beyond this machine: whoever reaches %s may read and write the meter\n",
                     server.path().c_str());

    while (!quit) sigsuspend(&previous);
    // Reached only after a handler has set quit inside sigsuspend.
    server.stop();
    return 0;
}
