// Line pieces and positioned reads checked against a plain model of the C
// library's text streams, over inputs rich in CR, LF and NUL bytes and over
// buffer sizes that split them every way.

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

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
                    SCOPED_TRACE("round " + std::to_string(round) + (text ? " text" : " binary") + " buffer " +
                                 std::to_string(buffer) + " size " + std::to_string(size));
                    auto in = FileStream::open(path, text ? "r" : "rb");
                    in->set_buffer_size(buffer);
                    std::vector<std::string> got;
                    char piece[256];
                    size_t n;
                    while ((n = in->get_piece(piece, size)) > 0)
                        got.emplace_back(piece, n);
                    ASSERT_EQ(got, model_pieces(raw, 0, size, text));
                    EXPECT_TRUE(in->at_end());
                }
            }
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
