// The discrete output tab.
#pragma once
#include <QFrame>
#include <vector>

#include "ui/text_variable.h"

class Tab4 : public QFrame {
    Q_OBJECT
public:
    explicit Tab4(QWidget* parent = nullptr);

    // Command-button variables the main window's status display observes.
    std::vector<tamris::ui::TextVariable*> commandVariables();
};
