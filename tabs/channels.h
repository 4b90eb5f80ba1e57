// The channels tab: live readings, state flags and parameters of the selected flow channel.
#pragma once
#include <array>
#include <memory>

#include "link/families.h"
#include "settings/channel_settings.h"
#include "ui/settings_command.h"
#include "ui/tab_frame.h"
#include "ui/text_variable.h"

class QLabel;
class QPushButton;
class QTabWidget;

namespace tamris::ui {
class Lamp;
class LiveCycle;
class LiveReader;
class SubTabs;
}  // namespace tamris::ui

namespace channels {

// Live values (input register pairs). Channels 1 to 6 have a block of ten from 349179: density, enthalpy,
// temperature, pressure, flow; channel 0 has eight from 349171 and no flow.
inline constexpr tamris::RegisterFamily live_block{349179, 10, 1};
inline constexpr int live_block_0 = 349171;
inline constexpr tamris::RegisterFamily consamption{live_block.first + 8, 10, 1};
inline constexpr tamris::RegisterFamily temp{live_block.first + 4, 10, 1};
inline constexpr tamris::RegisterFamily pressure{live_block.first + 6, 10, 1};
inline constexpr tamris::RegisterFamily density{live_block.first, 10, 1};
inline constexpr tamris::RegisterFamily enthalpy{live_block.first + 2, 10, 1};
// One 16-bit input register per channel; bits 0 to 7 are the state flags.
inline constexpr tamris::RegisterFamily state_channel = tamris::channel(316403, 1);

TAMRIS_POINT_ALIASES(consamption_, _reg, consamption);
inline constexpr int temp_0_reg = live_block_0 + 4, temp_1_reg = temp(1), temp_2_reg = temp(2), temp_3_reg = temp(3),
                     temp_4_reg = temp(4), temp_5_reg = temp(5), temp_6_reg = temp(6);
inline constexpr int pressure_0_reg = live_block_0 + 6, pressure_1_reg = pressure(1), pressure_2_reg = pressure(2),
                     pressure_3_reg = pressure(3), pressure_4_reg = pressure(4), pressure_5_reg = pressure(5),
                     pressure_6_reg = pressure(6);
inline constexpr int density_0_reg = live_block_0, density_1_reg = density(1), density_2_reg = density(2),
                     density_3_reg = density(3), density_4_reg = density(4), density_5_reg = density(5),
                     density_6_reg = density(6);
inline constexpr int enthalpy_0_reg = live_block_0 + 2, enthalpy_1_reg = enthalpy(1), enthalpy_2_reg = enthalpy(2),
                     enthalpy_3_reg = enthalpy(3), enthalpy_4_reg = enthalpy(4), enthalpy_5_reg = enthalpy(5),
                     enthalpy_6_reg = enthalpy(6);
TAMRIS_CHANNEL_ALIASES(full_watrer_, _reg, full_watrer);
TAMRIS_CHANNEL_ALIASES(full_watrer_float_, _reg, full_watrer_float);
TAMRIS_CHANNEL_ALIASES(state_channel_, _reg, state_channel);
TAMRIS_CHANNEL_ALIASES(consamption_contract_, _reg, consamption_contract);
TAMRIS_CHANNEL_ALIASES(temp_contract_, _reg, temp_contract);
TAMRIS_CHANNEL_ALIASES(temp_hour_, _reg, temp_hour);
TAMRIS_CHANNEL_ALIASES(temp_day_, _reg, temp_day);
TAMRIS_CHANNEL_ALIASES(temp_month_, _reg, temp_month);
TAMRIS_CHANNEL_ALIASES(pressure_contract_, _reg, pressure_contract);
TAMRIS_CHANNEL_ALIASES(pressure_hour_, _reg, pressure_hour);
TAMRIS_CHANNEL_ALIASES(pressure_day_, _reg, pressure_day);
TAMRIS_CHANNEL_ALIASES(pressure_month_, _reg, pressure_month);
TAMRIS_CHANNEL_ALIASES(koe_hour_, _reg, koe_hour);
TAMRIS_CHANNEL_ALIASES(koe_day_, _reg, koe_day);
TAMRIS_CHANNEL_ALIASES(koe_month_, _reg, koe_month);
TAMRIS_CHANNEL_ALIASES(temp_pressure_, _reg, temp_pressure);

// Each parameter command pauses this long (seconds) before and after asking the live reading to stop.
inline constexpr double timeout = 0.4;

// The texts beside the state lamps, in bit order.
inline constexpr std::array<const char*, 8> indicator_texts = {
    "Отказ ПР",
    "Отказ ПТ",
    "Отказ ПД",
    "Отсутствие измерения минимума опорного напряжения",
    "Отсутствие измерения максимума опорного напряжения",
    "Недопустимое значение энтальпии",
    "Недопустимое значение плотности",
    "Отказ теплосистемы, в которую входит данный канал",
};

// The twelve settable parameters in the order they are read and written.
inline constexpr int param_count = 12;

struct ChannelRegisters {
    int flow;  // 0: channel 0 measures no flow
    int temp, pressure, density, enthalpy, mass, mass_fraction, state;
    std::array<int, param_count> params;
    int sources;
};
constexpr ChannelRegisters registers_of(int n) {
    const int live = n == 0 ? live_block_0 : live_block(n);
    return {n == 0 ? 0 : live + 8,
            live + 4,
            live + 6,
            live,
            live + 2,
            full_watrer(n),
            full_watrer_float(n),
            state_channel(n),
            {consamption_contract(n), temp_contract(n), pressure_contract(n), temp_hour(n), temp_day(n), temp_month(n),
             pressure_hour(n), pressure_day(n), pressure_month(n), koe_hour(n), koe_day(n), koe_month(n)},
            temp_pressure(n)};
}
inline constexpr std::array<ChannelRegisters, 7> channel_registers{registers_of(0), registers_of(1), registers_of(2),
                                                                   registers_of(3), registers_of(4), registers_of(5),
                                                                   registers_of(6)};

}  // namespace channels

