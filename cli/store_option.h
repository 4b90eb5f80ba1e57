// The --db option of the commands that keep archive records: where the store is, and that store opened, with every
// message about it free of a password.
#pragma once
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "store/store.h"

namespace tamris::cli {

// `location` as it may be shown: a PostgreSQL URI's password (in its user part or as ?password=) as "***".
QString masked_location(const QString& location);
// `text` with the password of `location`, wherever it appears, as "***": a driver may quote what it was given.
QString without_password(QString text, const QString& location);

// A --serial: the meter's serial number as the store keys it (0..4294967295); none with the refusal in `error`.
std::optional<store::MeterSerial> serial_option(const QString& text, QString* error);

// The store at `location` (store::local_store_path() when empty) opened; none with a message naming it (masked).
// A command that only reads opens with Access::read, so that a mistyped location makes no store.
std::unique_ptr<store::Store> open_store(const QString& location, QString* error,
                                         store::Access access = store::Access::write);

}  // namespace tamris::cli
