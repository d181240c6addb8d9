// hostsigner as an SSH client runs it: installed set-user-id root, started
// by an unprivileged user with a framed request on standard input and the
// descriptor of its connection to the server. Signatures are checked with
// Python's cryptography package (RSA, DSA) and the openssl command (GOST).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "buildconfig.h"
#include "host_key_dir.h"
#include "keyoracle.h"
#include "setuid_program.h"
#include "signatureoracle.h"
#include "testutil.h"
#include "unique_fd.h"
#include "wirebuffer.h"

namespace {

const std::string ssh_dir = HostKeyDirectory::path();
const std::string config_path = ssh_dir + "/ssh_config";
const char* const host_key_names[] = {"ssh_host_gost2001_key", "ssh_host_rsa_key", "ssh_host_dsa_key",
                                      "ssh_host_ed25519_key", "ssh_host_ecdsa_key"};

// The fixed test keys that serve as host keys, by host key file name, and
// one key that is no host key.
std::string test_key(const std::string& name) {
    // Host keys go by the file name the program looks for, while the data files go by key type. An
    // unknown name makes at() throw rather than yield a wrong path.
    static const std::map<std::string, std::string> files = {
        {"ssh_host_gost2001_key", "gost2001.pem"},
        {"ssh_host_rsa_key", "rsa1024.pem"},
        {"ssh_host_dsa_key", "dsa1024.pem"},
        {"ssh_host_ed25519_key", "ed25519.pem"},
        {"ssh_host_ecdsa_key", "ecdsa256.pem"},
        {"other_rsa_key", "rsa2048.pem"},
    };
    return std::string(TEST_DATA_DIR) + "/" + files.at(name);
}

std::string to_string(const WireBuffer& b) { return std::string(buffer_view(b)); }

// The kind of the fixed key in `pem_path`.
std::string kind_of(const std::string& pem_path) {
    // The order matters: "ecdsa256.pem" also contains "dsa", so ecdsa has to be ruled out before
    // the last test. RSA is what remains when nothing else matches.
    if (pem_path.find("gost2001") != std::string::npos) return "gost";
    if (pem_path.find("ed25519") != std::string::npos) return "ed25519";
    if (pem_path.find("ecdsa") != std::string::npos) return "ecdsa";
    return pem_path.find("dsa") != std::string::npos ? "dsa" : "rsa";
}

std::string login_name(uid_t uid) {
    const passwd* pw = ::getpwuid(uid);
    return pw ? pw->pw_name : "";
}

// A connected loopback TCP socket whose descriptor hostsigner inherits, and
// the name this machine has for its local address.
struct LoopbackConnection {
    // Only client is meant to reach the started program. The other two are opened close-on-exec
    // and stay here to keep the connection up.
    UniqueFd listener, client, server;
    std::string local_name;

    LoopbackConnection() {
        listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        // The port stays 0 from the initialisation, so the kernel picks a free one. The
        // getsockname call below writes it back into addr, which connect then uses.
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), len), 0);
        EXPECT_EQ(::listen(listener.get(), 1), 0);
        EXPECT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
        client.reset(::socket(AF_INET, SOCK_STREAM, 0));  // inherited: no close-on-exec
        // This returns without a waiting accept because the kernel completes the handshake into
        // the listen backlog, so one thread can play both ends.
        EXPECT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&addr), len), 0);
        server.reset(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));

        sockaddr_storage local{};
        socklen_t local_len = sizeof local;
        EXPECT_EQ(::getsockname(client.get(), reinterpret_cast<sockaddr*>(&local), &local_len), 0);
        char name[NI_MAXHOST];
        EXPECT_EQ(::getnameinfo(reinterpret_cast<sockaddr*>(&local), local_len, name, sizeof name,
                                nullptr, 0, NI_NAMEREQD),
                  0);
        local_name = name;
    }
};

