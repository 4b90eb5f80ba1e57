// The heat systems tab: heat totals, power, flow direction and state of one heat system at a time.
#pragma once
#include <QString>
#include <array>
#include <memory>

#include "link/families.h"
#include "link/registers.h"
#include "ui/tab_frame.h"
#include "ui/text_variable.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace tamris::ui {
class Lamp;
class LiveCycle;
class LiveReader;
class SubTabs;
}  // namespace tamris::ui

namespace warm_system {

// Heat totals of heat systems 1 to 3 (holding register pairs): each total is a whole part and a fraction, the
// three whole parts of a heat system first, then its three fractions.
inline constexpr tamris::RegisterBlock total_block{tamris::heat_system(449153, 12)};
inline constexpr tamris::RegisterFamily warm1_whole = total_block.at(0), warm2_whole = total_block.at(2),
                                        warm3_whole = total_block.at(4), warm1_fraction = total_block.at(6),
                                        warm2_fraction = total_block.at(8), warm3_fraction = total_block.at(10);
// Power in watts (input register pairs).
inline constexpr tamris::RegisterBlock power_block{tamris::heat_system(349153, 6)};
inline constexpr tamris::RegisterFamily power1 = power_block.at(0), power2 = power_block.at(2),
                                        power3 = power_block.at(4);
// The heat system's 32-bit state word (input register pair).
inline constexpr tamris::RegisterFamily state_warm = tamris::heat_system(332771, 2);

// The device's, whichever heat system is shown.
inline constexpr int summa_warm_reg = 349299;
inline constexpr int direction_stream_reg = 300008;

struct HeatSystemRegisters {
    std::array<int, 3> whole, fraction, power;
    int state;
};
constexpr HeatSystemRegisters registers_of(int system) {
    return {{warm1_whole(system), warm2_whole(system), warm3_whole(system)},
            {warm1_fraction(system), warm2_fraction(system), warm3_fraction(system)},
            {power1(system), power2(system), power3(system)},
            state_warm(system)};
}
inline constexpr std::array<HeatSystemRegisters, 3> heat_system_registers{registers_of(1), registers_of(2),
                                                                          registers_of(3)};

// State-word bits of the indicators: the first group lights bits 0 to 11 in order, the second these, top to bottom.
inline constexpr int first_group_size = 12;
inline constexpr std::array<int, 6> second_group_bits{17, 12, 13, 14, 15, 16};

}  // namespace warm_system

class Tab2 : public tamris::ui::TabFrame {
    Q_OBJECT
public:
    explicit Tab2(int index, QWidget* parent = nullptr);
    ~Tab2() override;

    // `page` is 0 to 2, heat system page + 1.
    void startread(int page);
    void stopread();
    void write(int page);

    int page() const;  // the selected page
    QTabWidget* notebook() const { return notebook_; }

private:
    // What the program last put into a heat-total field, so that "Записать" can tell the user's text from its own.
    struct TotalSource {
        QString text;    // the text the program gave the field
        int system = 0;  // heat system it was read from; 0: a default
        tamris::RegisterCells whole, fraction;
        bool typed = false;  // the user edited the field since
    };
    struct View {
        QPushButton* start = nullptr;
        QPushButton* stop = nullptr;
        std::array<tamris::ui::Lamp*, 18> lamps{};  // bits 0 to 17
    };

    QWidget* create_channel_warm(int page);
    void showReading(bool reading);
    void showTotal(int term, const QString& text, int system, const tamris::RegisterCells& whole,
                   const tamris::RegisterCells& fraction);
    void showDefaults();
    bool startread_tread(tamris::ui::LiveCycle& cycle);  // one cycle of the live reading, on its worker

    tamris::ui::TextVariable* textvariable_write_button;
    tamris::ui::TextVariable* textvariable_start_read;
    std::array<tamris::ui::TextVariable*, 3> textvariable_warm{};   // textvariable_warm1 … 3
    std::array<tamris::ui::TextVariable*, 3> textvariable_power{};  // textvariable_power1 … 3
    tamris::ui::TextVariable* textvariable_summa_warm;
    tamris::ui::TextVariable* textvariable_direction_stream;

    std::array<TotalSource, 3> sources_{};
    QTabWidget* notebook_ = nullptr;
    tamris::ui::SubTabs* sub_tabs_ = nullptr;  // owned by the notebook
    View view_{};                              // of the view that exists

    std::unique_ptr<tamris::ui::LiveReader> reader_;
};
