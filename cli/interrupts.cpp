/*
 * Turns SIGINT and SIGTERM into something polled rather than something that cuts a call short. The
 * constructor installs a handler, then blocks both signals in the calling thread and opens a
 * signalfd for them. signal() drains that descriptor and keeps the first number seen. It falls
 * back to what the handler recorded, for a signal taken by a thread that has them unblocked.
 */
#include "cli/interrupts.h"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "cli/exit_status.h"

namespace tamris::cli {

namespace {

volatile std::sig_atomic_t arrived_elsewhere = 0;
void on_interrupt(int number) {
    // Only the first signal is kept, so a later SIGINT cannot replace an earlier SIGTERM.
    if (arrived_elsewhere == 0) arrived_elsewhere = number;
}

}  // namespace

Interrupts::Interrupts() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    fd_ = signalfd(-1, &set_, SFD_NONBLOCK | SFD_CLOEXEC);
}

Interrupts::~Interrupts() {
    if (fd_ >= 0) ::close(fd_);
}

bool Interrupts::arrived() { return signal() != 0; }

int Interrupts::signal() {
    // Every one waiting is taken, so that a second Ctrl-C does not leave the descriptor readable for good.
    signalfd_siginfo info{};
    while (fd_ >= 0 && ::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        if (first_ == 0) first_ = static_cast<int>(info.ssi_signo);
    // Used only when the descriptor has delivered nothing, so a signal read from it takes
    // precedence.
    if (first_ == 0) first_ = arrived_elsewhere;
    return first_;
}

int Interrupts::status() { return signal() == SIGTERM ? exit_terminated : exit_interrupted; }

Interrupts& interrupts() {
    static Interrupts watch;
    return watch;
}

}  // namespace tamris::cli
