#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "settings/settings.h"
#include "mailbox/mailbox.h"
#include "mailbox/pieces.h"
#include "mime/mime.h"
#include "platform/window_system.h"

using namespace mailbox_detail;

namespace {

// Widths of the sender and subject columns, in characters.
constexpr size_t sender_columns = 27;
constexpr size_t date_columns = 12;
constexpr size_t subject_columns = 25;

const char* skip_spaces(const char* p)
{
    while (*p == ' ')
        ++p;
    return p;
}

bool digit(char c)
{
    return c >= '0' && c <= '9';
}

// Day, month and time of an RFC 822 date: "21 Dec 10:36". A value too short
// to hold them leaves date as it was.
void parse_date(const char* piece, char (&date)[13])
{
    const char* comma = std::strchr(piece, ',');
    const char* p = skip_spaces(comma ? comma + 1 : piece + date_keyword.size());
    if (std::strlen(p) < 17)
        return;

    char text[13];
    size_t n = 0;
    if (std::strtol(p, nullptr, 10) >= 10 || *p == '0')
        text[n++] = *p++;
    else
        text[n++] = ' ';
    text[n++] = *p++;
    text[n++] = ' ';
    p = skip_spaces(p);
    // The spaces skipped may have used up the text: take only what is there.
    for (int i = 0; i < 3 && *p; ++i)
        text[n++] = *p++;
    if (n == 6) {
        p = skip_spaces(p);
        while (digit(*p))
            ++p;
        // A one-digit hour stands right-aligned, as a one-digit day does.
        if (p[0] == ' ' && digit(p[1]) && p[2] == ':' && digit(p[3]) && digit(p[4])) {
            const char time[] = {' ', ' ', p[1], ':', p[3], p[4]};
            std::memcpy(text + n, time, sizeof time);
            n += sizeof time;
        } else {
            for (int i = 0; i < 6 && *p; ++i)
                text[n++] = *p++;
        }
    }
    text[n] = '\0';
    std::memcpy(date, text, n + 1);
}

// Text of a column: a tab or any other control character shows as a space.
std::string column_text(std::string text)
{
    for (char& c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            c = ' ';
    }
    return text;
}

// A number right-aligned in width columns, wider when it needs more.
void append_number(std::string& line, long value, size_t width)
{
    char digits[24];
    const size_t n = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
    if (n < width)
        line.append(width - n, ' ');
    line.append(digits, n);
}

}  // namespace

void HeaderFields::take(const char* piece, size_t length, int kind)
{
    const bool continues = in_line_ || piece[0] == ' ' || piece[0] == '\t';
    in_line_ = length == 0 || piece[length - 1] != '\n';
    if (!continues) {
        finish();
        if (std::find(wanted_.begin(), wanted_.begin() + static_cast<long>(wanted_count_), kind) ==
            wanted_.begin() + static_cast<long>(wanted_count_))
            return;  // most header lines: nothing to keep
        kind_ = kind;
    } else if (kind_ == HK_NONE || field_.size() >= limit_) {
        return;
    }
    // Unfolded: the line end goes, the blank that begins the next line stays.
    size_t end = 0;
    while (end < length && piece[end] != '\r' && piece[end] != '\n')
        ++end;
    field_.append(piece, std::min(end, limit_ - field_.size()));
}

void HeaderFields::finish()
{
    const int kind = std::exchange(kind_, HK_NONE);
    if (kind != HK_NONE)
        done_(kind, field_);
    field_.clear();
}

mailbox_detail::SummaryGatherer::SummaryGatherer(SummaryTexts& texts)
    : texts_(texts), fields_({HK_FROM, HK_DATE, HK_SUBJECT}, [this](int kind, std::string& field) {
          if (kind == HK_FROM) {
              // The address between angle brackets, else the first word.
              std::string sender;
              if (const char* address = angle_address(field.data())) {
                  sender = address;
              } else {
                  const char* name = field.c_str() + from_keyword.size();
                  sender.assign(name, std::strcspn(name, " ("));
              }
              texts_.sender = fit_to_columns(column_text(decode_header_text(sender)), sender_columns, false);
          } else if (kind == HK_SUBJECT) {
              const std::string_view subject = std::string_view(field).substr(subject_keyword.size());
              texts_.subject = fit_to_columns(column_text(decode_header_text(subject)), subject_columns, false);
          } else {
              parse_date(field.c_str(), texts_.date);
          }
      })
{
}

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
    const MessageEntry& entry = mb.index[number];

    SummaryTexts gathered;
    const SummaryTexts* texts = &gathered;
    if (static_cast<size_t>(number) < mb.summaries.size() && mb.summaries[static_cast<size_t>(number)].known) {
        texts = &mb.summaries[static_cast<size_t>(number)];
    } else {
        SummaryGatherer gatherer(gathered);
        MessageReader reader(number);
        reader.next();  // the "From " line, which reading in does not gather either
        while (reader.next() && reader.section() == MessageReader::Section::header)
            gatherer.take(reader.piece(), reader.length(), classify_header(reader.piece()));
        gatherer.finish();
    }

    // As "%c%c%3d %-27.27s %-12.12s %5ld %.25s" would have it, the widths
    // counted in characters of the text shown, not in its bytes.
    std::string line;
    line.reserve(128);
    line += entry.flags & MSG_DELETED ? 'D' : ' ';
    line += entry.flags & MSG_READ ? 'Y' : 'N';
    append_number(line, number, 3);
    line += ' ';
    line += fit_to_columns(texts->sender, sender_columns, true);
    line += ' ';
    line += fit_to_columns(column_text(text_to_utf8(texts->date)), date_columns, true);
    line += ' ';
    append_number(line, entry.size, 5);
    line += ' ';
    line += texts->subject;
    return line;
}

int build_summary_list()
{
    MailboxState& mb = mailbox_state;
    WindowSystem& ws = window_system();
    // Lines of a mailbox that is gone (every message deleted, say) would
    // be marks on nothing.
    if (!mb.working_copy) {
        ws.list_delete_all();
        return 0;
    }
    ws.list_delete_all();
    ws.list_enable_update(false);
    ws.list_delete_all();
    for (int i = 1; i <= mb.message_count; ++i)
        ws.list_insert_end(summary_line(i));
    ws.list_select(mb.current_message - 1);
    ws.list_enable_update(true);
    return 0;
}
