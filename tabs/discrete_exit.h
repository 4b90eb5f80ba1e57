// The discrete output tab.
#pragma once
#include "ui/tab_frame.h"

class Tab4 : public tamris::ui::TabFrame {
    Q_OBJECT
public:
    explicit Tab4(int index, QWidget* parent = nullptr);
};
