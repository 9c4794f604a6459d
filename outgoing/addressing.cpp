// The Address Mail dialog's effect on the addressing, and the record copy.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <ctime>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "mailbox/mailbox.h"
#include "outgoing/outgoing.h"
#include "platform/files.h"
#include "platform/window_system.h"
#include "platform/message_box.h"

namespace {

constexpr int address_field_limit = 64;

// The field's text up to limit characters. A window counts characters, not
// bytes, so the bytes that continue a UTF-8 character are not counted and a
// character is never cut in two.
std::optional<std::string> field_text(const DialogFields& fields, ControlId id, size_t limit)
{
    std::string text = fields.get(id);
    size_t characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue;
        if (characters++ == limit) {
            text.resize(i);
            break;
        }
    }
    if (text.empty())
        return std::nullopt;
    return text;
}

// Whether file is empty or its last byte is a line end.
bool ends_with_last_line(FileStream& file)
{
    struct stat st;
    char last = '\n';
    if (::fstat(file.descriptor(), &st) == 0 && st.st_size > 0)
        if (::pread(file.descriptor(), &last, 1, st.st_size - 1) != 1)
            last = '\n';
    return last == '\n';
}

}  // namespace

int address_mail_dialog()
{
    DialogFields fields;
    const std::pair<ControlId, const std::optional<std::string>*> entries[] = {
        {CTL_AM_TO, &addressing.to},
        {CTL_AM_SUBJECT, &addressing.subject},
        {CTL_AM_COPY, &addressing.copy},
    };
    for (const auto& [id, value] : entries) {
        fields.limit[id] = address_field_limit;
        if (*value)
            fields.text[id] = **value;
    }
    if (window_system().run_dialog(DLG_ADDRESS_MAIL, fields) != DID_OK)
        return 0;

    release_addressing();
    addressing.to = field_text(fields, CTL_AM_TO, address_field_limit);
    addressing.subject = field_text(fields, CTL_AM_SUBJECT, address_field_limit);
    if (!addressing.subject)
        addressing.subject = "<NULL>";
    addressing.copy = field_text(fields, CTL_AM_COPY, address_field_limit);
    return 1;
}

int record_copy(FileStream& message, const char* name)
{
    if (!mail_settings.record_file)
        return 1;
    const std::string& path = *mail_settings.record_file;
    message.rewind();
    // Every message sent is in it: made for the user alone, as dead.letter
    // is, whatever the umask; one that is there keeps the mode it has.
    int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::fchmod(fd, 0600);
    else if (errno == EEXIST)
        fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    auto record = fd >= 0 ? FileStream::adopt(fd, "a+") : nullptr;
    if (!record && fd >= 0)
        ::close(fd);
    if (!record) {
        show_message(STR_UNABLE_TO_ACCESS, MB_CANCEL | MB_ICONHAND, path.c_str());
        return 0;
    }

    // The record file is a mailbox: the copy starts on a line of its own
    // and the reader must see it as one message.
    std::time_t now = current_time();
    std::tm local{};
    char stamp[32] = "";
    if (::localtime_r(&now, &local))
        ::asctime_r(&local, stamp);
    std::string from_line = std::string("From ") + name + " " + stamp;
    from_line.erase(from_line.find_last_not_of('\n') + 1);
    std::string text;
    for (int c; (c = message.get_char()) != FileStream::eof;)
        text += static_cast<char>(c);
    std::vector<std::string> lines = message_lines(text);
    lines.insert(lines.begin(), from_line);
    bool ends_with_line_end = !text.empty() && text.back() == '\n';
    // A copy without header lines (sent with -q) has no empty line to end
    // its header section: the next copy's "From " line would join it.
    if (quote_message_starts(lines)) {
        lines.emplace_back();
        ends_with_line_end = true;
    }

    std::string copy = ends_with_last_line(*record) ? "" : "\n";
    for (size_t i = 0; i < lines.size(); ++i) {
        copy += lines[i];
        if (i + 1 < lines.size() || ends_with_line_end || lines.size() == 1)
            copy += '\n';
    }
    // One write, so that copies sent at the same time never interleave.
    record->set_buffer_size(2 * copy.size() + 1);
    record->write(copy);
    bool failed = message.error() || record->error();
    if (record->close() != 0)
        failed = true;
    if (failed) {
        // The message is queued already; only the copy is lost, but say so.
        show_message(STR_UNABLE_TO_ACCESS, MB_CANCEL | MB_ICONHAND, path.c_str());
        return 1;
    }
    return 0;
}
