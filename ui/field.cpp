/*
 * Wraps an entry, a label or a text variable behind one interface, and keeps the text and register
 * cells a field was filled with as dynamic properties on that holder's own QObject. fill() records
 * both, setText() drops the cells, and unchangedCells() returns them only while the current text
 * still equals the recorded text.
 */
#include "ui/field.h"

#include <QLabel>
#include <QLineEdit>
#include <QVariant>

#include "ui/text_variable.h"

namespace tamris::ui {

namespace {

// Kept on the field's own object, so the memory lives and dies with it.
constexpr const char* filled_text = "tamris_filled_text";
constexpr const char* filled_cells = "tamris_filled_cells";

// Puts count in bits 32 and up, words[0] in bits 16–31 and words[1] in bits 0–15. For example,
// count 2 with words 0x1234 and 0x5678 packs to 0x212345678, and unpack splits it back the same
// way.
qulonglong pack(const RegisterCells& cells) {
    return static_cast<qulonglong>(cells.count) << 32 | static_cast<qulonglong>(cells.words[0]) << 16 | cells.words[1];
}

RegisterCells unpack(qulonglong packed) {
    return RegisterCells{{static_cast<std::uint16_t>(packed >> 16), static_cast<std::uint16_t>(packed)},
                         static_cast<int>(packed >> 32)};
}

}  // namespace

Field::Field(QLineEdit* entry) : entry_(entry) {}
Field::Field(QLabel* label) : label_(label) {}
Field::Field(TextVariable* variable) : variable_(variable) {}

QObject* Field::object() const {
    if (entry_ != nullptr) return entry_;
    if (label_ != nullptr) return label_;
    return variable_;
}

QString Field::text() const {
    if (entry_ != nullptr) return entry_->text();
    if (label_ != nullptr) return label_->text();
    return variable_->get();
}

void Field::setText(const QString& text) const {
    // Dropping the cells first means any text set this way is written back as typed, even one
    // equal to the filled text.
    object()->setProperty(filled_cells, QVariant());
    if (entry_ != nullptr)
        entry_->setText(text);
    else if (label_ != nullptr)
        label_->setText(text);
    else
        variable_->set(text);
}

void Field::fill(const QString& text, const RegisterCells& cells) const {
    setText(text);
    // With no cells there is nothing to restore exactly; the setText above has already cleared any
    // older cells.
    if (cells.count == 0) return;
    object()->setProperty(filled_text, text);
    object()->setProperty(filled_cells, pack(cells));
}

std::optional<RegisterCells> Field::unchangedCells() const {
    const QVariant cells = object()->property(filled_cells);
    if (!cells.isValid() || object()->property(filled_text).toString() != text()) return std::nullopt;
    return unpack(cells.toULongLong());
}

}  // namespace tamris::ui
