/*
 * Turns the raw text of one message into UTF-8 text to read. The text is first cut into views of
 * the "From " line, the header fields, the empty line and the body; these point into the caller's
 * bytes, which must outlive them. Header fields are decoded one by one. A body in plain text is
 * converted directly, while any other goes through GMime and its tree of parts is walked
 * recursively. Each step appends to the same output string, so the order of calls is the order on
 * the screen.
 */
#include <cstring>
#include <string>
#include <vector>

#include "mime/mime.h"
#include "mime/setup.h"
#include "platform/message_box.h"

using namespace mime_detail;

namespace {

// Only field is folded to lower case, so name must be given in lower case already.
bool name_is(std::string_view field, std::string_view name)
{
    // The size test comes first and keeps the index in range. The colon must follow the name at
    // once, so a longer name with the same beginning does not match.
    if (field.size() <= name.size() || field[name.size()] != ':')
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char a = field[i] >= 'A' && field[i] <= 'Z' ? static_cast<char>(field[i] - 'A' + 'a') : field[i];
        if (a != name[i])
            return false;
    }
    return true;
}

// The header section as fields: each a line and its continuation lines,
// line ends included.
struct Header {
    std::string_view from_line;  // the "From " line, when the text begins with one
    std::vector<std::string_view> fields;
    std::string_view empty_line;  // "\n", or nothing when the text ends first
    std::string_view body;
    std::string_view after_from;  // header section and body, for the MIME parser
};

// The pieces lie end to end: from_line, fields, empty_line and body joined give message again. "A:
// 1\n b\n\nhi" gives one field "A: 1\n b\n", the empty line "\n" and the body "hi".
Header split(std::string_view message)
{
    Header h;
    size_t at = 0;
    auto line_end = [&message](size_t from) {
        const size_t nl = message.find('\n', from);
        return nl == std::string_view::npos ? message.size() : nl + 1;
    };
    if (message.substr(0, 5) == "From ") {
        at = line_end(0);
        h.from_line = message.substr(0, at);
    }
    h.after_from = message.substr(at);
    while (at < message.size()) {
        if (message[at] == '\n') {
            h.empty_line = message.substr(at, 1);
            ++at;
            break;
        }
        size_t end = line_end(at);
        const bool continuation = message[at] == ' ' || message[at] == '\t';
        // The last field is widened from its own start to the end of this line, without copying,
        // which works because fields are adjacent in message. A blank-led line with no field
        // before it becomes a field itself.
        if (continuation && !h.fields.empty()) {
            const char* start = h.fields.back().data();
            h.fields.back() = std::string_view(start, static_cast<size_t>(message.data() + end - start));
        } else {
            h.fields.push_back(message.substr(at, end - at));
        }
        at = end;
    }
    h.body = message.substr(at);
    return h;
}

// A field as the view shows it: as it stands when it is ASCII without
// encoded words, else decoded onto one line.
void show_field(std::string_view field, std::string& out)
{
    if (is_ascii(field) && field.find("=?") == std::string_view::npos) {
        out.append(field);
        return;
    }
    const size_t colon = field.find(':');
    if (colon == std::string_view::npos || field.substr(0, colon).find_first_of(" \t\n") != std::string_view::npos) {
        out += text_to_utf8(field);  // not a header line: text as it stands
        return;
    }
    out += text_to_utf8(field.substr(0, colon + 1));
    out += decode_header_text(field.substr(colon + 1));
    // decode_header_text drops the field's final line end while unfolding, so one is put back
    // here.
    out += '\n';
}

// Works in place, since put never passes i. A CR without an LF after it stays: "a\r\nb\r" becomes
// "a\nb\r".
std::string crlf_to_lf(std::string text)
{
    size_t put = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        text[put++] = text[i];
    }
    text.resize(put);
    return text;
}

