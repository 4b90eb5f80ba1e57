// The schema as an ordered list of steps, each taking a store from the version before it to its own. Private to the
// store and its tests: a test opens a store with a shorter or longer list to stand for an older or a newer build.
#pragma once
#include <QString>
#include <memory>
#include <span>
#include <vector>

#include "store/store.h"

namespace tamris::store::detail {

struct Migration {
    int version;  // the version the store has after this step
    // Portable statements; {blob} stands for the raw-bytes type (BLOB in SQLite, BYTEA in PostgreSQL).
    std::vector<const char*> statements;
};

// This build's steps, the last one's version being schema_version.
std::span<const Migration> migrations();

std::unique_ptr<Store> open(const QString& location, std::span<const Migration> steps, QString* error,
                            Access access = Access::write);

}  // namespace tamris::store::detail
