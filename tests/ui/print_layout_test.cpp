// The page layout of a printed message, drawn into a PDF file by the print
// thread's own drawing and read back with pdftotext.

#include <QPrinter>

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "dialog_test_support.h"
#include "platform/file_stream.h"
#include "print_support.h"
#include "support/core_test.h"
#include "ui/print.h"

namespace {

std::string numbered_lines(int from, int to)
{
    std::string text;
    for (int i = from; i <= to; ++i)
        text += "line " + std::to_string(i) + "\n";
    return text;
}

std::vector<std::string> numbered(int from, int to)
{
    std::vector<std::string> lines;
    for (int i = from; i <= to; ++i)
        lines.push_back("line " + std::to_string(i));
    return lines;
}

// Where pdftotext finds each word of the first page, in points from the
// page's top left corner.
struct WordBox {
    double x_min = 0;
    double y_min = 0;
    double x_max = 0;
    double y_max = 0;
};

std::map<std::string, WordBox> word_boxes(const std::string& pdf)
{
    const std::string bbox = command_output("pdftotext -f 1 -l 1 -bbox '" + pdf + "' -");
    const std::regex word(
        R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
    std::map<std::string, WordBox> words;
    for (std::sregex_iterator it(bbox.begin(), bbox.end(), word), end; it != end; ++it)
        words[(*it)[5]] = {std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])};
    return words;
}

class PrintLayoutTest : public ::testing::Test {
protected:
    void SetUp() override { ensure_application(); }

    // Prints text into the PDF file pdf on printer as the print thread
    // prints its copy of a message.
    void print_into(QPrinter& printer, const std::string& pdf, const std::string& text)
    {
        auto file = FileStream::open_temporary();
        file->write(text);
        file->rewind();
        printer.setOutputFileName(QString::fromStdString(pdf));
        EXPECT_EQ(print_lines(printer, *file, static_cast<long>(text.size()), QStringLiteral("Courier")), 0);
    }

    PrintedPages print(const std::string& text)
    {
        QPrinter printer(QPrinter::HighResolution);
        print_into(printer, dir / "out.pdf", text);
        return printed_pages(dir / "out.pdf");
    }

    TempDir dir;
};

struct LayoutCase {
    const char* name;
    std::string text;
    PrintedPages pages;
};

TEST_F(PrintLayoutTest, PagesOfFiftySevenLinesAndFormFeeds)
{
    std::string long_line;
    for (int i = 0; long_line.size() < 300; ++i)
        long_line += std::to_string(i % 10);
    std::string accented;  // 300 characters of two bytes each
    for (int i = 0; i < 300; ++i)
        accented += "\xC3\xA9";
    const std::vector<LayoutCase> cases = {
        {"57 lines fill one page", numbered_lines(1, 57), {numbered(1, 57)}},
        {"the 58th line begins page two", numbered_lines(1, 58), {numbered(1, 57), {"line 58"}}},
        {"two full pages and no empty third", numbered_lines(1, 114), {numbered(1, 57), numbered(58, 114)}},
        {"a form feed begins a page and is not printed",
         "before\n\fafter\nmore\n",
         {{"before"}, {"after", "more"}}},
        {"a form feed after a full page ends it once", numbered_lines(1, 57) + "\fnext\n", {numbered(1, 57), {"next"}}},
        {"a form feed in the first line leaves the first page blank", "\ffirst\n", {{}, {"first"}}},
        {"300 characters print as lines of 255 and 45",
         long_line + "\nnext\n",
         {{long_line.substr(0, 255), long_line.substr(255), "next"}}},
        {"the last line needs no line end", "one\ntwo", {{"one", "two"}}},
        {"a long line is cut between characters, not bytes", accented + "\n",
         {{accented.substr(0, 2 * 255), accented.substr(2 * 255)}}},
    };
    for (const LayoutCase& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(print(row.text), row.pages);
    }
}

// Line k of a page stands k line heights below line 0, a line height being
// one sixty-sixth of the printable height in whole hundredths of an inch; the
// first line prints whole inside the printable area, and so does the last.
TEST_F(PrintLayoutTest, LinesStandOneSixtySixthOfThePageApart)
{
    std::string text;
    for (int i = 0; i < 56; ++i)  // and one empty line after w2: a full page
        text += "w" + std::to_string(i) + (i == 2 ? "\n\n" : "\n");
    const std::string pdf = dir / "bands.pdf";
    QPrinter printer(QPrinter::HighResolution);
    print_into(printer, pdf, text);

    const QRectF paint = printer.pageLayout().paintRect(QPageLayout::Point);
    const long page_height = static_cast<long>(printer.height()) * 100 / printer.logicalDpiY();
    const double step = static_cast<double>(page_height / 66) * 72 / 100;  // points
    std::map<std::string, WordBox> words = word_boxes(pdf);
    ASSERT_EQ(words.size(), 56u);

    EXPECT_GE(words["w0"].y_min, paint.top() - 0.5) << "the first line is cut at the top";
    for (int i = 1; i < 56; ++i) {
        const int band = i > 2 ? i + 1 : i;  // the empty line keeps its band
        SCOPED_TRACE("w" + std::to_string(i));
        EXPECT_NEAR(words["w" + std::to_string(i)].y_max - words["w0"].y_max, band * step, 0.5);
    }
    EXPECT_LE(words["w55"].y_max, paint.top() + 57 * step + 0.5) << "the last line is not whole in its band";
    EXPECT_EQ(printed_pages(pdf).size(), 1u);
}

// Columns line up as in the view: the font is fixed-pitch, and a tab moves
// on to the next multiple of eight columns.
TEST_F(PrintLayoutTest, TabsStopEveryEightColumnsOfAFixedPitchFont)
{
    const std::string pdf = dir / "tabs.pdf";
    QPrinter printer(QPrinter::HighResolution);
    print_into(printer, pdf, "iiiiiiii\nMMMMMMMM\na\tb\n1234567890\tc\n");
    std::map<std::string, WordBox> words = word_boxes(pdf);
    ASSERT_EQ(words.size(), 6u);
    const double column = (words["iiiiiiii"].x_max - words["iiiiiiii"].x_min) / 8;
    EXPECT_NEAR(words["MMMMMMMM"].x_max - words["MMMMMMMM"].x_min, 8 * column, 0.5) << "not fixed-pitch";
    EXPECT_NEAR(words["b"].x_min - words["a"].x_min, 8 * column, 0.5);
    EXPECT_NEAR(words["c"].x_min - words["1234567890"].x_min, 16 * column, 0.5);
}

}  // namespace
