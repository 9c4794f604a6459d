#pragma once
// The summary list: a view over the lines the mailbox code gives, each made
// only when the view draws it, so that a mailbox of thousands of messages
// lists as fast as one of ten. A line keeps the bytes it was given (the
// mark columns are read back and stored again); it shows as mail text.

#include <QAbstractListModel>
#include <QListView>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/window_system.h"

class SummaryModel final : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void clear();
    void append_line(std::string_view bytes);
    // count lines made by line(i) when they are asked for.
    void append_lines(int count, const WindowSystem::ListLines& line);
    std::string line(int row) const;  // empty outside the rows
    void set_line(int row, std::string_view bytes);

private:
    // Rows first to first + count - 1 are made by line(row - first).
    struct Run {
        int first = 0;
        int count = 0;
        WindowSystem::ListLines line;
    };
    std::vector<Run> runs_;
    // Lines given whole: inserted as they are, or stored over a made one.
    std::unordered_map<int, std::string> given_;
    int rows_ = 0;
};

// The list widget itself, with the few row operations the window and its
// tests use.
class SummaryList final : public QListView {
    Q_OBJECT

public:
    explicit SummaryList(QWidget* parent);

    SummaryModel* lines() const { return model_; }
    int count() const { return model_->rowCount(); }
    int currentRow() const;  // -1 for none
    // The line at row becomes the current one, and the only one selected.
    void setCurrentRow(int row);
    QString text(int row) const;  // as shown
    QRect visualItemRect(int row) const;

private:
    SummaryModel* model_;
};
