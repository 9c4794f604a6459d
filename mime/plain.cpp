// What needs no charset tables: built into the front and the GMime side alike.

#include <algorithm>
#include <string>

#include "mime/mime.h"

bool is_ascii(std::string_view bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string unfold_header(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n')
            continue;  // the LF that follows decides
        if (c == '\n') {
            const bool continued = i + 1 < value.size() && (value[i + 1] == ' ' || value[i + 1] == '\t');
            if (continued || i + 1 == value.size())
                continue;
        }
        out += c;
    }
    return out;
}

