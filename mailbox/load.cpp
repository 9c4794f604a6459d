#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "app/settings.h"
#include "mailbox/mailbox.h"
#include "mailbox/pieces.h"
#include "platform/message_box.h"

using namespace mailbox_detail;

namespace {

int tmp_file_failure()
{
    return report_failure(STR_UNABLE_TO_ACCESS, MB_CANCEL | MB_ERROR, "tmp file");
}

// The summary texts of message number, fresh; none when memory is short
// (they are then read from the working copy when listed).
SummaryTexts* summary_slot(int number)
{
    std::vector<SummaryTexts>& all = mailbox_state.summaries;
    const size_t n = static_cast<size_t>(number);
    try {
        // Room for a full index at once: growing step by step would copy
        // the texts over and over and touch fresh memory each time.
        if (all.capacity() <= n)
            all.reserve(std::max(n, static_cast<size_t>(mailbox_state.index_capacity)) + 1);
        if (all.size() <= n)
            all.resize(n + 1);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    all[n] = SummaryTexts();
    all[n].known = true;
    return &all[n];
}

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
    if (!mb.working_copy)
        return -1;
    FileStream& copy = *mb.working_copy;

    // The index holds no more than it was allocated for, even when the
    // setting changed since.
    const int limit = std::min(mail_settings.capacity, mb.index_capacity);
    char scratch[piece_buffer];

    // Every byte written is counted here, which spares asking the file
    // where each message begins.
    long position = copy.tell();
    if (position < 0)
        return tmp_file_failure();
    // Pieces go from the source's buffer straight to the copy's.
    auto put = [&copy, &position](const FileStream::PieceView& piece) {
        copy.write(piece.text, piece.length);
        if (piece.line_end)
            copy.write("\n", 1);
        position += static_cast<long>(piece.size());
    };
    auto next = [&source, &scratch] { return source.view_piece(scratch, sizeof scratch); };

    // Text before the first message is dropped.
    size_t copied = 0;
    FileStream::PieceView piece = source.copy_pieces_until(nullptr, message_start, scratch, sizeof scratch, copied);
    while (piece.size() > 0) {
        const long start = position;
        const size_t first_size = piece.size();
        put(piece);
        if (mb.message_count >= limit) {
            std::string text = std::to_string(limit);
            return report_failure(STR_MAILBOX_FULL, MB_OK | MB_ERROR, text.c_str());
        }
        if (start > INT32_MAX || copy.error())
            return tmp_file_failure();
        MessageEntry* entry = &mb.index[++mb.message_count];
        entry->offset = static_cast<int32_t>(start);
        entry->flags = 0;
        entry->size = static_cast<int32_t>(first_size);
        SummaryTexts* texts = summary_slot(mb.message_count);

        // The header section, up to and including its empty line.
        while ((piece = next()).size() > 0) {
            if (piece.length == 0 ? piece.line_end : piece.text[0] == '\n') {
                entry->size += 1;
                put(piece);
                if (copy.error())
                    return tmp_file_failure();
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
                continue;
            }
            entry->size += static_cast<int32_t>(length);
            copy.write(line, length);  // the piece with its line end, in one
            position += static_cast<long>(length);
            if (copy.error())
                return tmp_file_failure();
            // Status pieces are whole pieces, so leaving them out changes no
            // other piece: the working copy gives back these same ones.
            if (texts && (kind == HK_FROM || kind == HK_DATE || kind == HK_SUBJECT)) {
                cut_line_end(line);
                gather_summary(*texts, line, kind);
            }
        }
        if (piece.size() == 0)
            break;
        // The body, up to the piece that begins the next message.
        piece = source.copy_pieces_until(&copy, message_start, scratch, sizeof scratch, copied);
        entry->size += static_cast<int32_t>(copied);
        position += static_cast<long>(copied);
        // A working copy that lost bytes would make the rewrite lose them too.
        if (copy.error())
            return tmp_file_failure();
    }

    // Whatever still sits in the buffer must reach the file before the index
    // may point at it.
    if (copy.flush() != 0 || copy.error())
        return tmp_file_failure();
    return 0;
}
