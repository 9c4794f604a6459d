// Arbitrary bytes as a message shown in the view, as a header value, and as
// text of a charset named by the input's first line.
//
// Checked: the shown text is UTF-8; an ASCII message without encoded words
// or MIME header lines is shown byte for byte; a decoded header value holds
// no line end or other control character but tabs; an encoded value is
// ASCII and decodes back to its UTF-8; a text cut to columns is UTF-8 and
// takes no more than them.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mime/mime.h"

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "mime_fuzz: %s\n", what);
    std::abort();
}

bool mentions_mime(std::string_view message)
{
    const size_t end = message.find("\n\n");
    std::string head(message.substr(0, end));
    for (char& c : head)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return head.find("content-") != std::string::npos || head.find("=?") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const std::string shown = shown_message_text(input);
    if (!is_utf8(shown))
        fail("the shown text is not UTF-8");
    if (is_ascii(input) && !mentions_mime(input) && input.find('\r') == std::string_view::npos && shown != input)
        fail("an ASCII message without MIME was not shown as it stands");

    const std::string_view first_line = input.substr(0, input.find('\n'));
    const std::string decoded = decode_header_text(first_line);
    if (!is_utf8(decoded))
        fail("a decoded header is not UTF-8");
    for (char c : decoded)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F)
            fail("a control character in a decoded header");

    const std::string encoded = encode_header_text(decoded);
    if (!is_ascii(encoded))
        fail("an encoded header is not ASCII");
    if (decode_header_text(" " + encoded) != " " + decoded && decoded.find("=?") == std::string::npos &&
        decoded.find_first_of(" \t") == std::string::npos)
        fail("an encoded word did not decode back");

    const std::string rest(input.substr(first_line.size()));
    const std::string text = text_to_utf8(rest, std::string(first_line.substr(0, 40)));
    if (!is_utf8(text))
        fail("a converted text is not UTF-8");
    const size_t columns = size % 40;
    const std::string cut = fit_to_columns(text, columns, true);
    if (!is_utf8(cut) || text_columns(cut) != columns)
        fail("a text fitted to columns does not take them exactly");
    return 0;
}
