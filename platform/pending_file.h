#pragma once
// Files, descriptors and locks that are undone on every way out unless the
// work they belong to completes: one cleanup path instead of an unlink or a
// close at each exit.

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_stream.h"

// An open descriptor, closed when this goes.
class UniqueDescriptor {
public:
    UniqueDescriptor() = default;
    explicit UniqueDescriptor(int fd) : fd_(fd) {}
    ~UniqueDescriptor() { reset(); }
    UniqueDescriptor(UniqueDescriptor&& other) noexcept : fd_(other.release()) {}
    UniqueDescriptor& operator=(UniqueDescriptor&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueDescriptor(const UniqueDescriptor&) = delete;
    UniqueDescriptor& operator=(const UniqueDescriptor&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes it now: 0, or -1 when the close failed (for a file written
    // through it, a write that failed late).
    int close();
    // Closes the one held, if any, and holds fd.
    void reset(int fd = -1);
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// A mark that this process has a file open, which other processes can see:
// a shared lock on the whole file through an open file description of the
// mark's own, held until the mark goes (a child made by fork shares it).
// Never waits. Advisory: only those who ask (alone) see it; the file stays
// open to every reader and writer.
class OpenFileMark {
public:
    // Marks the file open on fd (which stays the caller's), after clearing
    // any earlier mark. false where the file system keeps no such locks;
    // the mark then holds nothing.
    bool mark(int fd);
    void clear() { fd_.reset(); }
    bool marked() const { return static_cast<bool>(fd_); }
    // True when the file carries this mark and no other: nobody else has
    // it open and marked. False without a mark of our own.
    bool alone() const;

private:
    UniqueDescriptor fd_;
};

// A new file that takes the place of another only when it is complete, or
// a private file that goes unless kept. Created exclusively, mode 0600,
// closed on exec.
class PendingFile {
public:
    // Beside target (same directory, so that a rename can replace it), named
    // ".tovik-BASE-XXXXXX". nullptr with errno when the directory takes none.
    static std::unique_ptr<PendingFile> beside(const std::string& target, const char* mode = "w");
    // In the temporary directory, named prefix followed by six characters.
    static std::unique_ptr<PendingFile> temporary(std::string_view prefix, const char* mode = "w");
    // The same in directory.
    static std::unique_ptr<PendingFile> in_directory(const std::string& directory, std::string_view prefix,
                                                     const char* mode = "w");

    ~PendingFile();  // removes the file unless committed or kept
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    FileStream& stream() { return *stream_; }
    const std::string& path() const { return path_; }

    // Gives the open file mode (it is made 0600): 0, or -1 with errno.
    int set_mode(mode_t mode);
    // Flushes, syncs and closes the file: 0, or -1 when any of it failed
    // (also an error the stream held). It stays until this goes.
    int finish();
    // Gives the file mode, finishes it, renames it over target and syncs the
    // directory. 0; or -1 with errno, the file removed and target untouched.
    int commit(const std::string& target, mode_t mode);
    // Gives the finished file the name path as well (never one that is
    // there already), drops its old name and syncs the directory, so that a
    // file by that name is complete. 0; or -1 with errno, the name unchanged.
    int publish(const std::string& path);
    // The file stays when this goes (a copy the user is told about).
    void keep() { kept_ = true; }

    // The mode a file created with 0666 gets under the process's umask.
    static mode_t default_mode();

private:
    PendingFile(std::string path, std::unique_ptr<FileStream> stream);
    static std::unique_ptr<PendingFile> create(std::string pattern, const char* mode);

    std::string path_;
    std::unique_ptr<FileStream> stream_;
    bool kept_ = false;  // committed files are kept too: the path is the target's now
};

// fsyncs a directory, so that a rename or unlink in it lasts. Failures are
// ignored: the data itself is already synced.
void sync_directory(const std::string& directory);
// The directory part of path ("." for a bare name, "/" for the root).
std::string directory_of(const std::string& path);

// The lock of a queue job and the files written under it. Unless kept, the
// files are removed and then the lock released on every way out.
class JobClaim {
public:
    JobClaim() = default;
    ~JobClaim() { release(); }
    JobClaim(const JobClaim&) = delete;
    JobClaim& operator=(const JobClaim&) = delete;

    // Tries the lock of name in directory (after releasing any earlier
    // claim): 0 when it is ours, -1 when busy or on error.
    int lock(const std::string& directory, const std::string& name);
    bool locked() const { return locked_; }
    const std::string& name() const { return name_; }
    // A file this claim created (never one that was there before).
    void add_file(std::string path) { files_.push_back(std::move(path)); }
    // The job is whole: its files stay; the lock still goes.
    void keep() { kept_ = true; }
    // What the destructor does, now; the claim can lock again afterwards.
    void release();

private:
    std::string directory_;
    std::string name_;
    bool locked_ = false;
    bool kept_ = false;
    std::vector<std::string> files_;
};
