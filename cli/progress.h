// One meter's progress on standard error: on a terminal a bar redrawn in place (records, per cent, records per
// second, time left); into a file or a pipe a line at every tenth, so a log stays short;
// under -q nothing.
#pragma once
#include <QString>
#include <chrono>
#include <cstdio>

namespace tamris::cli {

// "[#########...........]  45/100  45 %  6.9 records/s  0:08 left"; `rate` records per second, 0 when not known
// yet (no time left shown then).
QString progress_text(int done, int count, double rate, int width = 20);
// m:ss, or h:mm:ss from an hour on.
QString duration_text(double seconds);

class ProgressBar {
public:
    using Clock = std::chrono::steady_clock;
    // `done` records were read before this run (a continued file).
    ProgressBar(std::FILE* out, QString label, int done, int count, bool terminal);
    void update(int done);  // records read so far of the count
    void finish();          // ends the bar's line on a terminal
    double seconds() const;
    double rate() const;  // records per second in this run

private:
    void draw();
    std::FILE* out_;
    QString label_;
    const int start_;
    const int count_;
    int done_;
    const bool terminal_;
    Clock::time_point began_ = Clock::now();
    Clock::time_point drawn_{};
    int printed_tenth_ = -1;
    bool open_line_ = false;
};

}  // namespace tamris::cli
