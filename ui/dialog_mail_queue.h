#pragma once
// Mail Queue (278): the jobs waiting for the network program, and Kill,
// Unlock and ReAddress on the selected one. Re-Address (100): the host,
// sender and recipients of the job's envelope, edited under its lock.

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/dialog_builder.h"

class QFileSystemWatcher;
class QKeyEvent;
class QTimer;

class MailQueueDialog {
public:
    explicit MailQueueDialog(QWidget* owner);
    ~MailQueueDialog();

    TemplateDialog& dialog() { return *dialog_; }
    int exec();
    // The job of the selected line; 0 when none is selected.
    int32_t selected_job() const;
    // The job list emptied and filled again from the queue, the selection
    // kept on the line or job it was on; Unlock and ReAddress follow it.
    void fill();
    // What the queue directory's changes come to: a fill soon after.
    void queue_changed();

private:
    void selected();
    void follow_no_selection();
    void on_command(int id);
    void place_headings();
    void size_to_lines();

    std::unique_ptr<TemplateDialog> dialog_;
    QFileSystemWatcher* watcher_ = nullptr;
    QTimer* refill_ = nullptr;
    // Texts of the boxes a fill has shown: one the queue keeps causing is
    // shown once, not at every change of the queue.
    std::vector<std::string> told_;
};

// Opens the Mail Queue dialog modally over owner.
int run_mail_queue_dialog(QWidget* owner);

// Works on readdress_state (the job's envelope as read, its path), which
// readdress_queued_job sets up and owns.
class ReAddressDialog : public QObject {
public:
    explicit ReAddressDialog(QWidget* owner);

    TemplateDialog& dialog() { return *dialog_; }
    // 1 after Ok wrote the envelope, 0 after Cancel.
    int exec();
    int current_recipient() const { return current_recipient_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void on_command(int id);
    void show_list(bool show);
    void list_shown();
    bool list_key(QKeyEvent* key);
    void chosen(int index);
    void ok();

    std::unique_ptr<TemplateDialog> dialog_;
    int current_recipient_ = 0;
    bool filling_ = false;
    // Host and From as shown, and their bytes: Ok on a text left alone
    // writes the bytes back whole, also where the field had to cut them.
    QString shown_host_, shown_from_;
};

int run_readdress_dialog(QWidget* owner);
