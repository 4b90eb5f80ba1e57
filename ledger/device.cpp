/*
 * Reads a heat system's formula scheme from the device through the register layer, and keeps or
 * fetches it in the local store under the meter's serial number. read_heat_scheme reads the W1 and
 * W2 selectors, then the channel registers of the groups each chosen formula writes, then the W3
 * selector. It gives up at the first read that fails or holds a value out of range. The two store
 * functions each open the store for a single call and pass its error on.
 */
#include "ledger/device.h"

#include "link/registers.h"
#include "settings/device_parameters.h"
#include "settings/heat_formulas.h"
#include "store/store.h"

namespace tamris::ledger {

std::optional<HeatScheme> read_heat_scheme(int heat_system) {
    HeatScheme scheme;
    // Lets one loop fill w1 and w2 through the index w - 1.
    int* selectors[2] = {&scheme.w1, &scheme.w2};
    for (int w = 1; w <= 2; ++w) {
        const auto selector = read_discrete(config_system::selector_reg(heat_system, w));
        // A failed read or a selector above formula_max yields no scheme, never a partly filled
        // one.
        if (!selector || *selector > static_cast<unsigned>(config_system::formula_max)) return std::nullopt;
        *selectors[w - 1] = static_cast<int>(*selector);
        // Only the groups the chosen formula writes are read, so the other channel entries keep
        // their defaults.
        for (const auto group : config_system::written_groups(*selectors[w - 1])) {
            const auto channel = read_discrete(config_system::channel_reg(heat_system, w, group));
            if (!channel || *channel > static_cast<unsigned>(config_system::formula_channel_max)) return std::nullopt;
            scheme.channel[static_cast<std::size_t>(w - 1)][group] = static_cast<int>(*channel);
        }
    }
    // W3 has no channel registers here, and its selector has its own limit, w3_formula_max.
    const auto w3 = read_discrete(config_system::selector_reg(heat_system, 3));
    if (!w3 || *w3 > static_cast<unsigned>(config_system::w3_formula_max)) return std::nullopt;
    scheme.w3 = static_cast<int>(*w3);
    return scheme;
}

bool keep_heat_scheme(store::MeterSerial serial, int heat_system, const HeatScheme& scheme, QString* error) {
    // When the store cannot be opened, this gives false and leaves Store::open's reason in
    // `error`.
    const auto store = store::Store::open(store::local_store_path(), error);
    return store && store->put_formulas(serial, heat_system, scheme, error);
}

std::optional<HeatScheme> stored_heat_scheme(store::MeterSerial serial, int heat_system, QString* error) {
    const auto store = store::open_local_store_for_reading(error);
    return store ? store->formulas(serial, heat_system, error) : std::nullopt;
}

}  // namespace tamris::ledger
