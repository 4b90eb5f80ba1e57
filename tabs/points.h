// The points tab: live readings of the six measuring points, their corrections and the filter settings.
#pragma once
#include <QPointer>
#include <array>
#include <memory>

#include "charts/trend_buffer.h"

#include "link/families.h"
#include "settings/point_settings.h"
#include "settings/system_configuration.h"
#include "ui/settings_command.h"
#include "ui/tab_frame.h"
#include "ui/text_variable.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tamris::ui {
class LiveCycle;
class LiveReader;
}  // namespace tamris::ui
namespace tamris::charts {
class TrendWindow;
}

namespace points {

// Registers of points 1 to 6, as families (live values: input registers, but the pulse weight: holding).
inline constexpr tamris::RegisterFamily state_point = tamris::point(300002, 1);
inline constexpr tamris::RegisterBlock live_block{tamris::point(349239, 6)};  // flow, temperature, pressure pairs
inline constexpr tamris::RegisterFamily consumption_point = live_block.at(0), temp_point = live_block.at(2),
                                        pressure_point = live_block.at(4);
inline constexpr tamris::RegisterFamily freq_point = tamris::point(316388, 1);
inline constexpr tamris::RegisterFamily weight_imp_point = config_system::weight_impulse;

inline constexpr int state_point1_reg = state_point(1), state_point2_reg = state_point(2),
                     state_point3_reg = state_point(3), state_point4_reg = state_point(4),
                     state_point5_reg = state_point(5), state_point6_reg = state_point(6);
inline constexpr int consumption_point1_reg = consumption_point(1), consumption_point2_reg = consumption_point(2),
                     consumption_point3_reg = consumption_point(3), consumption_point4_reg = consumption_point(4),
                     consumption_point5_reg = consumption_point(5), consumption_point6_reg = consumption_point(6);
inline constexpr int temp_point1_reg = temp_point(1), temp_point2_reg = temp_point(2), temp_point3_reg = temp_point(3),
                     temp_point4_reg = temp_point(4), temp_point5_reg = temp_point(5), temp_point6_reg = temp_point(6);
inline constexpr int pressure_point1_reg = pressure_point(1), pressure_point2_reg = pressure_point(2),
                     pressure_point3_reg = pressure_point(3), pressure_point4_reg = pressure_point(4),
                     pressure_point5_reg = pressure_point(5), pressure_point6_reg = pressure_point(6);
inline constexpr int freq_point1 = freq_point(1), freq_point2 = freq_point(2), freq_point3 = freq_point(3),
                     freq_point4 = freq_point(4), freq_point5 = freq_point(5), freq_point6 = freq_point(6);
inline constexpr int weight_imp_point1_reg = weight_imp_point(1), weight_imp_point2_reg = weight_imp_point(2),
                     weight_imp_point3_reg = weight_imp_point(3), weight_imp_point4_reg = weight_imp_point(4),
                     weight_imp_point5_reg = weight_imp_point(5), weight_imp_point6_reg = weight_imp_point(6);
inline constexpr int mult_rpoint1_reg = mult_rpoint(1), mult_rpoint2_reg = mult_rpoint(2),
                     mult_rpoint3_reg = mult_rpoint(3), mult_rpoint4_reg = mult_rpoint(4),
                     mult_rpoint5_reg = mult_rpoint(5), mult_rpoint6_reg = mult_rpoint(6);
inline constexpr int add_rpoint1_reg = add_rpoint(1), add_rpoint2_reg = add_rpoint(2), add_rpoint3_reg = add_rpoint(3),
                     add_rpoint4_reg = add_rpoint(4), add_rpoint5_reg = add_rpoint(5), add_rpoint6_reg = add_rpoint(6);
inline constexpr int mult_ipoint1_reg = mult_ipoint(1), mult_ipoint2_reg = mult_ipoint(2),
                     mult_ipoint3_reg = mult_ipoint(3), mult_ipoint4_reg = mult_ipoint(4),
                     mult_ipoint5_reg = mult_ipoint(5), mult_ipoint6_reg = mult_ipoint(6);
inline constexpr int add_ipoint1_reg = add_ipoint(1), add_ipoint2_reg = add_ipoint(2), add_ipoint3_reg = add_ipoint(3),
                     add_ipoint4_reg = add_ipoint(4), add_ipoint5_reg = add_ipoint(5), add_ipoint6_reg = add_ipoint(6);

// Each settings command pauses this long (seconds) before and after asking the live reading to stop.
inline constexpr double timeout = 0.4;

struct PointRegisters {
    int state, consumption, temp, pressure, freq, weight_imp;
    int mult_r, add_r, mult_i, add_i;
};
constexpr PointRegisters registers_of(int point) {
    return {state_point(point), consumption_point(point), temp_point(point),  pressure_point(point),
            freq_point(point),  weight_imp_point(point),  mult_rpoint(point), add_rpoint(point),
            mult_ipoint(point), add_ipoint(point)};
}
inline constexpr std::array<PointRegisters, 6> point_registers{registers_of(1), registers_of(2), registers_of(3),
                                                               registers_of(4), registers_of(5), registers_of(6)};

}  // namespace points

class Tab1 : public tamris::ui::TabFrame {
    Q_OBJECT
public:
    explicit Tab1(int index, QWidget* parent = nullptr);
    ~Tab1() override;

    // Live reading.
    void readbutton();
    void stopbutton();
    // Settings commands; `point` is 1 to 6.
    void readpoint(int point);
    void writepoint(int point);
    void readfilter();
    void writefilter();
    // "Тренд": opens the trend window or raises it. The trend is what the reading brings, nothing more is read.
    tamris::charts::TrendWindow* showTrend();
    const tamris::charts::TrendBuffer& trend() const { return trend_; }

private:
    struct PointView {
        std::array<QCheckBox*, 3> present{};  // ПД, ПТ, ПР: bits 0, 2, 4 of the state register
        std::array<QCheckBox*, 3> failed{};   // bits 1, 3, 5
        QLabel* flow = nullptr;
        QLabel* temp = nullptr;
        QLabel* pressure = nullptr;
        QLabel* freq = nullptr;
        QLabel* weight = nullptr;
        QLineEdit* mult_r = nullptr;
        QLineEdit* add_r = nullptr;
        QLineEdit* mult_i = nullptr;
        QLineEdit* add_i = nullptr;
    };

    QWidget* buildPoint(int point);
    QWidget* buildFilter();
    void showReading(bool reading);
    bool startread_tread(tamris::ui::LiveCycle& cycle);  // one cycle of the live reading, on its worker
    tamris::ui::LiveStop liveStop();                     // how the settings commands stop the live reading

    tamris::ui::TextVariable* textvariable_read_button;
    std::array<tamris::ui::TextVariable*, 6> textvariable_read_button_point{};
    std::array<tamris::ui::TextVariable*, 6> textvariable_write_button_point{};
    tamris::ui::TextVariable* textvariable_read_filter_button;
    tamris::ui::TextVariable* textvariable_write_filter_button;

    QPushButton* read_button_ = nullptr;
    QPushButton* stop_button_ = nullptr;
    std::array<PointView, 6> views_{};
    QLineEdit* filter_r_ = nullptr;
    QLineEdit* filter_i_ = nullptr;
    QComboBox* inversion_ = nullptr;

    tamris::charts::TrendBuffer trend_;  // GUI thread
    QPointer<tamris::charts::TrendWindow> trend_window_;
    std::unique_ptr<tamris::ui::LiveReader> reader_;
};
