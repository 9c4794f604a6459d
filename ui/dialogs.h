#pragma once
// The program's dialogs, built from their templates in resources/.

#include <string>

#include "platform/window_system.h"

class QWidget;

// Runs template dialog id modally over owner: the dialogs core operations
// open through the window system.
//   - Entry-field dialogs (Address Mail, Forward/Bounce): the fields
//     start with fields.text and take at most fields.limit characters (where
//     given; else the template's limit). Ok writes every field's text back
//     into fields.text and returns 1; Cancel or Escape returns 0.
//   - Write Destination: 1 with the chosen path in fields.result, or
//     DID_CANCEL. It may change the process's current directory.
//   - Open MailBox: as run_open_mailbox_dialog.
// An id without a template returns 0 (DID_CANCEL for Write Destination) at
// once.
int run_template_dialog(QWidget* owner, DialogId dialog_id, DialogFields& fields);

// Open MailBox: lists the spool's mailboxes and switches to the chosen
// one with switch_mailbox; when that succeeds, owner's window is titled with
// the new mailbox_name. Returns 1 after a choice, 0 after Cancel. Ok with no
// line selected beeps and keeps the dialog open.
int run_open_mailbox_dialog(QWidget* owner);

// What choosing a line of Open MailBox does: switch_mailbox to chosen, and
// when that succeeds (0) title owner's window with the new mailbox_name, as
// start-up titles the frame. Returns switch_mailbox's result.
int open_chosen_mailbox(QWidget* owner, const std::string& chosen);
