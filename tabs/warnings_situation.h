// The abnormal situations tab: conditions and reactions of each heat system's situations.
#pragma once
#include "ui/tab_frame.h"

class Tab3 : public tamris::ui::TabFrame {
    Q_OBJECT
public:
    explicit Tab3(int index, QWidget* parent = nullptr);

    // Attaches the fields' observers; run once by the entry point after the window is built.
    void observeFields() override;
};
