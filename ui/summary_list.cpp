/*
 * Serves list rows from two stores: runs, whose callable makes a line on request, and single lines
 * kept by row number. Lookup tries the single lines first, so a stored line hides the made one.
 * Rows are added only at the end or dropped all together, which keeps the runs sorted for the
 * binary search.
 */
#include "ui/summary_list.h"

#include <algorithm>

#include "ui/qt_window_system.h"

int SummaryModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : rows_;
}

QVariant SummaryModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rows_)
        return {};
    return decode_mail_text(line(index.row()));
}

void SummaryModel::clear()
{
    beginResetModel();
    runs_.clear();
    // Must go along with the runs: a leftover entry would hide the new line at the same row.
    given_.clear();
    rows_ = 0;
    endResetModel();
}

void SummaryModel::append_line(std::string_view bytes)
{
    beginInsertRows(QModelIndex(), rows_, rows_);
    given_[rows_] = std::string(bytes);
    ++rows_;
    endInsertRows();
}

void SummaryModel::append_lines(int count, const WindowSystem::ListLines& line)
{
    // A count of 0 would announce a range ending before it starts, which beginInsertRows does not
    // allow.
    if (count <= 0 || !line)
        return;
    beginInsertRows(QModelIndex(), rows_, rows_ + count - 1);
    // The callable runs at each later lookup and its result is not kept, so whatever it refers to
    // must stay valid until clear().
    runs_.push_back({rows_, count, line});
    rows_ += count;
    endInsertRows();
}

std::string SummaryModel::line(int row) const
{
    if (row < 0 || row >= rows_)
        return {};
    if (auto it = given_.find(row); it != given_.end())
        return it->second;
    // The runs lie in the order of their rows.
    auto run = std::upper_bound(runs_.begin(), runs_.end(), row, [](int r, const Run& x) { return r < x.first; });
    if (run == runs_.begin())
        return {};
    --run;
    return row < run->first + run->count ? run->line(row - run->first) : std::string();
}

void SummaryModel::set_line(int row, std::string_view bytes)
{
    if (row < 0 || row >= rows_)
        return;
    given_[row] = std::string(bytes);
    const QModelIndex at = index(row);
    emit dataChanged(at, at, {Qt::DisplayRole});
}

SummaryList::SummaryList(QWidget* parent) : QListView(parent), model_(new SummaryModel(this))
{
    setModel(model_);
}

int SummaryList::currentRow() const
{
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : -1;
}

void SummaryList::setCurrentRow(int row)
{
    if (row < 0 || row >= count())
        return;
    selectionModel()->setCurrentIndex(model_->index(row), QItemSelectionModel::ClearAndSelect);
}

QString SummaryList::text(int row) const
{
    return model_->data(model_->index(row), Qt::DisplayRole).toString();
}

QRect SummaryList::visualItemRect(int row) const
{
    return visualRect(model_->index(row));
}
