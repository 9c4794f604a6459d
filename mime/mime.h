#pragma once
// Reading and writing real mail: charsets, encoded words, MIME bodies. The
// stored bytes never change; these turn them into the text a user reads,
// and the text a user wrote into what goes out. GMime does the parsing
// and, through iconv, every charset conversion; none of its types leaves
// this folder.
//
//   charset.cpp   bytes of a charset to UTF-8, the rule for text without
//                 one, UTF-8 checks, the columns a text takes
//   words.cpp     header text: unfolding, encoded words decoded, and the
//                 UTF-8 of a Subject or a name encoded for sending
//   shown.cpp     the text of a whole message as the view shows it
//   setup.h       GMime set up once per process (internal)
//
// All texts out of here are UTF-8 with LF line ends. Everything is safe to
// call from several threads.

#include <cstddef>
#include <string>
#include <string_view>

// --- Charsets ----------------------------------------------------------------

bool is_utf8(std::string_view bytes);
bool is_ascii(std::string_view bytes);
// Bytes of the charset named (a Content-Type's charset parameter) as
// UTF-8. Without a charset, or with one the converter does not know or
// that is ASCII: the bytes themselves when they are valid UTF-8, else
// Windows-1252. A byte the charset does not define shows as U+FFFD.
std::string text_to_utf8(std::string_view bytes, std::string_view charset = {});

// The columns UTF-8 text takes in a fixed-pitch font: a combining mark
// none, a wide (East Asian) character two, any other character one.
size_t text_columns(std::string_view utf8);
// The longest start of utf8 that takes at most columns, cut between
// characters; with pad, spaces fill it to exactly columns.
std::string fit_to_columns(std::string_view utf8, size_t columns, bool pad);

// --- Header text ----------------------------------------------------------------

// A header's value with its folds taken out: each line end before a
// continuation line's blank goes (RFC 5322 unfolding).
std::string unfold_header(std::string_view value);
// A header's value as text: unfolded, encoded words (RFC 2047, B and Q, any
// charset the converter knows; adjacent ones joined) decoded, other 8-bit
// bytes read as text without a charset. A malformed word stays as it
// stands. Control characters other than a tab become spaces, so the text
// never holds a line end.
std::string decode_header_text(std::string_view value);
// UTF-8 text for a Subject or a name: ASCII as it stands, else encoded words
// in UTF-8.
std::string encode_header_text(std::string_view utf8);
// "Subject: " and text, its line end included: text outside ASCII as
// encoded words, folded to lines of at most 76 characters as RFC 2047 asks.
std::string subject_header_line(std::string_view utf8);

// --- Messages ------------------------------------------------------------------

// The text of a message (its bytes as the mailbox holds them, LF line ends,
// the "From " line first) as the view shows it: the "From " line and the
// header lines, each field with encoded words or 8-bit bytes decoded onto a
// line of its own, then the body. A text/plain body is decoded from its
// transfer encoding and its charset; a multipart message shows its
// text/plain parts (of a multipart/alternative, the text/plain one) and every
// other part as one line naming its type, file name and size. A message of
// ASCII text without MIME comes back byte for byte.
std::string shown_message_text(std::string_view message);
