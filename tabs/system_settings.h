// The device parameters tab: clock, bus settings, serial number, firmware checksum, journal.
#pragma once
#include <QFrame>
#include <vector>

#include "ui/text_variable.h"

class Tab8 : public QFrame {
    Q_OBJECT
public:
    explicit Tab8(QWidget* parent = nullptr);

    // Command-button variables the main window's status display observes.
    std::vector<tamris::ui::TextVariable*> commandVariables();
};
