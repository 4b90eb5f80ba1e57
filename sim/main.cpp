// tamris-sim: the virtual heat meter as a program for people.
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/network_port.h"
#include "sim/archive.h"
#include "sim/archive_setting.h"
#include "sim/fault_rule.h"
#include "sim/register_setting.h"
#include "sim/server.h"

namespace {

constexpr char usage[] = R"(Usage: tamris-sim [options]
Virtual heat meter "Тамрис ОКФЛ-310": serves Modbus RTU on a pseudo-terminal that it creates, or on a TCP port as
a meter behind a network gateway.
The first line on standard output is "PORT <path>" (e.g. "PORT /dev/pts/5", "PORT tcp://127.0.0.1:4001"); connect to
that path. Runs until SIGINT or SIGTERM, then removes its --link and exits 0.

Options:
  --tcp [ADDR:]PORT
                   listen on TCP instead of a pseudo-terminal, passing RTU frames over the stream as a transparent
                   gateway does; the port is then tcp://ADDR:PORT. ADDR is 127.0.0.1 unless given, so that nothing
                   beyond this machine reaches the meter unasked: --tcp 0.0.0.0:4001 listens on every address (and
                   says so). An IPv6 ADDR goes in brackets: --tcp [::1]:4001. PORT 0 takes any free port; the PORT
                   line names the one taken. One client is served at a time, as a gateway does: another that
                   connects meanwhile is closed at once. Connections are told on standard error.
  --modbus-tcp [ADDR:]PORT
                   the same speaking Modbus TCP (MBAP header; the unit id is the bus address, a unit id no meter
                   has is not answered); the port is modbus-tcp://ADDR:PORT. A header with a protocol id other than 0
                   or a length of 0 or above 254 closes that client's connection.
  --address N[,N...]  bus address, 1..247 (default 1); several (--address 1,2,5) put that many meters on the one
                   line, each with its own values and archives (the first keeps --seed, the others a seed made from
                   it and their address); --set, --clock, --absent and --odd apply to every one of them
  --link PATH      also make a symbolic link to the port at PATH (a pseudo-terminal only: refused with --tcp)
  --baud B         line rate for --line-speed (default 19200)
  --line-speed     pace every reply as a real line of B baud would (10 bits a character, 3.5-character gaps);
                   over TCP, the RTU line behind the gateway
  --seed N         seed of the generated values and archives (default 1)
  --static         values do not move and totals do not grow by themselves
  --set REF=VALUE  put a value into the meter's registers at start; may be given several times
                     400218=3            one register, 0..65535 (decimal or 0x hex)
                     u32:416385=123456   a pair, high word first, 0..4294967295
                     f32:449437=0.555    a float in a pair, high word first
                     heat:449153=-5.25   a heat total by its whole-part pair: floor -6 there, 0.75 in its fraction
                     u32:332771=0x20000  heat system 1's state word (bit 17: abnormal situation 0)
                     300008=1            flow direction: 0 forward, 1 reverse, 2 undetermined
                   400003 is the meter's reply delay in milliseconds (default 0), counted from the end of each
                   request: --set 400003=60 makes a slow device. 400001 is set by --address.
                   316403..316409 are the states of channels 0..6 (kept while values move): bit j lights the
                   channel's state lamp j, e.g. --set 316405=0x0105 (channel 2: lamps 0 and 2; bit 8 has none).
  --clock S        the meter's clock at start, seconds since 01/01/70 00:00:00 as if UTC, 0..4294967295
                   (default the workstation's local time); 2147483648 or more reads as an invalid, negative date
  --log FILE       write one line per request to FILE (emptied first), flushed as written:
                     2025-03-04T10:15:02.347 address=1 function=6 reference=400218 count=1 values=3 reply=ok
                   time is local; "-" where a function has no registers or values; reply is ok, exception-N,
                   or the fault applied: no-reply, bad-crc, other-address, delay, split, duplicate, vanish, reorder,
                   drop, wrong-tid
  --fault RULE     inject a fault; may be given several times. RULE is KIND[:key=value...]
                   KIND: no-reply, bad-crc, other-address, exception, delay, split, vanish,
                         duplicate (the reply, then the same frame again ms later),
                         reorder (the reply held back, sent right after the next request's reply),
                         drop (half the reply, then the connection closed; on a pseudo-terminal it vanishes),
                         wrong-tid (over Modbus TCP the reply carries transaction id + 1; otherwise a correct reply)
                   over TCP: vanish closes the client's connection (the port stays); over Modbus TCP, where a
                   reply has no CRC, bad-crc sends protocol id 1 and other-address another unit id
                   keys: function=F (0 any), reference=R (e.g. 349241 or 400001; any register of the request),
                         after=N (the first N matching requests are served normally; default 0),
                         count=N (matching requests it applies to from then on; default forever),
                         code=C (exception code, default 4),
                         ms=M (delay; pause inside a split frame, default 5; before a duplicate, default 30)
                   e.g. --fault no-reply:function=3:reference=349241:count=5
                        --fault exception:code=2:reference=400218
                        --fault no-reply:function=0x43:after=28:count=1   (the 29th archive record is lost)
  --absent A:T[=M] the archive record of period T is lost: its time field holds marker M (default 831586304);
                   A is 1, 2, 3 or hourly, daily, monthly; T the period's start as seconds or "DD/MM/YY HH:MM:SS"
                   e.g. --absent "hourly:15/03/24 09:00:00" --absent daily:1710460800=1764460799
  --odd A:T        the record of period T holds temperatures below zero and unusual state words; may be repeated
  --stamp WHERE    where the meters stamp their archive records: asked (default) at the period's start, the time
                   a request names; last-second at the period's last second, as some meters do: an hourly record
                   at hh:59:59, a daily one at 23:59:59, a monthly one at the month's last second. Lost records
                   keep their marker; a stamp equal to a marker (29/11/25 23:59:59) reads as a lost record
  --help           this text
)";

volatile std::sig_atomic_t quit = 0;
void onSignal(int) { quit = 1; }

// A listener beyond loopback is worth a word: anyone who reaches it may write the meter's settings.
bool loopback(const std::string& path) {
    const auto port = tamris::network_port(path);
    return port && (port->host.starts_with("127.") || port->host == "::1");
}

bool number(std::string_view text, long& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
    tamris::sim::ServerOptions options;
    std::vector<tamris::sim::FaultRule> faults;
    std::vector<tamris::sim::RegisterSetting> settings;
    std::optional<std::uint32_t> clock;
    std::vector<tamris::sim::ArchiveSetting> records;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tamris-sim: %s needs a value\n", argv[i]);
                std::exit(2);
            }
            return argv[++i];
        };
        // What a parser made of the option's value, or the program ends with the parser's reason after `prefix`.
        std::string error;
        auto parsed = [&](auto result, const std::string& prefix) {
            if (!result) {
                std::fprintf(stderr, "tamris-sim: %s%s\n", prefix.c_str(), error.c_str());
                std::exit(2);
            }
            return *result;
        };
        auto whole = [&](long low, long high) {
            const char* name = argv[i];
            const char* text = value();
            long n = 0;
            if (!number(text, n) || n < low || n > high) {
                std::fprintf(stderr, "tamris-sim: %s wants a whole number %ld..%ld, got \"%s\"\n", name, low, high,
                             text);
                std::exit(2);
            }
            return n;
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
        } else if (arg == "--address") {
            const char* text = value();
            std::vector<int> addresses;
            std::string_view rest = text;
            for (;;) {
                const std::size_t comma = rest.find(',');
                long n = 0;
                if (!number(rest.substr(0, comma), n) || n < 1 || n > 247) {
                    std::fprintf(stderr,
                                 "tamris-sim: --address wants a whole number 1..247, or several separated by "
                                 "commas, got \"%s\"\n",
                                 text);
                    return 2;
                }
                for (int a : addresses)
                    if (a == n) {
                        std::fprintf(stderr, "tamris-sim: --address %ld is given twice\n", n);
                        return 2;
                    }
                addresses.push_back(static_cast<int>(n));
                if (comma == std::string_view::npos) break;
                rest.remove_prefix(comma + 1);
            }
            options.address = addresses.front();
            options.otherAddresses.assign(addresses.begin() + 1, addresses.end());
        } else if (arg == "--tcp" || arg == "--modbus-tcp") {
            const char* name = argv[i];
            const char* text = value();
            const auto where = tamris::listen_address(text, options.listenHost);
            if (!where) {
                std::fprintf(stderr,
                             "tamris-sim: %s wants [ADDR:]PORT (PORT 0..65535, an IPv6 ADDR in brackets), "
                             "got \"%s\"\n",
                             name, text);
                return 2;
            }
            if (options.transport != tamris::sim::Transport::pty) {
                std::fprintf(stderr, "tamris-sim: give one of --tcp and --modbus-tcp, once\n");
                return 2;
            }
            options.transport =
                arg == "--tcp" ? tamris::sim::Transport::rtu_over_tcp : tamris::sim::Transport::modbus_tcp;
            options.listenHost = where->host;
            options.listenPort = where->port;
        } else if (arg == "--link") {
            options.linkPath = value();
        } else if (arg == "--baud") {
            options.baud = static_cast<int>(whole(300, 4000000));
        } else if (arg == "--line-speed") {
            options.lineSpeed = true;
        } else if (arg == "--seed") {
            options.seed = static_cast<std::uint32_t>(whole(0, 4294967295L));
        } else if (arg == "--static") {
            options.live = false;
        } else if (arg == "--set") {
            const auto setting = parsed(tamris::sim::parseSetting(value(), &error), "--set ");
            if (setting.reference == tamris::sim::addressReference) {
                // The register alone would not move the address the meter answers to.
                std::fprintf(stderr, "tamris-sim: --set: 400001 is the bus address, give it with --address\n");
                return 2;
            }
            settings.push_back(setting);
        } else if (arg == "--clock") {
            clock = static_cast<std::uint32_t>(whole(0, 4294967295L));
        } else if (arg == "--absent" || arg == "--odd") {
            using Kind = tamris::sim::ArchiveSetting::Kind;
            const Kind kind = arg == "--odd" ? Kind::Odd : Kind::Absent;
            records.push_back(parsed(tamris::sim::parseArchiveSetting(kind, value(), &error), std::string(arg) + " "));
        } else if (arg == "--stamp") {
            const char* text = value();
            const auto stamp = tamris::sim::parseRecordStamp(text);
            if (!stamp) {
                std::fprintf(stderr, "tamris-sim: --stamp wants asked or last-second, got \"%s\"\n", text);
                return 2;
            }
            options.recordStamp = *stamp;
        } else if (arg == "--log") {
            options.logPath = value();
        } else if (arg == "--fault") {
            faults.push_back(parsed(tamris::sim::parseFault(value(), &error), ""));
        } else {
            std::fprintf(stderr, "tamris-sim: unknown option \"%s\" (see --help)\n", argv[i]);
            return 2;
        }
    }

    if (options.transport != tamris::sim::Transport::pty && !options.linkPath.empty()) {
        std::fprintf(stderr, "tamris-sim: --link names a pseudo-terminal; over TCP connect to the PORT line's path\n");
        return 2;
    }
    // Written whole in one call, so that the lines of the serving thread never cut into another's.
    options.notice = [](const std::string& text) { std::fprintf(stderr, "tamris-sim: %s\n", text.c_str()); };

    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Block them outside sigsuspend so that no signal slips in between the check and the wait.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigprocmask(SIG_BLOCK, &blocked, &previous);

    tamris::sim::Server server(options);
    for (const int address : server.addresses()) {
        tamris::sim::DeviceModel& model = *server.modelAt(address);
        for (const auto& setting : settings) tamris::sim::applySetting(model, setting);
        if (clock) model.setClock(*clock);
        for (const auto& record : records) tamris::sim::applyArchiveSetting(model, record);
    }
    for (const auto& rule : faults) server.addFault(rule);
    std::string error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "tamris-sim: %s\n", error.c_str());
        return 1;
    }
    std::printf("PORT %s\n", server.path().c_str());
    if (!options.linkPath.empty()) std::printf("LINK %s\n", options.linkPath.c_str());
    std::fflush(stdout);
    if (options.transport != tamris::sim::Transport::pty && !loopback(server.path()))
        std::fprintf(stderr,
                     "tamris-sim: listening beyond this machine: whoever reaches %s may read and write the meter\n",
                     server.path().c_str());

    while (!quit) sigsuspend(&previous);
    server.stop();
    return 0;
}
