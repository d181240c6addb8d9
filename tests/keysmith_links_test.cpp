// Symbolic links where keysmith writes, with two users: another user's link
// in a shared sticky folder is never written through (neither key files,
// public key files, certificates, known-hosts rewrites nor moduli output),
// while the writer's own links, and links in folders that are not shared,
// are followed as before. Private key files never keep group or other
// permission bits of the file they replace.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "keysmithrun.h"
#include "testutil.h"

namespace {

class SharedFolderLinks : public testing::Test {
protected:
    void SetUp() override {
        shared = dir.file("shared");
        ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
        victim = dir.file("victim");
        write_file(victim, "the victim's own file\n", 0644);
    }
    // A link at `name` in the shared folder pointing at `target`, owned by
    // `owner`.
    std::string link(const std::string& name, const std::string& target, uid_t owner) {
        const std::string path = shared + "/" + name;
        std::filesystem::create_symlink(target, path);
        EXPECT_EQ(::lchown(path.c_str(), owner, unprivileged_gid()), 0);
        return path;
    }
    TempDir dir;
    std::string shared, victim;
};

TEST_F(SharedFolderLinks, AnotherUsersLinkIsNotWrittenThrough) {
    const uid_t nobody = unprivileged_uid();
    // The public key file is a link to the victim's file.
    const std::string demo = shared + "/demo";
    link("demo.pub", victim, nobody);
    RunResult r = run_keysmith({"-q", "-t", "rsa", "-b", "1024", "-N", "", "-f", demo});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(demo + ".pub is a symbolic link of another user in a shared folder"), std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(victim), "the victim's own file\n");

    // The private key file is a link to a world-writable file of the other
    // user: the key must not land there, even after "y".
    const std::string trap = dir.file("trap");
    write_file(trap, "", 0666);
    ASSERT_EQ(::chown(trap.c_str(), nobody, unprivileged_gid()), 0);
    const std::string secret = link("secret", trap, nobody);
    RunOptions yes;
    yes.input = "y\n";
    r = run_keysmith({"-q", "-t", "rsa", "-b", "1024", "-N", "", "-f", secret}, yes);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(secret + " is a symbolic link"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(trap), "");

    // Known-hosts rewrites and moduli output follow the same rule.
    const std::string known = link("known_hosts", victim, nobody);
    write_file(victim, "host ssh-rsa AAAA\n", 0644);
    r = run_keysmith({"-H", "-f", known});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(known + " is a symbolic link"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(victim), "host ssh-rsa AAAA\n");
    // A certificate beside a public key in the shared folder.
    write_file(dir.file("ca"), read_data("dsa1024.pem"), 0600);
    write_file(shared + "/user.pub", read_data("rsa1024.pub"), 0644);
    const std::string cert = link("user-cert.pub", victim, nobody);
    r = run_keysmith({"-s", dir.file("ca"), "-I", "x", shared + "/user.pub"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find(cert + " is a symbolic link"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(victim), "host ssh-rsa AAAA\n");

    const std::string moduli = link("moduli", victim, nobody);
    r = run_keysmith({"-G", moduli, "-b", "768"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(moduli + " is a symbolic link"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(victim), "host ssh-rsa AAAA\n");
}

TEST_F(SharedFolderLinks, OwnLinksAndLinksInPrivateFoldersAreFollowed) {
    // The writer's own link in the shared folder.
    RunOptions yes;
    yes.input = "y\n";
    const std::string own_target = dir.file("own_key");
    write_file(own_target, "old key");
    const std::string own = link("own", own_target, ::geteuid());
    RunResult r = run_keysmith({"-q", "-t", "rsa", "-b", "1024", "-N", "", "-f", own}, yes);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_symlink(own));
    EXPECT_NE(read_file(own_target).find("PRIVATE KEY"), std::string::npos);

    // Another user's link in a folder that is not shared.
    const std::string folder = dir.file("private");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string target = dir.file("their_key");
    write_file(target, "old key");
    const std::string path = folder + "/key";
    std::filesystem::create_symlink(target, path);
    ASSERT_EQ(::lchown(path.c_str(), unprivileged_uid(), unprivileged_gid()), 0);
    r = run_keysmith({"-q", "-t", "rsa", "-b", "1024", "-N", "", "-f", path}, yes);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(read_file(target).find("PRIVATE KEY"), std::string::npos);
}

TEST_F(SharedFolderLinks, PrivateKeysNeverKeepGroupOrOtherBits) {
    const std::string path = dir.file("key");
    write_file(path, "old", 0666);
    ::chmod(path.c_str(), 0666);
    RunOptions yes;
    yes.input = "y\n";
    RunResult r = run_keysmith({"-q", "-t", "rsa", "-b", "1024", "-N", "", "-f", path}, yes);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(file_mode(path), 0600u);
    // The public key file keeps the mode it had.
    EXPECT_EQ(file_mode(path + ".pub") & 077, 044u);
}

}  // namespace
