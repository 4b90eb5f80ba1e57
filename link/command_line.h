// The command line of tamris-cli's commands and of tamris-sim, read one way: each command describes its options in a
// table (name, letter, value, help), and the reading, the refusals and the help's option list all come from it.
#pragma once
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

namespace tamris {

struct Option {
    const char* name;             // "--port"
    char letter = 0;              // 'p' for -p; 0 for none
    const char* value = nullptr;  // the value's name in the help ("P", "FILE"); none for an option without one
    const char* help = "";        // the help's description; each '\n' starts a further line under the first
    bool repeatable = false;      // may be given more than once, every value kept in order
    bool hidden = false;          // left out of the help: between the program and its own child processes
};
using Options = std::vector<Option>;

// `a` followed by `b`: a command's table made of shared pieces (the line, the output) and its own rows.
Options operator+(Options a, const Options& b);

// What a command line says: options by their long name, and the other words in order.
struct ParsedArgs {
    QMap<QString, QString> values;        // the first value of each option
    QMap<QString, QStringList> repeated;  // every value of a repeatable option, in the order given
    QSet<QString> flags;
    QStringList words;
    bool has(const QString& name) const { return values.contains(name) || flags.contains(name); }
};

// Reads `args` against `options`: "--name value" and "--name=value"; "-x value", "-xvalue" and flags together
// ("-qh"); a value is the next word whatever it is ("-o -"); "--" ends the options (every word after it is a word, as
// is a "-" alone). None, with the refusal naming the option in `error`, for an unknown option, a missing value, a
// value given to an option that takes none, and an option given twice that is not `repeatable`.
std::optional<ParsedArgs> parse_options(const QStringList& args, const Options& options, QString* error);

// Whether `name` is among the options of `args`, before any "--": for a refusal that must still be told in the
// form that option asks for (--json), though the line as a whole was refused.
bool mentions(const QStringList& args, const char* name);

// The help's option list, one option a row: "  -p, --port P" (or "      --baud N") in a column, its description
// beside it and its further lines under the description.
std::string option_help(const Options& options);

}  // namespace tamris
