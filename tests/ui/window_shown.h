#pragma once
// What the main window shows, as the tests of its behaviour look at it.

#include <QCoreApplication>
#include <QMainWindow>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/main_window.h"

// The items the views enable and disable.
inline const std::vector<CommandId> view_items = {CMD_VIEW, CMD_UNREAD, CMD_REPLY, CMD_LIST, CMD_ADDRESS};

enum class Child { list, view };

inline Child shown_child()
{
    EXPECT_NE(main_window.summary_list == nullptr, main_window.message_view == nullptr) << "exactly one child";
    return main_window.summary_list ? Child::list : Child::view;
}

// The title as the window system shows it, which puts the program's name
// in the place of an empty one.
inline std::string shown_title()
{
    const QString title = main_window.main_frame->windowTitle();
    return (title.isEmpty() ? QCoreApplication::applicationName() : title).trimmed().toStdString();
}
