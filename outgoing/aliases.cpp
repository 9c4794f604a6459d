// Recipient words, the alias file "/alias" and the recipient list.

#include <strings.h>

#include <cstring>
#include <new>

#include "settings/settings.h"
#include "outgoing/outgoing.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/resource_ids.h"

namespace {

const char* local_host()
{
    return mail_settings.host_name ? mail_settings.host_name->c_str() : "";
}

bool is_separator(char c)
{
    return c == ' ' || c == '\t' || c == ',';
}

bool is_white(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// The next token of a line, cut in place; nullptr at the end of the line.
char* next_token(char*& cursor)
{
    while (*cursor && is_separator(*cursor))
        ++cursor;
    if (!*cursor)
        return nullptr;
    char* token = cursor;
    while (*cursor && !is_separator(*cursor))
        ++cursor;
    if (*cursor)
        *cursor++ = '\0';
    return token;
}

// Adds the members on the rest of a definition line. -1 when a node could
// not be added.
int add_members(RecipientList* head, char* cursor, Recipient*& last)
{
    while (char* token = next_token(cursor)) {
        if (token[0] == '#')
            break;
        const char* host = local_host();
        if (char* at = std::strchr(token, '@')) {
            // Checked as a typed address is: cut short, it makes a job
            // for no host or for nobody.
            if (at == token || at[1] == '\0') {
                show_message(STR_INCOMPLETE_ADDRESS, MB_OK | MB_ERROR, token);
                return -1;
            }
            *at = '\0';
            host = at + 1;
        }
        Recipient* node = add_recipient(head, token, host);
        if (!node)
            return -1;
        last = node;
    }
    return 0;
}

// expand_alias with its two outcomes kept apart: a definition without
// members adds nothing and still succeeds. 0, or -1 when adding failed.
int expand_into(RecipientList* head, const char* name, Recipient*& last)
{
    last = nullptr;
    auto file = FileStream::open(drive_path("/alias"), "r");
    if (!file) {
        last = add_recipient(head, name, local_host());
        return last ? 0 : -1;
    }

    bool matched = false;
    char line[256];
    while (file->get_line(line, sizeof line)) {
        if (line[0] == '#' || line[0] == '\0')
            continue;
        cut_line_end(line);
        bool continuation = is_white(line[0]);
        if (matched) {
            if (!continuation)
                break;
            if (add_members(head, line, last) != 0)
                return -1;
            continue;
        }
        if (continuation)
            continue;
        char* cursor = line;
        char* first = next_token(cursor);
        if (!first || std::strcmp(first, name) != 0)
            continue;
        matched = true;
        if (add_members(head, cursor, last) != 0)
            return -1;
    }
    file->close();

    if (matched)
        return 0;
    last = add_recipient(head, name, local_host());
    return last ? 0 : -1;
}

}  // namespace

int split_words(char* text, char* words[], int capacity)
{
    for (int i = 0; i < capacity; ++i)
        words[i] = nullptr;
    int count = 0;
    char* p = text;
    while (count < capacity) {
        while (*p == ' ' || *p == '\t' || *p == ',')
            ++p;
        if (!*p)
            break;
        char* word;
        bool last = false;
        if (*p == '"') {
            word = p + 1;
            char* close = std::strchr(word, '"');
            if (!close)
                return -1;
            *close = '\0';
            p = close + 1;
        } else {
            word = p;
            // A blank anywhere later ends the word, even past a tab: only
            // text without blanks splits at tabs.
            char* end = std::strchr(p, ' ');
            if (!end)
                end = std::strchr(p, '\t');
            // Users separate addresses as the To line shows them, with
            // ", ": outside quotes a comma is never part of an address.
            if (char* comma = std::strchr(p, ','); comma && (!end || comma < end))
                end = comma;
            if (end) {
                *end = '\0';
                p = end + 1;
            } else {
                last = true;
            }
        }
        words[count++] = word;
        if (last)
            break;
    }
    return count;
}

RecipientList build_recipients(int count, char* words[])
{
    if (count <= 0)
        return nullptr;
    RecipientList list = nullptr;
    for (int i = 0; i < count; ++i) {
        char* word = words[i];
        const char* host = nullptr;
        // In the envelope and the To line a line end would start lines of
        // the sender's choosing.
        if (std::strpbrk(word, "\r\n")) {
            show_message(STR_LINE_END_IN, MB_OK | MB_ERROR, "address");
            free_recipients(list);
            return nullptr;
        }
        if (char* at = std::strchr(word, '@')) {
            // Cut short, it would make a job for no host or for nobody,
            // which the network program never sends.
            if (at == word || at[1] == '\0') {
                show_message(STR_INCOMPLETE_ADDRESS, MB_OK | MB_ERROR, word);
                free_recipients(list);
                return nullptr;
            }
            *at = '\0';
            host = at + 1;
        }
        bool added;
        if (host && ::strcasecmp(host, local_host()) != 0) {
            added = add_recipient(&list, word, host) != nullptr;
        } else {
            // Local words go through the aliases; the host as typed is dropped.
            Recipient* last;
            added = expand_into(&list, word, last) == 0;
        }
        if (!added) {
            free_recipients(list);
            return nullptr;
        }
    }
    return list;
}

Recipient* expand_alias(RecipientList* head, const char* name)
{
    Recipient* last;
    return expand_into(head, name, last) == 0 ? last : nullptr;
}

Recipient* add_recipient(RecipientList* head, const char* local_part, const char* host_part)
{
    Recipient* node = new (std::nothrow) Recipient;
    if (!node)
        return nullptr;
    try {
        node->local_part = local_part;
        node->host_part = host_part;
    } catch (const std::bad_alloc&) {
        delete node;
        return nullptr;
    }
    node->next = *head;
    *head = node;
    return node;
}

void free_recipients(RecipientList list)
{
    while (list) {
        Recipient* next = list->next;
        delete list;
        list = next;
    }
}
