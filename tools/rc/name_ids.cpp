// The names of the ids, across the four files, and the files read from a
// folder.

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "tools/rc/resource_files.h"

namespace rc {

namespace {

// Refuses a bare prefix: "STR_" has nothing after it, "STR_OK" passes. The character check runs
// over the whole name, prefix included, so "STR_Ok" fails on the "k".
bool well_formed(const std::string& name, std::string_view prefix)
{
    if (name.size() <= prefix.size() || !name.starts_with(prefix))
        return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

// One Namer serves a whole name_ids run, so clashes are found between files as well as within one.
// names_ holds each name taken so far; ids_ maps scope and id to the first name seen for that
// pair. It keeps a reference to the caller's Problem, which must outlive it.
class Namer {
public:
    explicit Namer(Problem& problem) : problem_(problem) {}

    // Records name = id in list. scope: the kind, or a dialog for controls,
    // within which an id has one name. Names are unique everywhere.
    bool add(std::vector<IdName>& list, const std::string& scope, std::string_view prefix, const std::string& name,
             int id, const char* file, int line, const std::string& dialog = {})
    {
        if (!well_formed(name, prefix))
            return fail(file, line,
                        "name '" + name + "' does not start with " + std::string(prefix) +
                            " or has other than A-Z, 0-9 and _");
        // Checked before the id, so a row repeated with the same name and id is reported as a name
        // given twice, not as an id with two names.
        if (!names_.insert(name).second)
            return fail(file, line, name + " given twice");
        // try_emplace leaves an existing entry alone, so on a clash at->second is still the
        // earlier name and the message can show both.
        auto [at, added] = ids_.try_emplace({scope, id}, name);
        if (!added)
            return fail(file, line, "id " + std::to_string(id) + " has two names: " + at->second + " and " + name);
        list.push_back({name, id, dialog});
        return true;
    }

    // Returns false in every case, so a caller can fill in the problem and leave with a single
    // return.
    bool fail(const char* file, int line, const std::string& why)
    {
        problem_ = {file, line, why};
        return false;
    }

private:
    Problem& problem_;
    std::set<std::string> names_;
    std::map<std::pair<std::string, int>, std::string> ids_;
};

bool read_file(const std::string& path, std::string& text)
{
    // Binary mode hands the readers the bytes as they stand in the file, with no translation of
    // line ends.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream content;
    // An empty file sets the fail bit of content, not of in, so it counts as read and gives an
    // empty text.
    content << in.rdbuf();
    text = content.str();
    return !in.bad();
}

}  // namespace

bool name_ids(const Resources& resources, Names& out, Problem& problem)
{
    out = {};
    Namer namer(problem);
    for (const StringRow& s : resources.strings)
        if (!namer.add(out.strings, "string", "STR_", s.name, s.id, "strings.txt", s.line))
            return false;

    for (const DialogTemplate& d : resources.dialogs) {
        // read_dialogs lets a dialog's name be missing; it is refused here because the name forms
        // the scope of the control ids below and is stored with each control.
        if (d.id_name.empty())
            return namer.fail("dialogs.txt", d.line, "expected a dialog's id and name");
        if (!namer.add(out.dialogs, "dialog", "DLG_", d.id_name, d.id, "dialogs.txt", d.line))
            return false;
        // A control without a name is passed over, as no code refers to it. The scope holds the
        // dialog's name, so two dialogs may both have a control 101, but two control names may not
        // be the same even in different dialogs.
        for (const ControlTemplate& c : d.controls)
            if (!c.id_name.empty() &&
                !namer.add(out.controls, "control " + d.id_name, "CTL_", c.id_name, c.id, "dialogs.txt", c.line,
                           d.id_name))
                return false;
    }

    for (const MenuRow& row : resources.menu) {
        if (row.kind == MenuRow::separator)
            continue;
        // The row's own name picks the prefix it is checked against, so any name not starting with
        // "SC_" must start with "CMD_". Both sorts share the scope "command" and so may not share
        // an id.
        const std::string_view prefix = row.name.starts_with("SC_") ? "SC_" : "CMD_";  // a system command
        if (!namer.add(out.commands, "command", prefix, row.name, row.id, "menu.txt", row.line))
            return false;
    }
    // Same scope and same list as the menu's rows: a command row that repeats a menu item's id or
    // name is an error.
    for (const CommandRow& row : resources.accelerators.commands)
        if (!namer.add(out.commands, "command", "CMD_", row.name, row.id, "accelerators.txt", row.line))
            return false;

    // A command row may stand below the keys that use it.
    std::set<std::string> commands;
    for (const IdName& c : out.commands)
        commands.insert(c.name);
    for (const AcceleratorRow& row : resources.accelerators.keys)
        if (!commands.count(row.command))
            return namer.fail("accelerators.txt", row.line,
                              "'" + row.command + "' is not a command of menu.txt or of a command row");
    return true;
}

// Each file is read in full before any id is named, because key rows may refer to commands in
// menu.txt. After a failure resources can still hold the files read before the broken one.
bool load_resources(const std::string& dir, Resources& resources, Names& names, std::string& error)
{
    resources = {};
    struct File {
        const char* name;
        bool (*read)(std::string_view, Resources&, Problem&);
    };
    // Lambdas without captures turn into plain function pointers; each one picks the member of
    // Resources that its reader fills.
    const File files[] = {
        {"strings.txt", [](std::string_view t, Resources& r, Problem& p) { return read_strings(t, r.strings, p); }},
        {"dialogs.txt", [](std::string_view t, Resources& r, Problem& p) { return read_dialogs(t, r.dialogs, p); }},
        {"menu.txt", [](std::string_view t, Resources& r, Problem& p) { return read_menu(t, r.menu, p); }},
        {"accelerators.txt",
         [](std::string_view t, Resources& r, Problem& p) { return read_accelerators(t, r.accelerators, p); }},
    };
    Problem problem;
    for (const File& file : files) {
        const std::string path = dir + "/" + file.name;
        std::string text;
        // Cleared first, so that an old error is not reported as the reason; if it is still 0
        // after a failure, the message ends without one.
        errno = 0;
        if (!read_file(path, text)) {
            error = path + ": cannot be read" + (errno ? std::string(": ") + std::strerror(errno) : "");
            return false;
        }
        if (!file.read(text, resources, problem)) {
            // The readers see only a text and leave problem.file empty; the path is set here
            // before describe runs.
            problem.file = path;
            error = describe(problem);
            return false;
        }
    }
    if (!name_ids(resources, names, problem)) {
        // name_ids gives a bare file name, so the folder goes in front: "menu.txt" becomes
        // "DIR/menu.txt".
        problem.file = dir + "/" + problem.file;
        error = describe(problem);
        return false;
    }
    return true;
}

}  // namespace rc
