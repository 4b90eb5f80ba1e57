// The heat systems tab: heat totals, power, flow direction and state of one heat system at a time.
#pragma once
#include <QFrame>
#include <vector>

#include "ui/text_variable.h"

class Tab2 : public QFrame {
    Q_OBJECT
public:
    explicit Tab2(QWidget* parent = nullptr);

    // Command-button variables the main window's status display observes.
    std::vector<tamris::ui::TextVariable*> commandVariables();
};
