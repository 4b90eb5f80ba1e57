/*
 * Gathers, during one command, what its --json summary shows, in one shared State: the command
 * name, the last message, and one object per meter, including those merged from another process's
 * summary. print writes all of it as one compact JSON line at the end, and only when want() was
 * called first; the setters record state whether or not the summary is wanted.
 */
#include "cli/summary.h"

#include <QJsonDocument>
#include <cstdio>

#include "cli/exit_status.h"
#include "cli/options.h"
#include "link/dates.h"

namespace tamris::cli::summary {

namespace {

struct State {
    bool wanted = false;
    QString command;
    QString message;
    QJsonArray meters;
};

// A function-local static, so every call in the process fills one shared State.
State& state() {
    static State s;
    return s;
}

}  // namespace

void want() { state().wanted = true; }
bool wanted() { return state().wanted; }
void name(const QString& command) { state().command = command; }
void told(const QString& text) { state().message = text; }
QString last_told() { return state().message; }
void meter(const QJsonObject& meter) { state().meters.append(meter); }

// Only a JSON object whose "meters" is an array is accepted; otherwise nothing is appended and
// false is returned. Each entry is tagged with `line` and appended after the meters already held;
// an entry that is not an object becomes an object holding only "line".
bool merge(const QByteArray& json, const QString& line) {
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject() || !document.object().value(QLatin1String("meters")).isArray()) return false;
    for (const QJsonValue& value : document.object().value(QLatin1String("meters")).toArray()) {
        QJsonObject one = value.toObject();
        one.insert(QLatin1String("line"), line);
        state().meters.append(one);
    }
    return true;
}

QJsonObject period(int archive, long long seconds) {
    return {{QStringLiteral("archive"), QLatin1String(archive_name(archive))},
            {QStringLiteral("period"), QString::fromStdString(seconds_to_iso(seconds))}};
}

// One compact line ending in a newline, flushed at once so that a script reading the pipe gets it
// when the command ends.
void print(int status) {
    if (!state().wanted) return;
    const QJsonObject root{
        {QStringLiteral("command"), state().command},
        {QStringLiteral("status"), status},
        {QStringLiteral("outcome"), QLatin1String(exit_word(status))},
        {QStringLiteral("message"), state().message},
        {QStringLiteral("meters"), state().meters},
    };
    const QByteArray text = QJsonDocument(root).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
    std::fflush(stdout);
}

}  // namespace tamris::cli::summary
