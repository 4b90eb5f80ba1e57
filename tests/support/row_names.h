// Names for the instances of a parameterised test whose rows are plain numbers, so that a failure names the page
// or channel it failed on ("Page2") rather than the row's place ("/2").
#pragma once
#include <gtest/gtest.h>

#include <string>

namespace tamris::test {

inline auto numbered(const char* prefix) {
    return [prefix](const ::testing::TestParamInfo<int>& info) { return prefix + std::to_string(info.param); };
}

}  // namespace tamris::test
