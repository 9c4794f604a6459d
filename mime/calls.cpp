// The GMime side's table (built into the module alone).

#include "mime/calls.h"
#include "mime/mime.h"
#include "platform/message_box.h"

namespace {
const MimeHost* program = nullptr;
}  // namespace

// The program's string table, for the lines that stand for parts.
std::string load_string(StringId id)
{
    return program && program->load_string ? program->load_string(id) : std::string();
}

extern "C" __attribute__((visibility("default"))) const MimeCalls* tovik_mime_calls(const MimeHost* host)
{
    program = host;
    static const MimeCalls calls = {
        is_utf8,
        text_to_utf8,
        text_columns,
        fit_to_columns,
        decode_header_text,
        encode_header_text,
        subject_header_line,
        shown_message_text,
    };
    return &calls;
}
