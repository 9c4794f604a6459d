#pragma once
// Write Destination: picks or types the file that Write appends to.
//
// The two lists are filled by short-lived worker threads that read the
// directories and post the names back; a list is not repainted until its
// thread reports completion. Every refresh starts a new generation of the
// lists: a thread still running from an older one (two quick double clicks in
// the directory list) is told to stop, and whatever it posts afterwards, its
// completion included, is dropped, so it can neither add stale names nor start
// the file list of a directory that is no longer current.
//
// The directory list shows the subdirectories of the current directory, ".."
// first, then the places a Linux user jumps to (destination_roots) where the
// old program listed drive letters. Entering a line makes it the process's
// current directory, which stays in force after the dialog has closed.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dir_search.h"
#include "ui/dialog_builder.h"

struct ListerChannel;

class WriteDestinationChooser {
public:
    // The directory search the workers use, called on their threads.
    using Lister = std::function<int(const std::string& pattern, int attributes, std::vector<DirEntry>& found)>;

    // Without a lister the workers search with find_entries.
    explicit WriteDestinationChooser(QWidget* owner, Lister lister = {});
    ~WriteDestinationChooser();
    WriteDestinationChooser(const WriteDestinationChooser&) = delete;
    WriteDestinationChooser& operator=(const WriteDestinationChooser&) = delete;

    TemplateDialog& dialog() { return *dialog_; }
    // Runs the dialog: 1 with destination() set, or DID_CANCEL.
    int exec();
    const std::string& destination() const { return destination_; }

    // Empties both lists and reads them again for the current directory.
    void refresh();
    // A list is still being filled.
    bool busy() const { return lists_[directories].pending || lists_[files].pending; }

    // Worker threads of every chooser that have not ended yet. They may
    // outlive their chooser, never the program: they are joined at its end.
    static int running_workers();

private:
    // The two lists, each filled by workers of its own generations.
    enum Listing { directories, files };

    // Starts a worker that reads the names of a list (read_names runs on
    // its thread) and posts them to it one by one, then its completion. A
    // newer fill of that list stops it and drops whatever it posted.
    void fill_list(Listing which, std::function<std::vector<std::string>()> read_names);
    // The list emptied, any worker of it stale.
    void stop_filling(Listing which);
    // A name on the list: for directories a subdirectory, or a place given
    // by its absolute path.
    void add_name(Listing which, unsigned generation, const std::string& name);
    void list_complete(Listing which, unsigned generation);
    void start_file_list();
    void enter_directory();
    void enter_file();
    void on_command(int id);

    struct ListFill {
        ControlId control;
        unsigned generation = 0;
        bool pending = false;
    };

    std::unique_ptr<TemplateDialog> dialog_;
    Lister lister_;
    std::shared_ptr<ListerChannel> channel_;
    ListFill lists_[2] = {{CTL_WD_DIRECTORIES}, {CTL_WD_FILES}};
    std::string path_pattern_;
    std::string destination_;
};

// The places offered instead of drives: "/", the home directory, and the
// mounted media under /media, /run/media and /mnt, each once.
std::vector<std::string> destination_roots();
