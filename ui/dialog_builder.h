#pragma once
// The one builder of the program's dialogs: a template (resources/
// dialogs.txt) becomes a QDialog with its controls placed through the font.
//
// A dialog's logic hooks in through three handlers, the way the old dialog
// procedures received their commands and list notifications:
//   - commands: a push button's id when it is pressed; Escape and the close
//     button give DID_CANCEL (2). Without a handler, 1 ends the dialog with 1
//     and 2 ends it with 0; others do nothing. Help buttons send nothing:
//     they show the dialog's part of the manual.
//   - enter: Enter or a double click on a list line. A list without an enter
//     handler leaves Enter to the default push button.
//   - select: a list line became selected.

#include <QDialog>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/resource_ids.h"
#include "ui/dialog_template.h"

class QLineEdit;
class QListWidget;
class QPushButton;
class QComboBox;
class QCheckBox;
class QLabel;
class QIcon;
class QFont;

class TemplateDialog : public QDialog {
    Q_OBJECT
public:
    TemplateDialog(const DialogTemplate& tmpl, QWidget* owner);

    DialogId template_id() const { return template_id_; }

    QWidget* control(int id) const;
    QLineEdit* entry(int id) const;
    QListWidget* list(int id) const;
    QPushButton* button(int id) const;
    QComboBox* combo(int id) const;
    QCheckBox* check(int id) const;
    // The entry fields' ids, in template order.
    const std::vector<ControlId>& entry_ids() const { return entry_ids_; }
    // Every control, in template order (statics included).
    const std::vector<QWidget*>& controls() const { return widgets_; }

    void set_command_handler(std::function<void(int)> handler) { command_handler_ = std::move(handler); }
    void set_enter_handler(int list_id, std::function<void()> handler);
    void set_select_handler(int list_id, std::function<void()> handler);

    // Acts as if the push button id were pressed.
    void command(int id);

    void reject() override;

    // From here on the user may resize the dialog, not below its template
    // size: control id grows with it, the controls below it move down and
    // those to its right move right. after_resize runs after each change.
    void make_resizable(int id, std::function<void()> after_resize = {});

    // Where the template places it over its owner's window, when it lies
    // over the owner and on the screen there; else in the owner's middle.
    // Again after a change of size.
    void place_over_owner();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void follow_size();

    // A resizable dialog: the growing control, and every control's place at
    // the template size.
    QWidget* growing_ = nullptr;
    QSize base_size_;
    std::vector<QRect> base_rects_;
    std::function<void()> after_resize_;
    DialogId template_id_{};
    int template_x_ = 0;
    int template_y_ = 0;
    std::map<int, QWidget*> by_id_;
    std::vector<QWidget*> widgets_;
    std::vector<ControlId> entry_ids_;
    std::function<void(int)> command_handler_;
    std::map<QObject*, std::function<void()>> enter_handlers_;
    std::map<QObject*, std::function<void()>> select_handlers_;
};

// Limits an entry field to limit characters. A character outside the Basic
// Multilingual Plane counts once and is never cut in two; what goes past the
// limit is dropped, as the field's own length limit would drop it.
void set_character_limit(QLineEdit* edit, int limit);
int character_limit(const QLineEdit* edit);  // 0 without one

// The fixed-pitch font of the main window and of every fixed-pitch list:
// Courier, else the first font that really is fixed-pitch, checked as
// resolved on this desktop.
QFont fixed_pitch_font();

// One of the program's icons by its name ("normal_icon"); null when unknown.
QIcon program_icon(const std::string& name);

// Builds dialog id over owner, or nullptr when there is no such template.
std::unique_ptr<TemplateDialog> build_dialog(int id, QWidget* owner);

// Sorts list lines the way the program's sorted lists do: ignoring ASCII case
// first, then by bytes, so that "Mbox" stands between "alpha" and "zed".
bool list_order_less(const std::string& a, const std::string& b);
