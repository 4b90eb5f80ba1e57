// What the companion shows of things it did not write itself: names read from files, and what the line met when a
// meter gave no answer.
#pragma once
#include <QString>

#include "link/session.h"

namespace tamris::cli {

// `text` with every control character as an escape (\x1b, \u202e), and the backslash as \\, so that a name from
// a file (a fleet section, a key, a settings field) can neither move the terminal's cursor, recolour it nor
// reorder the text around it, and the escape still reads back as what the file holds.
QString escaped(const QString& text);

// What the line met when the meter gave no answer, as a clause for "address 3: …": "no answer", "garbled replies
// (…)", "the gateway 10.0.0.5:4001 closed the connection", … `port` as the device library takes it.
QString failure_clause(const QString& port, const LinkFailure& failure);
// Whether that clause would say no more than the plain "no answer" of a serial line.
bool plain_no_answer(const QString& port, const LinkFailure& failure);

}  // namespace tamris::cli
