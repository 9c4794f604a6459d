#include <algorithm>
#include <string>

#include "mime/mime.h"
#include "mime/setup.h"

using namespace mime_detail;

namespace {

// No line end, NUL or other control character reaches the text a header
// shows or a reply takes (a decoded word could hold a line end, which would
// start a header of its own in what is sent).
void blank_controls(std::string& text)
{
    for (char& c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7F)
            c = ' ';
    }
}

// A B-encoded word: "=?" charset "?B?" base64 "?=".
struct BWord {
    size_t end = 0;  // just after its "?="
    std::string charset;
    std::string payload;
};

bool b_word_at(const std::string& text, size_t at, BWord& word)
{
    if (text.compare(at, 2, "=?") != 0)
        return false;
    const size_t q1 = text.find('?', at + 2);
    if (q1 == std::string::npos || q1 == at + 2 || q1 + 2 >= text.size() || (text[q1 + 1] != 'B' && text[q1 + 1] != 'b') ||
        text[q1 + 2] != '?')
        return false;
    const std::string charset = text.substr(at + 2, q1 - at - 2);
    if (charset.find_first_of(" \t") != std::string::npos)
        return false;
    size_t p = q1 + 3;
    while (p < text.size() && (g_ascii_isalnum(text[p]) || text[p] == '+' || text[p] == '/' || text[p] == '='))
        ++p;
    if (text.compare(p, 2, "?=") != 0)
        return false;
    word.end = p + 2;
    word.charset = charset;
    word.payload = text.substr(q1 + 3, p - q1 - 3);
    return true;
}

std::string base64_bytes(const std::string& payload)
{
    gsize length = 0;
    guchar* bytes = g_base64_decode(payload.c_str(), &length);
    std::string out(reinterpret_cast<const char*>(bytes), length);
    g_free(bytes);
    return out;
}

// GMime 3.2.13 joins adjacent B words of one charset before it decodes
// them, and its decoder stops at the first word's padding: "Hello" of
// "=?UTF-8?B?SGVsbG8=?= =?UTF-8?B?IHdvcmxk?=". Such a run is made one word
// here, its bytes decoded word by word, so that a character split between
// the words still comes out whole.
std::string join_b_word_runs(const std::string& text)
{
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t start = text.find("=?", at);
        BWord first;
        if (start == std::string::npos || !b_word_at(text, start, first)) {
            const size_t next = start == std::string::npos ? text.size() : start + 2;
            out.append(text, at, next - at);
            at = next;
            continue;
        }
        out.append(text, at, start - at);
        std::string bytes = base64_bytes(first.payload);
        size_t end = first.end;
        int words = 1;
        for (;;) {
            const size_t next = text.find_first_not_of(" \t", end);
            BWord word;
            if (next == std::string::npos || next == end || !b_word_at(text, next, word) ||
                g_ascii_strcasecmp(word.charset.c_str(), first.charset.c_str()) != 0)
                break;
            bytes += base64_bytes(word.payload);
            end = word.end;
            ++words;
        }
        if (words == 1) {
            out.append(text, start, end - start);
        } else {
            GText joined(g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
            out += "=?" + first.charset + "?B?" + joined.p + "?=";
        }
        at = end;
    }
    return out;
}

}  // namespace

std::string decode_header_text(std::string_view value)
{
    const bool folded = std::any_of(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n'; });
    std::string text = folded ? unfold_header(value) : std::string(value);
    if (!is_ascii(text) || text.find("=?") != std::string::npos) {
        // GMime reads up to a NUL, as any header reader would.
        const std::string joined = join_b_word_runs(text);
        GText decoded(g_mime_utils_header_decode_text(parser_options(), joined.c_str()));
        text = decoded.p ? decoded.p : "";
        if (!is_utf8(text))
            text = text_to_utf8(text);
    }
    blank_controls(text);
    return text;
}

std::string encode_header_text(std::string_view utf8)
{
    if (is_ascii(utf8))
        return std::string(utf8);
    const std::string text = is_utf8(utf8) ? std::string(utf8) : text_to_utf8(utf8);
    GText encoded(g_mime_utils_header_encode_text(format_options(), text.c_str(), "UTF-8"));
    return encoded.p ? encoded.p : "";
}

std::string subject_header_line(std::string_view utf8)
{
    const std::string line = "Subject: " + encode_header_text(utf8);
    if (is_ascii(utf8))
        return line + "\n";
    GText folded(g_mime_utils_unstructured_header_fold(parser_options(), format_options(), line.c_str()));
    std::string out = folded.p ? folded.p : line;
    if (out.empty() || out.back() != '\n')
        out += '\n';
    return out;
}
