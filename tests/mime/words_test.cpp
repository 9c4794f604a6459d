// Header text: unfolding, encoded words both ways.

#include <gtest/gtest.h>

#include <string>

#include "mime/mime.h"

namespace {

// Checks header text in both directions: decoding a raw value to UTF-8 and encoding UTF-8 for a
// header line. The decoding table fixes each expected result by itself; the encoding tests then
// use the decoder to show that a text comes back. Values keep the blank that follows the colon, so
// rows and results begin with one.
TEST(DecodeHeaderText, EncodedWordsAndRawBytes)
{
    struct Row {
        const char* name;
        const char* value;
        const char* text;
    };
    // White space between two encoded words is dropped, but the blank before ordinary text stays.
    // Unfolding removes the line end only, which is why the tab in "two\n\tlines" remains. CR and
    // LF that come out of a word become one blank each, so "a=0D=0AB" gives two blanks and the
    // value stays on one line.
    const Row rows[] = {
        {"ASCII as it stands", " Lunch on Friday", " Lunch on Friday"},
        {"Q, Latin-1", " =?ISO-8859-1?Q?Andr=E9?= Bauer", " Andr\xC3\xA9 Bauer"},
        {"B, UTF-8", " =?UTF-8?B?Y2Fmw6k=?=", " caf\xC3\xA9"},
        {"adjacent words joined", " =?UTF-8?Q?caf?= =?UTF-8?Q?=C3=A9?=", " caf\xC3\xA9"},
        {"adjacent words across a fold", " =?UTF-8?B?4oKs?=\n =?UTF-8?Q?_5?=", " \xE2\x82\xAC 5"},
        {"padded B words one after another", " =?UTF-8?B?SGVsbG8=?= =?UTF-8?B?IHdvcmxk?= =?utf-8?b?IQ==?=",
         " Hello world!"},
        {"a character split between B words", " =?UTF-8?B?w6nD?=\n =?UTF-8?B?qQ==?=", " \xC3\xA9\xC3\xA9"},
        {"B words of two charsets", " =?UTF-8?B?w6k=?= =?ISO-8859-1?B?6Q==?= x", " \xC3\xA9\xC3\xA9 x"},
        {"Shift_JIS", " =?shift_jis?B?gqA=?=", " \xE3\x81\x82"},
        {"EUC-KR", " =?euc-kr?B?vsiz58fPvLy/5A==?=",
         " \xEC\x95\x88\xEB\x85\x95\xED\x95\x98\xEC\x84\xB8\xEC\x9A\x94"},
        {"a word without its end shown as it stands", " =?utf-8?q?caf=C3=A9", " =?utf-8?q?caf=C3=A9"},
        {"an unknown encoding shown as it stands", " =?utf-8?x?abc?=", " =?utf-8?x?abc?="},
        {"raw UTF-8 (RFC 6532)", " Jos\xC3\xA9", " Jos\xC3\xA9"},
        {"raw Latin-1", " Jos\xE9", " Jos\xC3\xA9"},
        {"a folded ASCII value unfolded", " two\n\tlines", " two\tlines"},
        {"a line end inside a word is blanked", " =?UTF-8?Q?a=0D=0AB?=", " a  B"},
        {"the line end after the value goes", " end\n", " end"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(decode_header_text(row.value), row.text);
    }
}

TEST(EncodeHeaderText, AsciiStaysAndTheRestComesBack)
{
    EXPECT_EQ(encode_header_text("Re: lunch"), "Re: lunch");
    EXPECT_EQ(subject_header_line("Re: lunch"), "Subject: Re: lunch\n");
    for (const char* text : {"Re: caf\xC3\xA9", "Fr\xC3\xA9" "d\xC3\xA9ric (Fred) Smith", "\xE4\xB8\xAD\xE6\x96\x87"}) {
        SCOPED_TRACE(text);
        const std::string encoded = encode_header_text(text);
        EXPECT_TRUE(is_ascii(encoded)) << encoded;
        EXPECT_NE(encoded.find("=?UTF-8?"), std::string::npos) << encoded;
        // The exact encoded form is left open; what counts is that it is ASCII and decodes to the
        // same text.
        EXPECT_EQ(decode_header_text(" " + encoded), std::string(" ") + text);
    }
    // The raw byte \xE9 is read as Latin-1 before encoding, so the result is the UTF-8 form and
    // not the input bytes.
    EXPECT_EQ(decode_header_text(encode_header_text("caf\xE9")), "caf\xC3\xA9") << "Latin-1 in, UTF-8 out";
}

TEST(EncodeHeaderText, ALongSubjectIsFoldedToShortLines)
{
    std::string subject;
    // Each round adds 4 characters in 6 bytes, so the subject has 183 bytes and cannot fit on one
    // line of 76.
    for (int i = 0; i < 30; ++i)
        subject += "\xC3\xA9t\xC3\xA9 ";
    subject += "end";
    const std::string line = subject_header_line(subject);
    ASSERT_EQ(line.rfind("Subject: ", 0), 0u);
    // The loop below measures a line only when it finds its line end, so the last line needs one
    // too.
    ASSERT_EQ(line.back(), '\n');
    size_t start = 0, lines = 0;
    for (size_t nl; (nl = line.find('\n', start)) != std::string::npos; start = nl + 1, ++lines) {
        EXPECT_LE(nl - start, 76u) << line;
        // A continuation line has to begin with a blank, or it would be read as a new header.
        if (start > 0) {
            EXPECT_EQ(line[start], ' ') << "a continuation line";
        }
    }
    EXPECT_GT(lines, 1u);
    // Nine bytes are "Subject: " with its blank, so here the value starts without one.
    EXPECT_EQ(decode_header_text(line.substr(9)), subject);
}

}  // namespace
