// Every command of every tab against every fault the virtual meter can make, in the whole window as the program
// builds it: the command ends with its own failure (its status, its box), never with "Команда выполнена", and the
// same command works again once the fault is gone (after a vanished port, once connected again).
//
// One test per fault kind, each over the table of commands with one window, one meter and one connection, so that a
// run of the table costs a connect, not a process per row. The fault takes both attempts of the command's first
// exchange (or only the exchange it names), so a command that retries still meets it.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/observers.h"
#include "link/config.h"
#include "link/dates.h"
#include "link/device_library.h"
#include "tabs/archives.h"
#include "tabs/channels.h"
#include "tabs/config_system.h"
#include "tabs/discrete_exit.h"
#include "tabs/points.h"
#include "tabs/program_params.h"
#include "tabs/system_settings.h"
#include "tabs/warm_system.h"
#include "tabs/warnings_situation.h"
#include "tests/gui/shell_fixture.h"
#include "tests/support/gui_support.h"
#include "tests/support/link_session.h"
#include "tests/support/sim_fixture.h"
#include "ui/live_reader.h"

namespace tamris::test {
namespace fault_matrix_test {

using namespace std::chrono_literals;
using sim::FaultKind;
using Clock = std::chrono::steady_clock;

constexpr int attempts = 2;   // the connection tab's repeats
constexpr int reply_ms = 50;  // the connection tab's reply time-out
// Compared as std::string, so that a failure prints the texts.
const std::string done = "Команда выполнена";
const std::string not_done = "Команда не выполнена";
const std::string connected = "Соединение\nустановлено";

enum class Kind {
    command,  // runs to its end before the handler returns
    live,     // a live reading: started, ends by itself on a failure, stopped by its stop button otherwise
    archive,  // a read on its own worker
    connect,  // the connection tab's connect: its answer, not the command status
};

struct CommandRow {
    const char* name;
    int tab;  // notebook index
    std::function<void(MainWindow&)> run;
    Kind kind = Kind::command;
    const char* prepare = nullptr;               // a row run cleanly first: it fills what this one writes back
    const char* failure_box = nullptr;           // the box this command's failure shows, if any
    std::function<void(MainWindow&)> stop = {};  // live readings: the stop button
    int function = 0;  // the fault's function; 0: the command's first exchange, whatever it is
    // A fault this command rides out by design (its outcome is then its success).
    std::optional<FaultKind> rides_out = std::nullopt;
};

void typeInto(QWidget& parent, const char* name, const QString& text) {
    auto* entry = parent.findChild<QLineEdit*>(QString::fromLatin1(name));
    ASSERT_NE(entry, nullptr) << name;
    entry->selectAll();
    entry->insert(text);
}

const std::vector<CommandRow>& commands() {
    static const std::vector<CommandRow> rows = {
        // connection
        {.name = "connect", .tab = 0, .run = [](auto& w) { w.open_close_channel->click(); }, .kind = Kind::connect},
        // The identification answer is read whole within its wait: a pause inside it is no fault there.
        {.name = "connect_identification",
         .tab = 0,
         .run = [](auto& w) { w.open_close_channel->click(); },
         .kind = Kind::connect,
         .function = 17,
         .rides_out = FaultKind::SplitFrame},
        // points
        {.name = "points_reading",
         .tab = 1,
         .run = [](auto& w) { w.points_tab->readbutton(); },
         .kind = Kind::live,
         .failure_box = "Во время чтения обнаружены ошибки. Периодическое чтение остановлено.",
         .stop = [](auto& w) { w.points_tab->stopbutton(); }},
        {.name = "point_read", .tab = 1, .run = [](auto& w) { w.points_tab->readpoint(1); }},
        {.name = "point_write", .tab = 1, .run = [](auto& w) { w.points_tab->writepoint(1); }, .prepare = "point_read"},
        {.name = "filter_read", .tab = 1, .run = [](auto& w) { w.points_tab->readfilter(); }},
        {.name = "filter_write",
         .tab = 1,
         .run = [](auto& w) { w.points_tab->writefilter(); },
         .prepare = "filter_read"},
        // channels (channel 1: its flow is the cycle's first, required value)
        {.name = "channels_reading",
         .tab = 2,
         .run = [](auto& w) { w.channels_tab->startread(w.channels_tab->channel()); },
         .kind = Kind::live,
         .failure_box = "Во время чтения возникли ошибки. Периодическое чтение остановлено.",
         .stop = [](auto& w) { w.channels_tab->stopread(); }},
        {.name = "channel_params_read",
         .tab = 2,
         .run = [](auto& w) { w.channels_tab->readparams(w.channels_tab->channel()); }},
        {.name = "channel_params_write",
         .tab = 2,
         .run = [](auto& w) { w.channels_tab->writeparams(w.channels_tab->channel()); },
         .prepare = "channel_params_read"},
        // heat systems
        {.name = "heat_systems_reading",
         .tab = 3,
         .run = [](auto& w) { w.warm_system_tab->startread(w.warm_system_tab->page()); },
         .kind = Kind::live,
         .failure_box = "Во время чтения возникли ошибки. Периодическое чтение остановлено.",
         .stop = [](auto& w) { w.warm_system_tab->stopread(); }},
        {.name = "heat_system_write",
         .tab = 3,
         .run = [](auto& w) { w.warm_system_tab->write(w.warm_system_tab->page()); },
         .prepare = "heat_systems_reading"},
        // system configuration
        {.name = "configuration_read", .tab = 4, .run = [](auto& w) { w.config_system_tab->readconfiguration(); }},
        {.name = "configuration_write",
         .tab = 4,
         .run = [](auto& w) { w.config_system_tab->writeconfiguration(); },
         .prepare = "configuration_read"},
        {.name = "summa_read", .tab = 4, .run = [](auto& w) { w.config_system_tab->readsumma(); }},
        {.name = "summa_write",
         .tab = 4,
         .run = [](auto& w) { w.config_system_tab->writesumma(); },
         .prepare = "summa_read"},
        {.name = "formula_read", .tab = 4, .run = [](auto& w) { w.config_system_tab->readconfiguration_temp(); }},
        {.name = "formula_write",
         .tab = 4,
         .run = [](auto& w) { w.config_system_tab->writeconfiguration_temp(); },
         .prepare = "formula_read"},
        {.name = "config_point_read", .tab = 4, .run = [](auto& w) { w.config_system_tab->readconfigpoint(); }},
        {.name = "config_point_write",
         .tab = 4,
         .run = [](auto& w) { w.config_system_tab->writeconfigpoint(); },
         .prepare = "config_point_read"},
        {.name = "pulse_weight_write",
         .tab = 4,
         .run = [](auto& w) { w.config_system_tab->writeweight(); },
         .prepare = "config_point_read"},
        // abnormal situations
        {.name = "situations_read", .tab = 5, .run = [](auto& w) { w.warnings_situation_tab->readwarning(); }},
        {.name = "situations_write",
         .tab = 5,
         .run = [](auto& w) { w.warnings_situation_tab->writewarning(); },
         .prepare = "situations_read"},
        // discrete output
        {.name = "discrete_output_read", .tab = 6, .run = [](auto& w) { w.discrete_exit_tab->readexit(); }},
        {.name = "discrete_output_write",
         .tab = 6,
         .run = [](auto& w) { w.discrete_exit_tab->writeexit(); },
         .prepare = "discrete_output_read"},
        // archives: three hourly records the meter holds
        {.name = "archive_read",
         .tab = 7,
         .run =
             [](MainWindow& w) {
                 typeInto(*w.archives_tab, "date_from", QStringLiteral("15/03/24 09:00:00"));
                 typeInto(*w.archives_tab, "date_to", QStringLiteral("15/03/24 12:00:00"));
                 w.archives_tab->findChild<QPushButton*>(QStringLiteral("read_archive"))->click();
             },
         .kind = Kind::archive,
         .failure_box = "Ошибка чтения архива\nПрибор не прислал запись за 15/03/24 09:00:00 (запись 1 из 3), "
                        "попыток: 2 (нет ответа или прибор отказал в запросе): проверьте линию связи и питание "
                        "прибора и нажмите «Прочитать» снова."},
        // device parameters and clock
        {.name = "serial_number_read", .tab = 8, .run = [](auto& w) { w.settings_tab->readserialnumber(); }},
        {.name = "serial_number_write",
         .tab = 8,
         .run = [](auto& w) { w.settings_tab->writeserialnumber(); },
         .prepare = "serial_number_read"},
        {.name = "crc_read", .tab = 8, .run = [](auto& w) { w.settings_tab->readcrc(); }},
        {.name = "line_settings_read", .tab = 8, .run = [](auto& w) { w.settings_tab->readsettings(); }},
        {.name = "address_write",
         .tab = 8,
         .run = [](auto& w) { w.settings_tab->writeadress(); },
         .prepare = "line_settings_read"},
        {.name = "rate_write",
         .tab = 8,
         .run = [](auto& w) { w.settings_tab->writerate(); },
         .prepare = "line_settings_read"},
        {.name = "delay_write",
         .tab = 8,
         .run = [](auto& w) { w.settings_tab->writedelay(); },
         .prepare = "line_settings_read"},
        {.name = "journal_read", .tab = 8, .run = [](auto& w) { w.settings_tab->readjournal(); }},
        {.name = "journal_write",
         .tab = 8,
         .run = [](auto& w) { w.settings_tab->writejournal(); },
         .prepare = "journal_read"},
        {.name = "rule_tc_read", .tab = 8, .run = [](auto& w) { w.settings_tab->readruletc(); }},
        {.name = "rule_tc_write",
         .tab = 8,
         .run = [](auto& w) { w.settings_tab->writeruletc(); },
         .prepare = "rule_tc_read"},
        {.name = "ns0_read", .tab = 8, .run = [](auto& w) { w.settings_tab->readns0(); }},
        {.name = "ns0_write", .tab = 8, .run = [](auto& w) { w.settings_tab->writens0(); }, .prepare = "ns0_read"},
        {.name = "clock_read",
         .tab = 8,
         .run = [](auto& w) { w.settings_tab->read_date(); },
         .failure_box = "Ошибка чтения времени"},
        {.name = "clock_set", .tab = 8, .run = [](auto& w) { w.settings_tab->writetime(); }, .prepare = "clock_read"},
        {.name = "clock_set_from_workstation", .tab = 8, .run = [](auto& w) { w.settings_tab->writesystemtime(); }},
    };
    return rows;
}

const CommandRow& row_named(const char* name) {
    for (const CommandRow& row : commands())
        if (std::string(row.name) == name) return row;
    ADD_FAILURE() << "no row " << name;
    return commands().front();
}

struct Fault {
    const char* name;
    FaultKind kind;
    int delayMs = 0;
    // The meter on its own pty, or behind a network gateway (the window given the gateway's address).
    sim::Transport transport = sim::Transport::pty;
};
void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

class FaultMatrix : public ::testing::TestWithParam<Fault> {
protected:
    void SetUp() override {
        gui_app();
        ASSERT_EQ(load_main_library(), "");
        // The settings commands' pauses (for a live reading to see its stop) would be most of the matrix's time;
        // no reading runs during them here.
        set_pause_hook([](double) {});
        reset_program_state();

        if (GetParam().transport == sim::Transport::pty) {
            link_ = QString::fromStdString(named_port("tamris-matrix-"));
            meter_ = meter_at(link_.toStdString());
        } else {
            sim::ServerOptions options;
            options.live = false;
            options.transport = GetParam().transport;
            meter_ = std::make_unique<SimDevice>(options);
            link_ = QString::fromStdString(meter_->path());
        }
        ASSERT_FALSE(meter_->path().empty());

        window = wired_window();
        window->textvariable_status_command.observe(
            [this](const QString& text, int) { status_texts_.push_back(text); });
        boxes_.answerQuestions(true);
        window->findChild<QComboBox*>(QStringLiteral("COM_port_choice"))->setEditText(link_);
        typeInto(*window, "wait_response", QString::number(reply_ms / 1000.0));
        typeInto(*window, "count_request", QString::number(attempts));
        typeInto(*window, "bite_time", QStringLiteral("0.02"));
        connect();
    }

