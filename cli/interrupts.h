// Ctrl-C and SIGTERM while a command reads: seen between records rather than in the middle of one.
#pragma once
#include <csignal>

namespace tamris::cli {

// Ctrl-C and SIGTERM wait in a descriptor while the command runs: they are seen between records, so a request on
// the line is never cut short (a signal in the middle of its wait would fail it) and its record still reaches the
// file. A thread of a runtime that does not block them gets them through the handler instead. A child process
// started meanwhile inherits them blocked, so one that comes before the child watches for it waits for it.
class Interrupts {
public:
    Interrupts();
    // The signals stay blocked and handled: the command is the program's last work, and a second Ctrl-C let through
    // now would end it by the signal instead of with its status.
    ~Interrupts();
    bool arrived();
    int fd() const { return fd_; }  // readable when one has come, for a poll among other descriptors
    // One descriptor, closed once.
    Interrupts(const Interrupts&) = delete;
    Interrupts& operator=(const Interrupts&) = delete;

private:
    sigset_t set_{};
    int fd_ = -1;
    bool seen_ = false;
};

}  // namespace tamris::cli
