#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "settings/settings.h"
#include "mailbox/mailbox.h"
#include "mailbox/pieces.h"
#include "platform/message_box.h"

using namespace mailbox_detail;

namespace {

// A load's failure: told, unless the load is a quiet one, then -1.
int failure(const LoadTarget& target, StringId id, int style, const char* argument)
{
    if (!target.quiet)
        show_message(id, style, argument);
    return -1;
}

int tmp_file_failure(const LoadTarget& target)
{
    return failure(target, STR_UNABLE_TO_ACCESS, MB_CANCEL | MB_ERROR, "tmp file");
}

// The record of message number in all (beside the index), fresh; none when
// memory is short.
template <class Record>
Record* fresh_slot(std::vector<Record>* all, int number, int32_t capacity)
{
    if (!all)
        return nullptr;
    const size_t n = static_cast<size_t>(number);
    try {
        // Room for a full index at once: growing step by step would copy
        // the records over and over and touch fresh memory each time.
        if (all->capacity() <= n)
            all->reserve(std::max(n, static_cast<size_t>(capacity)) + 1);
        if (all->size() <= n)
            all->resize(n + 1);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    (*all)[n] = Record();
    return &(*all)[n];
}

// The summary texts of message number, fresh; none when memory is short
// (they are then read from the working copy when listed).
SummaryTexts* summary_slot(const LoadTarget& target, int number)
{
    SummaryTexts* texts = fresh_slot(target.summaries, number, target.capacity);
    if (texts)
        texts->known = true;
    return texts;
}

// Whether a header section's Status lines stand as the rewrite writes them
// back: none, or one "Status: R" right before the empty line.
class StatusLines {
public:
    void status(std::string_view piece)
    {
        ++count_;
        last_was_read_ = piece == "Status: R\n";
    }
    void other() { last_was_read_ = false; }
    bool as_written(bool ended_by_empty_line) const
    {
        return count_ == 0 || (count_ == 1 && last_was_read_ && ended_by_empty_line);
    }

private:
    int count_ = 0;
    bool last_was_read_ = false;
};

}  // namespace

int load_messages(FileStream& source)
{
    std::lock_guard guard(mailbox_state.working_copy_lock);
    int result = append_messages(source);
    if (result != 0)
        close_working_copy();
    return result;
}

int mailbox_detail::append_messages(FileStream& source)
{
    MailboxState& mb = mailbox_state;
    std::lock_guard guard(mb.working_copy_lock);
    FileStream* copy = mb.working_copy.stream();
    if (!copy)
        return -1;
    LoadTarget target;
    target.index = mb.index.get();
    // The index holds no more than it was allocated for, even when the
    // setting changed since.
    target.limit = std::min(mail_settings.capacity, mb.index_capacity);
    target.capacity = mb.index_capacity;
    target.count = mb.message_count;
    target.summaries = &mb.summaries;
    target.in_file = &mb.in_file;
    target.copy = copy;
    const int result = load_into(source, target);
    mb.message_count = target.count;
    return result;
}

int mailbox_detail::load_into(FileStream& source, LoadTarget& target)
{
    FileStream* copy = target.copy;
    char scratch[piece_buffer];

    // Every byte written is counted here, which spares asking the file
    // where each message begins.
    long position = copy ? copy->tell() : target.end;
    if (position < 0)
        return tmp_file_failure(target);
    auto copy_failed = [copy] { return copy && copy->error(); };
    // Pieces go from the source's buffer straight to the copy's.
    auto put = [copy, &position](const FileStream::PieceView& piece) {
        if (copy) {
            copy->write(piece.text, piece.length);
            if (piece.line_end)
                copy->write("\n", 1);
        }
        position += static_cast<long>(piece.size());
    };
    auto next = [&source, &scratch] { return source.view_piece(scratch, sizeof scratch); };
    if (copy)
        copy->reserve(source.bytes_left());

    // Text before the first message is dropped.
    size_t copied = 0;
    FileStream::PieceView piece = source.copy_pieces_until(nullptr, message_start, scratch, sizeof scratch, copied);
    bool dropped = copied > 0;
    while (piece.size() > 0) {
        const long start = position;
        const size_t first_size = piece.size();
        const long after_first = source.tell();
        put(piece);
        if (target.count >= target.limit) {
            std::string text = std::to_string(target.limit);
            return failure(target, STR_MAILBOX_FULL, MB_OK | MB_ERROR, text.c_str());
        }
        if (start > INT32_MAX || copy_failed())
            return tmp_file_failure(target);
        MessageEntry* entry = &target.index[++target.count];
        entry->offset = static_cast<int32_t>(start);
        entry->flags = 0;
        entry->size = static_cast<int32_t>(first_size);
        SummaryTexts* texts = summary_slot(target, target.count);
        SummaryTexts unused;
        SummaryGatherer gatherer(texts ? *texts : unused, target.decoding);
        MessageInFile* in_file = fresh_slot(target.in_file, target.count, target.capacity);
        if (in_file && after_first >= 0) {
            in_file->offset = after_first - static_cast<long>(piece.length) - (piece.line_end ? 2 : 0);
            in_file->as_written = !dropped;
        }
        dropped = false;
        StatusLines status_lines;

        // The header section, up to and including its empty line.
        while ((piece = next()).size() > 0) {
            if (piece.length == 0 ? piece.line_end : piece.text[0] == '\n') {
                entry->size += 1;
                put(piece);
                if (copy_failed())
                    return tmp_file_failure(target);
                break;
            }
            // Header pieces are read as text.
            char line[piece_buffer];
            std::memcpy(line, piece.text, piece.length);
            size_t length = piece.length;
            if (piece.line_end)
                line[length++] = '\n';
            line[length] = '\0';
            const int kind = classify_header(line);
            if (kind == HK_STATUS) {
                if (line[status_keyword.size()] == 'R')
                    entry->flags |= MSG_READ;
                status_lines.status(std::string_view(line, length));
                continue;
            }
            status_lines.other();
            entry->size += static_cast<int32_t>(length);
            if (copy)
                copy->write(line, length);  // the piece with its line end, in one
            position += static_cast<long>(length);
            if (copy_failed())
                return tmp_file_failure(target);
            // Status pieces are whole pieces, so leaving them out changes no
            // other piece: the working copy gives back these same ones.
            if (texts)
                gatherer.take(line, length, kind);
        }
        gatherer.finish();
        if (in_file) {
            in_file->flags = entry->flags;
            in_file->as_written = in_file->as_written && status_lines.as_written(piece.size() > 0);
        }
        if (piece.size() == 0)
            break;
        // The body, up to the piece that begins the next message.
        piece = source.copy_pieces_until(copy, message_start, scratch, sizeof scratch, copied);
        entry->size += static_cast<int32_t>(copied);
        position += static_cast<long>(copied);
        // A working copy that lost bytes would make the rewrite lose them too.
        if (copy_failed())
            return tmp_file_failure(target);
    }
    target.end = position;

    // Whatever still sits in the buffer must reach the file before the index
    // may point at it.
    if (copy && (copy->flush() != 0 || copy->error()))
        return tmp_file_failure(target);
    if (copy)
        copy->release_reserve();
    return 0;
}
