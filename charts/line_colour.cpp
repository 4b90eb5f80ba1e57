/*
 * Gives each line a colour from a fixed palette of ten, repeating after the tenth.
 */
#include "charts/line_colour.h"

namespace tamris::charts {

QColor line_colour(int n) {
    static const QColor colours[] = {QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28), QColor(0x2c, 0xa0, 0x2c),
                                     QColor(0xff, 0x7f, 0x0e), QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b),
                                     QColor(0xe3, 0x77, 0xc2), QColor(0x7f, 0x7f, 0x7f), QColor(0xbc, 0xbd, 0x22),
                                     QColor(0x17, 0xbe, 0xcf)};
    constexpr int count = sizeof colours / sizeof colours[0];
    // The double modulo keeps negative n in range: for n = -1, ((-1 % 10) + 10) % 10 is 9.
    return colours[((n % count) + count) % count];
}

}  // namespace tamris::charts
