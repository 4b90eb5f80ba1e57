// One description of the settings, two front ends: for each write command of the tabs, the tab writes its settings
// to the virtual meter, and tamris-cli config load, given the values the tab wrote, must send the meter the same
// requests in the same order (the same registers, the same cells, heat system 1's extra zero before a kind). The
// meter's request log is the witness for both.
#include <gtest/gtest.h>

#include <QTabWidget>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "link/config.h"
#include "link/device_library.h"
#include "link/registers.h"
#include "settings/schema.h"
#include "tabs/channels.h"
#include "tabs/config_system.h"
#include "tabs/discrete_exit.h"
#include "tabs/points.h"
#include "tabs/system_settings.h"
#include "tabs/warnings_situation.h"
#include "tests/support/gui_support.h"
#include "tests/support/link_session.h"
#include "tests/support/sim_process.h"
#include "tests/support/tab_fixture.h"

namespace tamris::test {
namespace settings_order_test {

using namespace std::chrono_literals;
using settings::Tab;
using Write = std::pair<int, std::vector<std::uint16_t>>;

// One case of the suite: the schema's command (its tab and instance), a factory for a fresh tab
// that owns it, the read that fills the tab from the meter, and the tab's own write. Each case
// calls `make` anew, so no tab state carries over between rows.
struct Row {
    const char* name;
    Tab tab;
    int instance;
    std::function<std::unique_ptr<ui::TabFrame>()> make;
    std::function<void(ui::TabFrame&)> read;   // the tab filled from the meter, as an engineer starts
    std::function<void(ui::TabFrame&)> write;  // the tab's own write command
};
// Lets gtest print a failing case by its name instead of the structure's raw bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// An unchecked downcast: the frame must be the type the row's `make` built, or the result is
// undefined.
template <class T>
T& as(ui::TabFrame& tab) {
    return static_cast<T&>(tab);
}
// The reads called after this take no index, so the page made current here is what picks the
// instance they read; for example, heat system 3 selects page 2. A failed ASSERT returns from this
// helper only, not from the test.
void select(ui::TabFrame& tab, const char* notebook, int index) {
    auto* tabs = tab.findChild<QTabWidget*>(QString::fromLatin1(notebook));
    ASSERT_NE(tabs, nullptr) << notebook;
    tabs->setCurrentIndex(index);
    settle();
}

class SettingsOrder : public SimTest, public ::testing::WithParamInterface<Row> {
protected:
    // The pause hook is made a no-op so the tab's pauses cost no time, and the meter is kept still
    // so its cells do not change between the tab's write and the file built from them.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(open_tab_link(sim, link_reply_usec));
        set_pause_hook([](double) {});
        sim.model().setLive(false);
    }
    void TearDown() override {
        close_link();
        // An empty hook puts the default pause back for later tests.
        set_pause_hook({});
    }
    // Keeps only requests with function code 6 or 16, the write codes, with their register and
    // values in log order. Reads drop out, so the tab and the load are compared on their writes
    // alone.
    std::vector<Write> writes() const {
        std::vector<Write> out;
        for (const auto& entry : sim.log())
            if (entry.function == 6 || entry.function == 16) out.emplace_back(entry.reference, entry.values);
        return out;
    }
    // The command's fields as a settings file holds them: the meter's cells, the value they stand for.
    std::string file_of_meter(const Row& row) {
        std::string fields;
        for (const settings::Field* field : settings::command_fields(row.tab, row.instance)) {
            // Dereferenced unchecked: every register the schema names must exist in the meter
            // model.
            const std::uint16_t first = *sim.model().get(field->reference);
            std::string entry;
            // A single is a float over two cells, the first holding the high 16 bits.
            if (field->kind == settings::Kind::single) {
                const std::uint16_t second = *sim.model().get(field->reference + 1);
                const float value = std::bit_cast<float>(static_cast<std::uint32_t>(first) << 16 | second);
                char text[32];
                // Nine significant digits are enough for any float to come back as the same value
                // when parsed.
                std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
                // `value == value` is false only for NaN, which JSON cannot hold, so it is written
                // as null. The raw cells go into the file either way.
                entry = std::string("{\"value\": ") + (value == value ? text : "null") + ", \"cells\": [" +
                        std::to_string(first) + ", " + std::to_string(second) + "]}";
            } else {
                // Any other kind is one cell, written as a whole number.
                entry = "{\"value\": " + std::to_string(first) + "}";
            }
            // Only the first field goes without a leading comma.
            fields += std::string(fields.empty() ? "\n    " : ",\n    ") + "\"" + field->name + "\": " + entry;
        }
        return R"({"format": "tamris-config", "version": 1, "model": "TAMRIS OKFL-310", "fields": {)" + fields +
               "\n  }\n}\n";
    }
    // Every register the tab wrote made to hold something else, so the load has to write each of them again.
    void disturb(const std::vector<Write>& written) {
        // A register written more than once is changed only once.
        std::set<int> done;
        for (const auto& [reference, values] : written) {
            if (!done.insert(reference).second) continue;
            // Two values mean a float, which is raised by 1.0. A single cell has its low bit
            // flipped, so 300 becomes 301.
            if (values.size() == 2)
                ASSERT_TRUE(sim.model().setFloat(reference, *sim.model().getFloat(reference) + 1.0f));
            else
                ASSERT_TRUE(sim.model().set(reference, *sim.model().get(reference) ^ 1));
        }
    }
};

TEST_P(SettingsOrder, TheLoadWritesWhatAndInTheOrderTheTabWrites) {
    const Row& row = GetParam();
    auto tab = row.make();
    // Field observation is started before the read, so the read goes through the same path as in
    // the program.
    tab->observeFields();
    row.read(*tab);
    settle();
    // Clearing the log after the read leaves only the write command's requests in `by_tab`.
    sim.clearLog();
    row.write(*tab);
    settle();
    const std::vector<Write> by_tab = writes();
    // Two empty write lists would compare equal, so an empty one must fail here.
    ASSERT_FALSE(by_tab.empty());
    const std::string file = std::string("settings-order-") + row.name + ".json";
    // The file is taken from the meter after the tab's write, so it holds exactly what the tab
    // wrote. Each row gets its own file name.
    std::ofstream(file) << file_of_meter(row);
    // The tab is destroyed while the link it used is still open.
    tab.reset();
    close_link();  // the meter's line to tamris-cli alone

    // The meter is disturbed only after the file is written, so the file still holds the tab's
    // values while the meter holds other ones.
    disturb(by_tab);
    sim.clearLog();
    // The CLI runs as a separate process against the meter's port and is given up after 60
    // seconds.
    const ProcessResult load = runProcess(
        {std::string(TAMRIS_BUILD_DIR) + "/tamris-cli", "config", "load", file, "--port", sim.path(), "--address", "1"},
        60s);
    EXPECT_EQ(load.exitCode, 0) << load.output;
    // The lists must match in order as well as in registers and values.
    EXPECT_EQ(writes(), by_tab) << load.output;
    std::remove(file.c_str());
}

// The rows that share `points` or `configuration` still get a new tab each, because each call to
// the factory makes one.
std::vector<Row> rows() {
    const auto points = [] { return std::make_unique<Tab1>(1); };
    const auto configuration = [] { return std::make_unique<Tab9>(4); };
    // Heat system `h` becomes the instance `h` and the notebook page `h - 1`.
    const auto situations = [](int h) {
        return Row{h == 1 ? "situations_of_heat_system_1" : "situations_of_heat_system_3",
                   Tab::situations,
                   h,
                   [] { return std::make_unique<Tab3>(5); },
                   [h](ui::TabFrame& t) {
                       select(t, "notebook_warning", h - 1);
                       as<Tab3>(t).readwarning();
                   },
                   [](ui::TabFrame& t) { as<Tab3>(t).writewarning(); }};
    };
    return {
        {"point_corrections", Tab::points, 3, points, [](ui::TabFrame& t) { as<Tab1>(t).readpoint(3); },
         [](ui::TabFrame& t) { as<Tab1>(t).writepoint(3); }},
        {"filter", Tab::filter, 0, points, [](ui::TabFrame& t) { as<Tab1>(t).readfilter(); },
         [](ui::TabFrame& t) { as<Tab1>(t).writefilter(); }},
        {"channel_parameters", Tab::channels, 4, [] { return std::make_unique<Tab10>(2); },
         [](ui::TabFrame& t) { as<Tab10>(t).readparams(4); }, [](ui::TabFrame& t) { as<Tab10>(t).writeparams(4); }},
        {"channel_sources", Tab::channel_sources, 0, configuration,
         [](ui::TabFrame& t) { as<Tab9>(t).readconfiguration(); },
         [](ui::TabFrame& t) { as<Tab9>(t).writeconfiguration(); }},
        {"total_heat", Tab::total_heat, 0, configuration, [](ui::TabFrame& t) { as<Tab9>(t).readsumma(); },
         [](ui::TabFrame& t) { as<Tab9>(t).writesumma(); }},
        {"heat_formulas", Tab::formulas, 2, configuration,
         [](ui::TabFrame& t) {
             select(t, "notebook_temp", 1);
             as<Tab9>(t).readconfiguration_temp();
         },
         [](ui::TabFrame& t) { as<Tab9>(t).writeconfiguration_temp(); }},
        {"point_configuration", Tab::point_configuration, 5, configuration,
         [](ui::TabFrame& t) {
             select(t, "notebook_config_point", 4);
             as<Tab9>(t).readconfigpoint();
         },
         [](ui::TabFrame& t) { as<Tab9>(t).writeconfigpoint(); }},
        situations(1),
        situations(3),
        {"discrete_output", Tab::discrete_output, 0, [] { return std::make_unique<Tab4>(6); },
         [](ui::TabFrame& t) { as<Tab4>(t).readexit(); }, [](ui::TabFrame& t) { as<Tab4>(t).writeexit(); }},
        {"device_parameters", Tab::device, 0, [] { return std::make_unique<Tab8>(8); },
         [](ui::TabFrame& t) {
             // The device command spans three reads and three writes, so the file's device fields
             // are set against all three writes taken together.
             as<Tab8>(t).readsettings();
             as<Tab8>(t).readruletc();
             as<Tab8>(t).readns0();
         },
         [](ui::TabFrame& t) {
             as<Tab8>(t).writedelay();
             as<Tab8>(t).writeruletc();
             as<Tab8>(t).writens0();
         }},
    };
}

// The name lambda must give gtest a valid identifier, which is why every row name uses only
// letters and underscores.
INSTANTIATE_TEST_SUITE_P(Commands, SettingsOrder, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace settings_order_test
}  // namespace tamris::test
