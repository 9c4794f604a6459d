// The open and the rewrite of bench/run.sh with one way of scanning stream
// buffers forced, the others off, for bench/scan_paths.sh:
//
//   scan_path_open --list               the ways this build has, the slowest
//                                       first, each with "runs" or "lacking"
//   scan_path_open WAY --peak FILE      opens and lists FILE (as mailbox_open)
//   scan_path_open WAY --rewrite FILE   opens, marks and rewrites FILE
//   scan_path_open WAY --scan FILE      scans FILE as start-up does, with no
//                                       working copy
//
// WAY is a name from platform/line_scan.h.

#include <cstdio>
#include <cstring>

#include "open_and_list.h"
#include "platform/line_scan.h"

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const LineScan* scan : line_scans())
            std::printf("%s %s\n", scan->name, scan->runs_here() ? "runs" : "lacking");
        return 0;
    }
    if (argc != 4 || (std::strcmp(argv[2], "--peak") != 0 && std::strcmp(argv[2], "--rewrite") != 0 &&
                      std::strcmp(argv[2], "--scan") != 0)) {
        std::fprintf(stderr, "usage: scan_path_open --list | WAY --peak FILE | WAY --rewrite FILE | WAY --scan FILE\n");
        return 2;
    }
    const LineScan* way = nullptr;
    for (const LineScan* scan : line_scans())
        if (std::strcmp(scan->name, argv[1]) == 0)
            way = scan;
    if (!way || !way->runs_here()) {
        std::fprintf(stderr, "scan_path_open: no way named %s runs here\n", argv[1]);
        return 2;
    }
    use_line_scan(way);
    if (std::strcmp(argv[2], "--scan") == 0) {
        if (!bench::scan_only(argv[3]))
            return 1;
        std::printf("%ld\n", bench::peak_kib());
        return 0;
    }
    bench::prepare(argv[3]);
    if (std::strcmp(argv[2], "--peak") == 0) {
        if (!bench::open_and_list())
            return 1;
        std::printf("%ld %zu\n", bench::peak_kib(), bench::listed_lines());
        return 0;
    }
    const long long written = bench::open_and_close(bench::Change::start);
    if (written < 0)
        return 1;
    std::printf("%ld %lld\n", bench::peak_kib(), written);
    return 0;
}
