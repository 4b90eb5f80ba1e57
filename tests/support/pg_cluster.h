// A throwaway PostgreSQL server for the tests and benchmarks: initdb and pg_ctl from Debian's postgresql in a
// temporary directory, listening on a Unix socket there only, password authentication on. As root (CI) it runs as
// the package's `postgres` user, since initdb refuses root. Started on first use, stopped when the process ends.
//
// Under ctest one cluster serves the whole run: a setup test starts it (start_shared), a cleanup test stops it
// (stop_shared), and the test processes find it through TAMRIS_TEST_PG, the run's directory in the build tree.
#pragma once
#include <sys/types.h>
#include <QString>
#include <string>

namespace tamris::test {

class PgCluster {
public:
    // The process's server: the run's shared one when TAMRIS_TEST_PG names a directory where one runs, else its own,
    // started on the first call; none with `why` set when postgresql is not installed or the server does not start.
    static PgCluster* get(std::string* why);

    enum class Shared { started, unavailable, failed };
    // The run's cluster, recorded in `dir` (made anew) and stopped when `run` (ctest) ends, whatever ends it. When
    // postgresql is not installed that is recorded instead and the cases skip with it: `unavailable`, no failure.
    static Shared start_shared(const QString& dir, pid_t run, std::string* why);
    // Stops the cluster recorded in `dir`, if any, and removes both; nothing there is no failure.
    static bool stop_shared(const QString& dir, std::string* why);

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
    bool start(std::string* why, bool* absent);
    enum class Attached { yes, unavailable, nothing_there };
    Attached attach(const QString& dir, std::string* why);
    void watch_over_this_process();
    bool watch_over_run(pid_t run, std::string* why);
    bool stop(std::string* why);

    QString bin_, root_, socket_dir_, data_;
    bool as_postgres_ = false;
    bool running_ = false;
    bool owned_ = true;  // stopped and removed by this object
    int databases_ = 0;
};

}  // namespace tamris::test
