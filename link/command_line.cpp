/*
 * Reads a command line against a table of Option rows, and writes that table as help text.
 * parse_options walks the words once. Plain words and everything after "--" go to
 * ParsedArgs::words; long and letter options are looked up by name or letter and handed to keep.
 * keep records flags, first values and repeated values, and refuses a second use of an option that
 * is not repeatable. mentions scans the raw words without the table, and option_help sets each
 * visible row in a fixed column.
 */
#include "link/command_line.h"

#include <algorithm>

namespace tamris {

Options operator+(Options a, const Options& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

namespace {

// Matches the whole word with its dashes, since table names are stored as "--port"; the first
// matching row wins.
const Option* by_name(const Options& options, QStringView name) {
    for (const Option& o : options)
        if (name == QLatin1String(o.name)) return &o;
    return nullptr;
}

// Rows with letter 0 never match, so an option without a letter is reachable only by its long
// name.
const Option* by_letter(const Options& options, QChar letter) {
    for (const Option& o : options)
        if (o.letter != 0 && letter == QLatin1Char(o.letter)) return &o;
    return nullptr;
}

// Keeps one option met on the line; false with the refusal when it was met before and may not be.
bool keep(ParsedArgs& out, const Option& option, const std::optional<QString>& value, QString* error) {
    const QString name = QLatin1String(option.name);
    // has looks at both flags and values, so a flag given twice is refused just as a valued option
    // is.
    if (out.has(name) && !option.repeatable) {
        *error = QStringLiteral("option %1 is given twice").arg(name);
        return false;
    }
    if (!value) {
        out.flags.insert(name);
        return true;
    }
    // values keeps the first value of a repeatable option; repeated collects all of them, the
    // first included.
    if (!out.values.contains(name)) out.values.insert(name, *value);
    if (option.repeatable) out.repeated[name] << *value;
    return true;
}

}  // namespace

// error is written through without a null test, so it must point somewhere; on a refusal nothing
// read so far is returned.
std::optional<ParsedArgs> parse_options(const QStringList& args, const Options& options, QString* error) {
    ParsedArgs out;
    bool ended = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& word = args[i];
        // A lone "-" or an empty word is shorter than two characters and so counts as a word.
        if (ended || word.size() < 2 || !word.startsWith(QLatin1Char('-'))) {
            out.words << word;
            continue;
        }
        if (word == QLatin1String("--")) {
            ended = true;
            continue;
        }
        if (word.startsWith(QLatin1String("--"))) {
            const qsizetype equals = word.indexOf(QLatin1Char('='));
            const QString name = equals < 0 ? word : word.left(equals);
            const Option* option = by_name(options, name);
            if (option == nullptr) {
                *error = QStringLiteral("unknown option %1").arg(name);
                return std::nullopt;
            }
            std::optional<QString> value;
            if (option->value == nullptr) {
                if (equals >= 0) {
                    *error = QStringLiteral("option %1 takes no value").arg(name);
                    return std::nullopt;
                }
            } else if (equals >= 0) {
                value = word.mid(equals + 1);
            } else if (i + 1 < args.size()) {
                // The next word is taken whatever it starts with, and the ++i keeps it from being
                // read as an option.
                value = args[++i];
            } else {
                *error = QStringLiteral("option %1 needs a value").arg(name);
                return std::nullopt;
            }
            if (!keep(out, *option, value, error)) return std::nullopt;
            continue;
        }
        // Letters: flags one after another, until one that takes a value takes the rest of the word or the next.
        for (qsizetype at = 1; at < word.size(); ++at) {
            const Option* option = by_letter(options, word[at]);
            if (option == nullptr) {
                *error = QStringLiteral("unknown option -%1").arg(word[at]);
                return std::nullopt;
            }
            std::optional<QString> value;
            if (option->value != nullptr) {
                if (at + 1 < word.size()) {
                    // A '=' right after the letter is skipped: "-o=out" and "-oout" both give
                    // "out", and "-o=" gives an empty value.
                    value = word.mid(word[at + 1] == QLatin1Char('=') ? at + 2 : at + 1);
                } else if (i + 1 < args.size()) {
                    value = args[++i];
                } else {
                    *error = QStringLiteral("option %1 needs a value").arg(QLatin1String(option->name));
                    return std::nullopt;
                }
            }
            if (!keep(out, *option, value, error)) return std::nullopt;
            // A value ends the word, since the letters after it were that value.
            if (value) break;
        }
    }
    return out;
}

bool mentions(const QStringList& args, const char* name) {
    const qsizetype end = args.indexOf(QStringLiteral("--"));
    // Words after "--" are plain words, so they are not searched; letter forms are not matched
    // either.
    const QStringList before = end < 0 ? args : args.first(end);
    return std::any_of(before.begin(), before.end(), [name](const QString& word) {
        return word == QLatin1String(name) || word.startsWith(QLatin1String(name) + QLatin1Char('='));
    });
}

std::string option_help(const Options& options) {
    // Where every description starts: past the longest usual name and value ("      --reply-timeout S").
    constexpr std::size_t column = 25;
    std::string out;
    for (const Option& o : options) {
        if (o.hidden) continue;
        std::string left = o.letter != 0 ? std::string("  -") + o.letter + ", " : std::string(6, ' ');
        left += o.name;
        if (o.value != nullptr) left += std::string(" ") + o.value;
        const std::string help = o.help;
        std::size_t from = 0;
        bool first = true;
        do {
            const std::size_t end = std::min(help.find('\n', from), help.size());
            const std::string line = help.substr(from, end - from);
            // The +2 keeps at least two blanks before the description: "  -p, --port P" is 14
            // characters and gets 11 blanks, while a left part of 24 or more goes on a row of its
            // own.
            if (first && left.size() + 2 <= column) {
                out += left + std::string(column - left.size(), ' ') + line + "\n";
            } else {
                if (first) out += left + "\n";
                // Further lines start at the column; an empty line, as from a trailing '\n', stays
                // blank.
                out += (line.empty() ? std::string() : std::string(column, ' ') + line) + "\n";
            }
            first = false;
            // from passes help.size() only after the last line, so an empty help still gives one
            // row and a trailing '\n' gives one more, blank.
            from = end + 1;
        } while (from <= help.size());
    }
    return out;
}

}  // namespace tamris
