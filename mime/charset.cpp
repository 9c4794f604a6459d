#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "mime/mime.h"
#include "mime/setup.h"

using namespace mime_detail;

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

bool names_ascii(const std::string& name)
{
    return name == "us-ascii" || name == "ascii" || name == "ansi_x3.4-1968" || name == "us" || name == "iso646-us";
}

// Mail labelled Latin-1 is mostly written in Windows-1252, its superset for
// every printable character: so do the other mail programs.
bool names_latin1(const std::string& name)
{
    return name == "iso-8859-1" || name == "iso8859-1" || name == "latin1" || name == "l1";
}

// Owns an iconv descriptor from GMime's cache.
struct Converter {
    iconv_t cd;
    explicit Converter(const char* from) : cd(g_mime_iconv_open("UTF-8", from)) {}
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    ~Converter()
    {
        if (ok())
            g_mime_iconv_close(cd);
    }
    bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

// bytes through cd into out; a byte the charset does not define, or a
// sequence cut short at the end, becomes U+FFFD.
void convert(Converter& converter, std::string_view bytes, std::string& out)
{
    char* in = const_cast<char*>(bytes.data());
    size_t in_left = bytes.size();
    char buffer[16384];
    while (in_left > 0) {
        char* put = buffer;
        size_t put_left = sizeof buffer;
        const size_t done = iconv(converter.cd, &in, &in_left, &put, &put_left);
        out.append(buffer, static_cast<size_t>(put - buffer));
        if (done != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG)
            continue;
        out += replacement;
        if (errno == EILSEQ) {
            ++in;
            --in_left;
        } else {
            break;  // EINVAL: the text ends inside a sequence
        }
    }
    // Back to the initial shift state, and what that writes.
    char* put = buffer;
    size_t put_left = sizeof buffer;
    iconv(converter.cd, nullptr, nullptr, &put, &put_left);
    out.append(buffer, static_cast<size_t>(put - buffer));
}

void windows_1252(std::string_view bytes, std::string& out)
{
    Converter converter("windows-1252");
    if (converter.ok())
        convert(converter, bytes, out);
    else
        out.append(bytes);  // no converter at all: the bytes as they are
}

// Valid UTF-8 stays; every byte that is not part of a valid sequence is
// read as Windows-1252.
void utf8_with_strays(std::string_view bytes, std::string& out)
{
    while (!bytes.empty()) {
        const char* end = nullptr;
        const size_t nul = bytes.find('\0');
        const std::string_view segment = bytes.substr(0, nul);
        g_utf8_validate(segment.data(), static_cast<gssize>(segment.size()), &end);
        const size_t good = static_cast<size_t>(end - segment.data());
        out.append(segment.data(), good);
        if (good < segment.size()) {
            windows_1252(segment.substr(good, 1), out);
            bytes.remove_prefix(good + 1);
        } else if (nul != std::string_view::npos) {
            out += '\0';
            bytes.remove_prefix(nul + 1);
        } else {
            break;
        }
    }
}

std::string without_charset(std::string_view bytes)
{
    if (is_utf8(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    windows_1252(bytes, out);
    return out;
}

}  // namespace

bool is_utf8(std::string_view bytes)
{
    // GLib takes a NUL for the end of the text: each run between NULs is
    // checked on its own.
    while (true) {
        const size_t nul = bytes.find('\0');
        const std::string_view segment = bytes.substr(0, nul);
        if (!g_utf8_validate(segment.data(), static_cast<gssize>(segment.size()), nullptr))
            return false;
        if (nul == std::string_view::npos)
            return true;
        bytes.remove_prefix(nul + 1);
    }
}

std::string text_to_utf8(std::string_view bytes, std::string_view charset)
{
    if (charset.empty() && is_ascii(bytes))
        return std::string(bytes);
    parser_options();  // GMime's charset tables are set up
    const std::string name = charset.empty() ? std::string() : lower(g_mime_charset_canon_name(std::string(charset).c_str()));
    if (name.empty() || names_ascii(name))
        return without_charset(bytes);
    if (name == "utf-8") {
        if (is_utf8(bytes))
            return std::string(bytes);
        std::string out;
        utf8_with_strays(bytes, out);
        return out;
    }
    Converter converter(names_latin1(name) ? "windows-1252" : name.c_str());
    if (!converter.ok())
        return without_charset(bytes);
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    convert(converter, bytes, out);
    return out;
}

namespace {

// The next character of valid UTF-8 text at i, and its length.
gunichar next_char(std::string_view utf8, size_t i, size_t& length)
{
    if (static_cast<unsigned char>(utf8[i]) < 0x80) {
        length = 1;
        return static_cast<unsigned char>(utf8[i]);
    }
    const gunichar c = g_utf8_get_char_validated(utf8.data() + i, static_cast<gssize>(utf8.size() - i));
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
        length = 1;
        return 0xFFFD;
    }
    length = static_cast<size_t>(g_utf8_next_char(utf8.data() + i) - (utf8.data() + i));
    return c;
}

size_t columns_of(gunichar c)
{
    if (c < 0x80)
        return 1;
    if (g_unichar_iszerowidth(c))
        return 0;
    return g_unichar_iswide(c) ? 2 : 1;
}

}  // namespace

size_t text_columns(std::string_view utf8)
{
    if (is_ascii(utf8))
        return utf8.size();
    size_t columns = 0;
    for (size_t i = 0, length = 0; i < utf8.size(); i += length)
        columns += columns_of(next_char(utf8, i, length));
    return columns;
}

// The front has cut plain ASCII already; here is the text that needs the
// columns of each character.
std::string fit_to_columns(std::string_view utf8, size_t columns, bool pad)
{
    size_t used = 0;
    size_t i = 0;
    for (size_t length = 0; i < utf8.size(); i += length) {
        const size_t width = columns_of(next_char(utf8, i, length));
        if (used + width > columns)
            break;
        used += width;
    }
    std::string out(utf8.substr(0, i));
    if (pad)
        out.append(columns - used, ' ');
    return out;
}