    void TearDown() override {
        window.reset();
        close_link();
        config::return_code = -1;
        set_pause_hook({});
        meter_.reset();
    }

    sim::Server& server() { return meter_->server(); }
    std::string answer() const { return window->parametres_prog_tab->answerText().toStdString(); }
    std::string status() const { return window->textvariable_status_command.get().toStdString(); }
    bool isOpen() const { return window->buttonAction() == MainWindow::Action::close; }
    void connect() {
        window->open_close_channel->click();
        ASSERT_EQ(answer(), connected);
        ASSERT_TRUE(isOpen());
    }

    void show(const CommandRow& row) {
        window->notebook->setCurrentIndex(row.tab);
        window->channels_tab->notebook()->setCurrentIndex(1);
        settle();
        ASSERT_EQ(config::tab_num, row.tab);
    }

    // Starts the row, with `fault` in force from its first request, and waits for its end; a live reading that
    // succeeds is stopped after its first whole cycle.
    void start(const CommandRow& row, const sim::FaultRule* fault) {
        boxes_.clear();
        server().clearFaults();
        server().clearLog();
        if (row.kind == Kind::archive) server().model().setClock(*date_to_seconds("20/03/24 12:30:00"));
        if (row.kind == Kind::connect && isOpen()) window->open_close_channel->click();
        window->textvariable_status_command.set(QString());
        status_texts_.clear();
        if (fault != nullptr) server().addFault(*fault);
        row.run(*window);
        switch (row.kind) {
        case Kind::command:
        case Kind::connect: break;
        case Kind::live: {
            ui::LiveReader* reader = window->tabs[static_cast<std::size_t>(row.tab)]->liveReader();
            if (fault == nullptr) {
                ASSERT_TRUE(wait_until([&] { return status() == done; }, 20s)) << status();
                row.stop(*window);
            }
            ASSERT_TRUE(wait_until([&] { return !reader->reading(); }, 20s));
            break;
        }
        case Kind::archive: ASSERT_TRUE(wait_until([&] { return !window->archives_tab->reading(); }, 20s)); break;
        }
        settle();
    }

