#include "tabs/points.h"

using tamris::ui::TextVariable;

Tab1::Tab1(QWidget* parent) : QFrame(parent) {
    textvariable_read_button = new TextVariable(QStringLiteral("Чтение данных"), this);
    for (int i = 0; i < 6; ++i) {
        textvariable_read_button_point[i] = new TextVariable(QStringLiteral("Прочитать"), this);
        textvariable_write_button_point[i] = new TextVariable(QStringLiteral("Записать"), this);
    }
    textvariable_read_filter_button = new TextVariable(QStringLiteral("Прочитать"), this);
    textvariable_write_filter_button = new TextVariable(QStringLiteral("Записать"), this);
}

Tab1::~Tab1() = default;

std::vector<TextVariable*> Tab1::commandVariables() {
    std::vector<TextVariable*> v{textvariable_read_button};
    for (auto* t : textvariable_read_button_point) v.push_back(t);
    for (auto* t : textvariable_write_button_point) v.push_back(t);
    v.push_back(textvariable_read_filter_button);
    v.push_back(textvariable_write_filter_button);
    return v;
}
