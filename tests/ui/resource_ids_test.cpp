// The names the code uses for resource ids (platform/resource_ids.h, made
// from the name columns at build time) against the resource tables compiled
// into the program: each name stands for a row there with that id.

#include <gtest/gtest.h>

#include <QFile>

#include <set>
#include <string>

#include "dialog_test_support.h"
#include "platform/message_box.h"
#include "ui/dialog_template.h"
#include "ui/menu_resource.h"

namespace {

TEST(ResourceIds, EveryStringHasItsText)
{
    for (const ResourceName& s : string_names) {
        SCOPED_TRACE(s.name);
        EXPECT_FALSE(load_string(static_cast<StringId>(s.id)).empty());
    }
}

TEST(ResourceIds, EveryDialogHasItsTemplateAndEveryControlIsInItsDialog)
{
    for (const ResourceName& d : dialog_names) {
        SCOPED_TRACE(d.name);
        const DialogTemplate* tmpl = find_dialog_template(d.id);
        ASSERT_NE(tmpl, nullptr);
        EXPECT_EQ(tmpl->id_name, d.name);
    }
    for (const ResourceName& c : control_names) {
        SCOPED_TRACE(c.name);
        const DialogTemplate* tmpl = find_dialog_template(c.dialog);
        ASSERT_NE(tmpl, nullptr);
        const ControlTemplate* control = tmpl->control(c.id);
        ASSERT_NE(control, nullptr) << "not in " << resource_name(dialog_names, c.dialog);
        EXPECT_EQ(control->id_name, c.name);
    }
}

TEST(ResourceIds, EveryCommandIsAMenuItemOrAKey)
{
    ensure_application();
    std::set<int> keyed;
    for (const AcceleratorRow& row : accelerator_resource())
        keyed.insert(row.command);
    for (const ResourceName& c : command_names) {
        SCOPED_TRACE(c.name);
        const MenuRow* item = nullptr;
        for (const MenuRow& row : menu_resource())
            if (row.kind != MenuRow::separator && row.id == c.id)
                item = &row;
        if (item)
            EXPECT_EQ(item->name.toStdString(), c.name);
        else
            EXPECT_TRUE(keyed.count(c.id)) << "neither in the menu nor on a key";
    }

    // No key row was dropped for a command name the program does not know.
    QFile file(QStringLiteral(TOVIK_SOURCE_DIR "/resources/accelerators.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    size_t key_rows = 0;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("key\t") || line.startsWith("char\t"))
            ++key_rows;
    EXPECT_EQ(accelerator_resource().size(), key_rows);
}

}  // namespace
