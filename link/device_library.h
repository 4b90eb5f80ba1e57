// Loads c_files/main.so and serialises every call into it with one process-wide lock.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "link/device_link.h"

namespace tamris {

struct DeviceLibrary {
    decltype(&::build_server) build_server = nullptr;
    decltype(&::close_connection) close_connection = nullptr;
    decltype(&::read_discrete_output_type) read_discrete_output_type = nullptr;
    decltype(&::read_discrete_output_type32) read_discrete_output_type32 = nullptr;
    decltype(&::read_discrete_input) read_discrete_input = nullptr;
    decltype(&::read_discrete_input32) read_discrete_input32 = nullptr;
    decltype(&::read_reg_entry) read_reg_entry = nullptr;
    decltype(&::read_reg_entry_input) read_reg_entry_input = nullptr;
    decltype(&::write_discrete_output_type) write_discrete_output_type = nullptr;
    decltype(&::write_discrete_output_type32) write_discrete_output_type32 = nullptr;
    decltype(&::write_reg_entry) write_reg_entry = nullptr;
    decltype(&::read_date) read_date = nullptr;
    decltype(&::write_date) write_date = nullptr;
    decltype(&::read_archive) read_archive = nullptr;
    decltype(&::port_lost) port_lost = nullptr;  // optional: a library without it never reports a lost port
    // Optional: a library without it reaches no meter's identification over a network line.
    decltype(&::report_server_id) report_server_id = nullptr;
    // Optional: a library without it doubts equal replies on its own evidence alone, settings reads included.
    decltype(&::doubt_equal_replies) doubt_equal_replies = nullptr;
    // Optional: a library without them switches no RTS (a mode asked of it is refused) and says no more of a failed
    // call than that it failed.
    decltype(&::set_rts_mode) set_rts_mode = nullptr;
    decltype(&::link_failure) link_failure = nullptr;
};

// A time-out in seconds as build_server takes it: whole seconds and the microseconds of the fraction, truncated. The
// small addend keeps a typed "2.3" at 300000 µs where the binary fraction 0.29999… would otherwise truncate to 299999.
struct SecondsSplit {
    std::uint32_t seconds;
    std::uint32_t microseconds;
};
SecondsSplit split_seconds(double value);

// Loads the library from `path` (default config::so_file). On failure returns false and says why in `error`.
bool load_device_library(std::string* error, const char* path = nullptr);
bool device_library_loaded();
// Replace the loaded functions (tests stand in for the library with doubles).
void set_device_library(const DeviceLibrary& library);
DeviceLibrary device_library();  // the functions in use, e.g. to put them back after a double

// Runs `call` with the library under the process-wide lock and returns its result. Every library call of the
// program goes through here, whatever thread makes it.
int with_library(const std::function<int(const DeviceLibrary&)>& call);

// While one lives on a thread, the register reads that thread makes confirm every reply equal to the frame before
// (the library listens for the doubled frame) instead of trusting a line that has run clean: what they read is shown
// for writing back, and a doubled reply taken for the next register's would be written back as that register's
// value. Held by every command (ui::Command) and by tamris-cli's settings reads; live cycles, on their own threads,
// keep the trust the line has earned. Nests.
class SettingsReads {
public:
    SettingsReads();
    ~SettingsReads();
    SettingsReads(const SettingsReads&) = delete;
    SettingsReads& operator=(const SettingsReads&) = delete;
    static bool active();  // on this thread
};

// Hook that keeps a window alive while the thread that installed it waits on the bus: when a call is made from
// `thread`, `runner(job)` is asked to run `job` to completion (e.g. on another thread while the GUI thread spins
// an event loop that excludes user input). Also used for command pauses.
using BlockingRunner = std::function<void(const std::function<void()>& job)>;
void set_blocking_runner(BlockingRunner runner, std::thread::id thread);
void run_blocking(const std::function<void()>& job);  // through the runner on its thread, directly elsewhere
void pause_seconds(double seconds);                   // a command's pause, through run_blocking
// Tests that run many commands may take the pauses over (e.g. to skip them); empty: the pauses again.
using PauseHook = std::function<void(double seconds)>;
void set_pause_hook(PauseHook hook);

}  // namespace tamris
