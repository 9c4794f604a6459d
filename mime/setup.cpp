#include "mime/setup.h"

#include <mutex>

namespace {

std::once_flag set_up;
GMimeParserOptions* options = nullptr;

void set_up_gmime()
{
    g_mime_init();
    options = g_mime_parser_options_new();
    // Text without a charset: UTF-8 when it is valid, else Windows-1252
    // (which reads Latin-1 as well).
    static const char* fallback[] = {"UTF-8", "windows-1252", nullptr};
    g_mime_parser_options_set_fallback_charsets(options, fallback);
}

}  // namespace

GMimeParserOptions* mime_detail::parser_options()
{
    std::call_once(set_up, set_up_gmime);
    return options;
}

GMimeFormatOptions* mime_detail::format_options()
{
    std::call_once(set_up, set_up_gmime);
    return g_mime_format_options_get_default();
}
