// Composition: header lines, the editor's text, the signature, then the
// queue and the record copy.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/settings.h"
#include "settings/options.h"
#include "mailbox/mailbox.h"
#include "mime/mime.h"
#include "outgoing/outgoing.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/window_system.h"
#include "platform/message_box.h"

namespace {

constexpr int max_words = 16;
constexpr long export_buffer_limit = 65535;
constexpr size_t to_fold_width = 50;

std::optional<std::string> zone_text;
bool zone_is_gmt = false;
char date_text[64];

bool set_and_not_empty(const std::optional<std::string>& value)
{
    return value && !value->empty();
}

// "To: " or "Cc: " and the addresses of list. A line breaks only after an
// address that takes it past the width; the first stays on the keyword's line.
void write_address_line(FileStream& out, const char* keyword, RecipientList list)
{
    std::string line = keyword;
    for (Recipient* r = list; r; r = r->next) {
        line += r->local_part;
        line += '@';
        line += r->host_part;
        if (!r->next)
            break;
        if (line.size() > to_fold_width) {
            out.print("%s,\n\t", line.c_str());
            line.clear();
        } else {
            line += ", ";
        }
    }
    out.print("%s\n", line.c_str());
}

void write_headers(FileStream& out, long message_id, std::time_t when, RecipientList to, RecipientList copy,
                   const char* subject, bool says_utf8)
{
    const std::string& host = *mail_settings.host_name;
    out.print("Date: %s", rfc822_date(when));
    out.print("Message-Id: <%ld@%s>\n", message_id, host.c_str());
    out.print("From: %s@%s", mail_settings.user_name->c_str(), host.c_str());
    // A name outside ASCII goes as encoded words, which a comment may hold.
    if (set_and_not_empty(mail_settings.full_name))
        out.print(" (%s)", encode_header_text(*mail_settings.full_name).c_str());
    out.print("\n");
    if (set_and_not_empty(mail_settings.reply_to))
        out.print("Reply-To: %s\n", mail_settings.reply_to->c_str());
    write_address_line(out, "To: ", to);
    if (copy)
        write_address_line(out, "Cc: ", copy);
    out.print("%s\n", "X-Mailer: Tovik V1.1a");
    const std::string subject_line = subject_header_line(subject ? subject : "");
    out.write(subject_line.data(), subject_line.size());
    if (says_utf8) {
        out.print("MIME-Version: 1.0\n");
        out.print("Content-Type: text/plain; charset=UTF-8\n");
        out.print("Content-Transfer-Encoding: 8bit\n");
    }
    out.print("\n");
}

// The editor's export ends hard lines with CR LF and wrapped ones with
// CR CR LF; both become one LF. A CR before a CR or LF is dropped even when
// the two fall in different pieces of the export. False when there is no
// memory for it.
bool editor_text(std::string& out)
{
    WindowSystem& ws = window_system();
    long length = ws.view_export_length();
    if (length <= 0)
        return true;
    long size = std::min(length, export_buffer_limit);
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
    if (!buffer)
        return false;
    try {
        out.reserve(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        return false;
    }
    bool pending_cr = false;
    long position = 0;
    while (position < length) {
        long got = ws.view_export(position, buffer.get(), std::min(size, length - position));
        if (got <= 0)
            break;
        for (long i = 0; i < got; ++i) {
            char c = buffer[i];
            if (c == '\r') {
                pending_cr = true;  // an earlier pending CR is followed by this one: dropped
                continue;
            }
            if (pending_cr && c != '\n')
                out += '\r';
            pending_cr = false;
            out += c;
        }
    }
    if (pending_cr)
        out += '\r';
    return true;
}

// The signature file's bytes, or none when it does not open.
std::optional<std::string> signature_text()
{
    std::string path = mail_settings.signature_dir.value_or("") + "/" + mailbox_state.mailbox_name + ".sig";
    auto sig = FileStream::open(path, "r");
    if (!sig)
        return std::nullopt;
    std::string text;
    char piece[79];
    for (size_t n; (n = sig->read(piece, sizeof piece)) > 0;)
        text.append(piece, n);
    sig->close();
    return text;
}

bool outside_ascii(const char* text)
{
    return text && !is_ascii(text);
}

void report_no_file()
{
    show_message(STR_UNABLE_TO_ALLOCATE_FILE, MB_CANCEL | MB_ICONHAND);
}

// Not a rule of the form "EST5EDT" (a name of three or more letters, then
// its offset or nothing more after three), which begins with the zone's
// name; a shorter TZ is taken as it is.
bool names_a_zone_file(const char* tz)
{
    size_t letters = 0;
    while (std::isalpha(static_cast<unsigned char>(tz[letters])))
        ++letters;
    if (tz[0] == ':' || std::strchr(tz, '/'))
        return true;
    if (letters < 3)
        return false;
    const char next = tz[letters];
    const bool offset = next == '+' || next == '-' || std::isdigit(static_cast<unsigned char>(next));
    return !(offset || (next == '\0' && letters == 3));
}

}  // namespace

const char* rfc822_date(std::time_t when)
{
    static const char* const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Fixed at first use: a summer date still carries the zone's first name.
    if (!zone_text) {
        const char* tz = std::getenv("TZ");
        // Without TZ the library's zone is the system's, which need not be
        // GMT; a zone named by its file ("Europe/Berlin") has no name in
        // its first letters. Both give the time in GMT, so that the label
        // is true.
        zone_is_gmt = tz == nullptr || names_a_zone_file(tz);
        zone_text = zone_is_gmt ? "GMT" : std::string(tz).substr(0, 3);
    }
    std::tm t{};
    if (zone_is_gmt)
        ::gmtime_r(&when, &t);
    else
        ::localtime_r(&when, &t);
    std::snprintf(date_text, sizeof date_text, "%s, %.2d %s %02d %02d:%02d:%02d %.3s\n",
                  weekdays[(t.tm_wday % 7 + 7) % 7], t.tm_mday, months[(t.tm_mon % 12 + 12) % 12],
                  ((t.tm_year + 1900) % 100 + 100) % 100, t.tm_hour, t.tm_min, t.tm_sec,
                  zone_text->c_str());
    return date_text;
}

void reset_date_zone()
{
    zone_text.reset();
    zone_is_gmt = false;
}

int check_sending_settings()
{
    // Paths and addresses are never built from a value that is not there:
    // they would name "/sequence.seq" or send from "fred@".
    const std::pair<const char*, const std::optional<std::string>*> needed[] = {
        {"mqueue", &mail_settings.queue_dir},
        {"host", &mail_settings.host_name},
        {"user", &mail_settings.user_name},
    };
    std::string missing;
    for (const auto& [keyword, value] : needed)
        if (!set_and_not_empty(*value))
            missing += (missing.empty() ? "" : ", ") + std::string(keyword);
    if (missing.empty())
        return 0;
    const std::string text = missing + " (not set in " + settings_path() + ")";
    show_message(STR_UNABLE_TO_ACCESS, MB_CANCEL | MB_ICONHAND, text.c_str());
    return -1;
}

namespace {

// How a send ended.
enum class Sent {
    whole,      // every job written
    not_whole,  // a job failed (reported)
    nothing,    // no recipient, an unclosed quote: nothing written or told
    cancelled,  // the Address Mail dialog gave no recipient
    failed,     // a setting missing, no number, the temporary file (reported)
};

// A line end in a text that goes into a header line would add header lines
// of the sender's choosing (a Bcc, another From). True after saying which.
bool header_texts_hold_line_ends(const char* subject)
{
    const std::pair<const char*, const char*> texts[] = {
        {"subject", subject},
        {"full name", mail_settings.full_name ? mail_settings.full_name->c_str() : nullptr},
        {"reply address", mail_settings.reply_to ? mail_settings.reply_to->c_str() : nullptr},
    };
    for (const auto& [field, text] : texts) {
        if (text && std::strpbrk(text, "\r\n")) {
            show_message(STR_LINE_END_IN, MB_CANCEL | MB_ICONHAND, field);
            return true;
        }
    }
    return false;
}

// Owns a recipient list.
struct Recipients {
    RecipientList list = nullptr;
    Recipients() = default;
    Recipients(const Recipients&) = delete;
    Recipients& operator=(const Recipients&) = delete;
    ~Recipients() { free_recipients(list); }
};

// The recipients of words, and with copy_text those of the Copy too. False
// when there is nothing to send to.
bool recipients_of(char* words[], int count, const std::optional<std::string>& copy_text, Recipients& to,
                   Recipients& copy)
{
    to.list = build_recipients(count, words);
    if (!to.list)
        return false;
    if (!copy_text)
        return true;
    std::string text = *copy_text;
    char* split[max_words];
    const int n = split_words(text.data(), split, max_words);
    if (n == 0)
        return true;  // a Copy of blanks copies to nobody
    copy.list = build_recipients(n, split);
    return copy.list != nullptr;
}

Sent compose_and_queue(FileStream* body, char* words[], int count, const char* subject)
{
    if (count == 0)
        return Sent::nothing;
    if (check_sending_settings() != 0)
        return Sent::failed;

    // The words are cut into the copy: a send that stops early leaves the
    // addressing whole for the next try. Only a message addressed through
    // the addressing goes to its Copy as well.
    const bool addressed = words == nullptr;
    std::string to_words;
    char* split[max_words];
    if (addressed) {
        if (!addressing.to)
            address_mail_dialog();
        if (!addressing.to)
            return Sent::cancelled;
        to_words = *addressing.to;
        count = split_words(to_words.data(), split, max_words);
        words = split;
    }

    Recipients to, copy;
    if (!recipients_of(words, count, addressed ? addressing.copy : std::nullopt, to, copy))
        return Sent::nothing;
    const char* subject_text = subject ? subject : (addressing.subject ? addressing.subject->c_str() : nullptr);
    if (header_texts_hold_line_ends(subject_text))
        return Sent::failed;

    // Without its own number the message could share a Message-Id.
    long message_id = next_job_number();
    if (message_id < 0)
        return Sent::failed;
    std::time_t now = current_time();

    auto temp = FileStream::open_temporary(FileStream::Translation::text);
    if (!temp) {
        report_no_file();
        return Sent::failed;
    }

    // Text the program composed is UTF-8, and a message holding any byte
    // outside ASCII says so; a forwarded message's bytes go as they stand.
    std::string composed;
    bool written = true;
    bool says_utf8 = false;
    if (!body) {
        written = editor_text(composed);
        std::optional<std::string> signature = signature_text();
        says_utf8 = !is_ascii(composed) || (signature && !is_ascii(*signature)) || outside_ascii(subject_text) ||
                    (mail_settings.full_name && outside_ascii(mail_settings.full_name->c_str()));
        if (signature) {
            // A signature file of some other charset is read as text without one.
            if (says_utf8 && !is_utf8(*signature))
                *signature = text_to_utf8(*signature);
            // It starts on a line of its own, also after text whose last
            // line has no line end.
            if (!composed.empty() && composed.back() != '\n')
                composed += '\n';
            composed += *signature;
        }
    }
    if (!raw_send)
        write_headers(*temp, message_id, now, to.list, copy.list, subject_text, says_utf8);
    if (body) {
        for (int c; (c = body->get_char()) != FileStream::eof;)
            if (temp->put_char(c) == FileStream::eof)
                break;
    } else {
        temp->write(composed.data(), composed.size());
    }
    // Nothing goes out cut short: a message that did not reach the file
    // whole is not queued.
    if (!written || temp->flush() != 0 || temp->error()) {
        report_no_file();
        temp->close();
        return Sent::failed;
    }

    // The Copy's recipients are queued like the To's, after them.
    Recipient* last = to.list;
    while (last->next)
        last = last->next;
    last->next = std::exchange(copy.list, nullptr);

    const bool whole = queue_message(*temp, to.list) == 0;
    record_copy(*temp, to.list->local_part.c_str());
    temp->close();
    if (!whole)
        return Sent::not_whole;  // the addressing stays for another try
    release_addressing();
    return Sent::whole;
}

}  // namespace

int send_message(FileStream* body, char* words[], int count, const char* subject)
{
    switch (compose_and_queue(body, words, count, subject)) {
    case Sent::cancelled:
        return -1;
    case Sent::failed:
        return 1;
    default:
        return 0;
    }
}

int send_draft()
{
    const Sent sent = compose_and_queue(nullptr, nullptr, 1, nullptr);
    if (sent == Sent::nothing)
        window_system().beep();  // nothing to say in words, and nothing went
    return sent == Sent::whole ? 0 : 1;
}

void command_line_send(int argc, char* argv[], int first_operand, const char* subject)
{
    // A comma separates recipients as in the To field ("bob@far, ann@near"
    // in one operand); the blanks around it go, those inside an address stay.
    std::vector<std::string> addresses;
    for (int i = first_operand; i < argc; ++i) {
        std::string_view rest = argv[i];
        for (;;) {
            const size_t comma = rest.find(',');
            std::string_view piece = rest.substr(0, comma);
            const size_t begin = piece.find_first_not_of(" \t");
            if (begin != std::string_view::npos)
                addresses.emplace_back(piece.substr(begin, piece.find_last_not_of(" \t") + 1 - begin));
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
    }
    std::vector<char*> words;
    for (std::string& address : addresses)
        words.push_back(address.data());
    const int count = static_cast<int>(words.size());
    end_process(compose_and_queue(nullptr, words.data(), count, subject) == Sent::whole ? 0 : 1);
}
