// Line pieces and positioned reads checked against a plain model of the C
// library's text streams, over inputs rich in CR, LF and NUL bytes and over
// buffer sizes that split them every way.

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "each_line_scan.h"
#include "platform/file_stream.h"
#include "support/core_test.h"

namespace {

// fgets on a text stream, one character at a time: CR LF reads as LF.
std::vector<std::string> model_pieces(const std::string& raw, size_t from, int size, bool text)
{
    std::vector<std::string> pieces;
    std::string piece;
    size_t i = from;
    const size_t limit = static_cast<size_t>(size) - 1;
    while (i < raw.size()) {
        char c = raw[i++];
        if (text && c == '\r' && i < raw.size() && raw[i] == '\n') {
            c = '\n';
            ++i;
        }
        piece += c;
        if (c == '\n' || piece.size() == limit) {
            pieces.push_back(piece);
            piece.clear();
        }
    }
    if (!piece.empty())
        pieces.push_back(piece);
    return pieces;
}

std::string random_text(std::mt19937& random, size_t length)
{
    static const char alphabet[] = {'a', 'b', '\r', '\n', '\0', 'F', ' '};
    std::string s;
    for (size_t i = 0; i < length; ++i) {
        // Mostly letters, with runs of line ends.
        unsigned r = random() % 20;
        s += r < 13 ? alphabet[r % 2] : alphabet[2 + r % 5];
    }
    return s;
}

// Lines of every length around the 255 of a piece, CR LF or LF ended, some
// beginning with "Fa", with a stray CR now and then.
std::string random_lines(std::mt19937& random, size_t length)
{
    std::string s;
    while (s.size() < length) {
        const unsigned r = random() % 8;
        if (r == 0)
            s += "Fa";
        const size_t n = r < 4 ? random() % 20 : r < 7 ? 250 + random() % 12 : 500 + random() % 20;
        for (size_t i = 0; i < n; ++i)
            s += random() % 40 == 0 ? '\r' : "abF "[random() % 4];
        s += random() % 3 ? "\r\n" : "\n";
    }
    return s;
}

// The pieces of a stream, read with get_piece or view_piece.
std::vector<std::string> read_pieces(FileStream& in, int size, bool viewed)
{
    std::vector<std::string> got;
    char piece[256];
    for (;;) {
        if (viewed) {
            FileStream::PieceView view = in.view_piece(piece, size);
            if (view.size() == 0)
                break;
            got.emplace_back(std::string(view.text, view.length) + (view.line_end ? "\n" : ""));
        } else {
            size_t n = in.get_piece(piece, size);
            if (n == 0)
                break;
            got.emplace_back(piece, n);
        }
    }
    return got;
}

TEST(FileStreamPieces, MatchTheCharacterModel)
{
    TempDir dir;
    std::mt19937 random(11);
    const size_t buffers[] = {1, 2, 3, 5, 16, 4096};
    const int sizes[] = {2, 3, 4, 8, 256};
    for (int round = 0; round < 40; ++round) {
        const std::string raw = random_text(random, 50 + random() % 700);
        const std::string path = dir.write("f", raw);
        for (bool text : {true, false}) {
            for (size_t buffer : buffers) {
                for (int size : sizes) {
                    for (bool viewed : {false, true}) {
                        SCOPED_TRACE("round " + std::to_string(round) + (text ? " text" : " binary") + " buffer " +
                                     std::to_string(buffer) + " size " + std::to_string(size) +
                                     (viewed ? " viewed" : ""));
                        auto in = FileStream::open(path, text ? "r" : "rb");
                        in->set_buffer_size(buffer);
                        ASSERT_EQ(read_pieces(*in, size, viewed), model_pieces(raw, 0, size, text));
                        EXPECT_TRUE(in->at_end());
                    }
                }
            }
        }
    }
}

// The copies and the text writes, once with each way of scanning.
class FileStreamScans : public EachLineScan {};
INSTANTIATE_EACH_LINE_SCAN(FileStreamScans);

// copy_pieces_until against the model's pieces: each call passes the pieces
// up to the first that begins with the prefix and returns that one.
void check_copy_until(const std::string& path, const std::string& raw, bool text, size_t in_buffer,
                      size_t out_buffer, int size, const std::string& prefix)
{
    const std::vector<std::string> pieces = model_pieces(raw, 0, size, text);
    auto in = FileStream::open(path, text ? "r" : "rb");
    in->set_buffer_size(in_buffer);
    auto out = FileStream::open_temporary();
    out->set_buffer_size(out_buffer);
    std::string expected_out;
    char scratch[256];
    size_t next = 0;
    for (int call = 0;; ++call) {
        // Every other call drops what it passes.
        const bool keep = call % 2 == 0;
        std::string passed;
        while (next < pieces.size() && pieces[next].compare(0, prefix.size(), prefix) != 0)
            passed += pieces[next++];
        size_t copied = 99;
        FileStream::PieceView got = in->copy_pieces_until(keep ? out.get() : nullptr, prefix, scratch, size, copied);
        ASSERT_EQ(copied, passed.size()) << "call " << call;
        if (keep)
            expected_out += passed;
        if (next == pieces.size()) {
            EXPECT_EQ(got.size(), 0u);
            break;
        }
        ASSERT_EQ(std::string(got.text, got.length) + (got.line_end ? "\n" : ""), pieces[next++]) << "call " << call;
    }
    EXPECT_TRUE(in->at_end());
    EXPECT_FALSE(in->error());
    ASSERT_EQ(out->seek(0, SEEK_SET), 0);
    std::string written(expected_out.size() + 1, '\0');
    written.resize(out->read(written.data(), written.size()));
    EXPECT_EQ(written, expected_out);
}

TEST_P(FileStreamScans, CopyUntilAPrefixMatchesTheModel)
{
    TempDir dir;
    std::mt19937 random(3);
    const size_t buffers[] = {1, 7, 64, 100, 300, 4096};
    const int sizes[] = {2, 3, 8, 256};
    for (int round = 0; round < 30; ++round) {
        const std::string raw = round % 2 ? random_text(random, 100 + random() % 900)
                                          : random_lines(random, 1000 + random() % 3000);
        const std::string path = dir.write("f", raw);
        for (bool text : {true, false}) {
            for (size_t buffer : buffers) {
                for (int size : sizes) {
                    SCOPED_TRACE("round " + std::to_string(round) + (text ? " text" : " binary") + " buffer " +
                                 std::to_string(buffer) + " size " + std::to_string(size));
                    check_copy_until(path, raw, text, buffer, buffer, size, "Fa");
                }
            }
        }
    }
}

// Mail-like text long enough for many large buffers: lines mostly short,
// some around and past a piece, CR LF or LF ended, a lone CR now and then,
// a few lines beginning with the prefix or its first letter.
std::string random_mail(std::mt19937& random, size_t length)
{
    std::string s;
    while (s.size() < length) {
        const unsigned r = random() % 100;
        if (r < 3)
            s += "From ";
        else if (r < 8)
            s += "Fr";
        const size_t n = r < 80 ? random() % 120 : r < 95 ? 245 + random() % 16 : 256 + random() % 600;
        for (size_t i = 0; i < n; ++i)
            s += random() % 300 == 0 ? '\r' : "abcd F"[random() % 6];
        s += random() % 10 ? "\r\n" : "\n";
    }
    return s;
}

TEST_P(FileStreamScans, CopyUntilAPrefixMatchesTheModelOverLongText)
{
    TempDir dir;
    std::mt19937 random(17);
    const size_t in_buffers[] = {4096, 65536};
    const size_t out_buffers[] = {1000, 4096, 131072};
    for (int round = 0; round < 6; ++round) {
        const std::string raw = random_mail(random, 150000 + random() % 50000);
        const std::string path = dir.write("f", raw);
        for (bool text : {true, false}) {
            for (size_t in_buffer : in_buffers) {
                for (size_t out_buffer : out_buffers) {
                    SCOPED_TRACE("round " + std::to_string(round) + (text ? " text" : " binary") + " in " +
                                 std::to_string(in_buffer) + " out " + std::to_string(out_buffer));
                    check_copy_until(path, raw, text, in_buffer, out_buffer, 256, "From ");
                }
            }
        }
    }
}

// A short last read leaves the bytes of the read before past its end: a
// prefix begun at the very end must not be completed from them.
TEST_P(FileStreamScans, CopyUntilAPrefixLooksNoFurtherThanTheFile)
{
    TempDir dir;
    const std::string first = "123456789\nFrom here " + std::string(43, 'x') + "\n";
    ASSERT_EQ(first.size(), 64u);
    for (const char* mode : {"r", "rb"}) {
        SCOPED_TRACE(mode);
        auto in = FileStream::open(dir.write("f", first + "abcdefghi\nFr"), mode);
        in->set_buffer_size(64);
        char scratch[256];
        size_t copied = 0;
        FileStream::PieceView got = in->copy_pieces_until(nullptr, "From ", scratch, sizeof scratch, copied);
        ASSERT_EQ(std::string(got.text, got.length), first.substr(10, 53));
        got = in->copy_pieces_until(nullptr, "From ", scratch, sizeof scratch, copied);
        EXPECT_EQ(got.size(), 0u);
        EXPECT_EQ(copied, 12u);
    }
}

TEST_P(FileStreamScans, CopyUntilAPrefixStopsAtAWriteError)
{
    TempDir dir;
    std::string raw;
    for (int i = 0; i < 2000; ++i)
        raw += "line " + std::to_string(i) + "\r\n";
    auto in = FileStream::open(dir.write("f", raw + "From x\r\n"), "r");
    auto out = FileStream::open_temporary();
    out->set_buffer_size(64);
    out->fail_writes_after(100);
    char scratch[256];
    size_t copied = 0;
    FileStream::PieceView got = in->copy_pieces_until(out.get(), "From ", scratch, sizeof scratch, copied);
    EXPECT_EQ(got.size(), 0u);
    EXPECT_TRUE(out->error());
    EXPECT_LT(copied, raw.size());
}

// Text writes of every size, from a byte to many buffers, store each LF as
// CR LF and every other byte as it is, whatever the buffer.
TEST_P(FileStreamScans, TextWritesMatchTheModel)
{
    TempDir dir;
    std::mt19937 random(23);
    const size_t buffers[] = {1, 7, 300, 4096, 131072};
    for (int round = 0; round < 8; ++round) {
        const std::string text = round % 2 ? random_text(random, 20000 + random() % 20000)
                                           : random_mail(random, 150000 + random() % 100000);
        std::string expected;
        for (char c : text)
            expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
        for (size_t buffer : buffers) {
            if (buffer < 300 && text.size() > 50000)
                continue;  // a write per byte or two: the short texts do
            SCOPED_TRACE("round " + std::to_string(round) + " buffer " + std::to_string(buffer));
            const std::string path = dir / "f";
            auto out = FileStream::open(path, "w");
            out->set_buffer_size(buffer);
            for (size_t at = 0; at < text.size();) {
                // Pieces, short runs and long ones.
                const unsigned r = random() % 4;
                const size_t n = std::min(text.size() - at, r == 0 ? size_t{1} + random() % 255
                                                          : r == 1 ? size_t{1} + random() % 2000
                                                                   : size_t{1} + random() % 70000);
                ASSERT_EQ(out->write(text.data() + at, n), n);
                at += n;
            }
            ASSERT_EQ(out->close(), 0);
            EXPECT_EQ(read_file(path), expected);
        }
    }
}

TEST(FileStreamPieces, SeeksInsideAndOutsideTheBuffer)
{
    TempDir dir;
    std::mt19937 random(5);
    const std::string raw = random_text(random, 3000);
    for (size_t buffer : {size_t{7}, size_t{64}, size_t{100000}}) {
        SCOPED_TRACE(buffer);
        const std::string path = dir.write("f", raw);
        auto in = FileStream::open(path, "r+");
        in->set_buffer_size(buffer);
        char piece[256];
        for (int step = 0; step < 300; ++step) {
            long at = static_cast<long>(random() % (raw.size() + 1));
            ASSERT_EQ(in->seek(at, SEEK_SET), 0);
            EXPECT_EQ(in->tell(), at);
            auto expected = model_pieces(raw, static_cast<size_t>(at), 256, true);
            for (size_t k = 0; k < 3 && k < expected.size(); ++k) {
                size_t n = in->get_piece(piece, 256);
                ASSERT_EQ(std::string(piece, n), expected[k]) << "at " << at;
            }
            if (expected.empty()) {
                EXPECT_EQ(in->get_piece(piece, 256), 0u);
                EXPECT_TRUE(in->at_end());
            }
        }
        // Writing after a seek inside the buffer lands where the seek said.
        ASSERT_EQ(in->seek(10, SEEK_SET), 0);
        in->get_piece(piece, 4);
        ASSERT_EQ(in->seek(20, SEEK_SET), 0);
        in->write("XYZ", 3);
        in->close();
        std::string changed = raw;
        changed.replace(20, 3, "XYZ");
        EXPECT_EQ(read_file(path), changed);
    }
}

}  // namespace
