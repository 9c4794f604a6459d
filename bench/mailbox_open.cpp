// Opening and listing a full mailbox as a process of its own, beside cp and
// s-nail; without the benchmark library, whose loading would count too.
//
//   mailbox_open --generate FILE   writes a mailbox of 5,460 messages (~40 MB, CR LF)
//   mailbox_open --peak FILE       opens and lists FILE once, prints the peak
//                                  resident size in KiB and the lines listed
//   mailbox_open --rewrite FILE    opens and lists FILE, marks the first unread
//                                  message read and the one after it deleted
//                                  and closes it, so that the file is
//                                  rewritten; prints the peak resident size in
//                                  KiB and the bytes the close wrote
//   mailbox_open --rewrite-end FILE  the same, the last unread message marked
//                                  read and the last message deleted
//   mailbox_open --close FILE      the same without a mark: nothing to write
//   mailbox_open --last-read FILE  opens and lists FILE, marks its last unread
//                                  message read and closes it; prints the wall and CPU
//                                  time of the close alone in microseconds, the
//                                  peak resident size in KiB and the bytes the
//                                  close wrote
//   mailbox_open --last-deleted FILE  the same, deleting the last message

#include <cstdio>
#include <cstring>
#include <optional>

#include "open_and_list.h"

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--generate") == 0)
        return bench::generate(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--peak") == 0) {
        bench::prepare(argv[2]);
        if (!bench::open_and_list())
            return 1;
        std::printf("%ld %zu\n", bench::peak_kib(), bench::listed_lines());
        return 0;
    }
    std::optional<bench::Change> change;
    if (argc == 3 && std::strcmp(argv[1], "--rewrite") == 0)
        change = bench::Change::start;
    else if (argc == 3 && std::strcmp(argv[1], "--rewrite-end") == 0)
        change = bench::Change::end;
    else if (argc == 3 && std::strcmp(argv[1], "--close") == 0)
        change = bench::Change::none;
    if (change) {
        bench::prepare(argv[2]);
        const long long written = bench::open_and_close(*change);
        if (written < 0)
            return 1;
        std::printf("%ld %lld\n", bench::peak_kib(), written);
        return 0;
    }
    const bool last_read = argc == 3 && std::strcmp(argv[1], "--last-read") == 0;
    if (last_read || (argc == 3 && std::strcmp(argv[1], "--last-deleted") == 0)) {
        bench::prepare(argv[2]);
        bench::CloseCost cost;
        if (!bench::mark_last_and_close(last_read ? bench::LastMark::read : bench::LastMark::deleted, cost))
            return 1;
        std::printf("%lld %lld %ld %lld\n", cost.wall_us, cost.cpu_us, bench::peak_kib(), cost.written);
        return 0;
    }
    std::fprintf(stderr, "usage: mailbox_open --generate FILE | --peak FILE | --rewrite FILE | --rewrite-end FILE |"
                         " --close FILE | --last-read FILE | --last-deleted FILE\n");
    return 2;
}
