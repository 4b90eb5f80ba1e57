// The channels tab: live readings, state flags and parameters of the selected flow channel.
#pragma once
#include <QFrame>
#include <vector>

#include "ui/text_variable.h"

class Tab10 : public QFrame {
    Q_OBJECT
public:
    explicit Tab10(QWidget* parent = nullptr);

    // Command-button variables the main window's status display observes.
    std::vector<tamris::ui::TextVariable*> commandVariables();
};
