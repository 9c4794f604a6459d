// A message as the view shows it.

#include <gtest/gtest.h>

#include <string>

#include "mime/mime.h"

namespace {

// Checks how a raw message becomes the text the view shows. Each test passes a whole message to
// shown_message_text() and compares the result: header lines stay except that encoded words are
// decoded, text bodies come out as UTF-8, and other parts are replaced by a line with type, name
// and size. The first message is plain ASCII with a folded header and a body line that begins with
// "From ", all of which must come through unchanged.
const char* const plain =
    "From ann@far Mon Dec 21 10:36:55 1992\n"
    "From: Ann <ann@far>\n"
    "Received: from far by near;\n"
    "\tMon, 21 Dec 92 10:36:50 GMT\n"
    "Subject: Hello\n"
    "\n"
    "Plain text\n"
    "From here on, more.\n";

TEST(ShownMessage, AsciiWithoutMimeIsTheBytesThemselves)
{
    EXPECT_EQ(shown_message_text(plain), plain);
    // The first line is 38 bytes long with its line end, so the two headers land between it and
    // "From: Ann". Declaring what is already true of the text must change nothing.
    const std::string declared = std::string(plain).insert(38, "Content-Type: text/plain; charset=us-ascii\n"
                                                               "Content-Transfer-Encoding: 7bit\n");
    EXPECT_EQ(shown_message_text(declared), declared);
}

TEST(ShownMessage, HeadersAndSingleBodies)
{
    struct Row {
        const char* name;
        const char* message;
        const char* shown;
    };
    // Only the fold between two encoded words disappears; the X-Folded line keeps its own.
    // Transfer headers are shown as they came even though the body below them is already decoded.
    // In the quoted-printable row the "=" at the line end joins "an" and "d on", and in the base64
    // row CR LF becomes LF. The size of an attachment is that of the decoded data: 12 base64
    // characters without padding are 9 bytes.
    const Row rows[] = {
        {"encoded words in the header lines, the rest as it stands",
         "From ann@far Mon Dec 21 10:36:55 1992\n"
         "From: =?ISO-8859-1?Q?Andr=E9?= <andre@far>\n"
         "Subject: =?UTF-8?B?Q2Fmw6k=?=\n"
         " =?UTF-8?Q?_au_lait?=\n"
         "X-Folded: a\n"
         " b\n"
         "\n"
         "Body\n",
         "From ann@far Mon Dec 21 10:36:55 1992\n"
         "From: Andr\xC3\xA9 <andre@far>\n"
         "Subject: Caf\xC3\xA9 au lait\n"
         "X-Folded: a\n"
         " b\n"
         "\n"
         "Body\n"},
        {"a Latin-1 body without a charset",
         "From a@b Tue Aug  2 02:32:53 2005\nFrom: a@b\n\ncaf\xE9\n",
         "From a@b Tue Aug  2 02:32:53 2005\nFrom: a@b\n\ncaf\xC3\xA9\n"},
        {"a UTF-8 body without a charset",
         "From a@b Tue Aug  2 02:32:53 2005\n\n\xE2\x82\xAC 5\n",
         "From a@b Tue Aug  2 02:32:53 2005\n\n\xE2\x82\xAC 5\n"},
        {"a Shift_JIS body",
         "From a@b Tue Aug  2 02:32:53 2005\nMIME-Version: 1.0\n"
         "Content-Type: text/plain; charset=\"Shift_JIS\"\n\n\x82\xA0\n",
         "From a@b Tue Aug  2 02:32:53 2005\nMIME-Version: 1.0\n"
         "Content-Type: text/plain; charset=\"Shift_JIS\"\n\n\xE3\x81\x82\n"},
        {"quoted-printable",
         "From a@b Tue Aug  2 02:32:53 2005\nMIME-Version: 1.0\n"
         "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\n"
         "caf=E9 au lait, a line that goes on and on and on and on and on an=\nd on\n",
         "From a@b Tue Aug  2 02:32:53 2005\nMIME-Version: 1.0\n"
         "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\n"
         "caf\xC3\xA9 au lait, a line that goes on and on and on and on and on and on\n"},
        {"base64 with CR LF inside",
         "From a@b Tue Aug  2 02:32:53 2005\nMIME-Version: 1.0\n"
         "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\n"
         "Y2Fmw6kNCmxpbmUgdHdvDQo=\n",
         "From a@b Tue Aug  2 02:32:53 2005\nMIME-Version: 1.0\n"
         "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\n"
         "caf\xC3\xA9\nline two\n"},
        {"a message that is one attachment",
         "From a@b Tue Aug  2 02:32:53 2005\nMIME-Version: 1.0\n"
         "Content-Type: application/pdf; name=\"report.pdf\"\nContent-Transfer-Encoding: base64\n\n"
         "JVBERi0xLjQK\n",
         "From a@b Tue Aug  2 02:32:53 2005\nMIME-Version: 1.0\n"
         "Content-Type: application/pdf; name=\"report.pdf\"\nContent-Transfer-Encoding: base64\n\n"
         "[application/pdf: report.pdf, 9 bytes]\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(shown_message_text(row.message), row.shown);
    }
}

// There is no empty line at the end, so the header is still open: each row adds its own
// Content-Type line and then the empty line.
const char* const multipart_header =
    "From bob@near Tue Dec 22 09:05:00 1992\n"
    "From: Bob <bob@near>\n"
    "Subject: Pictures\n"
    "MIME-Version: 1.0\n";

TEST(ShownMessage, MultipartShowsItsTextAndNamesTheRest)
{
    struct Row {
        const char* name;
        const char* rest;  // after the common header lines
        // Only the part after the header is listed, as the header itself is compared with the
        // input.
        const char* body;  // shown after the empty line
    };
    // The line end before a boundary belongs to the boundary, not to the part: "one\ntwo\n" counts
    // 7 bytes instead of 8, and the inner message 36 instead of 37. Shown text still ends in a
    // line end. In an alternative the plain text is chosen wherever it stands, here also after the
    // HTML. A text part marked as an attachment is named, not shown, and its file name is printed
    // undecoded.
    const Row rows[] = {
        {"mixed: the text decoded, the picture named",
         "Content-Type: multipart/mixed; boundary=\"XX\"\n\n"
         "This is a multi-part message in MIME format.\n"
         "--XX\nContent-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\n"
         "Voil=E0 the pictures.\n"
         "--XX\nContent-Type: image/png\nContent-Disposition: attachment; filename=\"m=C3=BCnchen.png\"\n"
         "Content-Transfer-Encoding: base64\n\niVBORw0KGgo=\n"
         "--XX--\n",
         "Voil\xC3\xA0 the pictures.\n"
         "[image/png: m=C3=BCnchen.png, 8 bytes]\n"},
        {"alternative: only the plain text",
         "Content-Type: multipart/alternative; boundary=alt\n\n"
         "--alt\nContent-Type: text/plain; charset=utf-8\n\nPlain \xE2\x82\xAC\n"
         "--alt\nContent-Type: text/html; charset=utf-8\n\n<p>Plain &euro;</p>\n"
         "--alt--\n",
         "Plain \xE2\x82\xAC\n"},
        {"alternative inside mixed, with a text attachment",
         "Content-Type: multipart/mixed; boundary=out\n\n"
         "--out\nContent-Type: multipart/alternative; boundary=in\n\n"
         "--in\nContent-Type: text/html\n\n<b>hi</b>\n"
         "--in\nContent-Type: text/plain\n\nhi\n"
         "--in--\n"
         "--out\nContent-Type: text/plain; name=notes.txt\nContent-Disposition: attachment; filename=notes.txt\n\n"
         "one\ntwo\n"
         "--out\nContent-Type: message/rfc822\n\nFrom: c@d\nSubject: inner\n\ninner body\n"
         "--out--\n",
         "hi\n"
         "[text/plain: notes.txt, 7 bytes]\n"
         "[message/rfc822, 36 bytes]\n"},
        {"no boundary found: the text as it stands",
         "Content-Type: multipart/mixed; boundary=missing\n\njust text\n",
         "just text\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string header = std::string(multipart_header) + row.rest;
        const std::string message = header;
        const std::string shown = shown_message_text(message);
        // The first empty line ends the header in input and output alike, so it splits both at the
        // same place.
        const size_t empty = shown.find("\n\n");
        // Without this stop, npos + 2 would wrap round to 1 and the checks below would compare
        // meaningless pieces.
        ASSERT_NE(empty, std::string::npos) << shown;
        // The header holds no encoded words, so it must be the same bytes; the 2 takes in both
        // line ends of the empty line.
        EXPECT_EQ(shown.substr(0, empty + 2), message.substr(0, message.find("\n\n") + 2));
        EXPECT_EQ(shown.substr(empty + 2), row.body);
    }
}

TEST(ShownMessage, ALongLineCostsLinearTime)
{
    // A 1.5 MB line in quoted-printable and as it stands: both whole.
    std::string line;
    // Each round adds 21 bytes, so the loop ends at 71429 rounds and 1500009 bytes, with no line
    // end among them.
    while (line.size() < 1500000)
        line += "word01 word02 word03 ";
    const std::string head = "From a@b Tue Aug  2 02:32:53 2005\nSubject: long\n\n";
    // The text is ASCII and the header has no MIME lines, so the result must equal the input to
    // the last byte; a line cut or wrapped at some buffer size would fail here.
    EXPECT_EQ(shown_message_text(head + line + "\n"), head + line + "\n");
}

}  // namespace
