// Each way of scanning that the processor runs, against a model that reads
// a character at a time, on the cases where a way that reads and writes
// whole words would go wrong: a prefix or a CR at the very end of the
// bytes, bytes past the end that look like a line end or the prefix, NUL
// bytes, line ends at the edges of 64-byte blocks, a room that ends inside
// a piece. Every walk is also made with its pieces dropped, which a way may
// walk a block at a time, counting rather than finding each line: there the
// cases are lines at and around the piece limit, a CR LF cut by it, the
// prefix at a piece start inside a long line or at a block's first byte,
// and walks that begin inside a block or a long line. Each buffer is
// allocated with exactly the slack past its end, so that the sanitizers
// find a read or a write beyond it.

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "each_line_scan.h"
#include "platform/line_scan.h"
#include "platform/stream_buffer.h"

namespace {

constexpr size_t slack = StreamBuffer::slack;
constexpr std::string_view from_line = "From ";

// What looks like data past the end: line ends and the prefix.
const std::string hostile = "\nFrom \r\n\r\n";

// bytes, then slack bytes repeating fill, in memory of exactly that size.
std::vector<char> with_slack(const std::string& bytes, const std::string& fill)
{
    std::vector<char> out(bytes.begin(), bytes.end());
    for (size_t i = 0; i < slack; ++i)
        out.push_back(fill[i % fill.size()]);
    return out;
}

// ---- Walking pieces

struct ModelPiece {
    size_t begin;
    size_t end;
    std::string chars;
};

// fgets, a character at a time: CR LF reads as LF in text mode.
std::vector<ModelPiece> model_pieces(const std::string& bytes, size_t from, size_t limit, bool text)
{
    std::vector<ModelPiece> pieces;
    size_t i = from;
    while (i < bytes.size()) {
        ModelPiece piece{i, i, ""};
        while (i < bytes.size() && piece.chars.size() < limit) {
            char c = bytes[i++];
            if (text && c == '\r' && i < bytes.size() && bytes[i] == '\n') {
                c = '\n';
                ++i;
            }
            piece.chars += c;
            if (c == '\n')
                break;
        }
        piece.end = i;
        pieces.push_back(piece);
    }
    return pieces;
}

struct Walked {
    WalkEnd::Stop stop;
    size_t next;
    size_t copied;
    std::string out;
    bool operator==(const Walked&) const = default;
};

void PrintTo(const Walked& w, std::ostream* os)
{
    static const char* const stops[] = {"prefix", "buffer_end", "room"};
    *os << "{" << stops[static_cast<int>(w.stop)] << ", next " << w.next << ", copied " << w.copied << ", out \""
        << testing::PrintToString(w.out) << "\"}";
}

// The pieces that the bytes alone decide: the same whatever byte came next.
Walked model_walk(const std::string& bytes, size_t from, size_t limit, bool text, std::string_view prefix,
                  std::optional<size_t> room)
{
    const std::vector<ModelPiece> a = model_pieces(bytes + "\n", from, limit, text);
    const std::vector<ModelPiece> b = model_pieces(bytes + "x", from, limit, text);
    Walked w{WalkEnd::Stop::buffer_end, from, 0, ""};
    for (size_t k = 0; k < a.size(); ++k) {
        const ModelPiece& piece = a[k];
        w.next = piece.begin;
        if (bytes.size() - piece.begin < prefix.size())
            return w;
        if (bytes.compare(piece.begin, prefix.size(), prefix) == 0) {
            w.stop = WalkEnd::Stop::prefix;
            return w;
        }
        if (piece.end > bytes.size() || b[k].end != piece.end || b[k].chars != piece.chars)
            return w;
        if (room && piece.chars.size() > *room - w.copied) {
            w.stop = WalkEnd::Stop::room;
            return w;
        }
        w.copied += piece.chars.size();
        if (room)
            w.out += piece.chars;
    }
    return w;
}

struct WalkCase {
    const char* name;
    std::string bytes;
    size_t limit = 255;
    std::optional<size_t> room = 1000;  // nullopt: the pieces are dropped
    size_t from = 0;
    std::string fill = hostile;         // the slack past the bytes
};

Walked walk(const LineScan& scan, const WalkCase& c, bool text)
{
    const std::vector<char> in = with_slack(c.bytes, c.fill);
    std::vector<char> to(c.room ? *c.room + slack : 0, '#');
    PieceWalk job{in.data(), c.bytes.size(), c.limit, text, from_line};
    if (c.room) {
        job.to = to.data();
        job.room = *c.room;
    }
    const WalkEnd end = scan.walk_pieces(job, c.from);
    return {end.stop, end.next, end.copied, c.room ? std::string(to.data(), end.copied) : ""};
}

std::string repeat(const std::string& s, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += s;
    return out;
}

// Lines of the given lengths, each of one letter and ending in end.
std::string lines_of(std::initializer_list<size_t> lengths, const char* end)
{
    std::string out;
    char letter = 'a';
    for (size_t length : lengths) {
        out += std::string(length, letter) + end;
        letter = letter == 'z' ? 'a' : static_cast<char>(letter + 1);
    }
    return out;
}

// Many short lines, enough for whole blocks of them, some beginning with the
// prefix's first letter.
std::string short_lines(size_t count, const char* end)
{
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += (i % 7 == 3 ? "Fr" : "") + std::string(3 + (i * 37) % 60, static_cast<char>('a' + i % 26)) + end;
    return out;
}

std::vector<WalkCase> walk_cases()
{
    std::vector<WalkCase> cases = {
        {"a prefix at the start", "From a\r\nb\r\n"},
        {"a prefix ending at the very end", "abc\r\nFrom "},
        {"a prefix cut by the end, its rest past it", "abc\r\nFro", 255, 1000, 0, "m x\r\n"},
        {"the prefix only past the end", "abc\r\n", 255, 1000, 0, "From x\r\n"},
        {"a piece shorter than the prefix at the end", "abc\r\nab\n"},
        {"a CR as the last byte, an LF past it", "abc\r\nline\r", 255, 1000, 0, "\n"},
        {"a CR as the last byte of a full piece", "abcdefg\r", 8, 1000, 0, "\n"},
        {"a full piece, then a CR as the last byte", "abcdefgh\r", 8, 1000, 0, "\n"},
        {"a piece without its line end at the end", "abc\r\ndefgh", 255, 1000, 0, "\n"},
        {"NUL bytes in lines and before the prefix", std::string("a\0b\r\n\0\0\r\n\0From \r\nFrom x", 24)},
        {"NUL bytes only", std::string(300, '\0')},
        {"NUL bytes past the end", "abc\r\nde", 255, 1000, 0, std::string(1, '\0')},
        {"lone CRs", "a\rb\r\r\n\r\rc\n\r"},
        {"lines around the limit", repeat("x", 254) + "\r\n" + repeat("y", 255) + "\r\n" + repeat("z", 256) + "\n" +
                                       repeat("w", 600) + "\r\nFrom "},
        {"a CR LF split by a full piece", repeat("x", 7) + "\r\n" + repeat("y", 8) + "\r\n", 8},
        {"line ends at block edges", repeat("a", 62) + "\r\n" + repeat("b", 63) + "\n" + repeat("c", 61) + "\r\n\r\n" +
                                         repeat("d", 127) + "\r" + "\n" + "From "},
        {"a line beginning with F, then the prefix", "Fro\r\nFrom\r\nFrox\r\nFrom x\r\n"},
        {"many short lines, then the prefix", short_lines(60, "\r\n") + "From x\r\n" + short_lines(20, "\r\n")},
        {"many short lines ending in LF", short_lines(60, "\n") + "From x\n"},
        {"many short lines with a long one",
         short_lines(20, "\r\n") + repeat("q", 300) + "\r\n" + short_lines(20, "\r\n")},
        {"many lines, some longer than a piece", short_lines(60, "\r\n") + "From x\r\n", 32},
        {"many short lines, dropped", short_lines(60, "\r\n") + "From x\r\n", 255, std::nullopt},
        {"a room that ends inside a piece", "abc\r\ndefgh\r\nij\r\n", 255, 7},
        {"a room that ends with a piece", "abc\r\ndefgh\r\nij\r\n", 255, 10},
        {"no room", "abc\r\nFrom x", 255, 0},
        {"many short lines into a small room", short_lines(60, "\r\n"), 255, 777},
        {"from inside a block", "ab\r\ncdefgh\r\n" + short_lines(40, "\r\n") + "From ", 255, 1000, 4},
        // Where a walk that drops its pieces may take whole blocks of lines.
        {"lines just under, at and over the limit",
         short_lines(30, "\r\n") + lines_of({253, 254, 255, 256, 257}, "\r\n") + short_lines(30, "\r\n") +
             lines_of({253, 254, 255, 256, 257}, "\n") + short_lines(30, "\n") + "From x\r\n",
         255, 100000},
        {"lines around a limit of two blocks",
         short_lines(30, "\r\n") + lines_of({126, 127, 128, 129, 190, 191, 192, 193}, "\r\n") +
             short_lines(30, "\r\n") + "From x\r\n",
         128, 100000},
        {"a CR LF cut by the limit after short lines",
         short_lines(30, "\r\n") + repeat("x", 255) + "\r\n" + short_lines(10, "\r\n") + repeat("y", 254) +
             "\r\n" + short_lines(10, "\r\n") + "From ",
         255, 100000},
        {"the prefix at a piece start inside a long line",
         short_lines(30, "\r\n") + repeat("x", 255) + "From x\r\n" + short_lines(10, "\r\n"), 255, 100000},
        {"the prefix at a piece start after two pieces of a line",
         short_lines(30, "\r\n") + repeat("x", 256) + "\r" + repeat("y", 127) + "From x\r\n", 128, 100000},
        {"lines of 62, 63 and 64 bytes, their ends at every offset of a block",
         repeat(std::string(62, 'a') + "\r\n", 70) + repeat(std::string(63, 'b') + "\r\n", 70) +
             repeat(std::string(64, 'c') + "\n", 70) + "From x\r\n",
         255, 100000},
        {"the prefix and lines like it at the first byte of blocks",
         repeat(std::string(62, 'a') + "\r\n", 2) + "Frox" + std::string(58, 'b') + "\r\n" + "F" +
             std::string(61, 'c') + "\r\n" + "From x\r\n",
         255, 100000},
        {"a CR last in a block, its LF first in the next",
         std::string(63, 'a') + "\r\n" + std::string(62, 'b') + "\r\r\n" + short_lines(30, "\r\n") + "From ", 255,
         100000},
        {"lines like the prefix but for one byte",
         repeat("Frob" + std::string(40, 'x') + "\r\nFro\r\nFrom\r\nF\r\nFxom x\r\nFrxm x\r\nFrox x\r\nFromx\r\n", 30) +
             "From x\r\n",
         255, 100000},
        {"from inside a long line, short lines after",
         repeat("x", 600) + "\r\n" + short_lines(40, "\r\n") + "From x\r\n", 255, 100000, 255},
        {"from inside a block of short lines", short_lines(60, "\r\n") + "From x\r\n", 255, 100000, 66},
        {"short lines, then a long line to the end", short_lines(40, "\r\n") + repeat("z", 700), 255, 100000},
        {"short lines, then a long line whose LF lies past the end", short_lines(40, "\r\n") + repeat("z", 700), 255,
         100000, 0, "\n"},
    };
    // A walk that takes whole blocks of lines must still stop at the piece
    // of a long line that begins with the prefix, wherever it lies.
    for (size_t limit : {128, 255}) {
        for (size_t shift = 0; shift < 64; ++shift) {
            cases.push_back({"the prefix at a piece start inside a long line, at each offset of a block",
                             short_lines(20, "\r\n") + std::string(shift, 's') + "\r\n" + repeat("x", limit) +
                                 "From x\r\n" + short_lines(5, "\r\n"),
                             limit, 100000});
        }
    }
    return cases;
}

class LineScans : public EachLineScan {};
INSTANTIATE_EACH_LINE_SCAN(LineScans);

// Each case as it stands and with its pieces dropped.
std::vector<std::optional<size_t>> rooms_for(const WalkCase& c)
{
    if (!c.room)
        return {std::nullopt};
    return {c.room, std::nullopt};
}

TEST_P(LineScans, WalkPiecesAsTheCharacterModel)
{
    for (WalkCase c : walk_cases()) {
        for (std::optional<size_t> room : rooms_for(c)) {
            c.room = room;
            for (bool text : {true, false}) {
                SCOPED_TRACE(std::string(c.name) + (text ? " (text" : " (binary") + (room ? ")" : ", dropped)"));
                EXPECT_EQ(walk(*GetParam(), c, text), model_walk(c.bytes, c.from, c.limit, text, from_line, c.room));
            }
        }
    }
}

// Mail-like bytes rich in what the scans look for; with a limit, some lines
// hold the prefix where a piece of that many characters ends.
std::string random_bytes(std::mt19937& random, size_t length, size_t limit = 0)
{
    std::string s;
    while (s.size() < length) {
        const unsigned r = random() % 100;
        if (r < 4)
            s += "From ";
        else if (r < 8)
            s += "Fr";
        else if (r < 10 && limit > 0)
            s += std::string(limit * (1 + random() % 2) - random() % 2, 'L') + "From ";
        const size_t n = r < 85 ? random() % 70 : r < 95 ? 60 + random() % 200 : 250 + random() % 300;
        for (size_t i = 0; i < n; ++i) {
            const unsigned k = random() % 200;
            s += k == 0 ? '\r' : k == 1 ? '\0' : k == 2 ? '\n' : "abcd F"[k % 6];
        }
        s += random() % 8 ? "\r\n" : random() % 2 ? "\n" : "\r";
    }
    s.resize(length);
    return s;
}

TEST_P(LineScans, WalkRandomBytesAsTheCharacterModel)
{
    std::mt19937 random(29);
    const size_t limits[] = {5, 8, 63, 64, 65, 128, 200, 255};
    for (int round = 0; round < 1500; ++round) {
        const size_t limit = limits[random() % std::size(limits)];
        WalkCase c{"random", random_bytes(random, 1 + random() % 2500, limit)};
        c.limit = limit;
        c.room = random() % (2 * c.bytes.size() + 1);
        c.fill = random() % 2 ? hostile : random_bytes(random, 40);
        const bool text = random() % 4 != 0;
        // A piece start to begin from: near the start, so that the walk is
        // long, or anywhere.
        const std::vector<ModelPiece> pieces = model_pieces(c.bytes, 0, c.limit, text);
        c.from = pieces[random() % (random() % 2 ? std::min<size_t>(pieces.size(), 4) : pieces.size())].begin;
        for (std::optional<size_t> room : rooms_for(c)) {
            c.room = room;
            SCOPED_TRACE("round " + std::to_string(round) + (room ? "" : ", dropped"));
            ASSERT_EQ(walk(*GetParam(), c, text), model_walk(c.bytes, c.from, c.limit, text, from_line, c.room));
        }
    }
}

// ---- Expanding line ends

struct Expanded {
    size_t taken;
    std::string out;
    bool operator==(const Expanded&) const = default;
};

// Each LF as CR LF while it fits; a CR LF goes whole.
Expanded model_expand(const std::string& in, size_t room)
{
    Expanded e{0, ""};
    for (char c : in) {
        const std::string put = c == '\n' ? "\r\n" : std::string(1, c);
        if (e.out.size() + put.size() > room)
            break;
        e.out += put;
        ++e.taken;
    }
    return e;
}

Expanded expand(const LineScan& scan, const std::string& in, size_t room)
{
    // The input is the caller's memory, with nothing past it.
    std::vector<char> bytes(in.begin(), in.end());
    std::vector<char> to(room + slack, '#');
    size_t written = 0;
    const size_t taken = scan.expand_line_ends(bytes.data(), bytes.size(), to.data(), room, written);
    return {taken, std::string(to.data(), written)};
}

TEST_P(LineScans, ExpandLineEndsAsTheCharacterModel)
{
    struct Case {
        const char* name;
        std::string in;
        size_t room;
    };
    const std::string lines = short_lines(80, "\n");
    const Case cases[] = {
        {"nothing", "", 100},
        {"one LF", "\n", 100},
        {"only LFs", std::string(400, '\n'), 1000},
        {"no LF", std::string(1000, 'x'), 2000},
        {"CR LF already", "a\r\nb\r\n" + lines, 9000},
        {"NUL bytes", std::string("\0\n\0\0\n", 5) + std::string(300, '\0') + "\n", 1000},
        {"LFs at block edges", repeat(std::string(63, 'a') + "\n", 10) + repeat(std::string(64, 'b') + "\n", 10), 3000},
        {"an LF as the last byte", lines + "\n", 9000},
        {"the room ends between CR and LF", lines, model_expand(lines, 9000).out.find("\r\n", 4000) + 1},
        {"the room ends after a CR LF", lines, model_expand(lines, 9000).out.find("\r\n", 4000) + 2},
        {"no room", lines, 0},
        {"room for one byte, an LF first", "\nabc", 1},
        {"short lines into a small room", lines, 777},
    };
    const LineScan& scan = *GetParam();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Expanded got = expand(scan, c.in, c.room);
        const Expanded want = model_expand(c.in, c.room);
        EXPECT_EQ(got.taken, want.taken);
        EXPECT_EQ(got.out, want.out);
    }
    std::mt19937 random(31);
    for (int round = 0; round < 500; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string in = random_bytes(random, random() % 3000);
        const size_t room = random() % (2 * in.size() + 2);
        const Expanded got = expand(scan, in, room);
        const Expanded want = model_expand(in, room);
        ASSERT_EQ(got.taken, want.taken);
        ASSERT_EQ(got.out, want.out);
    }
}

TEST(LineScan, TheFastestThatRunsIsInUse)
{
    const LineScan* fastest = nullptr;
    for (const LineScan* scan : line_scans())
        if (scan->runs_here())
            fastest = scan;
    ASSERT_NE(fastest, nullptr);
    EXPECT_EQ(&line_scan(), fastest);
    const LineScan* slowest = line_scans().front();
    use_line_scan(slowest);
    EXPECT_EQ(&line_scan(), slowest);
    use_line_scan(nullptr);
    EXPECT_EQ(&line_scan(), fastest);
}

}  // namespace
