#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "mailbox/mailbox.h"
#include "mailbox/pieces.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/pending_file.h"

using namespace mailbox_detail;

namespace {

// The saved copies this run knows of, by path: those found at an open and
// named to the user, and those a failed rewrite kept and told of. Each is
// named once; a kept one goes once its mailbox file is whole again.
struct KnownCopy {
    std::string mailbox_file;
    bool kept = false;  // by a rewrite of this run, not found
};
std::map<std::string, KnownCopy> known_copies;

// mkostemp's six characters, which never hold the "-" before them.
bool is_unique_part(std::string_view part)
{
    return part.size() == 6 &&
           std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

// The saved copies named prefix in directory that are ours, by path, sorted.
std::vector<std::string> copies_in(const std::string& folder, const std::string& prefix)
{
    std::vector<std::string> found;
    DIR* directory = ::opendir(folder.c_str());
    if (!directory)
        return found;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name = entry->d_name;
        if (name.substr(0, prefix.size()) != prefix || !is_unique_part(name.substr(prefix.size())))
            continue;
        // Only a file this user made is ours: in a spool shared with a group
        // anyone there could plant one under the name.
        const std::string path = folder + "/" + std::string(name);
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
            found.push_back(path);
    }
    ::closedir(directory);
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

std::string mailbox_detail::mailbox_file_of(const std::string& path)
{
    std::string file = path;
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        file = real;
        std::free(real);
    }
    return file;
}

std::vector<SavedCopyPlace> mailbox_detail::saved_copy_places(const std::string& target)
{
    const std::string base = target.substr(target.rfind('/') + 1);
    return {
        {directory_of(target), ".tovik-" + base + "-", ".tovik-saved-" + base + "-", ".tovik-saved-end-" + base + "-"},
        {temporary_directory(), "tovik-" + base + "-", "tovik-saved-" + base + "-", "tovik-saved-end-" + base + "-"},
    };
}

void mailbox_detail::tell_saved_copies()
{
    const MailboxState& mb = mailbox_state;
    const std::string file = mailbox_file_of(mb.mailbox_path);
    for (const SavedCopyPlace& place : saved_copy_places(file)) {
        for (const auto& [prefix, id] : {std::pair{place.saved, STR_SAVED_COPY_KEPT},
                                         std::pair{place.saved_end, STR_SAVED_END_KEPT}}) {
            for (const std::string& copy : copies_in(place.directory, prefix)) {
                if (!known_copies.try_emplace(copy, KnownCopy{file, false}).second)
                    continue;
                show_text(id, MB_OK | MB_WARNING,
                          format_text(load_string(id).c_str(), mb.mailbox_path.c_str(), copy.c_str()));
            }
        }
    }
}

void mailbox_detail::keep_saved_copy(const std::string& mailbox_file, const std::string& copy)
{
    drop_kept_copies(mailbox_file);
    known_copies[copy] = KnownCopy{mailbox_file, true};
}

void mailbox_detail::drop_kept_copies(const std::string& mailbox_file)
{
    for (auto it = known_copies.begin(); it != known_copies.end();) {
        if (it->second.kept && it->second.mailbox_file == mailbox_file) {
            ::unlink(it->first.c_str());
            it = known_copies.erase(it);
        } else {
            ++it;
        }
    }
}

void mailbox_detail::forget_saved_copies()
{
    known_copies.clear();
}
