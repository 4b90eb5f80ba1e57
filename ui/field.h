// A field that a settings command fills from the device and writes back: an entry, a label, or a text variable
// behind a sub-tab view that comes and goes.
//
// Exact write-back. A field filled from registers remembers the text it was given and the cells it came from. When
// its text is still that text at write time, the cells are written back as they were read, so nothing the display
// rounded away (0.555 shown "0.56", a pulse weight of 0.001 shown "0.00") and no register bits the text leaves out
// are lost; a text the user changed is written as typed.
#pragma once
#include <QString>
#include <optional>

#include "link/registers.h"

class QLabel;
class QLineEdit;
class QObject;

namespace tamris::ui {

class TextVariable;

class Field {
public:
    Field(QLineEdit* entry);
    Field(QLabel* label);
    Field(TextVariable* variable);

    QString text() const;
    void setText(const QString& text) const;  // forgets what the field was filled from

    // The field shows `text`, read from `cells`.
    void fill(const QString& text, const RegisterCells& cells) const;
    // The cells the field was filled from, while its text is the one it was filled with.
    std::optional<RegisterCells> unchangedCells() const;

private:
    QObject* object() const;
    QLineEdit* entry_ = nullptr;
    QLabel* label_ = nullptr;
    TextVariable* variable_ = nullptr;
};

}  // namespace tamris::ui
