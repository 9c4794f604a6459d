#pragma once
// The scanning ways of x86-64 processors: SSE2, which every one of them
// has, and AVX2 (with BMI), which most made since 2013 have.

#include "platform/line_scan.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TOVIK_LINE_SCAN_X86 1
extern const LineScan sse2_line_scan;
extern const LineScan avx2_line_scan;
#endif
