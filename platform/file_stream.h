#pragma once
// Buffered file streams standing in for the C library's, with its text mode.
//
// In text mode every LF written is stored as CR LF, and CR LF reads back as a
// single LF (a lone LF reads as LF, a CR not followed by LF stays a CR).
// Binary mode passes bytes unchanged. Positions and sizes are always bytes on
// disk. Errors are sticky: once a write fails, error() stays true until
// clear_error() or rewind(), so a later check finds it.
//
// Modes as fopen takes them: "r", "w", "a", "r+", "w+", "a+", each with an
// optional "b" (binary) or "t" (text, the default). As with the C library an
// update stream must be positioned (seek, rewind) or flushed when it turns
// from writing to reading; this class does that turn itself.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/stream_buffer.h"
#include "platform/stream_descriptor.h"

class FileStream {
public:
    static constexpr int eof = -1;

    // Opens path; nullptr on failure with errno set.
    static std::unique_ptr<FileStream> open(const std::string& path, const char* mode);
    // An update-mode file that nobody else can open and that vanishes on
    // close: created exclusively in temporary_directory() and unlinked at once.
    enum class Translation { binary, text };
    static std::unique_ptr<FileStream> open_temporary(Translation translation = Translation::binary);
    // Wraps an open descriptor; the stream owns and closes it.
    static std::unique_ptr<FileStream> adopt(int fd, const char* mode);

    ~FileStream();
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    // Flushes and closes; 0, or -1 when a flush or the close failed (or the
    // stream already held an error). The stream is unusable afterwards.
    int close();

    // Like fgets: reads at most size-1 characters, stopping after an LF, and
    // ends the text with NUL. Returns nullptr at end of file (nothing read)
    // or on error.
    char* get_line(char* buffer, int size);
    // The same, returning the number of characters read (0 at end of file
    // or on error), which also counts NUL bytes inside the line.
    size_t get_piece(char* buffer, int size);
    // A piece as get_piece gives it, without the copy where it lies whole in
    // the stream's buffer: its characters are text[0, length), then an LF
    // when line_end (the CR of a CR LF is left out). A piece that does not
    // lie whole there is read into scratch (size bytes, NUL-ended) instead.
    // Valid until the stream is next used; size() 0 at end of file or on
    // error.
    struct PieceView {
        const char* text = nullptr;
        size_t length = 0;
        bool line_end = false;
        size_t size() const { return length + (line_end ? 1 : 0); }
    };
    PieceView view_piece(char* scratch, int size);
    // Reads pieces as view_piece does and writes them to out (nullptr: drops
    // them) until one begins with prefix (which holds no CR or LF); that one is
    // returned unwritten, an empty one at end of file or on error. copied
    // counts the characters of the pieces passed. Once out holds an error
    // the copying stops early with an empty piece.
    PieceView copy_pieces_until(FileStream* out, std::string_view prefix, char* scratch, int size, size_t& copied);
    // The same into a string; returns false at end of file. max_chars is
    // the 255 of a 256-byte buffer.
    bool get_line(std::string& line, size_t max_chars = 255);
    int get_char();
    // Like fread; returns the number of (translated) bytes read.
    size_t read(void* buffer, size_t size);
    // Like read on a binary stream, without the copy: the next bytes as they
    // lie in the stream's buffer, at most size of them (fewer where the
    // buffer ends). Valid until the stream is next used; empty at end of
    // file, on error, and always on a text stream.
    std::string_view read_view(size_t size);

    int put_char(int c);  // returns c, or eof on error
    size_t write(const void* data, size_t size);
    size_t write(std::string_view text) { return write(text.data(), text.size()); }
    int print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int vprint(const char* format, va_list args);

    // whence as for fseek: SEEK_SET, SEEK_CUR, SEEK_END. 0 or -1.
    int seek(long offset, int whence);
    long tell();
    void rewind();  // seek to 0 and clear the error and end-of-file states
    int flush();
    int sync();  // flush, then fsync

    bool at_end() const { return eof_; }  // a read met the end of the file
    bool error() const { return error_; }
    void clear_error() { error_ = false; eof_ = false; }
    bool is_text() const { return text_; }
    int descriptor() const { return file_.fd(); }  // for fsync, fchmod and the like; moving it confuses the stream

    // Size of the stream buffer (setvbuf); only before the first read or write.
    void set_buffer_size(size_t size);

    // Room for about size more bytes past the stream's position, taken from
    // the file system at once: ext4 costs much less so than block by block
    // as the bytes come. A hint only: where none is given, the writes find
    // room as before. The size stays what is written. Only for a file that
    // nobody else writes: the release cuts it to the size it had.
    void reserve(long long size);
    // Gives back what reserve took past the end of what was written.
    void release_reserve();
    // Bytes between the position and the end of the file; 0 when unknown.
    long long bytes_left();

    // Test hook: writes fail (as on a full disk) once this many more bytes
    // would reach the file; negative switches it off.
    void fail_writes_after(long bytes) { file_.fail_writes_after(bytes); }

private:
    FileStream(int fd, long long position, bool text, bool readable, bool writable, bool append);
    bool fill();
    bool flush_buffer();
    bool begin_reading();
    bool begin_writing();
    bool piece_in_buffer(size_t limit, PieceView& piece);
    void put_bytes(const char* data, size_t size);
    int next_byte();   // from the buffer, refilling; eof at end
    int peek_byte();

    StreamDescriptor file_;
    bool text_ = true;
    bool readable_ = false;
    bool writable_ = false;
    bool append_ = false;
    bool eof_ = false;
    bool error_ = false;
    bool reserved_ = false;
    enum class Last { none, reading, writing } last_ = Last::none;
    StreamBuffer buffer_;
};
