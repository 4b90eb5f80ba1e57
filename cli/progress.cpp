/*
 * Shows how far a long read has come. progress_text() builds one line of bar, count and
 * percentage, plus rate and time left once records flow. ProgressBar redraws that line in place on
 * a terminal or prints a line per tenth elsewhere, and draws nothing under -q. Its rate counts
 * only records done since the bar was made.
 */
#include "cli/progress.h"

#include <algorithm>
#include <cmath>

#include "cli/options.h"

namespace tamris::cli {

QString duration_text(double seconds) {
    // Rounded to whole seconds, negatives as 0: 59.6 gives "1:00", 3725 gives "1:02:05".
    const auto s = static_cast<long long>(std::llround(std::max(0.0, seconds)));
    if (s < 3600) return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString progress_text(int done, int count, double rate, int width) {
    // For done 3 of 10 at width 20: six '#' then fourteen '.', the done count padded to the width
    // of "10", and " 30 %"; a count of 0 shows a full bar.
    const double part = count > 0 ? std::clamp(static_cast<double>(done) / count, 0.0, 1.0) : 1.0;
    const int filled = static_cast<int>(part * width);
    const QString bar = QString(filled, QLatin1Char('#')) + QString(width - filled, QLatin1Char('.'));
    const int digits = static_cast<int>(QString::number(count).size());
    QString text =
        QStringLiteral("[%1] %2/%3 %4 %").arg(bar).arg(done, digits).arg(count).arg(static_cast<int>(part * 100), 3);
    if (rate > 0)
        text += QStringLiteral("  %1 records/s  %2 left")
                    .arg(rate, 0, 'f', 1)
                    .arg(duration_text(static_cast<double>(count - done) / rate));
    return text;
}

ProgressBar::ProgressBar(std::FILE* out, QString label, int done, int count, bool terminal)
    : out_(out), label_(std::move(label)), start_(done), count_(count), done_(done), terminal_(terminal) {
    draw();
}

double ProgressBar::seconds() const { return std::chrono::duration<double>(Clock::now() - began_).count(); }

double ProgressBar::rate() const {
    const double s = seconds();
    return done_ > start_ && s > 0 ? (done_ - start_) / s : 0.0;
}

void ProgressBar::update(int done) {
    done_ = done;
    draw();
}

void ProgressBar::draw() {
    // -q: progress is no warning.
    if (quiet()) return;
    if (terminal_) {
        // A few redraws a second are plenty, and the last one always shows.
        const auto now = Clock::now();
        // A bar still short of its count is redrawn at most every 100 ms; reaching the count
        // always draws.
        if (done_ < count_ && now - drawn_ < std::chrono::milliseconds(100)) return;
        drawn_ = now;
        std::fprintf(out_, "\r%s %s\x1b[K", label_.toLocal8Bit().constData(),
                     progress_text(done_, count_, rate()).toLocal8Bit().constData());
        open_line_ = true;
    } else {
        // Off a terminal, a line is printed only when the tenth changes: done 20 to 29 of 100 are
        // all tenth 2, so they print once.
        const int tenth = count_ > 0 ? static_cast<int>(static_cast<long long>(done_) * 10 / count_) : 10;
        if (tenth == printed_tenth_) return;
        printed_tenth_ = tenth;
        std::fprintf(out_, "%s %s\n", label_.toLocal8Bit().constData(),
                     progress_text(done_, count_, rate()).toLocal8Bit().constData());
    }
    std::fflush(out_);
}

void ProgressBar::finish() {
    if (!open_line_) return;
    std::fputc('\n', out_);
    std::fflush(out_);
    open_line_ = false;
}

}  // namespace tamris::cli
