// tovik-rc RESOURCES [--ids FILE] [--strings FILE] [--dialogs FILE] [--menus FILE]
//
// Reads the resource files in the folder RESOURCES once and writes each
// table asked for. A file is rewritten only when its text changes, so that
// what includes it is not built again for nothing. Exit status 1, with
// "PATH:LINE: why" on standard error, when a resource file is wrong.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "tools/rc/resource_files.h"
#include "tools/rc/write_tables.h"

namespace {

using Writer = std::function<std::string(const rc::Resources&, const rc::Names&)>;

const std::map<std::string, Writer>& writers()
{
    static const std::map<std::string, Writer> table = {
        {"--ids", [](const rc::Resources&, const rc::Names& n) { return rc::write_resource_ids(n); }},
        {"--strings", [](const rc::Resources& r, const rc::Names&) { return rc::write_string_table(r); }},
        {"--dialogs", [](const rc::Resources& r, const rc::Names&) { return rc::write_dialog_tables(r); }},
        {"--menus", [](const rc::Resources& r, const rc::Names&) { return rc::write_menu_tables(r); }},
    };
    return table;
}

bool write_if_changed(const std::string& path, const std::string& text)
{
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream old;
        if (in && (old << in.rdbuf()) && old.str() == text)
            return true;
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
            std::fprintf(stderr, "tovik-rc: cannot write %s\n", temporary.c_str());
            return false;
        }
    }
    fs::rename(temporary, path, ec);
    if (ec) {
        std::fprintf(stderr, "tovik-rc: cannot rename %s: %s\n", temporary.c_str(), ec.message().c_str());
        return false;
    }
    return true;
}

int usage()
{
    std::fprintf(stderr, "usage: tovik-rc RESOURCES");
    for (const auto& [option, writer] : writers())
        std::fprintf(stderr, " [%s FILE]", option.c_str());
    std::fprintf(stderr, "\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc % 2 != 0)
        return usage();
    std::vector<std::pair<const Writer*, std::string>> outputs;
    for (int i = 2; i < argc; i += 2) {
        auto writer = writers().find(argv[i]);
        if (writer == writers().end())
            return usage();
        outputs.emplace_back(&writer->second, argv[i + 1]);
    }

    rc::Resources resources;
    rc::Names names;
    std::string error;
    if (!rc::load_resources(argv[1], resources, names, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    for (const auto& [writer, path] : outputs)
        if (!write_if_changed(path, (*writer)(resources, names)))
            return 1;
    return 0;
}
