// The abnormal situations tab: conditions and reactions of each heat system's situations.
#pragma once
#include <QFrame>
#include <vector>

#include "ui/text_variable.h"

class Tab3 : public QFrame {
    Q_OBJECT
public:
    explicit Tab3(QWidget* parent = nullptr);

    // Command-button variables the main window's status display observes.
    std::vector<tamris::ui::TextVariable*> commandVariables();

    // Attaches the condition and reaction fields' observers; run once by the entry point after the window is built.
    void observeFields();
};
