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

bool read_strings(std::string_view text, std::vector<StringRow>& out, Problem& problem)
{
    out.clear();
    Lines lines(text);
    std::string_view line;
    while (lines.next(line)) {
        if (blank_or_comment(line))
            continue;
        auto fail = [&](const std::string& why) {
            problem = {{}, lines.number(), why};
            out.clear();
            return false;
        };
        // The text is the rest of the line, tabs and all.
        const size_t first = line.find('\t');
        const size_t second = first == std::string_view::npos ? first : line.find('\t', first + 1);
        StringRow row;
        row.line = lines.number();
        if (second == std::string_view::npos || second == first + 1 || !to_int(line.substr(0, first), row.id, false))
            return fail("expected id, name and text separated by tabs");
        row.name = line.substr(first + 1, second - first - 1);
        row.text = line.substr(second + 1);
        if (row.text.size() > text_limit)
            return fail(row.name + " is longer than the " + std::to_string(text_limit) + " bytes a text may hold");
        out.push_back(std::move(row));
    }
    return true;
}

bool read_menu(std::string_view text, std::vector<MenuRow>& out, Problem& problem)
{
    out.clear();
    bool in_submenu = false;
    Lines lines(text);
    std::string_view line;
    while (lines.next(line)) {
        if (blank_or_comment(line))
            continue;
        auto fail = [&](const std::string& why) {
            problem = {{}, lines.number(), why};
            out.clear();
            return false;
        };
        const std::vector<std::string_view> f = split_tabs(line);
        MenuRow row;
        row.line = lines.number();
        if (f[0] == "separator" && f.size() == 1) {
            row.kind = MenuRow::separator;
        } else if (f[0] == "submenu" || f[0] == "item") {
            row.kind = f[0] == "submenu" ? MenuRow::submenu : MenuRow::item;
            if (f.size() < 4 || !to_int(f[1], row.id, false) || f[2].empty())
                return fail("expected id, name and text after '" + std::string(f[0]) + "'");
            row.name = f[2];
            row.text = f[3];
            for (size_t i = 4; i < f.size(); ++i) {
                if (f[i] == "disabled")
                    row.disabled = true;
                else if (f[i] == "syscommand")
                    row.system_command = true;
                else
                    return fail("unknown flag '" + std::string(f[i]) + "'");
            }
        } else {
            return fail("expected a submenu, item or separator row");
        }
        if (row.kind == MenuRow::submenu)
            in_submenu = true;
        else if (!in_submenu)
            return fail("an item or separator before the first submenu");
        out.push_back(std::move(row));
    }
    return true;
}

bool read_accelerators(std::string_view text, AcceleratorTable& out, Problem& problem)
{
    out = {};
    Lines lines(text);
    std::string_view line;
    while (lines.next(line)) {
        if (blank_or_comment(line))
            continue;
        auto fail = [&](const std::string& why) {
            problem = {{}, lines.number(), why};
            out = {};
            return false;
        };
        const std::vector<std::string_view> f = split_tabs(line);
        if (f[0] == "command") {
            CommandRow row;
            row.line = lines.number();
            if (f.size() != 3 || !to_int(f[1], row.id, false) || f[2].empty())
                return fail("expected id and name after 'command'");
            row.name = f[2];
            out.commands.push_back(std::move(row));
        } else if ((f[0] == "key" || f[0] == "char") && f.size() == 3 && !f[2].empty()) {
            AcceleratorRow row;
            row.line = lines.number();
            row.typed_char = f[0] == "char";
            std::optional<Key> key = read_key(f[1]);
            if (!key)
                return fail(std::string("'").append(f[1]) + "' is not a key");
            row.key_text = f[1];
            row.key = std::move(*key);
            row.command = f[2];
            out.keys.push_back(std::move(row));
        } else {
            return fail("expected a command, key or char row");
        }
    }
    return true;
}

}  // namespace rc
