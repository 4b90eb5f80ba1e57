// What a screen reader calls each control: the words the tab shows around it, never the control's own value or a
// symbol between fields ("*h", ">"). Most entries are named by the label before them when first shown (see
// entry_conventions.h); the helpers here name what no single label does: a grid's cells from their row and column
// headings, a row of fields under one mode button, a caption that repeats in one view ("Прочитать"), a check box
// whose label stands beside it.
#pragma once
#include <QString>

class QAbstractButton;
class QGridLayout;
class QLabel;
class QWidget;

namespace tamris::ui {

// GUI thread, once, after the QApplication exists. Qt on Linux names a drop-down list by its current text and leaves
// its label to a relation that not every reader follows; from here on a list is named by its accessible name or the
// label that points at it, and its value stays its value.
void install_accessible_names();

// "<context>: <what>", or `what` alone without a context: the one shape of every composed name.
QString spoken(const QString& context, const QString& what);

// `control` is called `what`, after `context` ("Ситуация 2, условие 1" and "параметр").
void name(QWidget* control, const QString& context, const QString& what);

// `label` names `control`: it points at it (its buddy, which a screen reader follows) and the control carries its
// text, after `context` when the label alone repeats in the view ("Точка 5, Преобразователи" and "ПД").
void label_for(QLabel* label, QWidget* control, const QString& context = {});

// `button` is called by its caption after `context` ("Серийный номер: Прочитать"), for a caption that repeats in one
// view or says nothing in words ("+"); a caption bound to a variable keeps the name up to date.
void name_by_caption(QAbstractButton* button, const QString& context);
// The caption of a button named by it changed (bind_caption calls it).
void caption_changed(QAbstractButton* button);

// Every input and check box in `grid` named by its headings, "<row>: <column>": the row's heading is the label in
// `heading_column` of its row, the column's the nearest label above it in its column (past the cells of the rows
// between). A column heading over a single control becomes that control's buddy. Controls already named, push
// buttons and cells with no heading are left alone.
void name_cells(QGridLayout* grid, int heading_column = 0);

}  // namespace tamris::ui
