#pragma once
// The scanning way of processors with SSE2, which every x86-64 one has. An
// AVX2 way beside it made no difference beyond 1% of the CPU time of the
// open or the rewrite in bench/scan_paths.sh, so there is none.

#include "platform/line_scan.h"

#if defined(__SSE2__)
#define TOVIK_LINE_SCAN_SSE2 1
extern const LineScan sse2_line_scan;
#endif
