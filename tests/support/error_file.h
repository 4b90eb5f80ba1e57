// The error marker file error.txt in the test's private working directory.
#pragma once
#include <string>

namespace tamris::test {

std::string error_file();                 // its whole content, empty when absent
void set_error_file(const char* text);    // nullptr removes it
std::string file_text(const char* path);  // any file's whole content

}  // namespace tamris::test