// Puts the values in place of each "%s" in order; values left over are dropped.
std::string fill(StringId id, const std::vector<std::string>& values)
{
    std::string text = load_string(id);
    size_t from = 0;
    for (const std::string& value : values) {
        const size_t at = text.find("%s", from);
        if (at == std::string::npos)
            break;
        text.replace(at, 2, value);
        // The search goes on after the inserted value, so a "%s" inside a file name is not filled:
        // "[%s %s]" with "a%s" and "5" gives "[a%s 5]".
        from = at + value.size();
    }
    return text;
}

void end_line(std::string& out)
{
    if (!out.empty() && out.back() != '\n')
        out += '\n';
}

std::string mime_type_of(GMimeObject* object)
{
    GMimeContentType* type = g_mime_object_get_content_type(object);
    if (!type)
        return "application/octet-stream";
    GText text(g_mime_content_type_get_mime_type(type));
    return text.p ? decode_header_text(text.p) : "application/octet-stream";
}

bool has_type(GMimeObject* object, const char* type, const char* subtype)
{
    GMimeContentType* ct = g_mime_object_get_content_type(object);
    return ct && g_mime_content_type_is_type(ct, type, subtype);
}

// The bytes a part's content decodes to (its transfer encoding undone).
std::string decoded_content(GMimePart* part)
{
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content)
        return {};
    Ref<GMimeStream> stream(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(content, stream.get());
    // The array belongs to the stream, so its bytes are copied out before stream is released.
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
    return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// How many bytes the object decodes to, without keeping them.
long long decoded_size(GMimeObject* object)
{
    // A null stream discards what is written but counts it. A part counts its decoded content, an
    // attached message its whole text with headers.
    Ref<GMimeStream> counter(g_mime_stream_null_new());
    if (GMIME_IS_PART(object)) {
        if (GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object)))
            g_mime_data_wrapper_write_to_stream(content, counter.get());
    } else if (GMIME_IS_MESSAGE_PART(object)) {
        if (GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object)))
            g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, counter.get());
    } else {
        g_mime_object_write_to_stream(object, nullptr, counter.get());
    }
    return static_cast<long long>(GMIME_STREAM_NULL(counter.get())->written);
}

void part_line(GMimeObject* object, std::string& out)
{
    end_line(out);
    std::string name;
    // Decoding the name also blanks control characters, so a file name cannot break the line in
    // two.
    if (GMIME_IS_PART(object))
        if (const char* file = g_mime_part_get_filename(GMIME_PART(object)))
            name = decode_header_text(file);
    const std::string size = std::to_string(decoded_size(object));
    out += name.empty() ? fill(STR_PART, {mime_type_of(object), size})
                        : fill(STR_PART_NAMED, {mime_type_of(object), name, size});
    out += '\n';
}

bool is_attachment(GMimeObject* object)
{
    GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
    return disposition && g_mime_content_disposition_is_attachment(disposition);
}

// Declared ahead because show_multipart and show_object call each other; depth grows by one at
// each level.
void show_object(GMimeObject* object, std::string& out, int depth);

void show_multipart(GMimeMultipart* multipart, std::string& out, int depth)
{
    const int count = g_mime_multipart_get_count(multipart);
    if (count <= 0) {
        // No boundary found: what the parser kept is text to read.
        if (const char* prologue = g_mime_multipart_get_prologue(multipart)) {
            end_line(out);
            out += crlf_to_lf(text_to_utf8(prologue));
        }
        return;
    }
    if (has_type(GMIME_OBJECT(multipart), "multipart", "alternative")) {
        // The plain text of the alternatives, else one that holds parts.
        for (int i = 0; i < count; ++i) {
            GMimeObject* child = g_mime_multipart_get_part(multipart, i);
            if (GMIME_IS_PART(child) && has_type(child, "text", "plain")) {
                show_object(child, out, depth + 1);
                return;
            }
        }
        // Runs only when no child is text/plain, so plain text wins even when it comes after a
        // multipart. With neither kind, the loop at the end goes through every child.
        for (int i = 0; i < count; ++i) {
            GMimeObject* child = g_mime_multipart_get_part(multipart, i);
            if (GMIME_IS_MULTIPART(child)) {
                show_object(child, out, depth + 1);
                return;
            }
        }
    }
    for (int i = 0; i < count; ++i)
        show_object(g_mime_multipart_get_part(multipart, i), out, depth + 1);
}

