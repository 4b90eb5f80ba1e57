// The device library beside the benchmark's own executable (build/c_files/main.so), so that a link benchmark runs
// from any directory, with one attempt per request as the connection tab's default.
#pragma once
#include <cstdio>
#include <filesystem>
#include <string>

#include "link/config.h"
#include "link/device_library.h"

namespace tamris::bench {

inline bool load_library_beside_program() {
    const std::filesystem::path library =
        std::filesystem::canonical("/proc/self/exe").parent_path() / "c_files/main.so";
    std::string error;
    if (!load_device_library(&error, library.c_str())) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    config::number_of_retries = 1;
    return true;
}

}  // namespace tamris::bench
