#pragma once
// Settings from the configuration file: the path in "TWRC", else the
// user's own ~/.config/tovik/tw.rc when it exists, else "/tw.rc".
//
// One global record, filled once at start by read_settings and changed field
// by field by the Configure dialog. A text field is unset (nullopt) or holds
// the record's own copy.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct MailSettings {
    std::optional<std::string> spool_dir;      // smtp
    std::optional<std::string> queue_dir;      // mqueue
    std::optional<std::string> host_name;      // host
    std::optional<std::string> user_name;      // user
    std::optional<std::string> editor;         // edit
    std::optional<std::string> full_name;      // fullname
    std::optional<std::string> reply_to;       // reply
    int32_t capacity = 301;                    // maxlet + 1
    std::optional<std::string> mbox_name;      // mbox
    std::optional<std::string> record_file;    // record
    std::optional<std::string> folder_dir;     // folder
    std::optional<std::string> signature_dir;  // sig
    std::optional<std::string> notify;         // notify: "off" turns the desktop notices off

    bool operator==(const MailSettings&) const = default;
};

extern MailSettings mail_settings;

// Setting codes of the keyword table (0: no keyword matched; 5 and 14 unused).
enum SettingCode : int {
    SET_NONE = 0,
    SET_MAXLET = 1,
    SET_SMTP = 2,
    SET_HOST = 3,
    SET_USER = 4,
    SET_EDIT = 6,
    SET_FULLNAME = 7,
    SET_REPLY = 8,
    SET_MBOX = 9,
    SET_RECORD = 10,
    SET_SCREEN = 11,
    SET_FOLDER = 12,
    SET_MQUEUE = 13,
    SET_SIG = 15,
    SET_NOTIFY = 16,
};

struct SettingKeyword {
    const char* keyword;  // nullptr ends the table
    int code;
};

// The keyword table in its fixed order, ended by a row without a keyword.
// The Configure dialog lists it in this order too.
extern const SettingKeyword setting_keywords[];

// Reads the configuration file. 0, or -1 after showing why.
int read_settings();
// Reads the file at path into settings as read_settings reads it into
// mail_settings, on any thread, showing nothing: 0, or -1.
int read_settings_quietly(const std::string& path, MailSettings& settings);
// The code of the first keyword that text begins with, or SET_NONE.
int find_keyword(std::string_view text);
// Ends text at its first CR or LF.
void cut_line_end(char* text);
void cut_line_end(std::string& text);
// A copy of text, or nullopt when memory is short.
std::optional<std::string> copy_string(std::string_view text);
// The field a setting code sets, or nullptr (maxlet, screen, unknown codes).
std::optional<std::string>* setting_field(int code);
// What the Configure dialog shows for a setting code: the field's text, or
// nullptr when the code has no field or the field is unset.
const std::string* setting_value(int code);
// Replaces the field of code with value until the program ends (the file is
// not written). 0 when set; 1 when the code has no field (maxlet, screen):
// nothing changes. -1 when value names a spool or queue directory that
// cannot be reached: message 32 names it and nothing changes, as start-up
// would not run on it either.
int change_setting(int code, std::string_view value);
// The path read_settings reads: "TWRC"; else the user's own file when it
// exists; else "/tw.rc" on the drive.
std::string settings_path();
// The user's own file: $XDG_CONFIG_HOME/tovik/tw.rc, ~/.config/tovik/tw.rc
// by default; "" without a home directory.
std::string user_settings_path();
// Whether new mail is told in a desktop notice: unless notify is "off"
// (or "no", "0", "false"; any case).
bool notices_wanted();
// Back to the state at program start (for tests).
void reset_settings();
