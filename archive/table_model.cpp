/*
 * Serves the rows from first_shown_ onwards to the view, so view row r is kept row first_shown_ +
 * r. clearShown hides every kept row by moving that start to the end, and clear drops the rows
 * themselves.
 */
#include "archive/table_model.h"

namespace tamris::archive {

TableModel::TableModel(QObject* parent) : QAbstractTableModel(parent) {}

int TableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(kept_.size() - first_shown_);
}

int TableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : column_count; }

QVariant TableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    if (role != Qt::DisplayRole && role != value_role) return {};
    const Row& row = kept_[first_shown_ + static_cast<std::size_t>(index.row())];
    // The value role gives the raw number, or nothing where the text is a marker rather than a
    // number, so a chart skips what the table shows as absent or without a difference.
    if (role == value_role) {
        const auto column = static_cast<std::size_t>(index.column());
        if (row.absent || (row.no_difference && columns[column].difference)) return {};
        return row.values[column];
    }
    return QString::fromStdString(cell_text(row, index.column()));
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= column_count) return {};
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    // The whole heading as the tooltip too: a column narrower than its heading shows only its start.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    return QString::fromUtf8(columns[static_cast<std::size_t>(section)].heading);
}

void TableModel::append(std::vector<Row> rows) {
    // An empty batch would give beginInsertRows a last row before its first.
    if (rows.empty()) return;
    // Inserted after the shown rows, which are always the tail of kept_.
    const int at = rowCount();
    beginInsertRows({}, at, at + static_cast<int>(rows.size()) - 1);
    kept_.insert(kept_.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    endInsertRows();
}

void TableModel::clear() {
    beginResetModel();
    kept_.clear();
    // Frees the memory itself, not only the rows.
    kept_.shrink_to_fit();
    // Reset along with the rows, or rowCount would subtract a start larger than the now empty
    // vector.
    first_shown_ = 0;
    endResetModel();
}

void TableModel::clearShown() {
    beginResetModel();
    // Every kept row now falls before the start, so rowCount gives 0 and only rows appended later
    // are shown.
    first_shown_ = kept_.size();
    endResetModel();
}

}  // namespace tamris::archive
