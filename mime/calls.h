#pragma once
// Between the MIME library's front, linked into every program, and its
// GMime side, a module opened at the first text that needs it: linked in,
// GMime and the score of libraries under it would be loaded at every start
// of every program, most of which never meet a text outside ASCII.
// Internal to mime/.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/resource_ids.h"

// What the program gives the module: the texts of its string table.
struct MimeHost {
    std::string (*load_string)(StringId id);
};

// The functions of mime.h as the GMime side has them.
struct MimeCalls {
    bool (*is_utf8)(std::string_view bytes);
    std::string (*text_to_utf8)(std::string_view bytes, std::string_view charset);
    size_t (*text_columns)(std::string_view utf8);
    std::string (*fit_to_columns)(std::string_view utf8, size_t columns, bool pad);
    std::string (*decode_header_text)(std::string_view value);
    std::string (*encode_header_text)(std::string_view utf8);
    std::string (*subject_header_line)(std::string_view utf8);
    std::string (*shown_message_text)(std::string_view message);
};

// The module's one exported name.
extern "C" const MimeCalls* tovik_mime_calls(const MimeHost* host);
#define TOVIK_MIME_CALLS_NAME "tovik_mime_calls"
