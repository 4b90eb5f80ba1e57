#include "ui/widgets.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <algorithm>

#include "ui/bind.h"
#include "ui/command.h"
#include "ui/text_variable.h"

namespace tamris::ui {

namespace {

QSize text_size(const QWidget* widget, int text_width) { return {text_width, widget->fontMetrics().height()}; }

// A label at least `chars` digits wide whose least width follows its text: a longer value widens it, even where the
// layout has no room to spare, rather than being cut.
class ValueLabel : public QLabel {
public:
    ValueLabel(int chars, QWidget* parent) : QLabel(parent), chars_(chars) {}
    QSize sizeHint() const override { return widened(QLabel::sizeHint()); }
    QSize minimumSizeHint() const override { return widened(QLabel::minimumSizeHint()); }

private:
    // The label's own extra around its text (the style's frame, its margin and indent), around `chars` digits.
    QSize widened(QSize hint) const {
        const QFontMetrics metrics = fontMetrics();
        const int shown = metrics.boundingRect(0, 0, 2000, 2000, static_cast<int>(alignment()), text()).width();
        hint.setWidth(std::max(hint.width(), QLabel::sizeHint().width() - shown + char_width(this, chars_)));
        return hint;
    }

    int chars_;
};

}  // namespace

int char_width(const QWidget* widget, int chars) {
    // The string's width, not one digit's times `chars`: at a large font the digits' fractions add up to pixels. Its
    // advance rounded, or its laid-out width rounded up, whichever is more, as each control measures its text.
    const QFontMetrics metrics = widget->fontMetrics();
    const QString digits(chars, QLatin1Char('0'));
    return std::max(metrics.horizontalAdvance(digits), metrics.size(Qt::TextSingleLine, digits).width());
}

int entry_width(const QLineEdit* entry, int chars) {
    // As QLineEdit measures its own hint: the text, its fixed margin of 2 pixels a side and the text margins inside
    // the frame that the style draws; and room for the cursor after the last character, without which a full entry
    // scrolls its first pixel out of sight.
    QStyleOptionFrame option;
    option.initFrom(entry);
    QStyle* style = entry->style();
    option.lineWidth = entry->hasFrame() ? style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, entry) : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    const QMargins margins = entry->textMargins();
    const int text = char_width(entry, chars) + style->pixelMetric(QStyle::PM_TextCursorWidth, &option, entry) + 2 * 2 +
                     margins.left() + margins.right();
    return style->sizeFromContents(QStyle::CT_LineEdit, &option, text_size(entry, text), entry).width();
}

int button_width(const QPushButton* button, int chars) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    if (button->autoDefault()) option.features |= QStyleOptionButton::AutoDefaultButton;
    if (button->isDefault()) option.features |= QStyleOptionButton::DefaultButton;
    const QSize digits = button->style()->sizeFromContents(QStyle::CT_PushButton, &option,
                                                           text_size(button, char_width(button, chars)), button);
    // A caption of letters may be wider than as many digits.
    return std::max(digits.width(), button->sizeHint().width());
}

int choice_width(const QComboBox* box, int chars) {
    int text = char_width(box, chars);
    const QFontMetrics metrics = box->fontMetrics();
    // An item's ink may reach past its advance (an italic's overhang): the larger of the two, as the box measures.
    for (int i = 0; i < box->count(); ++i)
        text = std::max(
            {text, metrics.horizontalAdvance(box->itemText(i)), metrics.boundingRect(box->itemText(i)).width()});
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.editable = box->isEditable();
    option.frame = box->hasFrame();
    option.currentText = box->currentText();
    return box->style()->sizeFromContents(QStyle::CT_ComboBox, &option, text_size(box, text), box).width();
}

QLineEdit* entry(QWidget* parent, int chars, const QString& text) {
    auto* created = new QLineEdit(text, parent);
    created->setFixedWidth(entry_width(created, chars));
    return created;
}

QLineEdit* entry(QWidget* parent, int chars, TextVariable& variable) {
    QLineEdit* created = entry(parent, chars);
    bind_entry(created, variable);
    return created;
}

QLabel* value_label(QWidget* parent, int chars, const QString& text) {
    auto* created = new ValueLabel(chars, parent);
    created->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    created->setText(text);
    created->setSizePolicy(QSizePolicy::Fixed, created->sizePolicy().verticalPolicy());
    return created;
}

QLabel* value_label(QWidget* parent, int chars, TextVariable& variable) {
    QLabel* created = value_label(parent, chars, variable.get());
    QObject::connect(&variable, &TextVariable::changed, created, &QLabel::setText);
    return created;
}

QComboBox* choice_box(QWidget* parent, const QStringList& items, int chars) {
    auto* created = new QComboBox(parent);
    created->addItems(items);
    created->setFixedWidth(choice_width(created, chars));
    return created;
}

QComboBox* choice_box(QWidget* parent, const QStringList& items, int chars, TextVariable& variable) {
    QComboBox* created = choice_box(parent, items, chars);
    bind_combo(created, variable);
    return created;
}

QPushButton* command_button(QWidget* parent, const QString& name, TextVariable& caption,
                            std::function<void()> handler) {
    QPushButton* created = command_button(parent, name, caption.get(), std::move(handler));
    bind_caption(created, caption);
    return created;
}

QPushButton* command_button(QWidget* parent, const QString& name, const QString& caption,
                            std::function<void()> handler) {
    auto* created = named(new QPushButton(caption, parent), name);
    on_press(created, std::move(handler));
    return created;
}

QPushButton* window_button(QWidget* parent, const QString& name, const QString& caption,
                           std::function<void()> handler) {
    auto* created = named(new QPushButton(caption, parent), name);
    QObject::connect(created, &QPushButton::clicked, created, std::move(handler));
    return created;
}

QBoxLayout* packed(QBoxLayout* layout, std::initializer_list<QWidget*> widgets) {
    for (QWidget* widget : widgets) layout->addWidget(widget);
    layout->addStretch();
    return layout;
}

QLabel* label(const QString& text, const QString& colour) {
    auto* created = new QLabel(text);
    if (!colour.isEmpty()) created->setStyleSheet(QStringLiteral("color: %1").arg(colour));
    return created;
}

QLabel* bold_label(const QString& text, QFont font) {
    auto* created = new QLabel(text);
    font.setBold(true);
    created->setFont(font);
    return created;
}

void close_on_escape(QWidget* window) {
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    escape->setContext(Qt::WindowShortcut);
    QObject::connect(escape, &QShortcut::activated, window, &QWidget::close);
}

}  // namespace tamris::ui
