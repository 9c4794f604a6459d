#include "ui/dialog_mail_queue.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFileSystemWatcher>
#include <QScreen>
#include <QSignalBlocker>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>

#include <algorithm>
#include <vector>

#include "settings/settings.h"
#include "platform/resource_ids.h"
#include "platform/window_system.h"
#include "queue/queue.h"
#include "ui/main_window.h"
#include "ui/qt_window_system.h"

namespace {

constexpr int JOB_ROLE = Qt::UserRole;
constexpr int BYTES_ROLE = Qt::UserRole;
const char* const new_addressee = "New Addressee";

// Lines of the job list: the fixed-pitch font's height and 2.
class JobLineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), QFontMetrics(option.font).height() + 2);
    }
};

// Where each heading stands over the summary line "S JJJJJJJ SSSSSSS
// MM/DD HH:MM HOST... SENDER": the column it starts at, or for the
// right-aligned numbers the column its field ends before.
struct Heading {
    const char* text;
    int column;
    bool ends_there;
};
constexpr Heading headings[] = {
    {"S", 0, false},     {"Job", 9, true},    {"Size", 17, true}, {"Date", 18, false},
    {"Time", 24, false}, {"Host", 30, false}, {"From", 51, false},
};

}  // namespace

// --- Mail Queue ------------------------------------------------------------------

namespace {

// The boxes of a fill: each text once while the dialog is open. The
// listing shows boxes and nothing else, so only they need a window system.
class ToldOnce final : public SilentWindowSystem {
public:
    ToldOnce(WindowSystem& real, std::vector<std::string>& told) : real_(real), told_(told) {}
    int message_box(const MessageBoxRequest& box) override
    {
        if (std::find(told_.begin(), told_.end(), box.text) != told_.end())
            return cautious_answer(box.style);
        told_.push_back(box.text);
        return real_.message_box(box);
    }

private:
    WindowSystem& real_;
    std::vector<std::string>& told_;
};

// How many lines the list shows at most as it opens.
constexpr int opening_lines = 12;
// Changes of the queue come in bursts (a job is a lock, two files and a
// rename): one fill after the burst.
constexpr int refill_delay_ms = 200;

}  // namespace

MailQueueDialog::MailQueueDialog(QWidget* owner) : dialog_(build_dialog(DLG_MAIL_QUEUE, owner))
{
    if (!dialog_)
        return;
    QListWidget* list = dialog_->list(CTL_MQ_JOBS);
    list->setItemDelegate(new JobLineDelegate(list));
    // A line wider than the box scrolls, and the headings with it, rather
    // than losing its sender to an ellipsis. Each line is measured: a size
    // kept from before the font changed would be too narrow.
    list->setTextElideMode(Qt::ElideNone);
    list->setUniformItemSizes(false);
    list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    QObject::connect(list->horizontalScrollBar(), &QScrollBar::valueChanged, dialog_.get(),
                     [this] { place_headings(); });
    dialog_->button(CTL_MQ_UNLOCK)->setEnabled(false);
    dialog_->button(CTL_MQ_READDRESS)->setEnabled(false);
    dialog_->set_select_handler(CTL_MQ_JOBS, [this] { selected(); });
    dialog_->set_command_handler([this](int id) { on_command(id); });
    fill();
    dialog_->make_resizable(CTL_MQ_JOBS, [this] { place_headings(); });
    size_to_lines();
    dialog_->place_over_owner();
    place_headings();

    // The network program takes jobs within seconds: the list follows the
    // queue directory, and the tick catches what the directory does not
    // tell (a message file rewritten in place).
    refill_ = new QTimer(dialog_.get());
    refill_->setSingleShot(true);
    refill_->setInterval(refill_delay_ms);
    QObject::connect(refill_, &QTimer::timeout, dialog_.get(), [this] {
        // A box or the Re-Address dialog over this one: after it.
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal != dialog_.get()) {
            refill_->start();
            return;
        }
        fill();
    });
    watcher_ = new QFileSystemWatcher(dialog_.get());
    if (mail_settings.queue_dir)
        watcher_->addPath(QString::fromStdString(*mail_settings.queue_dir));
    QObject::connect(watcher_, &QFileSystemWatcher::directoryChanged, dialog_.get(), [this] { queue_changed(); });
    auto* tick = new QTimer(dialog_.get());
    tick->setInterval(NEW_MAIL_PERIOD_MS);
    QObject::connect(tick, &QTimer::timeout, dialog_.get(), [this] { queue_changed(); });
    tick->start();
}

