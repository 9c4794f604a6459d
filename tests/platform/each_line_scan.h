#pragma once
// Tests run once with each way of scanning a stream buffer: skipped where
// the processor lacks it, the fastest back in use afterwards.
//
//   class Suite : public EachLineScan {};
//   TEST_P(Suite, Name) { ... GetParam() is the way in use ... }
//   INSTANTIATE_EACH_LINE_SCAN(Suite);

#include <gtest/gtest.h>

#include <string>

#include "platform/line_scan.h"

class EachLineScan : public testing::TestWithParam<const LineScan*> {
protected:
    void SetUp() override
    {
        if (!GetParam()->runs_here())
            GTEST_SKIP() << GetParam()->name << ": the processor lacks it";
        use_line_scan(GetParam());
    }
    void TearDown() override { use_line_scan(nullptr); }
};

#define INSTANTIATE_EACH_LINE_SCAN(suite)                                                             \
    INSTANTIATE_TEST_SUITE_P(EachScan, suite, testing::ValuesIn(line_scans().begin(), line_scans().end()), \
                             [](const testing::TestParamInfo<const LineScan*>& scan) {              \
                                 return std::string(scan.param->name);                              \
                             })
