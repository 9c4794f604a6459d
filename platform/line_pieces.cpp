/*
 * Rewrites each LF as CR LF from one buffer into another, taking turns between a single LF and the
 * run before the next, until input or room ends.
 */
#include "platform/line_pieces.h"

#include <algorithm>

size_t expand_line_ends(const char* in, size_t size, char* to, size_t room, size_t& written)
{
    size_t done = 0;
    size_t w = 0;
    while (done < size && w < room) {
        if (in[done] == '\n') {
            // Input "a\n" with room 2 puts only "a" and returns 1, leaving the LF untaken.
            if (room - w < 2)
                break;
            to[w++] = '\r';
            to[w++] = '\n';
            ++done;
            continue;
        }
        // The run up to the next LF in one copy.
        const size_t want = std::min(room - w, size - done);
        const void* nl = std::memchr(in + done, '\n', want);
        const size_t run = nl ? static_cast<size_t>(static_cast<const char*>(nl) - (in + done)) : want;
        std::memcpy(to + w, in + done, run);
        w += run;
        done += run;
    }
    written = w;
    return done;
}