MailQueueDialog::~MailQueueDialog() = default;

int MailQueueDialog::exec()
{
    return dialog_ ? dialog_->exec() : 0;
}

int32_t MailQueueDialog::selected_job() const
{
    const QList<QListWidgetItem*> items = dialog_->list(CTL_MQ_JOBS)->selectedItems();
    return items.isEmpty() ? 0 : items.front()->data(JOB_ROLE).toInt();
}

void MailQueueDialog::queue_changed()
{
    if (refill_)
        refill_->start();
}

void MailQueueDialog::fill()
{
    QListWidget* list = dialog_->list(CTL_MQ_JOBS);
    const QList<QListWidgetItem*> was = list->selectedItems();
    const int32_t job = was.isEmpty() ? 0 : was.front()->data(JOB_ROLE).toInt();
    const QString line = was.isEmpty() ? QString() : was.front()->text();
    const int scrolled = list->verticalScrollBar()->value();

    std::vector<QueueListItem> items;
    {
        ToldOnce told(window_system(), told_);
        const ScopedWindowSystem installed(told);
        list_queue_jobs(items);
    }

    QListWidgetItem* keep = nullptr;
    {
        const QSignalBlocker quiet(list);
        list->clear();
        for (const QueueListItem& item : items) {
            auto* entry = new QListWidgetItem(decode_mail_text(item.text), list);
            entry->setData(JOB_ROLE, item.job);
            // The same line of the same job, else that job's first line.
            if (job != 0 && item.job == job && (!keep || (entry->text() == line && keep->text() != line)))
                keep = entry;
        }
        if (keep) {
            list->setCurrentItem(keep);
            keep->setSelected(true);
        }
    }
    list->verticalScrollBar()->setValue(scrolled);
    if (keep)
        selected();
    else
        follow_no_selection();
}

void MailQueueDialog::follow_no_selection()
{
    // Nothing selected: nothing to unlock or re-address.
    dialog_->button(CTL_MQ_UNLOCK)->setEnabled(false);
    dialog_->button(CTL_MQ_READDRESS)->setEnabled(false);
}

// As it opens the list shows its lines whole, and more than four of them,
// as far as the screen has room.
void MailQueueDialog::size_to_lines()
{
    QListWidget* list = dialog_->list(CTL_MQ_JOBS);
    const QFontMetrics metrics(list->font());
    int widest = 0;
    for (int i = 0; i < list->count(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(list->item(i)->text()));
    const int margin = 2 * (list->frameWidth() + list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 2);
    const int scroll_bar = list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
    const int line_height = metrics.height() + 2;
    const int lines = std::min(std::max(list->count(), 1), opening_lines);
    // Room for both scroll bars: a screen too narrow for the lines brings
    // the horizontal one.
    const QSize wanted_list(widest + margin + scroll_bar, lines * line_height + margin + scroll_bar);
    QSize size = dialog_->size();
    size.rwidth() += std::max(0, wanted_list.width() - list->width());
    size.rheight() += std::max(0, wanted_list.height() - list->height());
    QWidget* owner = dialog_->parentWidget();
    QScreen* screen = owner ? owner->window()->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        // The window manager's frame and a little room round it.
        const QSize room = screen->availableGeometry().size() - QSize(32, 64);
        size = size.boundedTo(room).expandedTo(dialog_->minimumSize());
    }
    dialog_->resize(size);
}