// The fields of the data to sign; each test changes the ones it is about.
struct SignedData {
    // 20 bytes is one of the accepted lengths and 32 the other one tested; 16 and 21 are refused.
    std::string session_id = std::string(20, '\x5a');
    int message = 50;
    std::string server_user = "alice";
    std::string service = "ssh-connection";
    std::string method = "hostbased";
    std::string algorithm;
    std::string blob;
    std::string client_host;
    // Must be the login name of the user who starts the program, since any other name is refused.
    std::string client_user = login_name(unprivileged_uid());
    // Appended raw, without a length prefix, so that a test can put bytes after the last field.
    std::string trailing;

    // Writes the fields in the order in which they are signed. Each string gets a four-byte length
    // in front and the message number takes one byte, so with the defaults the session id fills
    // bytes 0 to 23, the message number is byte 24, and "alice" starts at byte 29.
    std::string encode() const {
        WireBuffer b;
        buffer_put_string(b, session_id);
        buffer_put_char(b, message);
        buffer_put_string(b, server_user);
        buffer_put_string(b, service);
        buffer_put_string(b, method);
        buffer_put_string(b, algorithm);
        buffer_put_string(b, blob);
        buffer_put_string(b, client_host);
        buffer_put_string(b, client_user);
        buffer_append(b, trailing.data(), static_cast<uint32_t>(trailing.size()));
        return to_string(b);
    }
};

// The length in front counts the version byte as well as the payload: a payload of 10 bytes is
// sent with length 11. The length field does not count itself.
std::string frame(const std::string& payload, int version = 2) {
    WireBuffer b;
    buffer_put_int(b, static_cast<uint32_t>(payload.size() + 1));
    buffer_put_char(b, version);
    buffer_append(b, payload.data(), static_cast<uint32_t>(payload.size()));
    return to_string(b);
}

// The payload is the descriptor number followed by the data as a length-prefixed string. The
// version can be changed to build a frame that is sound except for that byte.
std::string request(uint32_t fd, const std::string& data, int version = 2) {
    WireBuffer b;
    buffer_put_int(b, fd);
    buffer_put_string(b, data);
    return frame(to_string(b), version);
}

// The signature blob of a reply, or nothing when the reply is malformed.
std::optional<std::string> reply_signature(const std::string& out) {
    WireBuffer b;
    buffer_append(b, out.data(), static_cast<uint32_t>(out.size()));
    uint32_t length = 0;
    int version = 0;
    // The length is compared with what remains once it has been read, so a reply cut short and a
    // reply with extra output after it both count as malformed.
    if (buffer_get_int_ret(b, &length) != 0 || length != buffer_len(b)) return std::nullopt;
    if (buffer_get_char_ret(b, &version) != 0 || version != 2) return std::nullopt;
    auto sig = buffer_get_string_ret(b);
    // The signature must also be the last field within the frame.
    if (!sig || buffer_len(b) != 0) return std::nullopt;
    return std::string(bytes_view(sig->data(), sig->size()));
}

