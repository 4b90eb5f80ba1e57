// The points tab: live readings of the six measuring points, their corrections and the filter settings.
#pragma once
#include <QFrame>
#include <array>
#include <memory>
#include <vector>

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

namespace points {

// Live values of points 1 to 6 (input registers, but the pulse weight: holding).
inline constexpr int state_point1_reg = 300002, state_point2_reg = 300003, state_point3_reg = 300004,
                     state_point4_reg = 300005, state_point5_reg = 300006, state_point6_reg = 300007;
inline constexpr int consumption_point1_reg = 349239, consumption_point2_reg = 349245, consumption_point3_reg = 349251,
                     consumption_point4_reg = 349257, consumption_point5_reg = 349263, consumption_point6_reg = 349269;
inline constexpr int temp_point1_reg = 349241, temp_point2_reg = 349247, temp_point3_reg = 349253,
                     temp_point4_reg = 349259, temp_point5_reg = 349265, temp_point6_reg = 349271;
inline constexpr int pressure_point1_reg = 349243, pressure_point2_reg = 349249, pressure_point3_reg = 349255,
                     pressure_point4_reg = 349261, pressure_point5_reg = 349267, pressure_point6_reg = 349273;
inline constexpr int freq_point1 = 316388, freq_point2 = 316389, freq_point3 = 316390, freq_point4 = 316391,
                     freq_point5 = 316392, freq_point6 = 316393;
inline constexpr int weight_imp_point1_reg = 449421, weight_imp_point2_reg = 449423, weight_imp_point3_reg = 449425,
                     weight_imp_point4_reg = 449427, weight_imp_point5_reg = 449429, weight_imp_point6_reg = 449431;

// Corrections of points 1 to 6 (holding register pairs; the current ones in amperes).
inline constexpr int mult_rpoint1_reg = 449437, mult_rpoint2_reg = 449445, mult_rpoint3_reg = 449453,
                     mult_rpoint4_reg = 449461, mult_rpoint5_reg = 449469, mult_rpoint6_reg = 449477;
inline constexpr int add_rpoint1_reg = 449439, add_rpoint2_reg = 449447, add_rpoint3_reg = 449455,
                     add_rpoint4_reg = 449463, add_rpoint5_reg = 449471, add_rpoint6_reg = 449479;
inline constexpr int mult_ipoint1_reg = 449441, mult_ipoint2_reg = 449449, mult_ipoint3_reg = 449457,
                     mult_ipoint4_reg = 449465, mult_ipoint5_reg = 449473, mult_ipoint6_reg = 449481;
inline constexpr int add_ipoint1_reg = 449443, add_ipoint2_reg = 449451, add_ipoint3_reg = 449459,
                     add_ipoint4_reg = 449467, add_ipoint5_reg = 449475, add_ipoint6_reg = 449483;

// Device-wide filter settings (holding registers).
inline constexpr int settings_exp_reg = 400218;
inline constexpr int settings_exp_current_reg = 400219;
inline constexpr int signal_inversion_reg = 400220;

// Each settings command pauses this long (seconds) before and after asking the live reading to stop.
inline constexpr double timeout = 0.4;

struct PointRegisters {
    int state, consumption, temp, pressure, freq, weight_imp;
    int mult_r, add_r, mult_i, add_i;
};
inline constexpr std::array<PointRegisters, 6> point_registers{{
    {state_point1_reg, consumption_point1_reg, temp_point1_reg, pressure_point1_reg, freq_point1, weight_imp_point1_reg,
     mult_rpoint1_reg, add_rpoint1_reg, mult_ipoint1_reg, add_ipoint1_reg},
    {state_point2_reg, consumption_point2_reg, temp_point2_reg, pressure_point2_reg, freq_point2, weight_imp_point2_reg,
     mult_rpoint2_reg, add_rpoint2_reg, mult_ipoint2_reg, add_ipoint2_reg},
    {state_point3_reg, consumption_point3_reg, temp_point3_reg, pressure_point3_reg, freq_point3, weight_imp_point3_reg,
     mult_rpoint3_reg, add_rpoint3_reg, mult_ipoint3_reg, add_ipoint3_reg},
    {state_point4_reg, consumption_point4_reg, temp_point4_reg, pressure_point4_reg, freq_point4, weight_imp_point4_reg,
     mult_rpoint4_reg, add_rpoint4_reg, mult_ipoint4_reg, add_ipoint4_reg},
    {state_point5_reg, consumption_point5_reg, temp_point5_reg, pressure_point5_reg, freq_point5, weight_imp_point5_reg,
     mult_rpoint5_reg, add_rpoint5_reg, mult_ipoint5_reg, add_ipoint5_reg},
    {state_point6_reg, consumption_point6_reg, temp_point6_reg, pressure_point6_reg, freq_point6, weight_imp_point6_reg,
     mult_rpoint6_reg, add_rpoint6_reg, mult_ipoint6_reg, add_ipoint6_reg},
}};

}  // namespace points

class Tab1 : public QFrame {
    Q_OBJECT
public:
    explicit Tab1(QWidget* parent = nullptr);
    ~Tab1() override;

    // The fifteen command-button variables the main window's status display observes.
    std::vector<tamris::ui::TextVariable*> commandVariables();

    // Live reading.
    void readbutton();
    void stopbutton();
    // Settings commands; `point` is 1 to 6.
    void readpoint(int point);
    void writepoint(int point);
    void readfilter();
    void writefilter();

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
    void stopLiveReading();                              // the opening pauses of every settings command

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

    std::unique_ptr<tamris::ui::LiveReader> reader_;
};
