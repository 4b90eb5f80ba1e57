#include "ledger/device.h"

#include "link/families.h"
#include "link/registers.h"

namespace tamris::ledger {

namespace {

// Heads of heat system 1's formula registers, each repeated every 41 registers: W1 M1, H1, M2, H2, W2 M1, H1, M2,
// H2, and the selectors of W1 and W2.
constexpr RegisterFamily channel_registers[2][4] = {
    {heat_system(400012, 41), heat_system(400016, 41), heat_system(400013, 41), heat_system(400017, 41)},
    {heat_system(400014, 41), heat_system(400018, 41), heat_system(400015, 41), heat_system(400019, 41)}};
constexpr RegisterFamily selector_registers[2] = {heat_system(400020, 41), heat_system(400021, 41)};
constexpr int serialnumber_reg = 432769;

}  // namespace

std::optional<HeatScheme> read_heat_scheme(int heat_system) {
    HeatScheme scheme;
    int* selectors[2] = {&scheme.w1, &scheme.w2};
    for (int w = 0; w < 2; ++w) {
        const auto selector = read_discrete(selector_registers[w](heat_system));
        if (!selector || *selector > 5) return std::nullopt;
        *selectors[w] = static_cast<int>(*selector);
        for (const auto group : formula_groups(*selectors[w])) {
            const auto channel = read_discrete(channel_registers[w][group](heat_system));
            if (!channel || *channel >= static_cast<unsigned>(channel_count)) return std::nullopt;
            scheme.channel[static_cast<std::size_t>(w)][group] = static_cast<int>(*channel);
        }
    }
    return scheme;
}

std::optional<std::string> read_serial_number() {
    const IntReading serial = read_discrete32(serialnumber_reg);
    if (!serial.ok()) return std::nullopt;
    return serial.text();
}

}  // namespace tamris::ledger
