/*
 * Records the requests the simulated meter receives. describeRequest decodes a raw frame into a
 * LogEntry, logLine renders an entry as one line with a local-time stamp, and RequestLog keeps the
 * newest entries in a bounded ring plus a running count under one mutex, optionally writing each
 * line to a file as it arrives. waitFor lets another thread block until the count reaches a
 * number. The count keeps growing while the ring drops old entries; only clear resets it.
 */
#include "sim/request_log.h"

#include <cerrno>
#include <cstring>
#include <ctime>

namespace tamris::sim {
namespace {

// Modbus fields are big-endian: high byte first.
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

const char* kindName(ReplyKind kind) {
    switch (kind) {
    case ReplyKind::Ok: return "ok";
    case ReplyKind::Exception: return "exception";
    case ReplyKind::NoReply: return "no-reply";
    case ReplyKind::BadCrc: return "bad-crc";
    case ReplyKind::OtherAddress: return "other-address";
    case ReplyKind::Delay: return "delay";
    case ReplyKind::Split: return "split";
    case ReplyKind::Duplicate: return "duplicate";
    case ReplyKind::Reorder: return "reorder";
    case ReplyKind::Vanish: return "vanish";
    case ReplyKind::Drop: return "drop";
    case ReplyKind::WrongTransaction: return "wrong-tid";
    }
    return "?";
}

}  // namespace

// The frame is address, function and data, with two CRC bytes last; the bytes are read by index,
// so a read or write frame must be at least six bytes long. For function 16 the values start at
// byte 7, after the byte count, and stop before the CRC: a two-register write of 13 bytes yields
// exactly two values. Other functions leave reference 0.
LogEntry describeRequest(std::span<const std::uint8_t> frame, std::chrono::steady_clock::time_point end) {
    LogEntry entry;
    entry.address = frame[0];
    entry.function = frame[1];
    entry.time = end;
    // Function 4 reads input registers, so its offset counts from 300001; 3, 6 and 16 count from
    // 400001.
    const int table = frame[1] == 4 ? 300001 : 400001;
    if (frame[1] == 3 || frame[1] == 4 || frame[1] == 16) {
        entry.reference = table + be16(&frame[2]);
        entry.quantity = be16(&frame[4]);
        if (frame[1] == 16)
            for (std::size_t i = 0; 7 + 2 * i + 1 < frame.size() - 2; ++i)
                entry.values.push_back(be16(&frame[7 + 2 * i]));
    } else if (frame[1] == 6) {
        entry.reference = table + be16(&frame[2]);
        entry.quantity = 1;
        entry.values.push_back(be16(&frame[4]));
    }
    return entry;
}

std::string replyText(const LogEntry& entry) {
    std::string text = kindName(entry.reply);
    if (entry.reply == ReplyKind::Exception) text += "-" + std::to_string(entry.exceptionCode);
    return text;
}

std::string logLine(const LogEntry& entry, std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[40];
    // The milliseconds are appended right after the strftime output, giving for example
    // "...T12:00:00.042".
    const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    std::snprintf(stamp + n, sizeof stamp - n, ".%03d", static_cast<int>(ms));

    std::string line = stamp;
    line += " address=" + std::to_string(entry.address);
    line += " function=" + std::to_string(entry.function);
    // Reference 0 marks a function without registers, shown as "-".
    const bool registers = entry.reference != 0;
    line += " reference=" + (registers ? std::to_string(entry.reference) : "-");
    line += " count=" + (registers ? std::to_string(entry.quantity) : "-");
    line += " values=";
    if (entry.values.empty()) line += "-";
    for (std::size_t i = 0; i < entry.values.size(); ++i) line += (i ? "," : "") + std::to_string(entry.values[i]);
    line += " reply=" + replyText(entry);
    return line;
}

RequestLog::~RequestLog() {
    if (file_) std::fclose(file_);
}

bool RequestLog::openFile(const std::string& path, std::string* error) {
    // "w" truncates an existing file; the new file is opened before the old one is closed, so a
    // failure keeps logging to the previous file.
    std::FILE* file = std::fopen(path.c_str(), "we");
    if (!file) {
        if (error) *error = "log file " + path + ": " + std::strerror(errno);
        return false;
    }
    if (file_) std::fclose(file_);
    file_ = file;
    return true;
}

void RequestLog::add(LogEntry entry) {
    if (file_) {
        const std::string line = logLine(entry, std::chrono::system_clock::now());
        std::fprintf(file_, "%s\n", line.c_str());
        std::fflush(file_);
    }
    {
        std::lock_guard lock(mutex_);
        // With capacity 0 nothing is kept, but the count still rises so waitFor keeps working.
        if (capacity_ > 0) {
            if (ring_.size() == capacity_) ring_.pop_front();
            ring_.push_back(std::move(entry));
        }
        ++count_;
    }
    // Waiters are woken after the lock is released.
    added_.notify_all();
}

std::vector<LogEntry> RequestLog::entries() const {
    std::lock_guard lock(mutex_);
    return {ring_.begin(), ring_.end()};
}

void RequestLog::clear() {
    std::lock_guard lock(mutex_);
    ring_.clear();
    count_ = 0;
}

std::size_t RequestLog::count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

// Returns at once if the count is already reached, and false only when the timeout ends first.
bool RequestLog::waitFor(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return added_.wait_for(lock, timeout, [&] { return count_ >= count; });
}

}  // namespace tamris::sim
