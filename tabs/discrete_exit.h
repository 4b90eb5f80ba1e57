// The discrete output tab: the signal type, the parameter that drives the output, two operand indices with an
// action each, and a coefficient, translated between the radio buttons and the codes the device stores.
#pragma once
#include <QStringList>
#include <optional>

#include "ui/tab_frame.h"
#include "ui/text_variable.h"

class QLineEdit;

namespace discrete_exit {

// Holding registers.
inline constexpr int type_signal_reg = 400200;
inline constexpr int param_reg = 400201;
inline constexpr int index_1_reg = 400202;
inline constexpr int index_2_reg = 400203;
inline constexpr int action_reg = 400204;
inline constexpr int action2_reg = 400205;
inline constexpr int coe_reg = 449433;  // float pair

// Radio-button values: 0 to count − 1 of each group.
inline constexpr int type_signal_count = 3;  // "Не задан", "Частотный", "Логический"
inline constexpr int param_count = 6;        // "Расход" … "T-система 3"
inline constexpr int action_count = 7;       // "Нет", "+", "-", "*", "/", "<", ">"
inline constexpr int action2_count = 4;      // "+", "-", "*", "/"

// Code translation, device code ↔ radio value; `type` is the signal type value. A value outside a group's range
// comes only from a device code and is written back as that code, so the tables need not be inverse there.
int param_code(int value);
int param_value(long long code);
int action_code(int value, int type);
int action_value(long long code, int type);
int action2_code(int value, int type);
int action2_value(long long code, int type);
// The index as stored: one less than typed but for a point parameter ("Расход" to "Давление") with index 0 to 6.
long long index_code(long long typed, int param);
// The index as shown: one more than stored when the parameter code is 5 or more ("T-система 1" to "T-система 3").
long long index_shown(long long code, long long param_code);

}  // namespace discrete_exit

class Tab4 : public tamris::ui::TabFrame {
    Q_OBJECT
public:
    explicit Tab4(int index, QWidget* parent = nullptr);

    void readexit();
    void writeexit();

private:
    // A radio group held as an integer; `read_code` is the device code it was last read from.
    struct Group {
        tamris::ui::TextVariable* variable = nullptr;
        int count = 0;
        std::optional<long long> read_code;

        int value() const;
        bool shown() const;  // some button stands for the value
        void select(long long value, long long code);
    };

    QWidget* buildGroup(const QString& title, Group& group, const QStringList& captions, const QString& name);
    QWidget* buildEntry(const QString& title, QLineEdit*& entry, const QString& initial, const QString& name);

    tamris::ui::TextVariable* textvariable_read_exit;
    tamris::ui::TextVariable* textvariable_write_exit;

    Group type_signal_;
    Group param_;
    Group action_;
    Group action2_;
    QLineEdit* index_1_ = nullptr;
    QLineEdit* index_2_ = nullptr;
    QLineEdit* coe_ = nullptr;
    // The parameter code each index was read with: an untouched index goes back as read only under that code.
    std::optional<long long> index_1_param_;
    std::optional<long long> index_2_param_;
};