// The template places the headings for the old system's fonts; here they
// go over the columns of the list's own fixed-pitch font.
void MailQueueDialog::place_headings()
{
    QListWidget* list = dialog_->list(CTL_MQ_JOBS);
    const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
    const int left = list->geometry().x() + list->frameWidth() + margin - list->horizontalScrollBar()->value();
    const int box_left = list->geometry().x(), box_right = list->geometry().right();
    const double column_width = QFontMetricsF(list->font()).horizontalAdvance(QLatin1Char('0'));
    for (QWidget* w : dialog_->controls()) {
        auto* label = qobject_cast<QLabel*>(w);
        if (!label)
            continue;
        for (const Heading& h : headings) {
            if (label->text() != QLatin1String(h.text))
                continue;
            const int width = label->fontMetrics().horizontalAdvance(label->text()) + 2;
            const int at = left + static_cast<int>(h.column * column_width + 0.5);
            label->setGeometry(h.ends_there ? at - width : at, label->y(), width, label->height());
            label->setAlignment((h.ends_there ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
            label->setVisible(label->x() >= box_left && label->geometry().right() <= box_right);
        }
    }
}

void MailQueueDialog::selected()
{
    JobButtonStates states;
    if (!job_button_states(selected_job(), states)) {
        follow_no_selection();
        return;
    }
    dialog_->button(CTL_MQ_UNLOCK)->setEnabled(states.unlock);
    dialog_->button(CTL_MQ_READDRESS)->setEnabled(states.readdress);
}

void MailQueueDialog::on_command(int id)
{
    switch (id) {
    case CTL_MQ_KILL:
        if (kill_queued_job(selected_job()))
            fill();
        break;
    case CTL_MQ_UNLOCK:
        if (unlock_queued_job(selected_job()))
            fill();
        break;
    case CTL_MQ_READDRESS:
        // The list is not filled again after the dialog: it shows the old
        // envelope until the next Kill, Unlock or opening.
        if (readdress_queued_job(selected_job(), [this] { return run_readdress_dialog(dialog_.get()); }))
            fill();
        break;
    case DID_CANCEL:
        dialog_->done(0);
        break;
    default:
        break;
    }
}

int run_mail_queue_dialog(QWidget* owner)
{
    MailQueueDialog dialog(owner);
    const ModalScope open;
    return dialog.exec();
}

// --- Re-Address -------------------------------------------------------------------

ReAddressDialog::ReAddressDialog(QWidget* owner) : dialog_(build_dialog(DLG_READDRESS, owner))
{
    if (!dialog_)
        return;
    filling_ = true;
    dialog_->button(CTL_RA_REMOVE)->setEnabled(false);
    dialog_->button(CTL_RA_SET)->setEnabled(false);
    const Envelope& envelope = readdress_state.envelope;
    QLineEdit* host = dialog_->entry(CTL_RA_HOST);
    QLineEdit* from = dialog_->entry(CTL_RA_FROM);
    host->setText(decode_mail_text(envelope.host));
    from->setText(decode_mail_text(envelope.sender));
    shown_host_ = host->text();
    shown_from_ = from->text();
    QComboBox* to = dialog_->combo(CTL_RA_TO);
    to->clear();
    for (const std::string& recipient : envelope.recipients)
        to->addItem(decode_mail_text(recipient), QByteArray::fromStdString(recipient));
    current_recipient_ = 0;
    to->setCurrentIndex(to->count() > 0 ? 0 : -1);
    filling_ = false;

    connect(to, &QComboBox::activated, this, [this](int index) { chosen(index); });
    connect(to->lineEdit(), &QLineEdit::textEdited, this,
            [this] { dialog_->button(CTL_RA_SET)->setEnabled(true); });
    to->view()->window()->installEventFilter(this);
    // After the combination box's own filter, so that this one sees the
    // keys first.
    to->view()->installEventFilter(this);
    dialog_->installEventFilter(this);
    dialog_->set_command_handler([this](int id) { on_command(id); });
}

int ReAddressDialog::exec()
{
    return dialog_ ? dialog_->exec() : 0;
}

bool ReAddressDialog::eventFilter(QObject* watched, QEvent* event)
{
    const bool key = event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride;
    if (key && watched == dialog_->combo(CTL_RA_TO)->view() && static_cast<QWidget*>(watched)->isVisible()) {
        // Held for the list, so that a key that closes it comes to the list
        // as a key press and not, once it has gone, to the dialog as well.
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        return list_key(static_cast<QKeyEvent*>(event));
    }
    if (event->type() == QEvent::Show) {
        QComboBox* to = dialog_->combo(CTL_RA_TO);
        if (watched == dialog_.get()) {
            // Once the dialog stands, the list drops down when there is
            // more than one recipient to choose from.
            dialog_->removeEventFilter(this);
            QTimer::singleShot(0, this, [this, to] {
                filling_ = true;
                show_list(to->count() > 1);
                filling_ = false;
            });
        } else if (watched == to->view()->window() && !filling_) {
            list_shown();
        }
    }
    return QObject::eventFilter(watched, event);
}

// A key while the list is shown: moving in it and choosing from it stay
// with the list; any other closes it and goes to the dialog, so that what
// the user types into a field or a button's letter is not lost.
bool ReAddressDialog::list_key(QKeyEvent* key)
{
    QComboBox* to = dialog_->combo(CTL_RA_TO);
    const bool alt = key->modifiers() & Qt::AltModifier;
    switch (key->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (!alt)
            return false;
        to->hidePopup();
        return true;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
        return false;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        const int row = to->view()->currentIndex().row();
        to->hidePopup();
        if (row >= 0) {
            to->setCurrentIndex(row);
            chosen(row);
        }
        return true;
    }
    case Qt::Key_Escape:
    case Qt::Key_F4:
        to->hidePopup();
        return true;
    default:
        break;
    }
    to->hidePopup();
    if (alt) {
        const QKeySequence pressed(key->keyCombination());
        for (QWidget* w : dialog_->controls()) {
            auto* button = qobject_cast<QPushButton*>(w);
            if (button && button->isEnabled() && QKeySequence::mnemonic(button->text()) == pressed) {
                button->animateClick();
                return true;
            }
        }
    }
    QWidget* target = dialog_->focusWidget();
    QKeyEvent again(QEvent::KeyPress, key->key(), key->modifiers(), key->text(), key->isAutoRepeat(), key->count());
    QCoreApplication::sendEvent(target ? target : dialog_.get(), &again);
    return true;
}

void ReAddressDialog::show_list(bool show)
{
    QComboBox* to = dialog_->combo(CTL_RA_TO);
    if (show && to->isVisible())
        to->showPopup();
    else if (!show)
        to->hidePopup();
}

void ReAddressDialog::list_shown()
{
    chosen(dialog_->combo(CTL_RA_TO)->currentIndex());
}

void ReAddressDialog::chosen(int index)
{
    current_recipient_ = std::max(index, 0);
    dialog_->button(CTL_RA_SET)->setEnabled(false);
    dialog_->button(CTL_RA_REMOVE)->setEnabled(dialog_->combo(CTL_RA_TO)->count() > 1);
}

void ReAddressDialog::on_command(int id)
{
    QComboBox* to = dialog_->combo(CTL_RA_TO);
    switch (id) {
    case CTL_RA_ADD:
        to->addItem(QString::fromLatin1(new_addressee), QByteArray(new_addressee));
        current_recipient_ = to->count() - 1;
        to->setCurrentIndex(current_recipient_);
        break;
    case CTL_RA_REMOVE: {
        dialog_->button(CTL_RA_REMOVE)->setEnabled(false);
        // The last recipient stays: an envelope needs one.
        if (to->count() <= 1) {
            window_system().beep();
            break;
        }
        to->removeItem(std::max(to->currentIndex(), 0));
        current_recipient_ = std::max(to->currentIndex(), 0);
        const bool more = to->count() > 1;
        dialog_->button(CTL_RA_REMOVE)->setEnabled(more);
        show_list(more);
        break;
    }
    case CTL_RA_SET: {
        if (current_recipient_ < to->count()) {
            const QString text = to->lineEdit()->text();
            to->setItemText(current_recipient_, text);
            to->setItemData(current_recipient_, QByteArray::fromStdString(encode_mail_text(text)), BYTES_ROLE);
        }
        dialog_->button(CTL_RA_SET)->setEnabled(false);
        break;
    }
    case DID_OK:
        ok();
        break;
    case DID_CANCEL:
        dialog_->done(0);
        break;
    default:
        break;
    }
}

void ReAddressDialog::ok()
{
    const Envelope& read = readdress_state.envelope;
    const QString host = dialog_->entry(CTL_RA_HOST)->text();
    const QString from = dialog_->entry(CTL_RA_FROM)->text();
    Envelope edited;
    edited.host = host == shown_host_ ? read.host : encode_mail_text(host);
    edited.sender = from == shown_from_ ? read.sender : encode_mail_text(from);
    QComboBox* to = dialog_->combo(CTL_RA_TO);
    for (int i = 0; i < to->count(); ++i)
        edited.recipients.push_back(to->itemData(i, BYTES_ROLE).toByteArray().toStdString());
    // Refused (a beep) or not written (told why): the dialog stays, with
    // what was typed, so that it can be put right or cancelled.
    if (write_readdressed_envelope(edited) == 0)
        dialog_->done(1);
}

int run_readdress_dialog(QWidget* owner)
{
    ReAddressDialog dialog(owner);
    const ModalScope open;
    return dialog.exec();
}
