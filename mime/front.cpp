// mime.h for the programs: text that is plain ASCII is answered here, the
// rest by the GMime side, opened at the first text that needs it.

#include <cstdio>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

#include "mime/calls.h"
#include "mime/mime.h"
#include "platform/message_box.h"

namespace {

// Where the GMime side lies: for a program of the build tree the module
// built there, for an installed one lib/tovik/modules/ beside its bin/.
std::string module_path()
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string program = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
    const std::string tree = TOVIK_BUILD_TREE "/";
    if (program.compare(0, tree.size(), tree) == 0)
        return TOVIK_MIME_MODULE;
    const std::string bin = program.substr(0, program.rfind('/') + 1);
    return bin + "../lib/tovik/modules/" TOVIK_MIME_MODULE_NAME;
}

// Without the module (a broken installation) text is shown as it stands:
// UTF-8 as it is, any other byte as its Latin-1 character, one column each.
bool valid_utf8(std::string_view bytes)
{
    for (size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        const size_t length = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (length == 0 || i + length > bytes.size())
            return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

std::string as_it_stands(std::string_view bytes, std::string_view = {})
{
    if (valid_utf8(bytes))
        return std::string(bytes);
    std::string out;
    for (char b : bytes) {
        const auto c = static_cast<unsigned char>(b);
        if (c < 0x80) {
            out += b;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

size_t characters(std::string_view utf8)
{
    size_t n = 0;
    for (char c : utf8)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

std::string fit_characters(std::string_view utf8, size_t columns, bool pad)
{
    size_t used = 0, i = 0;
    for (; i < utf8.size(); ++i)
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80 && used++ == columns)
            break;
    std::string out(utf8.substr(0, i));
    if (pad && used < columns)
        out.append(columns - used, ' ');
    return out;
}

std::string header_as_it_stands(std::string_view value)
{
    std::string text = as_it_stands(unfold_header(value));
    for (char& c : text)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F)
            c = ' ';
    return text;
}

std::string subject_as_it_stands(std::string_view utf8)
{
    return "Subject: " + std::string(utf8) + "\n";
}

std::string message_as_it_stands(std::string_view message)
{
    return as_it_stands(message);
}

const MimeCalls without_module = {
    valid_utf8,
    as_it_stands,
    characters,
    fit_characters,
    header_as_it_stands,
    [](std::string_view utf8) { return std::string(utf8); },
    subject_as_it_stands,
    message_as_it_stands,
};

const MimeHost host = {load_string};

const MimeCalls& gmime_side()
{
    static const MimeCalls* calls = [] {
        const std::string path = module_path();
        // Never closed: its texts and types live as long as the program.
        void* module = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
        auto entry = module ? reinterpret_cast<decltype(&tovik_mime_calls)>(::dlsym(module, TOVIK_MIME_CALLS_NAME))
                            : nullptr;
        const MimeCalls* got = entry ? entry(&host) : nullptr;
        if (!got) {
            const char* why = module ? nullptr : ::dlerror();
            std::fprintf(stderr, "tovik: %s: %s; mail outside ASCII is read and sent as it stands\n",
                         why ? why : path.c_str(), why ? "no MIME module" : "not the MIME module");
            return &without_module;
        }
        return got;
    }();
    return *calls;
}

// ASCII without an encoded word, which reads as it stands.
bool plain_header(std::string_view text)
{
    return is_ascii(text) && text.find("=?") == std::string_view::npos;
}

}  // namespace

bool is_utf8(std::string_view bytes)
{
    return is_ascii(bytes) || gmime_side().is_utf8(bytes);
}

std::string text_to_utf8(std::string_view bytes, std::string_view charset)
{
    if (charset.empty() && is_ascii(bytes))
        return std::string(bytes);
    return gmime_side().text_to_utf8(bytes, charset);
}

size_t text_columns(std::string_view utf8)
{
    return is_ascii(utf8) ? utf8.size() : gmime_side().text_columns(utf8);
}

std::string fit_to_columns(std::string_view utf8, size_t columns, bool pad)
{
    // Most senders and subjects: a column a byte, and no mark after the cut
    // that would belong to the last letter.
    if (is_ascii(utf8.substr(0, columns)) &&
        (utf8.size() <= columns || static_cast<unsigned char>(utf8[columns]) < 0x80)) {
        std::string out(utf8.substr(0, columns));
        if (pad)
            out.append(columns - out.size(), ' ');
        return out;
    }
    return gmime_side().fit_to_columns(utf8, columns, pad);
}

std::string decode_header_text(std::string_view value)
{
    const bool folded = value.find_first_of("\r\n") != std::string_view::npos;
    if (!plain_header(value))
        return gmime_side().decode_header_text(value);
    std::string text = folded ? unfold_header(value) : std::string(value);
    // No control character but the tab reaches a header's text.
    for (char& c : text)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F)
            c = ' ';
    return text;
}

std::string encode_header_text(std::string_view utf8)
{
    return is_ascii(utf8) ? std::string(utf8) : gmime_side().encode_header_text(utf8);
}

std::string subject_header_line(std::string_view utf8)
{
    return is_ascii(utf8) ? "Subject: " + std::string(utf8) + "\n" : gmime_side().subject_header_line(utf8);
}

std::string shown_message_text(std::string_view message)
{
    return gmime_side().shown_message_text(message);
}