class Tab10 : public tamris::ui::TabFrame {
    Q_OBJECT
public:
    explicit Tab10(int index, QWidget* parent = nullptr);
    ~Tab10() override;

    QTabWidget* notebook() const { return notebook_; }
    int channel() const;  // the selected sub-tab's channel

    // Live reading of `channel`, the selected sub-tab's.
    void startread(int channel);
    void stopread();
    // Parameter commands on `channel`, the selected sub-tab's.
    void readparams(int channel);
    void writeparams(int channel);

private:
    // The live values in the order of the "Данные" rows.
    enum Value { flow, temp, pressure, density, enthalpy, mass, value_count };

    QWidget* create_channel_channels(int channel);
    void setDefaults();
    void showState(int bits);
    void showReading(bool reading);
    bool startread_tread(tamris::ui::LiveCycle& cycle);  // one cycle of the live reading, on its worker
    tamris::ui::LiveStop liveStop();

    tamris::ui::TextVariable* textvariable_start_read;
    tamris::ui::TextVariable* textvariable_read_params;
    tamris::ui::TextVariable* textvariable_write_params;
    // Shared by every channel view; a view binds to them while it exists.
    std::array<tamris::ui::TextVariable*, value_count> values_{};
    std::array<tamris::ui::TextVariable*, channels::param_count> params_{};
    tamris::ui::TextVariable* temp_source_;
    tamris::ui::TextVariable* pressure_source_;
    int state_bits_ = 0;

    // Widgets of the current view.
    QPushButton* start_button_ = nullptr;
    QPushButton* stop_button_ = nullptr;
    std::array<tamris::ui::Lamp*, 8> lamps_{};

    QTabWidget* notebook_ = nullptr;
    tamris::ui::SubTabs* sub_tabs_ = nullptr;
    std::unique_ptr<tamris::ui::LiveReader> reader_;
};
