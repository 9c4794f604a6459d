#pragma once
// The program's dialogs, built from their templates in ui/resources/.

#include "platform/window_system.h"

class QWidget;

// Runs template dialog id modally over owner with the entry texts and limits
// of fields, writing back the final texts; returns the dialog's result.
// Handles the dialogs core operations open (Address Mail 258, Forward/Bounce
// 277, Write Destination 273).
int run_template_dialog(QWidget* owner, int dialog_id, DialogFields& fields);

// Open MailBox (256): lists the spool's mailboxes and switches to the chosen one.
int run_open_mailbox_dialog(QWidget* owner);
