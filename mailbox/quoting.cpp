#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "mailbox/mailbox.h"

namespace {

// The reader's line buffer holds 255 characters: it takes a longer line as
// several pieces, each tested as a line of its own.
constexpr size_t piece = 255;

}  // namespace

std::vector<std::string> message_lines(std::string_view text)
{
    std::vector<std::string> lines;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r' && nl != std::string_view::npos)
            line.remove_suffix(1);
        lines.emplace_back(line);
        if (nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

bool quote_message_starts(std::vector<std::string>& lines)
{
    if (lines.empty())
        return false;
    // A piece of only the line end is the empty line that ends the header
    // section; until then a "From " piece starts no message.
    bool in_header = lines.front().size() % piece != 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        std::string& line = lines[i];
        if (in_header) {
            in_header = line.size() % piece != 0;
            continue;
        }
        // Checked where each piece of the quoted line begins.
        for (size_t at = 0; at < line.size(); at += piece) {
            if (line.compare(at, 5, "From ") == 0)
                line.insert(at, 1, '>');
        }
    }
    return in_header;
}

bool header_open_at_end(int fd)
{
    // Read through a descriptor of its own: the caller's is appended to.
    auto in = FileStream::adopt(::dup(fd), "r");
    if (!in || in->seek(0, SEEK_SET) != 0)
        return false;
    // Read as the mailbox reader reads it: in pieces, a "From " piece
    // outside a header section starting a message, a piece that is only a
    // line end ending its header section.
    char buffer[piece + 1];
    bool in_header = false;
    size_t last = 0;
    bool last_ended = true;
    for (size_t n; (n = in->get_piece(buffer, sizeof buffer)) > 0;) {
        if (in_header)
            in_header = buffer[0] != '\n';
        else
            in_header = n >= 5 && std::memcmp(buffer, "From ", 5) == 0;
        last = n;
        last_ended = buffer[n - 1] == '\n';
    }
    // A file that ends inside a line is given its line end first; after a
    // full piece that line end is a piece of its own, the empty line.
    if (!last_ended && last == piece)
        in_header = false;
    return in_header;
}
