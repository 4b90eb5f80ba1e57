// What the meter was asked and how it answered: the newest entries in memory for tests, and optionally every entry
// as a line in a file, so that a write order can be checked from outside the process.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace tamris::sim {

// How the request was answered, as the client saw it. The fault kinds are named as on the command line.
enum class ReplyKind {
    Ok,
    Exception,
    NoReply,
    BadCrc,
    OtherAddress,
    Delay,
    Split,
    Duplicate,
    Vanish,
    Reorder,
    Drop,
    WrongTransaction,
};

struct LogEntry {
    std::uint8_t address = 0;
    std::uint8_t function = 0;
    int reference = 0;  // first register as a reference (4xxxxx / 3xxxxx); 0 for other functions
    int quantity = 0;
    std::vector<std::uint16_t> values;  // written values (6, 16)
    bool answered = false;
    std::chrono::steady_clock::time_point time;  // when the request's last byte arrived
    ReplyKind reply = ReplyKind::Ok;
    int exceptionCode = 0;  // of an exception reply, the meter's own or a fault's
};

// The entry for a well-formed request, not yet answered.
LogEntry describeRequest(std::span<const std::uint8_t> frame, std::chrono::steady_clock::time_point end);

// ok, exception-N, no-reply, bad-crc, other-address, delay, split, duplicate, vanish, reorder, drop, wrong-tid
std::string replyText(const LogEntry& entry);

// One line of the log file, without its end:
//   2025-03-04T10:15:02.347 address=1 function=16 reference=449485 count=2 values=16256,0 reply=ok
// time: the workstation's local time when the meter had its answer ready (before any reply delay); reference, count,
// values: "-" where the function has none (reads have no values; 17, 0x41..0x43 have no registers).
std::string logLine(const LogEntry& entry, std::chrono::system_clock::time_point when);

class RequestLog {
public:
    explicit RequestLog(std::size_t capacity) : capacity_(capacity) {}
    ~RequestLog();
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    // Every later entry also goes to `path` (emptied first) as a line, flushed at once. False with a reason.
    bool openFile(const std::string& path, std::string* error);
    void add(LogEntry entry);               // the file's line first, so that whoever wakes on the count finds it there
    std::vector<LogEntry> entries() const;  // the newest `capacity`, oldest first
    void clear();                           // the entries and the count; the file keeps its lines
    std::size_t count() const;              // entries added since the last clear, also those the ring let go
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    mutable std::condition_variable added_;
    std::deque<LogEntry> ring_;
    std::size_t count_ = 0;
    std::FILE* file_ = nullptr;  // written by the serving thread only
};

}  // namespace tamris::sim
