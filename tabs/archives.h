// The archives tab: reading the device's archives into a table and saving them to a file.
#pragma once
#include <QFrame>
#include <vector>

#include "ui/text_variable.h"

class Tab5 : public QFrame {
    Q_OBJECT
public:
    explicit Tab5(QWidget* parent = nullptr);

    // Command-button variables the main window's status display observes.
    std::vector<tamris::ui::TextVariable*> commandVariables();
};
