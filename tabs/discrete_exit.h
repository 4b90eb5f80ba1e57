// The discrete output tab: the signal type, the parameter that drives the output, two operand indices with an
// action each, and a coefficient, translated between the radio buttons and the codes the device stores.
#pragma once
#include <QStringList>
#include <optional>

#include "settings/discrete_output.h"
#include "ui/tab_frame.h"
#include "ui/text_variable.h"

class QLineEdit;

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

    // `spoken`, when given, goes before each caption in the name a screen reader says: the two "Действие" frames
    // hold the same symbols.
    QWidget* buildGroup(const QString& title, Group& group, const QStringList& captions, const QString& name,
                        const QString& spoken = {});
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
