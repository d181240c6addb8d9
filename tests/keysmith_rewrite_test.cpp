/*
 * Checks that a file is replaced as a whole or not at all. New text goes to a separate stream;
 * commit puts it under the real name and moves the old file to a ".old" name, while every other
 * ending leaves the old file alone. Contents, inode numbers and the count of directory entries
 * show which file ended up where.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "logging.h"
#include "rewrite.h"
#include "testutil.h"

namespace {

// Counts every entry, so a leftover temporary file shows up whatever its name.
size_t entries_in(const std::string& dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) n++;
    return n;
}

TEST(FileRewrite, CommitKeepsTheOldFileAsBackupLink) {
    TempDir dir;
    const std::string path = dir.file("known_hosts");
    write_file(path, "old\n");
    write_file(path + ".old", "older backup\n");
    const ino_t old_inode = inode_of(path);
    {
        FileRewrite rewrite(path);
        std::fputs("new\n", rewrite.stream());
        EXPECT_EQ(read_file(path), "old\n");
        ASSERT_EQ(rewrite.commit(), 0);
    }
    EXPECT_EQ(read_file(path), "new\n");
    EXPECT_EQ(read_file(path + ".old"), "old\n");
    // The same inode proves the backup is the old file itself, not a copy; the earlier backup has
    // been displaced.
    EXPECT_EQ(inode_of(path + ".old"), old_inode);
    EXPECT_EQ(entries_in(dir.path()), 2u);
}

TEST(FileRewrite, UncommittedRewriteLeavesNothingBehind) {
    TempDir dir;
    const std::string path = dir.file("known_hosts");
    write_file(path, "old\n");
    const ino_t old_inode = inode_of(path);
    {
        FileRewrite discarded(path);
        std::fputs("new\n", discarded.stream());
        discarded.discard();
    }
    {
        // Neither commit nor discard is called here, so the destructor has to clean up.
        FileRewrite abandoned(path);
        std::fputs("new\n", abandoned.stream());
    }
    EXPECT_EQ(read_file(path), "old\n");
    EXPECT_EQ(inode_of(path), old_inode);
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(FileRewrite, FailedWriteDoesNotReplaceTheFile) {
    TempDir dir;
    const std::string path = dir.file("known_hosts");
    write_file(path, "old\n");
    FileRewrite rewrite(path);
    // A stream in error state stands for a write the disk refused.
    std::fgetc(rewrite.stream());
    // Reading from a write-only stream sets its error flag; were the stream readable, this would
    // stop the test.
    ASSERT_TRUE(std::ferror(rewrite.stream()));
    EXPECT_EQ(rewrite.commit(), -1);
    EXPECT_EQ(read_file(path), "old\n");
    // `rewrite` is still in scope, so the failed commit itself must have removed the temporary
    // file.
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(FileRewrite, MissingDirectoryIsFatal) {
    EXPECT_FALSE(run_recoverable([] { FileRewrite rewrite("/nonexistent-dir/known_hosts"); }));
}

}  // namespace
