// The system configuration tab: channel sources, total heat, heat-system formulas and point configuration.
#pragma once
#include "ui/tab_frame.h"

class Tab9 : public tamris::ui::TabFrame {
    Q_OBJECT
public:
    explicit Tab9(int index, QWidget* parent = nullptr);

    // Attaches the fields' observers; run once by the entry point after the window is built.
    void observeFields() override;
};
