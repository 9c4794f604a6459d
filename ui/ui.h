#pragma once
// The Qt Widgets program: the only folder that links Qt Widgets.
//
//   main_window.h                 the MainWindowState record and its reset;
//                                 frame, client, font, icons, timer, closing;
//                                 the dispatch of the command ids and the
//                                 views' menu states (commands.cpp)
//   qt_window_system.h            the window-system seam on Qt
//   network_link.h                the link on the session bus, its requests
//                                 and the Link command
//   menu_resource.h               menu 1 and accelerator table 1 from
//                                 resources/menu.txt and accelerators.txt
//   dialog_template.h             dialog templates as data
//                                 (resources/dialogs.txt), dialog units
//   dialog_builder.h              the one builder of the dialogs
//   dialogs.h                     the dialogs core operations open
//                                 (dialog_run.cpp, dialog_resource.cpp)
//   chooser_open_mailbox.h        Open MailBox
//   chooser_write_destination.h   Write Destination and its worker threads
//   print.h                       printing through Qt Print Support: the
//                                 print thread, Print, Printer Setup
//   dialog_find.h                 Find, modeless, on the message view
//   dialog_configure.h            Configure Parameters
//   dialog_about.h                About
//   help_window.h                 the manual and Keys help in a help window
//   desktop_notice.h              desktop notices of new mail (QtDBus)
//   dialog_mail_queue.h           Mail Queue and Re-Address
//   main.cpp                      the program entry
//
// resources/ holds the data: strings.txt, menu.txt, accelerators.txt,
// dialogs.txt and the icons. tovik-rc (tools/rc/) turns the four tables
// into C++ at build time: the string table and the enums of
// platform/resource_ids.h for the core, the dialog templates, the menu and
// the keys for this folder. Only the icons stay a Qt resource.

#include "ui/chooser_open_mailbox.h"
#include "ui/chooser_write_destination.h"
#include "ui/dialog_about.h"
#include "ui/dialog_builder.h"
#include "ui/dialog_configure.h"
#include "ui/dialog_find.h"
#include "ui/dialog_mail_queue.h"
#include "ui/dialog_template.h"
#include "ui/desktop_notice.h"
#include "ui/dialogs.h"
#include "ui/help_window.h"
#include "ui/main_window.h"
#include "ui/menu_resource.h"
#include "ui/network_link.h"
#include "ui/print.h"
#include "ui/qt_window_system.h"