    std::vector<std::string> boxTexts() const {
        std::vector<std::string> texts;
        for (const auto& box : boxes_.boxes()) texts.push_back(box.text.toStdString());
        return texts;
    }

    // The meter's late answers to the failed exchange have gone out, so that none of them is still due when the
    // command runs again: the line is sound again only then.
    void waitForLateReplies(const Fault& fault) {
        if (fault.kind != FaultKind::Delay && fault.kind != FaultKind::SplitFrame) return;
        Clock::time_point last{};
        for (const auto& entry : server().log())
            if (entry.reply == sim::ReplyKind::Delay || entry.reply == sim::ReplyKind::Split)
                last = std::max(last, entry.time);
        const auto due = last + std::chrono::milliseconds(fault.delayMs) + 50ms;
        wait_until([&] { return Clock::now() >= due; }, 5s);
    }

    void runRow(const CommandRow& row, const Fault& fault) {
        SCOPED_TRACE(row.name);
        if (!isOpen()) {
            ASSERT_NO_FATAL_FAILURE(connect());
        }
        ASSERT_NO_FATAL_FAILURE(show(row));
        if (row.prepare != nullptr) {
            const CommandRow& prepare = row_named(row.prepare);
            ASSERT_NO_FATAL_FAILURE(start(prepare, nullptr));
            ASSERT_EQ(status(), done) << "prepared by " << prepare.name;
        }

        // With the fault: the command's own failure, never success.
        // A gateway that closes the connection mid-reply is a port gone, as a vanished pty.
        const bool vanish = fault.kind == FaultKind::PortVanishes || fault.kind == FaultKind::Drop;
        // A lost port ends a command at its first failed exchange. The connect opens the line anew on each try, and
        // a gateway, unlike a vanished pty, takes the new connection: there the fault must meet every try.
        const bool once = vanish && (row.kind != Kind::connect || fault.transport == sim::Transport::pty);
        sim::FaultRule rule{.kind = fault.kind, .function = row.function, .count = once ? 1 : attempts};
        rule.delayMs = fault.delayMs;
        ASSERT_NO_FATAL_FAILURE(start(row, &rule));
        const std::size_t failed_requests = server().requestCount();
        if (row.rides_out == fault.kind) {
            EXPECT_EQ(answer(), connected);
            return;
        }
        for (const QString& text : status_texts_) EXPECT_NE(text.toStdString(), done);
        if (row.kind == Kind::connect) {
            EXPECT_NE(answer(), connected);
            EXPECT_FALSE(isOpen());
            EXPECT_EQ(boxTexts(), std::vector<std::string>{});
        } else {
            EXPECT_EQ(status(), not_done);
            if (vanish) {
                // The lost port's box instead of the command's own, naming the port (an adapter's, or a gateway's
                // connection); closed in both places.
                EXPECT_FALSE(isOpen());
                EXPECT_EQ(window->status_channel->text().toStdString(), "Канал закрыт");
                const auto texts = boxTexts();
                ASSERT_EQ(texts.size(), 1u) << ::testing::PrintToString(texts);
                const std::string lost = fault.transport == sim::Transport::pty
                                             ? "Порт " + link_.toStdString() + " потерян"
                                             : "Связь со шлюзом " + link_.toStdString() + " потеряна";
                EXPECT_EQ(texts[0].rfind(lost, 0), 0u) << texts[0];
            } else {
                EXPECT_TRUE(isOpen());
                std::vector<std::string> expected;
                if (row.failure_box != nullptr) expected.push_back(row.failure_box);
                EXPECT_EQ(boxTexts(), expected);
            }
        }

        // The fault gone (a vanished port back under its name and connected again): the same command works.
        server().clearFaults();
        waitForLateReplies(fault);
        if (vanish) {
            std::string error;
            if (server().vanished()) ASSERT_TRUE(server().start(&error)) << error;
            if (row.kind != Kind::connect) {
                ASSERT_NO_FATAL_FAILURE(connect());
            }
            ASSERT_NO_FATAL_FAILURE(show(row));
        }
        ASSERT_NO_FATAL_FAILURE(start(row, nullptr));
        if (row.kind == Kind::connect) {
            EXPECT_EQ(answer(), connected);
            EXPECT_TRUE(isOpen());
        } else {
            EXPECT_EQ(status(), done);
        }
        EXPECT_EQ(boxTexts(), std::vector<std::string>{});

        // Within its attempts: no exchange is tried more than `attempts` times (late replies may fail the next
        // exchanges too); a live reading or an archive read ends at its first failed exchange.
        const std::size_t clean_requests = server().requestCount();
        if (row.kind == Kind::live || row.kind == Kind::archive) {
            EXPECT_LE(failed_requests, static_cast<std::size_t>(attempts));
        } else {
            EXPECT_LE(failed_requests, clean_requests * attempts);
        }
    }

