#include "ui/bind.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <memory>

#include "ui/accessible_names.h"
#include "ui/text_variable.h"

namespace tamris::ui {

namespace {

// While the program shows its variable's text in the widget, the widget's change signal is the program's own
// echo: it must neither write the variable again nor pass for the user's edit.
class Echo {
public:
    struct Showing {
        explicit Showing(Echo& echo) : echo_(echo) { echo_.showing_ = true; }
        ~Showing() { echo_.showing_ = false; }
        Showing(const Showing&) = delete;
        Showing& operator=(const Showing&) = delete;

    private:
        Echo& echo_;
    };
    bool showing() const { return showing_; }

private:
    bool showing_ = false;
};

void show_in_combo(QComboBox* box, const QString& text) {
    if (box->isEditable()) {
        if (box->currentText() != text) box->setEditText(text);
        return;
    }
    box->setCurrentIndex(box->findText(text));
}

}  // namespace

void bind_caption(QAbstractButton* button, TextVariable& variable) {
    button->setText(variable.get());
    QObject::connect(&variable, &TextVariable::changed, button, [button](const QString& text) {
        button->setText(text);
        caption_changed(button);
    });
}

// The widget's value is followed whatever changed it: typing, paste, undo, drag and drop, or assistive technology,
// which sets a text or toggles a button without the signals that only the keyboard and the mouse send.
void bind_entry(QLineEdit* entry, TextVariable& variable) {
    entry->setText(variable.get());
    auto echo = std::make_shared<Echo>();
    QObject::connect(&variable, &TextVariable::changed, entry, [entry, echo](const QString& text) {
        if (entry->text() == text) return;  // keeps the cursor while the user types
        const Echo::Showing showing(*echo);
        entry->setText(text);
    });
    QObject::connect(entry, &QLineEdit::textChanged, &variable, [&variable, echo](const QString& text) {
        if (!echo->showing() && variable.get() != text) variable.set(text);
    });
    // Typing the text the field already shows is still the user's word on it ("0.000" over a default "0.000").
    QObject::connect(entry, &QLineEdit::textEdited, &variable, &TextVariable::set);
}

void bind_combo(QComboBox* box, TextVariable& variable) {
    show_in_combo(box, variable.get());
    auto echo = std::make_shared<Echo>();
    QObject::connect(&variable, &TextVariable::changed, box, [box, echo](const QString& text) {
        const Echo::Showing showing(*echo);
        show_in_combo(box, text);
    });
    // The current text follows both a choice from the list and an editable box's typing.
    QObject::connect(box, &QComboBox::currentTextChanged, &variable, [&variable, echo](const QString& text) {
        if (!echo->showing() && variable.get() != text) variable.set(text);
    });
}

void bind_check(QAbstractButton* check, TextVariable& variable) {
    check->setCheckable(true);
    check->setChecked(variable.get() == QLatin1String("1"));
    auto echo = std::make_shared<Echo>();
    QObject::connect(&variable, &TextVariable::changed, check, [check, echo](const QString& text) {
        const Echo::Showing showing(*echo);
        check->setChecked(text == QLatin1String("1"));
    });
    QObject::connect(check, &QAbstractButton::toggled, &variable, [&variable, echo](bool checked) {
        if (!echo->showing()) variable.set(checked ? QStringLiteral("1") : QStringLiteral("0"));
    });
}

void bind_radio(QAbstractButton* radio, TextVariable& variable, const QString& value) {
    radio->setCheckable(true);
    radio->setChecked(variable.get() == value);
    auto echo = std::make_shared<Echo>();
    QObject::connect(&variable, &TextVariable::changed, radio, [radio, value, echo](const QString& text) {
        const Echo::Showing showing(*echo);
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
    // The button that becomes checked writes its value; the one that loses the check leaves it to that one.
    QObject::connect(radio, &QAbstractButton::toggled, &variable, [&variable, value, echo](bool checked) {
        if (checked && !echo->showing()) variable.set(value);
    });
}

}  // namespace tamris::ui
