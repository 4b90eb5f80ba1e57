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

inline constexpr int consamption_1_reg = consamption(1), consamption_2_reg = consamption(2),
                     consamption_3_reg = consamption(3), consamption_4_reg = consamption(4),
                     consamption_5_reg = consamption(5), consamption_6_reg = consamption(6);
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
inline constexpr int full_watrer_0_reg = full_watrer(0), full_watrer_1_reg = full_watrer(1),
                     full_watrer_2_reg = full_watrer(2), full_watrer_3_reg = full_watrer(3),
                     full_watrer_4_reg = full_watrer(4), full_watrer_5_reg = full_watrer(5),
                     full_watrer_6_reg = full_watrer(6);
inline constexpr int full_watrer_float_0_reg = full_watrer_float(0), full_watrer_float_1_reg = full_watrer_float(1),
                     full_watrer_float_2_reg = full_watrer_float(2), full_watrer_float_3_reg = full_watrer_float(3),
                     full_watrer_float_4_reg = full_watrer_float(4), full_watrer_float_5_reg = full_watrer_float(5),
                     full_watrer_float_6_reg = full_watrer_float(6);
inline constexpr int state_channel_0_reg = state_channel(0), state_channel_1_reg = state_channel(1),
                     state_channel_2_reg = state_channel(2), state_channel_3_reg = state_channel(3),
                     state_channel_4_reg = state_channel(4), state_channel_5_reg = state_channel(5),
                     state_channel_6_reg = state_channel(6);
inline constexpr int consamption_contract_0_reg = consamption_contract(0),
                     consamption_contract_1_reg = consamption_contract(1),
                     consamption_contract_2_reg = consamption_contract(2),
                     consamption_contract_3_reg = consamption_contract(3),
                     consamption_contract_4_reg = consamption_contract(4),
                     consamption_contract_5_reg = consamption_contract(5),
                     consamption_contract_6_reg = consamption_contract(6);
inline constexpr int temp_contract_0_reg = temp_contract(0), temp_contract_1_reg = temp_contract(1),
                     temp_contract_2_reg = temp_contract(2), temp_contract_3_reg = temp_contract(3),
                     temp_contract_4_reg = temp_contract(4), temp_contract_5_reg = temp_contract(5),
                     temp_contract_6_reg = temp_contract(6);
inline constexpr int temp_hour_0_reg = temp_hour(0), temp_hour_1_reg = temp_hour(1), temp_hour_2_reg = temp_hour(2),
                     temp_hour_3_reg = temp_hour(3), temp_hour_4_reg = temp_hour(4), temp_hour_5_reg = temp_hour(5),
                     temp_hour_6_reg = temp_hour(6);
inline constexpr int temp_day_0_reg = temp_day(0), temp_day_1_reg = temp_day(1), temp_day_2_reg = temp_day(2),
                     temp_day_3_reg = temp_day(3), temp_day_4_reg = temp_day(4), temp_day_5_reg = temp_day(5),
                     temp_day_6_reg = temp_day(6);
inline constexpr int temp_month_0_reg = temp_month(0), temp_month_1_reg = temp_month(1),
                     temp_month_2_reg = temp_month(2), temp_month_3_reg = temp_month(3),
                     temp_month_4_reg = temp_month(4), temp_month_5_reg = temp_month(5),
                     temp_month_6_reg = temp_month(6);
inline constexpr int pressure_contract_0_reg = pressure_contract(0), pressure_contract_1_reg = pressure_contract(1),
                     pressure_contract_2_reg = pressure_contract(2), pressure_contract_3_reg = pressure_contract(3),
                     pressure_contract_4_reg = pressure_contract(4), pressure_contract_5_reg = pressure_contract(5),
                     pressure_contract_6_reg = pressure_contract(6);
inline constexpr int pressure_hour_0_reg = pressure_hour(0), pressure_hour_1_reg = pressure_hour(1),
                     pressure_hour_2_reg = pressure_hour(2), pressure_hour_3_reg = pressure_hour(3),
                     pressure_hour_4_reg = pressure_hour(4), pressure_hour_5_reg = pressure_hour(5),
                     pressure_hour_6_reg = pressure_hour(6);
inline constexpr int pressure_day_0_reg = pressure_day(0), pressure_day_1_reg = pressure_day(1),
                     pressure_day_2_reg = pressure_day(2), pressure_day_3_reg = pressure_day(3),
                     pressure_day_4_reg = pressure_day(4), pressure_day_5_reg = pressure_day(5),
                     pressure_day_6_reg = pressure_day(6);
inline constexpr int pressure_month_0_reg = pressure_month(0), pressure_month_1_reg = pressure_month(1),
                     pressure_month_2_reg = pressure_month(2), pressure_month_3_reg = pressure_month(3),
                     pressure_month_4_reg = pressure_month(4), pressure_month_5_reg = pressure_month(5),
                     pressure_month_6_reg = pressure_month(6);
inline constexpr int koe_hour_0_reg = koe_hour(0), koe_hour_1_reg = koe_hour(1), koe_hour_2_reg = koe_hour(2),
                     koe_hour_3_reg = koe_hour(3), koe_hour_4_reg = koe_hour(4), koe_hour_5_reg = koe_hour(5),
                     koe_hour_6_reg = koe_hour(6);
inline constexpr int koe_day_0_reg = koe_day(0), koe_day_1_reg = koe_day(1), koe_day_2_reg = koe_day(2),
                     koe_day_3_reg = koe_day(3), koe_day_4_reg = koe_day(4), koe_day_5_reg = koe_day(5),
                     koe_day_6_reg = koe_day(6);
inline constexpr int koe_month_0_reg = koe_month(0), koe_month_1_reg = koe_month(1), koe_month_2_reg = koe_month(2),
                     koe_month_3_reg = koe_month(3), koe_month_4_reg = koe_month(4), koe_month_5_reg = koe_month(5),
                     koe_month_6_reg = koe_month(6);
inline constexpr int temp_pressure_0_reg = temp_pressure(0), temp_pressure_1_reg = temp_pressure(1),
                     temp_pressure_2_reg = temp_pressure(2), temp_pressure_3_reg = temp_pressure(3),
                     temp_pressure_4_reg = temp_pressure(4), temp_pressure_5_reg = temp_pressure(5),
                     temp_pressure_6_reg = temp_pressure(6);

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