    std::unique_ptr<MainWindow> window;

private:
    QString link_;
    std::unique_ptr<SimDevice> meter_;
    BoxRecorder boxes_;
    std::vector<QString> status_texts_;
};

TEST_P(FaultMatrix, EveryCommandEndsWithItsFailureThenWorksAgain) {
    for (const CommandRow& row : commands()) runRow(row, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix,
                         ::testing::Values(Fault{.name = "no_reply", .kind = FaultKind::NoReply},
                                           Fault{.name = "bad_crc", .kind = FaultKind::BadCrc},
                                           Fault{.name = "other_address", .kind = FaultKind::OtherAddress},
                                           Fault{.name = "exception", .kind = FaultKind::Exception},
                                           // past the time-out of every attempt by two time-outs: a write's late echo
                                           // equals the next attempt's, so a link woken late on a loaded machine must
                                           // still find nothing; and a gap inside the frame past the byte time-out
                                           Fault{.name = "delay_past_the_time_out",
                                                 .kind = FaultKind::Delay,
                                                 .delayMs = (attempts + 2) * reply_ms},
                                           Fault{.name = "split_frame", .kind = FaultKind::SplitFrame, .delayMs = 60},
                                           Fault{.name = "vanished_port", .kind = FaultKind::PortVanishes}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same commands through a gateway: every tab works over it, and fails cleanly with the faults a network adds.
constexpr auto rtu_over_tcp = sim::Transport::rtu_over_tcp;
constexpr auto modbus_tcp = sim::Transport::modbus_tcp;
INSTANTIATE_TEST_SUITE_P(
    Gateways, FaultMatrix,
    ::testing::Values(
        Fault{.name = "rtu_over_tcp_no_reply", .kind = FaultKind::NoReply, .transport = rtu_over_tcp},
        Fault{.name = "rtu_over_tcp_bad_crc", .kind = FaultKind::BadCrc, .transport = rtu_over_tcp},
        Fault{.name = "rtu_over_tcp_exception", .kind = FaultKind::Exception, .transport = rtu_over_tcp},
        Fault{.name = "rtu_over_tcp_closed_mid_reply", .kind = FaultKind::Drop, .transport = rtu_over_tcp},
        Fault{.name = "modbus_tcp_no_reply", .kind = FaultKind::NoReply, .transport = modbus_tcp},
        Fault{.name = "modbus_tcp_not_modbus_tcp", .kind = FaultKind::BadCrc, .transport = modbus_tcp},
        Fault{.name = "modbus_tcp_exception", .kind = FaultKind::Exception, .transport = modbus_tcp},
        Fault{.name = "modbus_tcp_closed_mid_reply", .kind = FaultKind::Drop, .transport = modbus_tcp},
        Fault{.name = "modbus_tcp_wrong_transaction", .kind = FaultKind::WrongTransaction, .transport = modbus_tcp},
        Fault{.name = "modbus_tcp_late_past_the_time_out",
              .kind = FaultKind::Delay,
              .delayMs = (attempts + 2) * reply_ms,
              .transport = modbus_tcp}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace fault_matrix_test
}  // namespace tamris::test
