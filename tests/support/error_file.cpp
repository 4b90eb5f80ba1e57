/*
 * Reads whole files as raw bytes, and creates, overwrites or removes error.txt relative to the
 * current working directory.
 */
#include "tests/support/error_file.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace tamris::test {

std::string file_text(const char* path) {
    std::ifstream in(path, std::ios::binary);
    // An unopenable file yields an empty string.
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string error_file() { return file_text("error.txt"); }

void set_error_file(const char* text) {
    if (text == nullptr)
        std::filesystem::remove("error.txt");
    else
        std::ofstream("error.txt", std::ios::binary) << text;
}

}  // namespace tamris::test
