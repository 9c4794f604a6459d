/*
 * Reads the configuration file line by line into a MailSettings record and gives access to its
 * fields by setting code. Each line is a keyword and a value: find_keyword turns the word into a
 * code, and field_of turns the code into the field to fill. The loud and the quiet read share
 * read_settings_file, so they accept the same syntax and differ in messages and in how the file is
 * opened. The other functions work on the global mail_settings, which has no lock here, while the
 * quiet read fills only the record its caller passes.
 */
#include "settings/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/dir_search.h"
#include "platform/file_stream.h"
#include "platform/files.h"
#include "platform/message_box.h"

MailSettings mail_settings;

const SettingKeyword setting_keywords[] = {
    {"smtp", SET_SMTP},
    {"host", SET_HOST},
    {"user", SET_USER},
    {"edit", SET_EDIT},
    {"fullname", SET_FULLNAME},
    {"reply", SET_REPLY},
    {"maxlet", SET_MAXLET},
    {"mbox", SET_MBOX},
    {"record", SET_RECORD},
    {"screen", SET_SCREEN},
    {"folder", SET_FOLDER},
    {"mqueue", SET_MQUEUE},
    {"sig", SET_SIG},
    {"notify", SET_NOTIFY},
    {nullptr, SET_NONE},
};

namespace {

constexpr int error_box = MB_CANCEL | MB_ICONHAND;

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// The decimal conversion of the C library: blanks, a sign, digits; the value
// saturates rather than overflowing.
int32_t decimal_value(const char* text)
{
    long v = std::strtol(text, nullptr, 10);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

void install_default(std::optional<std::string>& field, const char* value)
{
    // Only an unset field gets the default; a keyword given without a value has stored an empty
    // text, which counts as set.
    if (!field)
        field = copy_string(value);
}

}  // namespace

std::optional<std::string> copy_string(std::string_view text)
{
    try {
        return std::string(text);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

void cut_line_end(char* text)
{
    text[std::strcspn(text, "\r\n")] = '\0';
}

void cut_line_end(std::string& text)
{
    text.resize(std::strcspn(text.c_str(), "\r\n"));
}

int find_keyword(std::string_view text)
{
    // The keyword need only be a prefix, in lower case: "hostname" finds "host". A new keyword
    // that begins with an existing one must stand before it in the table, or the shorter one
    // matches first.
    for (const SettingKeyword* k = setting_keywords; k->keyword; ++k) {
        size_t n = std::strlen(k->keyword);
        if (text.size() >= n && text.compare(0, n, k->keyword) == 0)
            return k->code;
    }
    return SET_NONE;
}

namespace {

std::optional<std::string>* field_of(MailSettings& settings, int code)
{
    // SET_MAXLET is a number and SET_SCREEN is stored nowhere, so both fall to the default and
    // callers must expect nullptr.
    switch (code) {
    case SET_SMTP: return &settings.spool_dir;
    case SET_HOST: return &settings.host_name;
    case SET_USER: return &settings.user_name;
    case SET_EDIT: return &settings.editor;
    case SET_FULLNAME: return &settings.full_name;
    case SET_REPLY: return &settings.reply_to;
    case SET_MBOX: return &settings.mbox_name;
    case SET_RECORD: return &settings.record_file;
    case SET_FOLDER: return &settings.folder_dir;
    case SET_MQUEUE: return &settings.queue_dir;
    case SET_SIG: return &settings.signature_dir;
    case SET_NOTIFY: return &settings.notify;
    default: return nullptr;
    }
}

enum class Telling { shown, quiet };

// The file at path read into settings: 0, or -1 after showing why (nothing
// shown when quiet).
int read_settings_file(const std::string& path, MailSettings& settings, Telling telling)
{
    // The record is filled in place and not cleared first: after -1 it keeps whatever the lines
    // before the failure have set.
    const bool tell = telling == Telling::shown;
    std::unique_ptr<FileStream> file;
    if (tell) {
        file = FileStream::open(path, "r");
    } else {
        // Only a plain file is read twice alike: a pipe's text would be gone
        // for the read that tells.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // O_NONBLOCK keeps the open from waiting on a pipe that has no writer; fstat then turns
        // away all but regular files.
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            file = FileStream::adopt(fd, "r");
        // The descriptor still belongs to this function when no stream has adopted it.
        if (!file && fd >= 0)
            ::close(fd);
    }
    if (!file) {
        if (tell)
            show_message(STR_CANNOT_OPEN_SETTINGS, error_box, path.c_str());
        return -1;
    }

    char line[256];
    int line_number = 0;
    while (file->get_line(line, sizeof line)) {
        cut_line_end(line);
        // Counted before comments and empty lines are skipped, so the number in the message
        // matches the line in the file.
        ++line_number;
        if (line[0] == '\0' || line[0] == '#' || line[0] == ';' || line[0] == 26)
            continue;
        const char* p = line;
        while (is_blank(*p))
            ++p;
        if (*p == '\0')
            continue;
        const char* word_end = p;
        while (*word_end && !is_blank(*word_end))
            ++word_end;
        const int code = find_keyword(std::string_view(p, static_cast<size_t>(word_end - p)));
        // Blanks between keyword and value are dropped, but blanks after the value stay part of
        // it.
        const char* value = word_end;
        while (is_blank(*value))
            ++value;

        // One unknown keyword fails the whole read, while "screen" is known and passes without
        // effect.
        if (code == SET_NONE) {
            if (tell) {
                std::string text = format_text(load_string(STR_INVALID_COMMAND).c_str(), path.c_str(), line_number, line);
                show_text(STR_INVALID_COMMAND, error_box, text);
            }
            return -1;
        }
        if (code == SET_MAXLET) {
            int32_t v = decimal_value(value);
            // "maxlet 5459" gives a capacity of 5460. The largest value stays as it is, since
            // adding 1 would overflow.
            settings.capacity = v == INT32_MAX ? v : v + 1;
        } else if (auto* field = field_of(settings, code)) {
            *field = copy_string(value);
        }
    }
    file->close();

    // Defaults come after the loop so that a line anywhere in the file takes precedence. Host and
    // user have none, and their absence fails the read.
    install_default(settings.spool_dir, "/spool/mail");
    install_default(settings.queue_dir, "/spool/mqueue");
    install_default(settings.mbox_name, "mbox");

    if (!settings.host_name) {
        if (tell)
            show_message(STR_HOSTNAME_NOT_SET, error_box, path.c_str());
        return -1;
    }
    if (!settings.user_name) {
        if (tell)
            show_message(STR_USERNAME_NOT_SET, error_box, path.c_str());
        return -1;
    }
    return 0;
}

}  // namespace

std::optional<std::string>* setting_field(int code)
{
    return field_of(mail_settings, code);
}

const std::string* setting_value(int code)
{
    const std::optional<std::string>* field = setting_field(code);
    // The pointer leads into mail_settings itself, so it shows later changes and must not be kept
    // past a reset.
    return field && *field ? &**field : nullptr;
}

int change_setting(int code, std::string_view value)
{
    std::optional<std::string>* field = setting_field(code);
    if (!field)
        return 1;
    // The directory is probed before the assignment, so a refused value leaves the old one in use.
    if ((code == SET_SMTP || code == SET_MQUEUE) && probe_path(std::string(value)) != 0) {
        show_message(STR_UNABLE_TO_ACCESS, MB_OK | MB_ICONEXCLAMATION, std::string(value).c_str());
        return -1;
    }
    *field = std::string(value);
    return 0;
}

std::string user_settings_path()
{
    // The XDG base directories: an XDG_CONFIG_HOME that is not absolute is
    // to be ignored.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/')
        return std::string(config) + "/tovik/tw.rc";
    const std::string home = home_directory();
    return home.empty() ? std::string() : home + "/.config/tovik/tw.rc";
}

std::string settings_path()
{
    // A TWRC that names a missing file still wins: the read then fails instead of falling back to
    // another file.
    const char* env = std::getenv("TWRC");
    // Taken whole: cutting a long path would open some other file.
    if (env)
        return env;
    const std::string user = user_settings_path();
    struct stat st;
    // Existence alone decides; a user file that exists but cannot be read is still chosen over
    // /tw.rc.
    if (!user.empty() && ::stat(user.c_str(), &st) == 0)
        return user;
    return drive_path("/tw.rc");
}

int read_settings()
{
    return read_settings_file(settings_path(), mail_settings, Telling::shown);
}

int read_settings_quietly(const std::string& path, MailSettings& settings)
{
    return read_settings_file(path, settings, Telling::quiet);
}

bool notices_wanted()
{
    if (!mail_settings.notify)
        return true;
    std::string value = *mail_settings.notify;
    for (char& c : value)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The reader leaves trailing blanks in place, so "Off " must be trimmed to match "off". For a
    // value of blanks only, npos + 1 is 0 and everything is erased; the empty text then counts as
    // wanted.
    value.erase(value.find_last_not_of(" \t") + 1);
    return value != "off" && value != "no" && value != "0" && value != "false";
}

void reset_settings()
{
    mail_settings = MailSettings{};
}
