#include "ui/bind.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>

#include "ui/text_variable.h"

namespace tamris::ui {

void bind_caption(QAbstractButton* button, TextVariable& variable) {
    button->setText(variable.get());
    QObject::connect(&variable, &TextVariable::changed, button, &QAbstractButton::setText);
}

void bind_entry(QLineEdit* entry, TextVariable& variable) {
    entry->setText(variable.get());
    QObject::connect(&variable, &TextVariable::changed, entry, [entry](const QString& text) {
        if (entry->text() != text) entry->setText(text);  // keeps the cursor while the user types
    });
    QObject::connect(entry, &QLineEdit::textEdited, &variable, &TextVariable::set);
}

namespace {

void show_in_combo(QComboBox* box, const QString& text) {
    if (box->isEditable()) {
        if (box->currentText() != text) box->setEditText(text);
        return;
    }
    box->setCurrentIndex(box->findText(text));
}

}  // namespace

void bind_combo(QComboBox* box, TextVariable& variable) {
    show_in_combo(box, variable.get());
    QObject::connect(&variable, &TextVariable::changed, box, [box](const QString& text) { show_in_combo(box, text); });
    QObject::connect(box, &QComboBox::textActivated, &variable, &TextVariable::set);
    if (box->isEditable()) QObject::connect(box->lineEdit(), &QLineEdit::textEdited, &variable, &TextVariable::set);
}

void bind_check(QAbstractButton* check, TextVariable& variable) {
    check->setCheckable(true);
    check->setChecked(variable.get() == QLatin1String("1"));
    QObject::connect(&variable, &TextVariable::changed, check,
                     [check](const QString& text) { check->setChecked(text == QLatin1String("1")); });
    QObject::connect(check, &QAbstractButton::clicked, &variable,
                     [&variable](bool checked) { variable.set(checked ? QStringLiteral("1") : QStringLiteral("0")); });
}

void bind_radio(QAbstractButton* radio, TextVariable& variable, const QString& value) {
    radio->setCheckable(true);
    radio->setChecked(variable.get() == value);
    QObject::connect(&variable, &TextVariable::changed, radio, [radio, value](const QString& text) {
        if (text == value || !radio->isChecked()) {
            radio->setChecked(text == value);
            return;
        }
        // An exclusive group refuses to uncheck its checked button; a value no radio holds shows none checked.
        const bool exclusive = radio->autoExclusive();
        radio->setAutoExclusive(false);
        radio->setChecked(false);
        radio->setAutoExclusive(exclusive);
    });
    QObject::connect(radio, &QAbstractButton::clicked, &variable, [&variable, value] { variable.set(value); });
}

}  // namespace tamris::ui
