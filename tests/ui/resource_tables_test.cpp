// The tables tovik-rc compiled into the program against the resource files
// as its reader reads them now: every field of every row arrived, escaped
// texts and flags included.

#include <gtest/gtest.h>

#include <string>

#include "support/core_test.h"
#include "tools/rc/resource_files.h"
#include "ui/dialog_template.h"

namespace {

std::string resource_text(const char* name)
{
    return read_file(std::string(TOVIK_SOURCE_DIR "/resources/") + name);
}

ControlClass program_class(rc::ControlClass kind)
{
    switch (kind) {
    case rc::ControlClass::static_text: return ControlClass::static_text;
    case rc::ControlClass::entry_field: return ControlClass::entry_field;
    case rc::ControlClass::list_box: return ControlClass::list_box;
    case rc::ControlClass::combo_box: return ControlClass::combo_box;
    case rc::ControlClass::push_button: return ControlClass::push_button;
    case rc::ControlClass::help_button: return ControlClass::help_button;
    case rc::ControlClass::check_box: return ControlClass::check_box;
    case rc::ControlClass::icon: return ControlClass::icon;
    }
    return ControlClass::static_text;
}

TEST(ResourceTables, TheDialogTemplatesAreTheFilesRows)
{
    std::vector<rc::DialogTemplate> file;
    rc::Problem problem;
    ASSERT_TRUE(rc::read_dialogs(resource_text("dialogs.txt"), file, problem)) << rc::describe(problem);
    const std::vector<DialogTemplate>& program = dialog_templates();
    ASSERT_EQ(program.size(), file.size());
    for (size_t i = 0; i < file.size(); ++i) {
        const rc::DialogTemplate& f = file[i];
        const DialogTemplate& p = program[i];
        SCOPED_TRACE(f.id_name);
        EXPECT_EQ(p.id, f.id);
        EXPECT_EQ(p.id_name, f.id_name);
        EXPECT_EQ(p.title, f.title);
        EXPECT_EQ((std::vector<int>{p.rect.x, p.rect.y, p.rect.width, p.rect.height}),
                  (std::vector<int>{f.rect.x, f.rect.y, f.rect.width, f.rect.height}));
        EXPECT_EQ(find_dialog_template(f.id), &p);
        ASSERT_EQ(p.controls.size(), f.controls.size());
        for (size_t j = 0; j < f.controls.size(); ++j) {
            const rc::ControlTemplate& fc = f.controls[j];
            const ControlTemplate& pc = p.controls[j];
            SCOPED_TRACE("line " + std::to_string(fc.line));
            EXPECT_EQ(pc.kind, program_class(fc.kind));
            EXPECT_EQ(pc.id, fc.id);
            EXPECT_EQ(pc.id_name, fc.id_name);
            EXPECT_EQ(pc.text, fc.text);
            EXPECT_EQ((std::vector<int>{pc.rect.x, pc.rect.y, pc.rect.width, pc.rect.height}),
                      (std::vector<int>{fc.rect.x, fc.rect.y, fc.rect.width, fc.rect.height}));
            EXPECT_EQ(pc.is_default, fc.is_default);
            EXPECT_EQ(pc.fixed_pitch, fc.fixed_pitch);
            EXPECT_EQ(pc.limit, fc.limit);
            EXPECT_EQ(pc.name, fc.name);
        }
    }
    EXPECT_EQ(find_dialog_template(-12345), nullptr);
}

}  // namespace
