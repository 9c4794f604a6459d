#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/core_test.h"

TEST(Locks, ExclusiveCreateAndTheEightCharacterName)
{
    TempDir dir;
    EXPECT_EQ(lock_path("/spool/mail", "fredericks"), "/spool/mail/frederic.lck");
    EXPECT_EQ(create_lock(dir.path(), "fredericks"), 0);
    EXPECT_TRUE(file_exists(dir / "frederic.lck"));
    EXPECT_EQ(read_file(dir / "frederic.lck"), "");
    // A name agreeing in its first eight characters shares the lock.
    EXPECT_EQ(create_lock(dir.path(), "frederica"), -1);
    EXPECT_EQ(remove_lock(dir.path(), "frederica"), 0);
    EXPECT_FALSE(file_exists(dir / "frederic.lck"));
    EXPECT_EQ(remove_lock(dir.path(), "frederica"), 0);  // already gone: still 0
    EXPECT_EQ(create_lock(dir / "missing", "x"), -1);
}

TEST(FileStatusQuery, SizeInBytesOnDisk)
{
    TempDir dir;
    std::string p = dir.write("m.txt", "ab\r\n");
    FileStatus st;
    ASSERT_EQ(query_file_status(p, st), 0);
    EXPECT_EQ(st.size, 4u);
    EXPECT_NE(query_file_status(dir / "none", st), 0);
}

TEST(Drive, RootedPathsMoveOnlyForTests)
{
    EXPECT_EQ(drive_path("/alias"), "/alias");
    set_drive_root_for_tests("/tmp/root/");
    EXPECT_EQ(drive_path("/alias"), "/tmp/root/alias");
    EXPECT_EQ(drive_path("relative"), "relative");
    set_drive_root_for_tests("");
    EXPECT_EQ(drive_path("/tw.rc"), "/tw.rc");
}
