// The ctest run's PostgreSQL cluster: `start DIR` as the setup test before the first case that uses it, `stop DIR` as
// the cleanup test after the last.
#include "tests/support/pg_cluster.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    using tamris::test::PgCluster;
    const bool start = argc == 3 && std::strcmp(argv[1], "start") == 0;
    if (argc != 3 || (!start && std::strcmp(argv[1], "stop") != 0)) {
        std::fprintf(stderr, "usage: %s start|stop DIR\n", argv[0]);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[2]);
    std::string why;
    if (!start) {
        if (PgCluster::stop_shared(dir, &why)) return 0;
        std::fprintf(stderr, "the run's PostgreSQL cluster was not stopped: %s\n", why.c_str());
        return 1;
    }
    // ctest starts its tests itself: the parent is the run.
    switch (PgCluster::start_shared(dir, getppid(), &why)) {
    case PgCluster::Shared::started:
        std::printf("the run's PostgreSQL cluster is started, recorded in %s\n", argv[2]);
        return 0;
    case PgCluster::Shared::unavailable:
        std::printf("no PostgreSQL cluster for this run, its cases skip: %s\n", why.c_str());
        return 0;
    case PgCluster::Shared::failed: break;
    }
    std::fprintf(stderr, "the run's PostgreSQL cluster did not start: %s\n", why.c_str());
    return 1;
}
