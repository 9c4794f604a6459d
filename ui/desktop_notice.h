#pragma once
// Desktop notices of new mail through the desktop's notification service
// (org.freedesktop.Notifications on the session bus). Without a bus or a
// notification server nothing happens, and nobody is told.

#include <functional>
#include <string>

// After the main window exists: the session bus, or the bus at address
// (tests).
void open_desktop_notices(const std::string& address = {});
void close_desktop_notices();

// Runs intake (a poll, an announcement of the network program) and, when
// it took new mail into the open mailbox while the main window is not the
// active one, posts one notice of it unless the settings turn them off.
void take_in_and_tell(const std::function<void()>& intake);

// The notice for messages first to last of the open mailbox: the sender
// and subject of the newest; of several, their number too.
struct NewMailNotice {
    std::string summary;
    std::string body;  // the notification's markup: & < > escaped
};
NewMailNotice new_mail_notice(int first, int last);

// The server's id of the notice on the screen, 0 for none.
unsigned shown_notice();

// What activating the notice does: the main window raised, on the list,
// the newest message selected; a draft being written is left as it is.
void show_window_for_notice();
