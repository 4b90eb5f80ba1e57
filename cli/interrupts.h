// Ctrl-C and SIGTERM while a command works: seen between exchanges rather than in the middle of one.
#pragma once
#include <csignal>

namespace tamris::cli {

// Ctrl-C and SIGTERM wait in a descriptor from the program's start: they are seen between exchanges, so a request on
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
    // The first that came: SIGINT or SIGTERM; 0 while none has.
    int signal();
    // The exit status of a command it stopped: 130 for Ctrl-C, 143 for SIGTERM.
    int status();
    int fd() const { return fd_; }  // readable when one has come, for a poll among other descriptors
    // One descriptor, closed once.
    Interrupts(const Interrupts&) = delete;
    Interrupts& operator=(const Interrupts&) = delete;

private:
    sigset_t set_{};
    int fd_ = -1;
    int first_ = 0;
};

// The program's one watch, made at its start: two would share the signals between them, each missing the other's.
Interrupts& interrupts();

}  // namespace tamris::cli