// GoogleTest builds a new fixture for each test, so a test may remove keys or rewrite the
// configuration freely: SetUp puts back the enabled configuration and all five host keys before
// the next one.
class HostSignerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Signing has to be switched on explicitly; with an empty configuration the program
        // refuses.
        write_config("EnableSSHKeysign yes\n");
        for (const char* name : host_key_names) install_host_key(name);
    }

    void write_config(const std::string& text) { write_file(config_path, text, 0644); }
    // Root-only, as host keys are.
    void install_host_key(const std::string& name, const std::string& contents = "") {
        const std::string path = ssh_dir + "/" + name;
        // Empty contents stand for the fixed test key of that name, so this helper cannot install
        // an empty key file.
        write_file(path, contents.empty() ? read_file(test_key(name)) : contents, 0600);
        // A failed assertion leaves only this helper; the calling test goes on.
        ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
    }
    // Removing a file that does not exist is no error here.
    void remove_host_key(const std::string& name) { std::filesystem::remove(ssh_dir + "/" + name); }

    // A valid request for the key in `pem` on the loopback connection.
    SignedData valid_data(const std::string& algorithm, const std::string& pem) const {
        SignedData d;
        d.algorithm = algorithm;
        d.blob = oracle_public_blob(pem);
        // The name in the request is the host name with one dot at its end. Requests with no dot
        // or with two are refused.
        d.client_host = connection_.local_name + ".";
        return d;
    }
    // The number stays valid in the started program because an inherited descriptor keeps its
    // number across fork and exec.
    uint32_t socket_fd() const { return static_cast<uint32_t>(connection_.client.get()); }

    RunResult run_signer(const std::string& input, RunOptions options = {}) const {
        // The input argument replaces whatever the caller put in options.input; other settings,
        // such as closed descriptors, are kept.
        options.input = input;
        return signer_.run_unprivileged({}, options);
    }

    // Runs a request for `data` and expects a reply whose signature of the
    // data the key in test file `key` verifies.
    void expect_signed(const std::string& data, const std::string& key, uint32_t fd) const {
        RunResult r = run_signer(request(fd, data));
        ASSERT_EQ(r.status, 0) << r.err;
        auto signature = reply_signature(r.out);
        // Without this stop the dereference below would read an empty optional when the reply is
        // malformed.
        ASSERT_TRUE(signature) << hex(r.out);
        const std::string pem = test_key(key);
        EXPECT_TRUE(oracle_signature_valid(kind_of(pem), pem, data, *signature));
        EXPECT_FALSE(oracle_signature_valid(kind_of(pem), pem, data + ".", *signature));  // the oracle can say no
    }

    // Runs the request and expects a fatal end with `message`, nothing on
    // standard output.
    void expect_refused(const std::string& input, const std::string& message) const {
        RunResult r = run_signer(input);
        EXPECT_EQ(r.status, 255) << r.err;
        // The newline ties the message to the end of its line, so a longer message that merely
        // begins with the same words does not pass. Text before it on the line is allowed.
        EXPECT_NE(r.err.find(message + "\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }

    HostKeyDirectory system_dir_;  // first: the directory is ours until the end
    LoopbackConnection connection_;
    SetuidProgram signer_{"hostsigner"};
};

TEST_F(HostSignerTest, SignsValidRequestsWithEachHostKey) {
    struct Case {
        const char* algorithm;
        const char* key;
    };
    // All five keys are installed throughout, so a signature that verifies also shows that the
    // program picked the key whose blob the request carries.
    const Case cases[] = {
        {"ssh-gost2001", "ssh_host_gost2001_key"},
        {"ssh-rsa", "ssh_host_rsa_key"},
        {"ssh-dss", "ssh_host_dsa_key"},
        {"ssh-ed25519", "ssh_host_ed25519_key"},
        {"ecdsa-sha2-nistp256", "ssh_host_ecdsa_key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.algorithm);
        expect_signed(valid_data(c.algorithm, test_key(c.key)).encode(), c.key, socket_fd());
    }
}

TEST_F(HostSignerTest, AcceptsLongSessionIdsAndAnyCaseInTheHostName) {
    SignedData d = valid_data("ssh-rsa", test_key("ssh_host_rsa_key"));
    d.session_id = std::string(32, '\x01');
    // toupper is undefined for negative values, hence the cast through unsigned char. The final
    // dot is unchanged by it.
    for (char& c : d.client_host) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    expect_signed(d.encode(), "ssh_host_rsa_key", socket_fd());
}

TEST_F(HostSignerTest, SignsWithTheOnlyHostKeyPresent) {
    // Leaves the DSA key alone in the directory, so the program has to get past four missing
    // files.
    remove_host_key("ssh_host_gost2001_key");
    remove_host_key("ssh_host_rsa_key");
    remove_host_key("ssh_host_ed25519_key");
    remove_host_key("ssh_host_ecdsa_key");
    expect_signed(valid_data("ssh-dss", test_key("ssh_host_dsa_key")).encode(), "ssh_host_dsa_key",
                  socket_fd());
}

TEST_F(HostSignerTest, FallsBackToTheHostNameForADescriptorThatIsNoSocket) {
    // The buffer starts as zeros and gethostname is told it is one byte shorter, so the name is
    // terminated even if it gets truncated.
    char name[HOST_NAME_MAX + 1] = {};
    ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
    SignedData d = valid_data("ssh-rsa", test_key("ssh_host_rsa_key"));
    d.client_host = std::string(name) + ".";
    // Descriptors 0 and 1 are refused outright as "bad fd", so standard error is the lowest one
    // that gets as far as the name lookup.
    expect_signed(d.encode(), "ssh_host_rsa_key", STDERR_FILENO);
}

TEST_F(HostSignerTest, RefusesDataThatIsNotExactlyAHostBasedRequest) {
    const SignedData valid = valid_data("ssh-rsa", test_key("ssh_host_rsa_key"));
    const std::string dsa_blob = oracle_public_blob(test_key("ssh_host_dsa_key"));
    struct Case {
        const char* what;
        // Changes a valid request in one respect, so that a refusal can be put down to that change
        // alone.
        std::function<void(SignedData&)> change;
    };
    // The cases with a zero byte catch comparisons that stop at the first zero, as C string
    // functions do. The blob that does not parse is 11 bytes long: a four-byte length of 7 and the
    // name "ssh-rsa", with no key numbers after it. In "\0x" the octal escape ends before the x,
    // which gives two bytes.
    const Case cases[] = {
        {"session id of 16 bytes", [](SignedData& d) { d.session_id.resize(16); }},
        {"session id of 21 bytes", [](SignedData& d) { d.session_id.resize(21); }},
        {"message number 51", [](SignedData& d) { d.message = 51; }},
        {"service", [](SignedData& d) { d.service = "ssh-userauth"; }},
        {"service with a zero byte", [](SignedData& d) { d.service += '\0'; }},
        {"method", [](SignedData& d) { d.method = "publickey"; }},
        {"unknown key type", [](SignedData& d) { d.algorithm = "ssh-ed448"; }},
        {"protocol-1 key type", [](SignedData& d) { d.algorithm = "rsa1"; }},
        {"key type other than the blob's", [](SignedData& d) { d.algorithm = "ssh-dss"; }},
        {"blob of another type than named", [&](SignedData& d) { d.blob = dsa_blob; }},
        {"blob that does not parse", [](SignedData& d) { d.blob = std::string("\0\0\0\x07ssh-rsa", 11); }},
        {"host name without the dot", [](SignedData& d) { d.client_host.pop_back(); }},
        {"host name with two dots", [](SignedData& d) { d.client_host += "."; }},
        {"another host name", [](SignedData& d) { d.client_host = "otherhost."; }},
        {"host name with more after a zero byte", [](SignedData& d) { d.client_host += '\0'; }},
        {"another user name", [](SignedData& d) { d.client_user = "root"; }},
        {"user name with more after a zero byte", [](SignedData& d) { d.client_user += std::string("\0x", 2); }},
        {"trailing byte", [](SignedData& d) { d.trailing = "x"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SignedData d = valid;
        c.change(d);
        expect_refused(request(socket_fd(), d.encode()), "not a valid request");
    }
    const std::string data = valid.encode();
    // Loses the end of the last field, the client user name, whose length prefix now promises
    // three bytes more than are left. The frame itself is sound, so the refusal comes from parsing
    // the data.
    expect_refused(request(socket_fd(), data.substr(0, data.size() - 3)), "not a valid request");
    // Cut inside the server user name, which is only skipped.
    expect_refused(request(socket_fd(), data.substr(0, 31)), "not a valid request");
}

// With standard input or output closed the reply could land in another
// file: the program stops at once. (Started set-user-id, the C library has
// already put descriptors there that fail every use.) A closed standard
// error is replaced.
TEST_F(HostSignerTest, NeedsItsStandardInputAndOutput) {
    const std::string input = request(socket_fd(), valid_data("ssh-rsa", test_key("ssh_host_rsa_key")).encode());
    // Without the set-user-id bit the C library leaves closed descriptors closed, so this copy
    // exercises the program's own check at startup, which ends with status 1 and no message.
    const SetuidProgram plain("hostsigner", false);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO}) {
        SCOPED_TRACE(fd);
        RunOptions options;
        options.input = input;
        options.closed_fds = {fd};
        RunResult r = plain.run_unprivileged({}, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        r = signer_.run_unprivileged({}, options);
        // Only failure is required here: the descriptor looks open to the program, and the run
        // fails once it is used. No particular status is expected.
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.out, "");
    }
    RunOptions options;
    options.closed_fds = {STDERR_FILENO};
    RunResult r = run_signer(input, options);
    EXPECT_EQ(r.status, 0);
    // A complete reply, not just a zero status, shows that closing standard error did not disturb
    // the exchange.
    EXPECT_TRUE(reply_signature(r.out));
}

TEST_F(HostSignerTest, RefusesBadFramingAndDescriptors) {
    const std::string data = valid_data("ssh-rsa", test_key("ssh_host_rsa_key")).encode();
    expect_refused(request(STDIN_FILENO, data), "bad fd");
    expect_refused(request(STDOUT_FILENO, data), "bad fd");
    expect_refused(request(socket_fd(), data, 3), "bad version");
    // A frame of length 0 has no room for even the version byte.
    expect_refused(std::string(4, '\0'), "bad version");
    // Input that ends before the length and, on the next line, input that ends inside the
    // announced frame are reported alike.
    expect_refused("", "ssh_msg_recv failed");
    expect_refused(request(socket_fd(), data).substr(0, 20), "ssh_msg_recv failed");

    WireBuffer header;
    // 262145 is one more than 256 KiB. Only the version byte follows, so the refusal has to come
    // from the announced length, before any attempt to read that much.
    buffer_put_int(header, 262145);
    buffer_put_char(header, 2);
    RunResult r = run_signer(to_string(header));
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("ssh_msg_recv: read: bad msg_len 262145\nssh_msg_recv failed\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(HostSignerTest, RefusesAKeyThatIsNotAHostKey) {
    // The request is valid in itself and names a real RSA key, but SetUp does not install that
    // one. It therefore passes the checks on the data and fails only when the key is looked up.
    const std::string data = valid_data("ssh-rsa", test_key("other_rsa_key")).encode();
    expect_refused(request(socket_fd(), data), "no matching hostkey found");
}

TEST_F(HostSignerTest, SignsNothingUnlessEnabledForAllHosts) {
    const std::string input = request(socket_fd(), valid_data("ssh-rsa", test_key("ssh_host_rsa_key")).encode());
    const std::string message = "hostsigner not enabled in " + config_path;
    // The last text enables signing inside a Host block, which does not count: the option has to
    // apply to all hosts.
    for (const char* config : {"", "EnableSSHKeysign no\n", "Host myhost\nEnableSSHKeysign yes\n"}) {
        SCOPED_TRACE(config);
        write_config(config);
        expect_refused(input, message);
    }
    // A missing configuration file is treated like one that does not enable signing.
    std::filesystem::remove(config_path);
    expect_refused(input, message);
    // One bad line is fatal even though the line before it enables signing.
    write_config("EnableSSHKeysign yes\nBogusOption\n");
    expect_refused(input, config_path + ": terminating, 1 bad configuration options");
}

TEST_F(HostSignerTest, NeedsReadableHostKeys) {
    const std::string input = request(socket_fd(), valid_data("ssh-rsa", test_key("ssh_host_rsa_key")).encode());
    // Without the set-user-id bit the user cannot open the root-only files.
    SetuidProgram plain("hostsigner", false);
    RunOptions options;
    options.input = input;
    RunResult r = plain.run_unprivileged({}, options);
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("could not open any host key\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");

    // Now the files can be opened but hold no key, which gives a different message from files that
    // cannot be opened.
    for (const char* name : host_key_names) install_host_key(name, "not a key\n");
    expect_refused(input, "no hostkey found");
}

// While it waits for the request, after the host keys were loaded, the
// process runs as the invoking user alone and holds no host key file open.
TEST_F(HostSignerTest, GivesUpPrivilegeBeforeReadingTheRequest) {
    int in_pipe[2];
    // Close-on-exec keeps the write end out of the started program. If it held a copy, closing
    // ours at the end would not bring end of input and waitpid would hang. The dup2 to standard
    // input clears the flag on the copy that the program needs.
    ASSERT_EQ(::pipe2(in_pipe, O_CLOEXEC), 0);
    UniqueFd write_end(in_pipe[1]);
    const std::string path = signer_.exec_path();
    const pid_t pid = ::fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        ::dup2(in_pipe[0], STDIN_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::setgroups(0, nullptr);
        // Groups go before the user, because once root is given up they can no longer be changed.
        // Setting the real, effective and saved ids together leaves the set-user-id bit as the
        // only source of privilege after exec.
        if (::setresgid(unprivileged_gid(), unprivileged_gid(), unprivileged_gid()) != 0 ||
            ::setresuid(unprivileged_uid(), unprivileged_uid(), unprivileged_uid()) != 0)
            ::_exit(126);
        ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    const std::string proc = "/proc/" + std::to_string(pid);
    // While a process is blocked in a system call, this file in /proc shows the call's number and
    // then its arguments in hexadecimal, so a read on descriptor 0 shows "0x0" as its first
    // argument.
    auto waiting_on_stdin = [&] {
        std::ifstream in(proc + "/syscall");
        long number = -1;
        std::string fd;
        in >> number >> fd;
        // Both tests are needed. For a process that is not blocked the file says "running"; the
        // failed extraction then sets number to 0, which is SYS_read on x86-64, and only the empty
        // fd string gives the right answer.
        return number == SYS_read && fd == "0x0";
    };
    // The limit keeps a program that never reaches the read from hanging the test; the expectation
    // after the loop then reports it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!waiting_on_stdin() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(waiting_on_stdin());

    const std::string status = read_file(proc + "/status");
    const std::string nobody = std::to_string(unprivileged_uid());
    const std::string nogroup = std::to_string(unprivileged_gid());
    // The four columns are the real, effective, saved and filesystem ids. The saved one matters as
    // much as the others, since a process could switch back to a saved id of 0.
    EXPECT_NE(status.find("\nUid:\t" + nobody + "\t" + nobody + "\t" + nobody + "\t" + nobody + "\n"),
              std::string::npos)
        << status;
    EXPECT_NE(status.find("\nGid:\t" + nogroup + "\t" + nogroup + "\t" + nogroup + "\t" + nogroup + "\n"),
              std::string::npos)
        << status;
    // Not dumpable: the user cannot attach to it or read its memory.
    struct stat proc_stat {};
    // The kernel gives a process's /proc files to its effective user while it is dumpable and to
    // root otherwise, so the owner reveals the setting.
    ASSERT_EQ(::stat((proc + "/mem").c_str(), &proc_stat), 0);
    EXPECT_EQ(proc_stat.st_uid, 0u);
    for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd")) {
        std::error_code ec;
        // With an error code the call returns an empty path instead of throwing if a link cannot
        // be read, and an empty path passes the check.
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        EXPECT_EQ(target.find(ssh_dir), std::string::npos) << target;
    }

    write_end.reset();  // end of input: the program gives up
    int wstatus = 0;
    ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
    EXPECT_TRUE(WIFEXITED(wstatus));
    // The same status as the refusals: end of input before a request is a fatal error, not a
    // normal exit.
    EXPECT_EQ(WEXITSTATUS(wstatus), 255);
}

}  // namespace
