// keyfeed against another agent: gpg-agent in SSH mode, which knows no
// protocol-1 keys and refuses protocol-1 requests.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "feedhome.h"
#include "testutil.h"

namespace {

// A gpg-agent of its own home, stopped when the object goes.
class GpgAgent {
public:
    GpgAgent() {
        chmod(home_.path().c_str(), 0700);
        // The daemon keeps what it inherited open: it gets no pipe of ours.
        started_ = run_program({"sh", "-c", "exec gpg-agent --homedir \"$0\" --daemon --enable-ssh-support >/dev/null 2>&1",
                                home_.path()}).status == 0;
        const RunResult dirs = run_program({"gpgconf", "--homedir", home_.path(), "--list-dirs", "agent-ssh-socket"});
        socket_ = dirs.out.substr(0, dirs.out.find('\n'));
    }
    ~GpgAgent() { run_program({"gpgconf", "--homedir", home_.path(), "--kill", "gpg-agent"}); }
    bool started() const { return started_ && !socket_.empty(); }
    const std::string& socket() const { return socket_; }

private:
    TempDir home_;
    bool started_ = false;
    std::string socket_;
};

}  // namespace

TEST(KeyfeedGpgAgent, DeleteAllSucceedsWithoutProtocolOneKeys) {
    GpgAgent agent;
    ASSERT_TRUE(agent.started());
    FeedHome home;
    const RunResult r = run_keyfeed({"-D"}, home.options(agent.socket()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "All identities removed.\n");
    const RunResult listed = run_keyfeed({"-l"}, home.options(agent.socket()));
    EXPECT_EQ(listed.status, 1) << listed.err;
    EXPECT_EQ(listed.out, "The agent has no identities.\n");
}
