#include <cstdio>

#include "app/settings.h"
#include "kesh/kesh.h"
#include "platform/window_system.h"

namespace {

// No windows: message boxes become lines on standard error, answered with
// their most cautious button.
class ConsoleWindowSystem final : public WindowSystem {
public:
    int message_box(const MessageBoxRequest& box) override
    {
        std::fprintf(stderr, "kesh: %s\n", box.text.c_str());
        switch (box.style & MB_BUTTON_MASK) {
        case MB_OK:
            return MBID_OK;
        case MB_ABORTRETRYIGNORE:
            return MBID_ABORT;
        case MB_YESNO:
            return MBID_NO;
        default:
            return MBID_CANCEL;
        }
    }
    void beep() override {}
    std::optional<WindowErrorInfo> take_error_info() override { return std::nullopt; }
    bool list_exists() override { return false; }
    void list_delete_all() override {}
    void list_enable_update(bool) override {}
    void list_insert_end(std::string_view) override {}
    void list_select(int) override {}
    int list_selection() override { return -1; }
    std::string list_item_text(int) override { return {}; }
    void list_set_item_text(int, std::string_view) override {}
    bool view_exists() override { return false; }
    void view_enable_update(bool) override {}
    void view_enable_refresh(bool) override {}
    long view_text_length() override { return 0; }
    void view_set_selection(long, long) override {}
    void view_clear_selection() override {}
    long view_import(long position, std::string_view) override { return position; }
    void view_insert(std::string_view) override {}
    bool view_changed() override { return false; }
    void view_set_changed(bool) override {}
    void view_set_read_only(bool) override {}
    long view_line_from_char(long) override { return 0; }
    long view_char_from_line(long) override { return -1; }
    long view_export_length() override { return 0; }
    long view_export(long&, char*, long) override { return 0; }
    int run_dialog(int, DialogFields&) override { return 0; }
    void post_client_request(int, std::string_view) override {}
};

ConsoleWindowSystem console;

}  // namespace

void use_console()
{
    set_window_system(&console);
}

bool load_settings()
{
    return read_settings() == 0;
}
