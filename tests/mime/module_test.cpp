// GMime is loaded only for text that needs it: a program that meets ASCII
// alone never loads it (nor the libraries under it).

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <link.h>
#include <string>

#include "mime/mime.h"

namespace {

bool gmime_loaded()
{
    int found = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            if (info->dlpi_name && std::string(info->dlpi_name).find("libgmime") != std::string::npos)
                *static_cast<int*>(data) = 1;
            return 0;
        },
        &found);
    return found != 0;
}

// Run in a process of its own: the other tests of this program load it.
void ascii_then_latin1()
{
    if (gmime_loaded())
        std::exit(2);
    const bool ascii_right = decode_header_text("Report =number\n 5") == "Report =number 5" &&
                             fit_to_columns("abc", 5, true) == "abc  " && text_to_utf8("plain") == "plain" &&
                             subject_header_line("Hi") == "Subject: Hi\n" && is_utf8("ascii") &&
                             text_columns("four") == 4;
    if (!ascii_right)
        std::exit(3);
    if (gmime_loaded())
        std::exit(4);
    if (decode_header_text("=?ISO-8859-1?Q?Andr=E9?=") != "Andr\xC3\xA9")
        std::exit(5);
    std::exit(gmime_loaded() ? 0 : 6);
}

}  // namespace

TEST(MimeModule, OpenedAtTheFirstTextOutsideAscii)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, not a fork of this one
    EXPECT_EXIT(ascii_then_latin1(), testing::ExitedWithCode(0), "");
}