void show_object(GMimeObject* object, std::string& out, int depth)
{
    // Parts nested deeper than any real message are named, not walked.
    constexpr int deepest = 32;
    // The top object has depth 0, so levels 0 to 31 are walked and a multipart at 32 gets a single
    // part line.
    if (GMIME_IS_MULTIPART(object) && depth < deepest) {
        show_multipart(GMIME_MULTIPART(object), out, depth);
        return;
    }
    if (GMIME_IS_PART(object) && has_type(object, "text", "plain") && !is_attachment(object)) {
        end_line(out);
        const char* charset = g_mime_object_get_content_type_parameter(object, "charset");
        // The order matters: transfer encoding first, then charset, then line ends, because in a
        // charset such as UTF-16 CR and LF are not single bytes.
        out += crlf_to_lf(text_to_utf8(decoded_content(GMIME_PART(object)), charset ? charset : ""));
        return;
    }
    part_line(object, out);
}

// A body that needs no MIME parser: no Content-Type, or text/plain in an
// encoding that is the bytes themselves. charset is the declared one.
bool plain_body(const Header& h, std::string& charset)
{
    std::string_view type, encoding;
    // When a field is repeated, the last one counts.
    for (std::string_view field : h.fields) {
        if (name_is(field, "content-type"))
            type = field;
        else if (name_is(field, "content-transfer-encoding"))
            encoding = field;
    }
    if (!encoding.empty()) {
        std::string value = unfold_header(encoding.substr(encoding.find(':') + 1));
        const GMimeContentEncoding e = g_mime_content_encoding_from_string(value.c_str());
        if (e != GMIME_CONTENT_ENCODING_DEFAULT && e != GMIME_CONTENT_ENCODING_7BIT &&
            e != GMIME_CONTENT_ENCODING_8BIT && e != GMIME_CONTENT_ENCODING_BINARY)
            return false;
    }
    if (type.empty())
        return true;
    std::string value = unfold_header(type.substr(type.find(':') + 1));
    Ref<GMimeContentType> ct(g_mime_content_type_parse(parser_options(), value.c_str()));
    if (!ct)
        return true;  // unreadable: text/plain, as RFC 2045 has it
    if (!g_mime_content_type_is_type(ct.get(), "text", "plain"))
        return false;
    if (const char* declared = g_mime_content_type_get_parameter(ct.get(), "charset"))
        charset = declared;
    return true;
}

void show_body(const Header& h, std::string& out)
{
    std::string charset;
    if (plain_body(h, charset)) {
        out += text_to_utf8(h.body, charset);
        return;
    }
    // The parser gets the header fields too, as the Content-Type there names the boundary, but not
    // the "From " line.
    std::string text(h.after_from);
    Ref<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(text.data(), text.size()));
    Ref<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    Ref<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), parser_options()));
    // top is borrowed from message, which must live until show_object returns.
    GMimeObject* top = message ? g_mime_message_get_mime_part(message.get()) : nullptr;
    if (!top) {
        out += text_to_utf8(h.body);
        return;
    }
    show_object(top, out, 0);
    end_line(out);  // the line end before the closing boundary is the boundary's
}

}  // namespace

std::string shown_message_text(std::string_view message)
{
    const Header h = split(message);
    std::string out;
    out.reserve(message.size() + 64);
    out += text_to_utf8(h.from_line);
    for (std::string_view field : h.fields)
        show_field(field, out);
    // This line end also lets end_line add nothing before the first part of the body.
    out.append(h.empty_line);
    show_body(h, out);
    return out;
}
