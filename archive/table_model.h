// The archive table over the kept rows, as a model: the view asks for the texts of the rows it paints, so a long
// archive costs its rows' numbers and nothing per cell. Owns the kept rows (what "Сохранить архив" writes); the
// table may show only the newest of them, since a new view starts empty while the kept rows stay for saving.
// Lives on the GUI thread.
#pragma once
#include <QAbstractTableModel>
#include <span>
#include <vector>

#include "archive/record.h"

namespace tamris::archive {

class TableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The number a cell's text is made from (the record time in seconds for the time column); none for an absent
    // row. A chart takes its values through this role, so it shows what the table shows.
    static constexpr int value_role = Qt::UserRole + 1;

    explicit TableModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // To the kept rows and the table, in one insertion: a view and a chart pay per insertion, not per row.
    void append(std::vector<Row> rows);
    void clear();       // the kept rows and the table
    void reserve(std::size_t rows) { kept_.reserve(rows); }
    void clearShown();  // the table only; the kept rows stay

    std::span<const Row> kept() const { return kept_; }

    // The archive the kept rows come from (hourly, daily, monthly): how far apart its records lie.
    void setArchive(int archive) { archive_ = archive; }
    int archive() const { return archive_; }

private:
    std::vector<Row> kept_;
    int archive_ = hourly;
    std::size_t first_shown_ = 0;
};

}  // namespace tamris::archive
