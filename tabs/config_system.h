// The system configuration tab: which measuring points feed each flow channel, the total-heat formula, the heat
// formulas W1, W2 and W3 of each heat system, and each measuring point's sensors and pulse weight.
#pragma once
#include <QString>
#include <QStringList>
#include <array>

#include "link/families.h"
#include "settings/system_configuration.h"
#include "ui/tab_frame.h"
#include "ui/text_variable.h"

class QLineEdit;
class QTabWidget;
class QWidget;

namespace tamris::ui {
class SubTabs;
}

namespace config_system {

// The seven flow channels a channel field can choose.
inline const QStringList w_list = {"0", "1", "2", "3", "4", "5", "6"};

// A pulse weight kept in the register as pulses per litre × 1000, as shown: with 2 to 6 decimals, as few as make the
// text write back the same single (0.001 pulses per litre shows "0.001", never "0.00").
QString weight_text(float stored);

}  // namespace config_system

class Tab9 : public tamris::ui::TabFrame {
    Q_OBJECT
public:
    explicit Tab9(int index, QWidget* parent = nullptr);

    // Attaches the fields' observers; run once by the entry point after the window is built.
    void observeFields() override;

    // Channel sources and total heat.
    void readconfiguration();
    void writeconfiguration();
    void readsumma();
    void writesumma();
    // Formulas of the heat system whose sub-tab is selected.
    void readconfiguration_temp();
    void writeconfiguration_temp();
    // Configuration of the point whose sub-tab is selected.
    void readconfigpoint();
    void writeconfigpoint();
    void writeweight();

    // Views of the selected sub-tabs, built afresh.
    void create_base_notebook_temp();
    void create_base_notebook_config_point();
    // A change of the selected heat-system sub-tab: while a connection is open, its formulas are read.
    void select_tab_notebook_temp(int index);

    // Observer of channel field `field` of formula w (1, 2): the other fields of its group follow it.
    void change_textvariable_w(int w, config_system::FieldName field);

    static const QStringList list_type_sensors1, list_w100, list_r0, list_type_sensors2, list_minimum_sensors,
        list_maximum_sensors;

private:
    QWidget* buildChannels();
    QWidget* buildTempView(int index);
    QWidget* buildSummaView();
    QWidget* buildPointView(int index);
    QWidget* buildFormulaFrame(int w);

    tamris::ui::TextVariable* textvariable_read_configuration;
    tamris::ui::TextVariable* textvariable_write_configuration;
    tamris::ui::TextVariable* textvariable_read_summa;
    tamris::ui::TextVariable* textvariable_write_summa;
    tamris::ui::TextVariable* textvariable_read_configuration_temp;
    tamris::ui::TextVariable* textvariable_write_configuration_temp;
    tamris::ui::TextVariable* textvariable_read_config_point;
    tamris::ui::TextVariable* textvariable_write_config_point;
    tamris::ui::TextVariable* textvariable_write_weight;

    // Channel sources of channels 0 to 6.
    std::array<QLineEdit*, 7> pressure_point_{};
    std::array<QLineEdit*, 7> temperature_point_{};
    // Total heat: a choice 0 to 4, a device value no choice stands for, or empty after a failed read.
    tamris::ui::TextVariable* summa_;
    // Formula selectors of W1, W2, W3 (empty after a failed read) and the channel fields of W1 and W2.
    std::array<tamris::ui::TextVariable*, 3> textvariable_checkbutton_w{};
    std::array<std::array<tamris::ui::TextVariable*, config_system::field_count>, 2> textvariable_w{};
    // Point configuration: list texts, the pulse weight's text, and "1"/"0" for the three connected sensors.
    tamris::ui::TextVariable* type_sensors1_;
    tamris::ui::TextVariable* w100_;
    tamris::ui::TextVariable* r0_;
    tamris::ui::TextVariable* type_sensors2_;
    tamris::ui::TextVariable* minimum_sensors_;
    tamris::ui::TextVariable* maximum_sensors_;
    tamris::ui::TextVariable* weight_impulse_;
    tamris::ui::TextVariable* enabled_temp_;
    tamris::ui::TextVariable* enabled_pressure_;
    tamris::ui::TextVariable* enabled_flow_;

    tamris::ui::SubTabs* notebook_temp_ = nullptr;
    tamris::ui::SubTabs* notebook_config_point_ = nullptr;
};
