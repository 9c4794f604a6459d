// strings.txt and menu.txt: one row a line, fields separated by tabs.

#include "tools/rc/lines.h"
#include "tools/rc/resource_files.h"

namespace rc {

std::string describe(const Problem& problem)
{
    const std::string where = problem.file.empty() ? "line " + std::to_string(problem.line)
                                                   : problem.file + ":" + std::to_string(problem.line);
    return where + ": " + problem.why;
}

namespace {

// Calls row(line, why) for every line that is not blank or a comment, until
// one returns false having set why: then out is emptied and problem names
// that line.
template <class Out, class Row>
bool read_rows(std::string_view text, Out& out, Problem& problem, Row row)
{
    // Rows from an earlier call are dropped, not added to. This works for the vectors and for
    // AcceleratorTable alike, as both can be assigned from {}.
    out = {};
    Lines lines(text);
    std::string_view line;
    while (lines.next(line)) {
        if (blank_or_comment(line))
            continue;
        // Fresh for each line, so a message never carries over from one row to the next.
        std::string why;
        if (!row(line, lines.number(), why)) {
            // The file stays empty here, since only a text is known. Rows already read are given
            // up too: the caller gets all rows or none.
            problem = {{}, lines.number(), why};
            out = {};
            return false;
        }
    }
    return true;
}

}  // namespace

bool read_strings(std::string_view text, std::vector<StringRow>& out, Problem& problem)
{
    // The lambda adds to the same out that read_rows empties, both before the first row and after
    // a bad one, so it need not clean up itself.
    return read_rows(text, out, problem, [&](std::string_view line, int number, std::string& why) {
        // The text is the rest of the line, tabs and all.
        const size_t first = line.find('\t');
        // Without a first tab the search is skipped and second is npos as well, so one test below
        // covers both; npos + 1 would wrap to 0 and search from the start.
        const size_t second = first == std::string_view::npos ? first : line.find('\t', first + 1);
        StringRow row;
        row.line = number;
        // second == first + 1 is an empty name. An empty text is let through: only the tab before
        // it is required.
        if (second == std::string_view::npos || second == first + 1 || !to_int(line.substr(0, first), row.id, false)) {
            why = "expected id, name and text separated by tabs";
            return false;
        }
        // With tabs at 2 and 9, as in 12, STR_HI, Hello, the name is the 6 characters from 3 and
        // the text begins at 10.
        row.name = line.substr(first + 1, second - first - 1);
        row.text = line.substr(second + 1);
        // Counted in bytes, not letters: 63 pass and 64 do not, and a letter that takes two bytes
        // counts twice.
        if (row.text.size() > text_limit) {
            why = row.name + " is longer than the " + std::to_string(text_limit) + " bytes a text may hold";
            return false;
        }
        out.push_back(std::move(row));
        return true;
    });
}

bool read_menu(std::string_view text, std::vector<MenuRow>& out, Problem& problem)
{
    // Kept outside the lambda so that it lasts from row to row. Once a submenu has been seen it
    // stays true, as no row closes a submenu.
    bool in_submenu = false;
    return read_rows(text, out, problem, [&](std::string_view line, int number, std::string& why) {
        const std::vector<std::string_view> f = split_tabs(line);
        MenuRow row;
        row.line = number;
        // A separator takes no other fields; with any, the row falls through to the last error
        // below.
        if (f[0] == "separator" && f.size() == 1) {
            row.kind = MenuRow::separator;
        } else if (f[0] == "submenu" || f[0] == "item") {
            row.kind = f[0] == "submenu" ? MenuRow::submenu : MenuRow::item;
            // The text must be there but may be empty; the name may not.
            if (f.size() < 4 || !to_int(f[1], row.id, false) || f[2].empty()) {
                why = std::string("expected id, name and text after '").append(f[0]) + "'";
                return false;
            }
            row.name = f[2];
            row.text = f[3];
            // Everything from the fifth field on is a flag. A real tab inside the text would split
            // it and make the rest an unknown flag, which is why the file writes a tab there as
            // two characters.
            for (size_t i = 4; i < f.size(); ++i) {
                if (f[i] == "disabled") {
                    row.disabled = true;
                } else if (f[i] == "syscommand") {
                    row.system_command = true;
                } else {
                    why = std::string("unknown flag '").append(f[i]) + "'";
                    return false;
                }
            }
        } else {
            why = "expected a submenu, item or separator row";
            return false;
        }
        // Checked for separators too, so the first row kept is a submenu and each later row has
        // one above it.
        if (row.kind == MenuRow::submenu) {
            in_submenu = true;
        } else if (!in_submenu) {
            why = "an item or separator before the first submenu";
            return false;
        }
        out.push_back(std::move(row));
        return true;
    });
}

// Fills two lists from one file, each in file order; how command and key rows were mixed can be
// seen only from their line numbers.
bool read_accelerators(std::string_view text, AcceleratorTable& out, Problem& problem)
{
    return read_rows(text, out, problem, [&](std::string_view line, int number, std::string& why) {
        const std::vector<std::string_view> f = split_tabs(line);
        if (f[0] == "command") {
            CommandRow row;
            row.line = number;
            if (f.size() != 3 || !to_int(f[1], row.id, false) || f[2].empty()) {
                why = "expected id and name after 'command'";
                return false;
            }
            row.name = f[2];
            out.commands.push_back(std::move(row));
            return true;
        }
        if ((f[0] != "key" && f[0] != "char") || f.size() != 3 || f[2].empty()) {
            why = "expected a command, key or char row";
            return false;
        }
        AcceleratorRow row;
        row.line = number;
        row.typed_char = f[0] == "char";
        // Only the key is checked here. Whether the command exists is left to name_ids, since its
        // row may stand further down or in menu.txt.
        std::optional<Key> key = read_key(f[1]);
        if (!key) {
            why = std::string("'").append(f[1]) + "' is not a key";
            return false;
        }
        // Both forms are kept: for "Ctrl+v" key_text is that spelling, while key holds
        // Qt::ControlModifier and Qt::Key_V.
        row.key_text = f[1];
        row.key = std::move(*key);
        row.command = f[2];
        out.keys.push_back(std::move(row));
        return true;
    });
}

}  // namespace rc
