// Register families against the device's own register table: a family with a wrong first register or step would
// move every member but the first.
#include <gtest/gtest.h>

#include <ostream>

#include "link/families.h"
#include "tabs/points.h"

namespace families_test {

// One case: a constant from points and the register number it must equal; the name only labels the
// case.
struct AliasRow {
    const char* name;
    int alias;
    int documented;
};
// Lets gtest print a failing case by its name instead of the struct's raw bytes.
void PrintTo(const AliasRow& row, std::ostream* out) { *out << row.name; }

class RegisterAliases : public ::testing::TestWithParam<AliasRow> {};

TEST_P(RegisterAliases, NameTheDocumentedRegister) { EXPECT_EQ(GetParam().alias, GetParam().documented); }

// The lambda turns each row's name into the test name, so names must stay unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Points, RegisterAliases,
                         ::testing::Values(AliasRow{"state6", points::state_point6_reg, 300007},
                                           AliasRow{"consumption6", points::consumption_point6_reg, 349269},
                                           AliasRow{"temp4", points::temp_point4_reg, 349259},
                                           AliasRow{"pressure6", points::pressure_point6_reg, 349273},
                                           AliasRow{"freq6", points::freq_point6, 316393},
                                           AliasRow{"weight6", points::weight_imp_point6_reg, 449431},
                                           AliasRow{"mult_r6", points::mult_rpoint6_reg, 449477},
                                           AliasRow{"add_r6", points::add_rpoint6_reg, 449479},
                                           AliasRow{"mult_i5", points::mult_ipoint5_reg, 449473},
                                           AliasRow{"add_i6", points::add_ipoint6_reg, 449483}),
                         [](const auto& info) { return std::string(info.param.name); });

// point counts its members from 1 and channel from 0: by_point(6) = 449437 + 5 × 8 = 449477, the
// same register as mult_rpoint6_reg above, and by_channel(6) = 449153 + 6 × 10 = 449213.
// heat_system counts from 1: (3) gives 400012 + 2 × 41 = 400094. The static_assert also requires
// point to be usable at compile time.
TEST(RegisterFamily, CountsFromTheFamilysFirstMember) {
    constexpr auto by_point = tamris::point(449437, 8);
    constexpr auto by_channel = tamris::channel(449153, 10);
    static_assert(by_point(1) == 449437 && by_point(6) == 449477);
    EXPECT_EQ(by_channel(0), 449153);
    EXPECT_EQ(by_channel(6), 449213);
    EXPECT_EQ(tamris::heat_system(400012, 41)(3), 400094);
}

}  // namespace families_test
