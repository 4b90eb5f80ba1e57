// The system configuration tab: channel sources, total heat, heat-system formulas and point configuration.
#pragma once
#include <QFrame>
#include <vector>

#include "ui/text_variable.h"

class Tab9 : public QFrame {
    Q_OBJECT
public:
    explicit Tab9(QWidget* parent = nullptr);

    // Command-button variables the main window's status display observes.
    std::vector<tamris::ui::TextVariable*> commandVariables();

    // Attaches the formula fields' observers; run once by the entry point after the window is built.
    void observeFields();
};
