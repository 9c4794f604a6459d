// Reply, forward and bounce of a message of the open mailbox.

#include <cstring>
#include <mutex>
#include <string>

#include "settings/settings.h"
#include "mailbox/mailbox.h"
#include "mime/mime.h"
#include "outgoing/outgoing.h"
#include "platform/window_system.h"
#include "platform/message_box.h"

namespace {

constexpr int max_words = 16;
constexpr size_t reply_address_limit = 64;
constexpr long quote_limit = 65536;

// The address of a From or Reply-To line (its line end cut): between angle
// brackets when it has them, else the word after "Name: ".
std::string header_address(char* line)
{
    std::string text;
    const char* angled = nullptr;
    if (char* open = std::strchr(line, '<'); open && std::strchr(open, '>'))
        angled = angle_address(line);
    if (angled) {
        text = angled;
    } else {
        const char* colon = std::strchr(line, ':');
        if (!colon)
            return {};
        const char* word = colon[1] ? colon + 2 : colon + 1;
        text.assign(word, std::strcspn(word, " ("));
    }
    if (text.size() > reply_address_limit)
        text.resize(reply_address_limit);
    return text;
}

bool current_message_exists()
{
    const int number = mailbox_state.current_message;
    return mailbox_open() && number >= 1 && number <= mailbox_state.message_count;
}

// The current message in a private binary file, rewound; nullptr when
// there is no such message or it could not be copied (reported).
std::unique_ptr<FileStream> copy_current_message()
{
    const int number = mailbox_state.current_message;
    if (!current_message_exists())
        return nullptr;
    auto temp = FileStream::open_temporary();
    if (!temp) {
        show_message(STR_UNABLE_TO_ACCESS, MB_CANCEL | MB_ICONHAND, "temp file");
        return nullptr;
    }
    if (copy_message(number, *temp, false) != 0) {
        show_message(STR_UNABLE_TO_ACCESS, MB_CANCEL | MB_ICONHAND, "temp file");
        return nullptr;
    }
    temp->rewind();
    return temp;
}

void quote_view()
{
    WindowSystem& ws = window_system();
    if (!ws.view_exists())
        return;
    ws.view_set_read_only(false);
    long lines = ws.view_line_from_char(quote_limit);
    ws.view_enable_refresh(false);
    ws.view_quote_lines("> ", lines);
    ws.view_set_selection(0, 0);
    ws.view_enable_refresh(true);
}

}  // namespace

int forward_bounce_dialog()
{
    DialogFields fields;
    if (window_system().run_dialog(DLG_FORWARD_BOUNCE, fields) != DID_OK)
        return 0;
    addressing.to.reset();
    std::string to = fields.get(CTL_FB_TO);
    if (!to.empty())
        addressing.to = to;
    return 1;
}

void prepare_reply(int number)
{
    if (!mailbox_open() || number < 1 || number > mailbox_state.message_count)
        return;
    // A reply that could not be sent is not begun.
    if (check_sending_settings() != 0)
        return;

    std::string address;
    std::optional<std::string> subject;
    {
        // Each line taken with its continuation lines: the address of a
        // folded From may stand on the line after the name.
        HeaderFields fields({HK_FROM, HK_REPLY_TO, HK_SUBJECT}, [&](int kind, std::string& line) {
            if (kind == HK_FROM && !address.empty())
                return;
            if (kind == HK_FROM || kind == HK_REPLY_TO) {
                // An empty address is no address: it neither counts nor replaces.
                if (std::string found = header_address(line.data()); !found.empty())
                    address = found;
                return;
            }
            // The subject as text, which goes out encoded when it is not ASCII.
            const std::string text = decode_header_text(std::string_view(line).substr(subject_keyword.size()));
            subject = text.compare(0, 3, "Re:") == 0 ? text : "Re: " + text;
        });
        MessageReader reader(number);
        while (reader.next() && reader.section() == MessageReader::Section::header)
            fields.take(reader.piece(), reader.length(), classify_header(reader.piece()));
        fields.finish();
    }

    if (address.empty()) {
        show_message(STR_NO_REPLY_ADDRESS, MB_OK | MB_ICONHAND);
        return;
    }
    release_addressing();
    addressing.to = address;
    addressing.subject = subject ? *subject : "<NULL>";
    quote_view();
}

namespace {

// The current message goes on to the recipients the Forward/Bounce dialog
// names, through send (forward or bounce).
template <typename Send>
void pass_current_message_on(Send send)
{
    if (!current_message_exists() || check_sending_settings() != 0)
        return;
    auto temp = copy_current_message();
    if (!temp)
        return;
    if (forward_bounce_dialog() != 1 || !addressing.to)
        return;
    std::string text = *addressing.to;
    char* words[max_words];
    int count = split_words(text.data(), words, max_words);
    send(*temp, words, count);
    addressing.to.reset();
}

}  // namespace

void forward_message()
{
    pass_current_message_on(
        [](FileStream& message, char* words[], int count) { send_message(&message, words, count, nullptr); });
}

void bounce_current_message()
{
    pass_current_message_on(
        [](FileStream& message, char* words[], int count) { bounce_message(message, words, count); });
}

int bounce_message(FileStream& message, char* words[], int count)
{
    if (count == 0 || check_sending_settings() != 0)
        return 0;
    RecipientList list = build_recipients(count, words);
    if (!list)
        return 0;
    queue_message(message, list);
    free_recipients(list);
    return 0;
}
