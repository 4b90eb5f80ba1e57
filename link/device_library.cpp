#include "link/device_library.h"

#include <dlfcn.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "link/config.h"

namespace tamris {

namespace {

// Callers take turns in the order they arrive. A plain mutex lets a worker that loops on the bus take it again
// and again while a command of the GUI thread waits; in turn order the two interleave call by call.
// A caller whose turn it is goes through on two atomic operations; the mutex and the condition are only for
// callers that must wait, and only they are notified.
class TurnLock {
public:
    void lock() {
        const std::uint64_t ticket = next_.fetch_add(1);
        if (serving_.load() == ticket) return;
        std::unique_lock guard(mutex_);
        ++waiting_;
        turn_.wait(guard, [&] { return serving_.load() == ticket; });
        --waiting_;
    }
    void unlock() {
        serving_.fetch_add(1);
        // Sequentially consistent with lock(): a waiter has either seen its turn or is counted here.
        if (waiting_.load() == 0) return;
        { std::lock_guard guard(mutex_); }  // a waiter between its count and its wait gets there first
        turn_.notify_all();
    }

private:
    std::atomic<std::uint64_t> next_{0};
    std::atomic<std::uint64_t> serving_{0};
    std::atomic<int> waiting_{0};
    std::mutex mutex_;
    std::condition_variable turn_;
};

// The one lock of the process around the device link: the GUI thread and the workers share one line.
TurnLock library_mutex;
DeviceLibrary library;
bool loaded = false;

std::mutex runner_mutex;
BlockingRunner runner;
std::thread::id runner_thread;
PauseHook pause_hook;

template <class F>
bool bind(void* handle, const char* name, F& slot, std::string* error, const char* path) {
    slot = reinterpret_cast<F>(dlsym(handle, name));
    if (slot != nullptr) return true;
    if (error != nullptr) *error = std::string("В библиотеке ") + path + " нет операции " + name;
    return false;
}

}  // namespace

bool load_device_library(std::string* error, const char* path) {
    if (path == nullptr) path = config::so_file;
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        if (error != nullptr) {
            const char* why = dlerror();
            *error = std::string("Не удалось загрузить библиотеку ") + path + ": " + (why != nullptr ? why : "");
        }
        return false;
    }
    DeviceLibrary l;
    // Each operation by its own name in the library; the first one missing stops the rest.
#define TAMRIS_BIND(operation) bind(handle, #operation, l.operation, error, path)
    const bool complete =
        TAMRIS_BIND(build_server) && TAMRIS_BIND(close_connection) && TAMRIS_BIND(read_discrete_output_type) &&
        TAMRIS_BIND(read_discrete_output_type32) && TAMRIS_BIND(read_discrete_input) &&
        TAMRIS_BIND(read_discrete_input32) && TAMRIS_BIND(read_reg_entry) && TAMRIS_BIND(read_reg_entry_input) &&
        TAMRIS_BIND(write_discrete_output_type) && TAMRIS_BIND(write_discrete_output_type32) &&
        TAMRIS_BIND(write_reg_entry) && TAMRIS_BIND(read_date) && TAMRIS_BIND(write_date) && TAMRIS_BIND(read_archive);
#undef TAMRIS_BIND
    if (!complete) {
        dlclose(handle);
        return false;
    }
    l.port_lost = reinterpret_cast<decltype(l.port_lost)>(dlsym(handle, "port_lost"));
    l.report_server_id = reinterpret_cast<decltype(l.report_server_id)>(dlsym(handle, "report_server_id"));
    l.doubt_equal_replies = reinterpret_cast<decltype(l.doubt_equal_replies)>(dlsym(handle, "doubt_equal_replies"));
    l.set_rts_mode = reinterpret_cast<decltype(l.set_rts_mode)>(dlsym(handle, "set_rts_mode"));
    l.link_failure = reinterpret_cast<decltype(l.link_failure)>(dlsym(handle, "link_failure"));
    set_device_library(l);  // the handle stays open for the whole run
    return true;
}

bool device_library_loaded() {
    std::lock_guard lock(library_mutex);
    return loaded;
}

void set_device_library(const DeviceLibrary& replacement) {
    std::lock_guard lock(library_mutex);
    library = replacement;
    loaded = true;
}

DeviceLibrary device_library() {
    std::lock_guard lock(library_mutex);
    return library;
}

int with_library(const std::function<int(const DeviceLibrary&)>& call) {
    int result = -1;
    // The lock is taken inside the job: while the GUI thread waits for it, a worker's call can still finish.
    run_blocking([&] {
        std::lock_guard lock(library_mutex);
        if (loaded) result = call(library);
    });
    return result;
}

namespace {
thread_local int settings_reads_depth = 0;
}  // namespace

SettingsReads::SettingsReads() { ++settings_reads_depth; }
SettingsReads::~SettingsReads() { --settings_reads_depth; }
bool SettingsReads::active() { return settings_reads_depth > 0; }

void set_blocking_runner(BlockingRunner r, std::thread::id thread) {
    std::lock_guard lock(runner_mutex);
    runner = std::move(r);
    runner_thread = thread;
}

void run_blocking(const std::function<void()>& job) {
    BlockingRunner r;
    {
        std::lock_guard lock(runner_mutex);
        if (runner && std::this_thread::get_id() == runner_thread) r = runner;
    }
    if (r)
        r(job);
    else
        job();
}

void set_pause_hook(PauseHook hook) {
    std::lock_guard lock(runner_mutex);
    pause_hook = std::move(hook);
}

void pause_seconds(double seconds) {
    PauseHook hook;
    {
        std::lock_guard lock(runner_mutex);
        hook = pause_hook;
    }
    if (hook) return hook(seconds);
    run_blocking([seconds] { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); });
}

SecondsSplit split_seconds(double value) {
    const auto total = static_cast<long long>(std::floor(value * 1e6 + 1e-6));
    return {static_cast<std::uint32_t>(total / 1000000), static_cast<std::uint32_t>(total % 1000000)};
}

}  // namespace tamris
