// The device parameters tab: clock, bus settings, serial number, firmware checksum, journal.
#pragma once
#include <array>
#include <ctime>
#include <functional>

#include "settings/device_parameters.h"
#include "ui/tab_frame.h"
#include "ui/text_variable.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tamris::ui {
class Command;
}

namespace system_settings {

// The workstation's local wall-clock time as device seconds (the local date and time counted as if UTC).
long long local_seconds(std::time_t now);

}  // namespace system_settings

class Tab8 : public tamris::ui::TabFrame {
    Q_OBJECT
public:
    explicit Tab8(int index, QWidget* parent = nullptr);

    void version_command();
    void readserialnumber();
    void writeserialnumber();
    void readcrc();
    void readsettings();
    void writeadress();
    void writerate();
    void writedelay();
    void read_date();
    void writetime();
    void writesystemtime();
    void readjournal();
    void writejournal();
    void readruletc();
    void writeruletc();
    void readns0();
    void writens0();

    // Where "Записать системное время" takes the workstation's time from (the system clock unless replaced).
    void setWorkstationClock(std::function<std::time_t()> clock) { workstation_clock_ = std::move(clock); }

private:
    // The common step of both clock writes; false when nothing was set.
    bool write_date(tamris::ui::Command& command, int mode);
    QPushButton* button(tamris::ui::TextVariable* caption, const char* name, void (Tab8::*handler)());

    tamris::ui::TextVariable* textvariable_version_button;
    tamris::ui::TextVariable* textvariable_readserialnumber;
    tamris::ui::TextVariable* textvariable_writeserialnumber;
    tamris::ui::TextVariable* textvariable_read_crc;
    tamris::ui::TextVariable* textvariable_read_settings;
    tamris::ui::TextVariable* textvariable_write_adress;
    tamris::ui::TextVariable* textvariable_write_rate;
    tamris::ui::TextVariable* textvariable_write_rts;
    tamris::ui::TextVariable* textvariable_read_time;
    tamris::ui::TextVariable* textvariable_write_time;
    tamris::ui::TextVariable* textvariable_write_system_time;
    tamris::ui::TextVariable* textvariable_read_rule_tc;
    tamris::ui::TextVariable* textvariable_write_rule_tc;
    tamris::ui::TextVariable* textvariable_read_journal;
    tamris::ui::TextVariable* textvariable_write_journal;
    tamris::ui::TextVariable* textvariable_read_ns0;
    tamris::ui::TextVariable* textvariable_write_ns0;

    QLabel* version_ = nullptr;
    QLineEdit* serialnumber_ = nullptr;
    QLineEdit* crc_ = nullptr;
    QLineEdit* adress_ = nullptr;
    QComboBox* rate_ = nullptr;
    QLineEdit* delay_ = nullptr;
    QLineEdit* date_ = nullptr;
    QLineEdit* journal_ = nullptr;
    QComboBox* rule_tc_ = nullptr;
    QLineEdit* ns0_ = nullptr;

    std::function<std::time_t()> workstation_clock_;
};
