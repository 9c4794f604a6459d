#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/settings.h"
#include "mailbox/mailbox.h"
#include "mailbox/pieces.h"
#include "platform/window_system.h"

using namespace mailbox_detail;

namespace {

constexpr size_t sender_chars = 30;
constexpr size_t subject_chars = 34;

const char* skip_spaces(const char* p)
{
    while (*p == ' ')
        ++p;
    return p;
}

// Day, month and time of an RFC 822 date: "21 Dec 10:36". A value too short
// to hold them leaves date as it was.
void parse_date(const char* piece, std::string& date)
{
    const char* comma = std::strchr(piece, ',');
    const char* p = skip_spaces(comma ? comma + 1 : piece + 6);
    if (std::strlen(p) < 17)
        return;

    std::string text;
    if (std::strtol(p, nullptr, 10) >= 10 || *p == '0')
        text += *p++;
    else
        text += ' ';
    text += *p++;
    text += ' ';
    p = skip_spaces(p);
    // The spaces skipped may have used up the text: take only what is there.
    for (int i = 0; i < 3 && *p; ++i)
        text += *p++;
    if (text.size() == 6) {
        p = skip_spaces(p);
        while (*p >= '0' && *p <= '9')
            ++p;
        for (int i = 0; i < 6 && *p; ++i)
            text += *p++;
    }
    date = std::move(text);
}

std::string first_chars(const char* text, size_t count)
{
    return std::string(text, strnlen(text, count));
}

}  // namespace

char* angle_address(char* line)
{
    char* open = std::strchr(line, '<');
    if (!open)
        return nullptr;
    char* close = std::strchr(open + 1, '>');
    if (!close)
        return nullptr;
    *close = '\0';
    return open + 1;
}

std::string summary_line(int number)
{
    MailboxState& mb = mailbox_state;
    std::lock_guard guard(mb.working_copy_lock);
    if (!mb.working_copy || number < 1 || number > mb.message_count)
        return {};
    FileStream& copy = *mb.working_copy;
    const MessageEntry& entry = mb.index[number];

    std::string sender, date, subject;
    char piece[piece_buffer];
    copy.seek(entry.offset, SEEK_SET);
    long remaining = entry.size;
    while (!copy.at_end() && remaining > 0) {
        size_t length = read_piece_within(copy, piece, remaining);
        if (length == 0 || piece[0] == '\n')
            break;
        remaining -= static_cast<long>(length);
        cut_line_end(piece);
        if (piece[0] == ' ' || piece[0] == '\t')
            continue;  // a continuation line
        switch (classify_header(piece)) {
        case HK_FROM:
            if (const char* address = angle_address(piece)) {
                sender = first_chars(address, sender_chars);
            } else {
                const char* name = piece + 6;
                sender = std::string(name, std::min(std::strcspn(name, " ("), sender_chars));
            }
            break;
        case HK_DATE:
            parse_date(piece, date);
            break;
        case HK_SUBJECT:
            subject = first_chars(piece + 9, subject_chars);
            if (!subject.empty() && subject.back() == '\n')
                subject.pop_back();
            break;
        default:
            break;
        }
    }

    char line[160];
    std::snprintf(line, sizeof line, "%c%c%3d %-27.27s %-12.12s %5ld %.25s",
                  entry.flags & MSG_DELETED ? 'D' : ' ', entry.flags & MSG_READ ? 'Y' : 'N',
                  number, sender.c_str(), date.c_str(), static_cast<long>(entry.size), subject.c_str());
    return line;
}

int build_summary_list()
{
    MailboxState& mb = mailbox_state;
    if (!mb.working_copy)
        return 0;
    WindowSystem& ws = window_system();
    ws.list_delete_all();
    ws.list_enable_update(false);
    ws.list_delete_all();
    for (int i = 1; i <= mb.message_count; ++i)
        ws.list_insert_end(summary_line(i));
    ws.list_select(mb.current_message - 1);
    ws.list_enable_update(true);
    return 0;
}
