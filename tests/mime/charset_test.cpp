// Charsets to UTF-8 and the columns a text takes.

#include <gtest/gtest.h>

#include <string>

#include "mime/mime.h"

namespace {

using namespace std::string_literals;

// Checks the conversion of bytes to UTF-8 under a declared charset, and the counting and cutting
// of UTF-8 text by screen columns. Both are table tests that pass each row straight to the
// functions, with no state between rows. Conversion never fails outright here: a missing or
// unknown charset falls back to a guess, and bytes that cannot be converted become U+FFFD.
TEST(TextToUtf8, ByTheDeclaredCharsetElseUtf8ElseWindows1252)
{
    struct Row {
        const char* name;
        std::string bytes;
        const char* charset;
        std::string utf8;
    };
    // With a UTF-8 label only the stray byte is read as Windows-1252; the valid sequence before it
    // stays as it is. The NUL row needs the s suffix, since a plain literal would end at the NUL.
    // Literals are split where a hex escape would swallow the letters after it, as in "\x93"
    // "caf".
    const Row rows[] = {
        {"no charset, valid UTF-8", "caf\xC3\xA9", "", "caf\xC3\xA9"},
        {"no charset, Latin-1", "caf\xE9", "", "caf\xC3\xA9"},
        {"no charset, Windows-1252 quotes", "\x93hi\x94", "", "\xE2\x80\x9Chi\xE2\x80\x9D"},
        {"Shift_JIS", "\x82\xA0", "Shift_JIS", "\xE3\x81\x82"},
        {"EUC-KR", "\xBE\xC8\xB3\xE7", "euc-kr", "\xEC\x95\x88\xEB\x85\x95"},
        {"Big5", "\xA4\xA4", "big5", "\xE4\xB8\xAD"},
        {"ISO-2022-JP, 7-bit with escapes", "\x1B$B$\"\x1B(B", "iso-2022-jp", "\xE3\x81\x82"},
        {"Latin-1 label read as Windows-1252", "\x93" "caf\xE9\x94", "ISO-8859-1",
         "\xE2\x80\x9C" "caf\xC3\xA9\xE2\x80\x9D"},
        {"ASCII label on 8-bit text", "caf\xE9", "us-ascii", "caf\xC3\xA9"},
        {"UTF-8 label, a stray Latin-1 byte", "\xC3\xA9t\xE9", "utf-8", "\xC3\xA9t\xC3\xA9"},
        {"a charset the converter does not know", "caf\xE9", "x-no-such-charset", "caf\xC3\xA9"},
        {"a byte the charset lacks", "a\x81" "b", "windows-1252", "a\xEF\xBF\xBD" "b"},
        {"a sequence cut at the end", "a\x82", "shift_jis", "a\xEF\xBF\xBD"},
        {"NUL bytes stay", "a\0b\xC3\xA9"s, "", "a\0b\xC3\xA9"s},
        {"empty", "", "koi8-r", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(text_to_utf8(row.bytes, row.charset), row.utf8);
    }
}

TEST(TextToUtf8, ALongTextConvertsWhole)
{
    std::string latin1;
    for (int i = 0; i < 100000; ++i)
        latin1 += "d\xE9j\xE0 ";
    const std::string utf8 = text_to_utf8(latin1, "iso-8859-1");
    // Each group of 5 bytes holds two letters that grow from one byte to two, so 100000 groups add
    // 200000 bytes: 500000 become 700000.
    EXPECT_EQ(utf8.size(), latin1.size() + 200000);
    EXPECT_EQ(utf8.substr(0, 14), "d\xC3\xA9j\xC3\xA0 d\xC3\xA9j\xC3\xA0 ");
    EXPECT_TRUE(is_utf8(utf8));
}

TEST(Columns, CharactersNotBytes)
{
    struct Row {
        const char* name;
        std::string text;
        size_t columns;
        std::string fitted_to_5;  // padded
    };
    // The wide row shows why padding can follow a cut: two characters fill 4 columns, the third
    // would need columns 5 and 6, so one blank makes up the 5.
    const Row rows[] = {
        {"ASCII", "abcdefg", 7, "abcde"},
        {"two-byte letters", "\xC3\xA9\xC3\xA9\xC3\xA9", 3, "\xC3\xA9\xC3\xA9\xC3\xA9  "},
        {"a cut between characters", "aaaa\xC3\xA9\xC3\xA9", 6, "aaaa\xC3\xA9"},
        {"a combining mark takes no column", "e\xCC\x81" "abcd", 5, "e\xCC\x81" "abcd"},
        {"a combining mark right after the cut stays with its letter", "abcde\xCC\x81" "f", 6,
         "abcde\xCC\x81"},
        {"a wide character takes two", "\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD", 6, "\xE4\xB8\xAD\xE4\xB8\xAD "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(text_columns(row.text), row.columns);
        EXPECT_EQ(fit_to_columns(row.text, 5, true), row.fitted_to_5);
        EXPECT_EQ(text_columns(fit_to_columns(row.text, 5, true)), 5u);
    }
    // Without padding a short text comes back at its own width.
    EXPECT_EQ(fit_to_columns("ab", 5, false), "ab");
}

}  // namespace
