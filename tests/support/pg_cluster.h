// A throwaway PostgreSQL server for the tests and benchmarks: initdb and pg_ctl from Debian's postgresql in a
// temporary directory, listening on a Unix socket there only, password authentication on. As root (CI) it runs as
// the package's `postgres` user, since initdb refuses root. Started on first use, stopped when the process ends.
#pragma once
#include <QString>
#include <string>

namespace tamris::test {

class PgCluster {
public:
    // The process's server, started on the first call; none with `why` set when postgresql is not installed or the
    // server does not start.
    static PgCluster* get(std::string* why);

    // A new empty database owned by the cluster's user; its libpq URI (password included), or empty with `why`.
    QString fresh_database(std::string* why);

    QString socket_dir() const { return socket_dir_; }
    static QString user() { return QStringLiteral("tamris"); }
    static QString password() { return QStringLiteral("pg-test-secret-4711"); }
    // postgresql://USER:PASSWORD@/DATABASE?host=SOCKETDIR
    QString uri(const QString& database, const QString& password) const;

    ~PgCluster();

private:
    PgCluster() = default;
    bool start(std::string* why);
    void watch_over_this_process();

    QString bin_, root_, socket_dir_, data_;
    bool as_postgres_ = false;
    bool running_ = false;
    int databases_ = 0;
};

}  // namespace tamris::test
