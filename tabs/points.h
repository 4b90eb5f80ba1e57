// The points tab: live readings of the six measuring points, their corrections and the filter settings.
#pragma once
#include <QFrame>
#include <vector>

#include "app/text_variable.h"

class Tab1 : public QFrame {
    Q_OBJECT
public:
    explicit Tab1(QWidget* parent = nullptr);
    ~Tab1() override;

    // The fifteen command-button variables the main window's status display observes.
    std::vector<tamris::ui::TextVariable*> commandVariables();

private:
    tamris::ui::TextVariable* textvariable_read_button;
    tamris::ui::TextVariable* textvariable_read_button_point[6];
    tamris::ui::TextVariable* textvariable_write_button_point[6];
    tamris::ui::TextVariable* textvariable_read_filter_button;
    tamris::ui::TextVariable* textvariable_write_filter_button;
};
