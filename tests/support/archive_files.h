// What the tamris-cli tests compare files in: a directory of each test's own, a file's bytes, and what the archives
// tab's "Сохранить архив" writes for records read from a meter.
#pragma once
#include <gtest/gtest.h>

#include <QString>
#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/csv.h"
#include "archive/record.h"
#include "archive/request.h"
#include "link/dates.h"
#include "tests/support/link_session.h"

namespace tamris::test {

inline std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test in a fresh directory of its own, so the files of one never meet another's (the process shares one).
class FreshDirectory {
public:
    FreshDirectory() {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::filesystem::path dir =
            std::filesystem::current_path() / "runs" / (std::string(test->test_suite_name()) + "." + test->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
    }
    ~FreshDirectory() { std::filesystem::current_path(previous_); }

private:
    std::filesystem::path previous_ = std::filesystem::current_path();
};

// What "Сохранить архив" writes after the tab read these records of the meter at `address` with the check buttons
// `options` (both off as the tab starts): the same requests through the same library, the tab's decoder and its
// export. The library must be loaded.
inline std::string tabExport(const std::string& port, int address, int archive, const char* from, const char* to,
                             archive::Options options = {}) {
    EXPECT_EQ(open_link(port, address), 0);
    archive::RecordDecoder decoder;
    decoder.reset();
    std::vector<archive::Row> rows;
    std::array<std::uint8_t, archive::response_size> response{};
    const long long start = *date_to_seconds(from);
    const int count = archive::record_count(archive, start, *date_to_seconds(to));
    for (int k = 0; k < count; ++k) {
        EXPECT_NE(archive::read_archive_record(archive, archive::record_date(archive, start, k), response, address),
                  -1);
        if (auto row = decoder.add(response, archive, options)) rows.push_back(*row);
    }
    close_link();
    const QString path = QStringLiteral("tab-export-%1.csv").arg(address);
    QString error;
    EXPECT_TRUE(archive::save_archive_csv(path, rows, &error)) << error.toStdString();
    return fileBytes(path.toStdString());
}

}  // namespace tamris::test
