#include <algorithm>
#include <charconv>
#include <cstdint>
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

// Text that reads as it stands: ASCII without an encoded word. Most
// senders and subjects are, and need no decoding.
bool plain_text(std::string_view text)
{
    uint64_t high = 0;
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        high |= word;
    }
    for (; i < text.size(); ++i)
        high |= static_cast<unsigned char>(text[i]);
    if (high & 0x8080808080808080u)
        return false;
    return text.find("=?") == std::string_view::npos;
}

// The text of a column from a header's text, at most columns wide: as
// column_text(decode_header_text(text)) fitted to columns, without a copy
// for plain text.
std::string header_column(std::string_view text, size_t columns)
{
    if (!plain_text(text))
        return fit_to_columns(column_text(decode_header_text(text)), columns, false);
    std::string out(text.substr(0, columns));
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            c = ' ';
    }
    return out;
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
    size_t end = length;
    for (const char stop : {'\n', '\r'})
        if (const void* at = std::memchr(piece, stop, end))
            end = static_cast<size_t>(static_cast<const char*>(at) - piece);
    field_.append(piece, std::min(end, limit_ - field_.size()));
}

void HeaderFields::finish()
{
    const int kind = std::exchange(kind_, HK_NONE);
    if (kind != HK_NONE)
        done_(kind, field_);
    field_.clear();
}

mailbox_detail::SummaryGatherer::SummaryGatherer(SummaryTexts& texts, SummaryDecoding decoding)
    : texts_(texts), fields_({HK_FROM, HK_DATE, HK_SUBJECT}, [this, decoding](int kind, std::string& field) {
          // Text that needs no decoding is cut now in either case.
          auto column = [decoding](std::string_view text, size_t columns, bool& raw) {
              raw = decoding == SummaryDecoding::later && !plain_text(text);
              return raw ? std::string(text) : header_column(text, columns);
          };
          if (kind == HK_FROM) {
              // The address between angle brackets, else the first word.
              std::string_view sender;
              if (const char* address = angle_address(field.data())) {
                  sender = address;
              } else {
                  const char* name = field.c_str() + from_keyword.size();
                  sender = std::string_view(name, std::strcspn(name, " ("));
              }
              texts_.sender = column(sender, sender_columns, texts_.raw_sender);
          } else if (kind == HK_SUBJECT) {
              const std::string_view subject = std::string_view(field).substr(subject_keyword.size());
              texts_.subject = column(subject, subject_columns, texts_.raw_subject);
          } else {
              parse_date(field.c_str(), texts_.date);
          }
      })
{
}

void mailbox_detail::decode_summary_texts(std::vector<SummaryTexts>& summaries)
{
    for (SummaryTexts& texts : summaries) {
        if (std::exchange(texts.raw_sender, false))
            texts.sender = header_column(texts.sender, sender_columns);
        if (std::exchange(texts.raw_subject, false))
            texts.subject = header_column(texts.subject, subject_columns);
    }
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
    const std::string_view date = texts->date;
    if (plain_text(date)) {
        const size_t at = line.size();
        line += date;
        for (size_t i = at; i < line.size(); ++i)
            if (static_cast<unsigned char>(line[i]) < 0x20 || line[i] == 0x7F)
                line[i] = ' ';
        line.append(date_columns - date.size(), ' ');
    } else {
        line += fit_to_columns(column_text(text_to_utf8(date)), date_columns, true);
    }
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
    // A line is made when the list asks for it: a list that draws only what
    // is in sight costs the same for any number of messages.
    ws.list_insert_lines(mb.message_count, [](int i) { return summary_line(i + 1); });
    ws.list_select(mb.current_message - 1);
    ws.list_enable_update(true);
    return 0;
}
