/*
 * Shared setup for widget tests of the main window. A library double swaps the process-wide device
 * library for a copy whose `build_server` and `read_discrete_output_type` go through wrappers that
 * count calls or give fixed answers, and puts the saved library back when it is destroyed. The
 * wrappers are plain function pointers, so their settings live in file-scope variables that each
 * new double resets. Helpers make a still meter behind a port in the temporary directory.
 * `WindowTest` resets the globals, builds and wires the window, and closes the connection
 * afterwards.
 */
#include "tests/gui/shell_fixture.h"

#include <unistd.h>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <atomic>
#include <filesystem>

#include "app/observers.h"
#include "link/config.h"
#include "link/device_library.h"
#include "tests/support/gui_support.h"

namespace tamris::test {

namespace {

// Function pointers cannot capture, so the double's settings live here; one double at a time.
DeviceLibrary real_library;
// When empty, `build_server` passes through to the real library.
std::optional<int> build_result;
// When empty, reads pass through to the real library.
std::optional<int> probe_value;
// Atomic, so a call made on another thread is counted without a data race.
std::atomic<int> build_calls{0};

// Every call is counted, including those that return the fixed result without reaching the real
// library.
int counting_build_server(int address, const char* port, int baud, char parity, uint32_t reply_sec, uint32_t reply_usec,
                          uint32_t byte_sec, uint32_t byte_usec) {
    ++build_calls;
    if (build_result) return *build_result;
    return real_library.build_server(address, port, baud, parity, reply_sec, reply_usec, byte_sec, byte_usec);
}

// Only index 0 is replaced. The value is cut to 16 bits, so 70000 becomes 4464.
int probing_read(uint16_t* cells, int index) {
    if (probe_value && index == 0) {
        cells[0] = static_cast<uint16_t>(*probe_value);
        return 0;
    }
    return real_library.read_discrete_output_type(cells, index);
}

// The fixtures' members are built before SetUp runs, so whoever comes first loads the real library.
void load_real_library() {
    // Loads at most once. A failure is recorded without stopping the test.
    if (device_library_loaded()) return;
    std::string error;
    if (!load_device_library(&error)) ADD_FAILURE() << error;
}

}  // namespace

LibraryDouble::LibraryDouble() {
    // The library is loaded before it is copied, so the saved copy is the real one and not a gap.
    load_real_library();
    real_library = device_library();
    build_result.reset();
    probe_value.reset();
    build_calls = 0;
    DeviceLibrary stand_in = real_library;
    stand_in.build_server = counting_build_server;
    stand_in.read_discrete_output_type = probing_read;
    set_device_library(stand_in);
}

// Restores the real library, so a later test never inherits the wrappers.
LibraryDouble::~LibraryDouble() { set_device_library(real_library); }

void LibraryDouble::buildServerResult(int code) { build_result = code; }
void LibraryDouble::probeValue(int value) { probe_value = value; }
int LibraryDouble::buildServerCalls() const { return build_calls; }

std::string named_port(const char* name) {
    // For example, `name` "meter" under process 1234 gives `meter1234` in the temporary directory.
    return (std::filesystem::temp_directory_path() / (name + std::to_string(getpid()))).string();
}

std::unique_ptr<SimDevice> meter_at(const std::string& port) {
    sim::ServerOptions options;
    options.linkPath = port;
    // Not live, so the meter's values stay where the test set them.
    options.live = false;
    return std::make_unique<SimDevice>(options);
}

void reset_program_state() {
    config::status_command = 0;
    config::error_archive = 0;
    config::return_code = -1;
    config::number_of_retries = 1;
    config::device_num = 1;
    config::flag_connection = 0;
    config::tab_num = 0;
    config::device_name().clear();
}

std::unique_ptr<MainWindow> wired_window() {
    auto window = std::make_unique<MainWindow>();
    ui::wire_observers(*window);
    return window;
}

// Unlike `WindowTest`, this neither loads the library nor resets the globals.
void ShownWindowTest::SetUp() {
    gui_app();
    window = wired_window();
    window->show();
    settle();
}

void WindowTest::SetUp() {
    gui_app();
    load_real_library();
    reset_program_state();
    forget_gateways();  // a gateway another test connected to would be listed in the port box
    window = wired_window();
}

void WindowTest::TearDown() {
    window.reset();
    // The connection is closed through the library only after the window is gone, so the next test
    // starts unconnected.
    with_library([](const DeviceLibrary& library) { return library.close_connection(); });
    config::return_code = -1;
    forget_gateways();
}

// A missing entry fails the test and returns from this helper only.
void WindowTest::setEntry(const char* name, const QString& text) {
    auto* entry = window->findChild<QLineEdit*>(QString::fromLatin1(name));
    ASSERT_NE(entry, nullptr) << name;
    entry->setText(text);
}

void WindowTest::setPort(const QString& path) {
    window->findChild<QComboBox*>(QStringLiteral("COM_port_choice"))->setEditText(path);
}

void WindowTest::pressMain() { window->open_close_channel->click(); }

void WindowTest::pressTab() { window->findChild<QPushButton*>(QStringLiteral("chanel_connection"))->click(); }

// When open, the captions read "Закрыть"; in the start and closed states they read "Соединение".
// Start and closed differ only in the empty channel status, and the device name is shown only
// while open.
void WindowTest::expectState(Link link, const QString& identification) {
    const bool open = link == Link::open;
    const QString caption = open ? QStringLiteral("Закрыть") : QStringLiteral("Соединение");
    EXPECT_EQ(window->textvariable_connection.get(), caption);
    EXPECT_EQ(window->open_close_channel->text(), caption);
    EXPECT_EQ(tab().textvariable_connection.get(), caption);
    EXPECT_EQ(window->findChild<QPushButton*>(QStringLiteral("chanel_connection"))->text(), caption);
    EXPECT_EQ(window->buttonAction(), open ? MainWindow::Action::close : MainWindow::Action::submit);
    EXPECT_EQ(tab().buttonAction(), open ? Tab7::Action::close : Tab7::Action::submit);
    const QString channel = link == Link::start ? QString()
                            : open              ? QStringLiteral("Канал открыт")
                                                : QStringLiteral("Канал закрыт");
    EXPECT_EQ(window->status_channel->text(), channel);
    EXPECT_EQ(window->device_name->text(), open ? identification : QString());
}

}  // namespace tamris::test
