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

TAMRIS_POINT_ALIASES(state_point, _reg, state_point);
TAMRIS_POINT_ALIASES(consumption_point, _reg, consumption_point);
TAMRIS_POINT_ALIASES(temp_point, _reg, temp_point);
TAMRIS_POINT_ALIASES(pressure_point, _reg, pressure_point);
TAMRIS_POINT_ALIASES(freq_point, , freq_point);
TAMRIS_POINT_ALIASES(weight_imp_point, _reg, weight_imp_point);
TAMRIS_POINT_ALIASES(mult_rpoint, _reg, mult_rpoint);
TAMRIS_POINT_ALIASES(add_rpoint, _reg, add_rpoint);
TAMRIS_POINT_ALIASES(mult_ipoint, _reg, mult_ipoint);
TAMRIS_POINT_ALIASES(add_ipoint, _reg, add_ipoint);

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
