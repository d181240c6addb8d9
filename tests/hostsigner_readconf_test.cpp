// The client configuration reader, driven by small configuration files.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <functional>
#include <string>

#include "compatibility.h"
#include "fatalcheck.h"
#include "logcapture.h"
#include "logging.h"
#include "readconf.h"
#include "testutil.h"
#include "utilities.h"

namespace {

// Holds the outcome of one configuration read. When completed is false, options may be only partly
// filled and without defaults, so the tests look at options only after completed or against the
// fatal text.
struct ConfigRun {
    // True when neither reading the file nor applying the defaults ended in a fatal error.
    bool completed = false;
    // Empty when the run completed, so comparing it with "" also checks for success.
    std::string fatal;   // the fatal message, with the file's path as "{path}"
    std::string stderr_text;
    ClientOptions options;
};

// Swaps the changing temporary path for a fixed marker, so that expected messages can be written
// as constants. The path must not be empty: an empty search text is found at position 0 every time
// and the loop would never end.
std::string with_placeholder(std::string text, const std::string& path) {
    // Each pass searches again from the start, which is fine because the marker does not contain
    // the path. A text that names the file twice gets both places replaced.
    for (size_t at; (at = text.find(path)) != std::string::npos;) text.replace(at, path.size(), "{path}");
    return text;
}

// Reads `config` as hostsigner does (host name "", defaults applied).
ConfigRun read_config(const std::string& config, uid_t real_uid = 0) {
    // The folder must outlive the load below, so it is a local of the whole function and not of a
    // smaller block.
    TempDir dir;
    const std::string path = dir.file("ssh_config");
    write_file(path, config, 0644);
    // This is a global that keeps its value between calls. Setting it on each call, with 0 (root)
    // as the default, stops a run made as 65534 from affecting the next test.
    original_real_uid = real_uid;
    ConfigRun run;
    // Must come before the load: keywords keep the first value given, so the reader has to be able
    // to tell an option that is not yet set from one that is.
    init_client_options(run.options);
    // Starts before the load so that messages printed while reading are caught; take() collects
    // them once the guarded call has returned.
    StderrCapture capture;
    const auto fatal = fatal_message([&] {
        // The empty host name decides which Host sections are active: "*" matches it, "myhost"
        // does not. The expected 1 means the file was found and read. EXPECT rather than ASSERT
        // lets the defaults be applied even if this check fails.
        EXPECT_EQ(load_client_config(path.c_str(), "", run.options), 1);
        apply_option_defaults(run.options);
    });
    run.completed = !fatal;
    // No fatal message becomes the empty string, which the list limit cases use as their mark for
    // success.
    run.fatal = with_placeholder(fatal.value_or(""), path);
    run.stderr_text = with_placeholder(capture.take(), path);
    return run;
}

// Builds files long enough to reach a limit. A count of zero gives an empty text.
std::string repeated(const std::string& line, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += line;
    return text;
}

// Keywords match in any letter case and may be followed by blanks or one "=". The first value in
// an active section wins, so "no" then "yes" gives 0, while a "no" under "Host myhost" is skipped
// and a later "yes" under "Host *" gives 1. An empty file shows the default, 0.
TEST(ReadConf, EnableSshKeysignFollowsKeywordCaseSectionsAndFirstValue) {
    struct Case {
        const char* config;
        int enabled;
    };
    const Case cases[] = {
        {"EnableSSHKeysign yes\n", 1},
        {"enablesshkeysign=yes\n", 1},
        {"  ENABLESSHKEYSIGN = true\r\n", 1},
        {"EnableSSHKeysign\tyes   \n", 1},
        {"", 0},
        {"EnableSSHKeysign no\nEnableSSHKeysign yes\n", 0},
        {"Host myhost\nEnableSSHKeysign yes\n", 0},
        {"Host *\nEnableSSHKeysign yes\n", 1},
        {"Host myhost other* *\nEnableSSHKeysign yes\n", 1},
        {"Host \"\"\nEnableSSHKeysign yes\n", 0},  // an empty word is no pattern
        {"Host myhost\nEnableSSHKeysign no\nHost *\nEnableSSHKeysign yes\n", 1},
        {"EnableSSHKeysign yes\nHost myhost\nEnableSSHKeysign no\n", 1},
        {"# EnableSSHKeysign no\n\n   \n\tEnableSSHKeysign yes\n", 1},
    };
    for (const auto& c : cases) {
        ConfigRun run = read_config(c.config);
        // Stops the test at the first file that fails to load, since its options would not be
        // worth checking. The message shows both the file and the fatal text.
        ASSERT_TRUE(run.completed) << c.config << run.fatal;
        EXPECT_EQ(run.options.enable_ssh_keysign, c.enabled) << c.config;
    }
}

TEST(ReadConf, ValueKindsStoreTheirValues) {
    struct Case {
        const char* config;
        // Each case brings its own check because the options differ in type. It returns void,
        // which ASSERT macros inside a lambda require.
        std::function<void(const ClientOptions&)> check;
    };
    // Numbers follow C prefixes: 0x16 is 22 and 010 is octal 8, while the tail of "22abc" is
    // dropped. Times add up their units, so 1h30m is 3600 + 1800 = 5400 seconds. Size suffixes are
    // powers of 1024 in either case, so 3g is 3 * 1073741824 = 3221225472, which needs more than
    // 32 signed bits.
    const Case cases[] = {
        {"Port 0x16\n", [](const ClientOptions& o) { EXPECT_EQ(o.port, 22); }},
        {"Port 010\n", [](const ClientOptions& o) { EXPECT_EQ(o.port, 8); }},
        {"Port 22abc\n", [](const ClientOptions& o) { EXPECT_EQ(o.port, 22); }},
        {"SetupTimeOut 30s\nServerAliveInterval 60\n",
         [](const ClientOptions& o) { EXPECT_EQ(o.server_alive_interval, 30); }},
        {"ConnectTimeout 1h30m\n", [](const ClientOptions& o) { EXPECT_EQ(o.connection_timeout, 5400); }},
        {"RekeyLimit 1G\n", [](const ClientOptions& o) { EXPECT_EQ(o.rekey_limit, 1073741824); }},
        {"RekeyLimit 3g\n", [](const ClientOptions& o) { EXPECT_EQ(o.rekey_limit, 3221225472LL); }},
        {"RekeyLimit 4294967295\n", [](const ClientOptions& o) { EXPECT_EQ(o.rekey_limit, 4294967295LL); }},
        {"RekeyLimit 16\n", [](const ClientOptions& o) { EXPECT_EQ(o.rekey_limit, 16); }},
        {"EscapeChar ^A\n", [](const ClientOptions& o) { EXPECT_EQ(o.escape_char, 1); }},
        {"EscapeChar ~\n", [](const ClientOptions& o) { EXPECT_EQ(o.escape_char, '~'); }},
        {"EscapeChar none\n", [](const ClientOptions& o) { EXPECT_EQ(o.escape_char, ESCAPE_CHAR_NONE); }},
        {"StrictHostKeyChecking ask\nVerifyHostKeyDNS false\n",
         [](const ClientOptions& o) {
             EXPECT_EQ(o.strict_host_key_checking, 2);
             EXPECT_EQ(o.verify_host_key_dns, 0);
         }},
        {"ControlMaster autoask\n", [](const ClientOptions& o) { EXPECT_EQ(o.control_master, 4); }},
        {"AddressFamily INET6\n", [](const ClientOptions& o) { EXPECT_EQ(o.address_family, AF_INET6); }},
        {"LogLevel debug2\n", [](const ClientOptions& o) { EXPECT_EQ(o.log_level, LOG_LEVEL_DEBUG2); }},
        {"Tunnel Ethernet\nTunnel point-to-point\n", [](const ClientOptions& o) { EXPECT_EQ(o.tun_open, 1); }},
        {"TunnelDevice any:3\n",
         [](const ClientOptions& o) {
             // The two sides of the colon are stored separately, and the word "any" becomes a
             // special id instead of a number.
             EXPECT_EQ(o.tun_local, TUNNEL_ID_ANY);
             EXPECT_EQ(o.tun_remote, 3);
         }},
        {"Protocol 2,1\nProtocol 1\n",
         [](const ClientOptions& o) { EXPECT_EQ(o.protocol, PROTOCOL_2 | PROTOCOL_1); }},
        {"Cipher blowfish\n", [](const ClientOptions& o) { EXPECT_EQ(o.cipher, 6); }},
        {"Ciphers gost89,gost89-cnt\nMACs hmac-gosthash\nKexAlgs diffie-hellman-ec-gost94\n",
         [](const ClientOptions& o) {
             EXPECT_EQ(o.ciphers, "gost89,gost89-cnt");
             EXPECT_EQ(o.macs, "hmac-gosthash");
             EXPECT_EQ(o.kex_algorithms, "diffie-hellman-ec-gost94");
         }},
        {"HostKeyAlgorithms ssh-gost2001,rsa\n",
         [](const ClientOptions& o) { EXPECT_EQ(o.hostkey_algorithms, "ssh-gost2001,rsa"); }},
        {"ECDHParam id-GostR3410-2001-CryptoPro-A-ParamSet\n",
         [](const ClientOptions& o) { EXPECT_EQ(o.ecdh_param, "id-GostR3410-2001-CryptoPro-A-ParamSet"); }},
        {"ProxyCommand = ssh -W %h:%p gw\n",
         [](const ClientOptions& o) { EXPECT_EQ(o.proxy_command, "ssh -W %h:%p gw"); }},
        {"LocalCommand   echo  \"a\"  b\n", [](const ClientOptions& o) { EXPECT_EQ(o.local_command, "echo  \"a\"  b"); }},
        {"User \"a b\"\nHostName h\nUser c\n",
         [](const ClientOptions& o) {
             // Quotes keep the blank inside one word and are themselves removed. The later "User
             // c" is ignored because a value is already set. LocalCommand differs: it takes the
             // rest of the line with quotes and inner blanks as written.
             EXPECT_EQ(o.user, "a b");
             EXPECT_EQ(o.host_name, "h");
         }},
        {"SmartcardDevice /lib/a.so\nPKCS11Provider /lib/b.so\n",
         [](const ClientOptions& o) { EXPECT_EQ(o.pkcs11_provider, "/lib/a.so"); }},
        {"DSAAuthentication no\nPubkeyAuthentication yes\nKeepAlive no\nTCPKeepAlive yes\n",
         [](const ClientOptions& o) {
             // DSAAuthentication and PubkeyAuthentication set the same option, so the first line
             // decides even though the second uses the other name. KeepAlive and TCPKeepAlive
             // share an option in the same way.
             EXPECT_EQ(o.pubkey_authentication, 0);
             EXPECT_EQ(o.tcp_keep_alive, 0);
         }},
        {"IdentityFile ~/a\nIdentityFile2 ~/b\nHost other\nIdentityFile ~/c\n",
         [](const ClientOptions& o) { EXPECT_EQ(o.identity_files, (std::vector<std::string>{"~/a", "~/b"})); }},
        {"SendEnv LANG LC_*\nSendEnv X\n",
         [](const ClientOptions& o) { EXPECT_EQ(o.send_env, (std::vector<std::string>{"LANG", "LC_*", "X"})); }},
        {"DynamicForward 1080\nLocalForward 8080 localhost:80\nRemoteForward 0 [::1]:22\n",
         [](const ClientOptions& o) {
             // A dynamic forward goes into the same list as the local ones, in file order, hence
             // two entries. The size is asserted first because the lines below index the list.
             ASSERT_EQ(o.local_forwards.size(), 2u);
             EXPECT_EQ(o.local_forwards[0].listen_port, 1080);
             // The host "socks" is what marks an entry as dynamic, as it has no fixed target.
             EXPECT_EQ(o.local_forwards[0].connect_host, "socks");
             EXPECT_EQ(o.local_forwards[1].connect_host, "localhost");
             EXPECT_EQ(o.local_forwards[1].connect_port, 80);
             ASSERT_EQ(o.remote_forwards.size(), 1u);
             // Port 0 is accepted as the listening port of a remote forward.
             EXPECT_EQ(o.remote_forwards[0].listen_port, 0);
             // The brackets only keep the colons of the IPv6 address apart from the port separator
             // and are not stored.
             EXPECT_EQ(o.remote_forwards[0].connect_host, "::1");
         }},
        {"RhostsAuthentication whatever else\nFallBackToRsh x\n",
         [](const ClientOptions& o) { EXPECT_EQ(o.enable_ssh_keysign, 0); }},
    };
    for (const auto& c : cases) {
        ConfigRun run = read_config(c.config);
        ASSERT_TRUE(run.completed) << c.config << run.fatal;
        // The check lambdas do not know which file they belong to, so the trace adds its text to
        // their failures. It lasts for one pass of the loop.
        SCOPED_TRACE(c.config);
        c.check(run.options);
    }
}

// Messages are compared whole, including the line number, so a change of wording or punctuation in
// the reader must be made here too.
TEST(ReadConf, BadValuesEndTheProgramWithTheirMessage) {
    struct Case {
        const char* config;
        const char* fatal;
    };
    // Several rows sit just past an accepted value. RekeyLimit 4G is 4294967296, one above the
    // largest accepted 4294967295, and 8 is refused where 16 passes. In "==yes" only the first "="
    // separates, so the argument counts as missing. Yes/no values are case sensitive, unlike
    // keywords.
    const Case cases[] = {
        {"EnableSSHKeysign Yes\n", "{path} line 1: Bad yes/no argument."},
        {"EnableSSHKeysign\n", "{path} line 1: Missing yes/no argument."},
        {"EnableSSHKeysign ==yes\n", "{path} line 1: Missing yes/no argument."},
        {"Port 22\nEnableSSHKeysign yes no\n", "{path} line 2: garbage at end of line; \"no\"."},
        {"EnableSSHKeysign yes # comment\n", "{path} line 1: garbage at end of line; \"#\"."},
        {"StrictHostKeyChecking maybe\n", "{path} line 1: Bad yes/no/ask argument."},
        {"VerifyHostKeyDNS\n", "{path} line 1: Missing yes/no/ask argument."},
        {"Port abc\n", "{path} line 1: Bad number."},
        {"Port\n", "{path} line 1: Missing argument."},
        {"Port 99999999999\n", "{path} line 1: Bad number."},
        {"ConnectTimeout 5x\n", "{path} line 1: invalid time value."},
        {"ServerAliveInterval\n", "{path} line 1: missing time value."},
        {"HostName\n", "{path} line 1: Missing argument."},
        {"ProxyCommand =  \n", "{path} line 1: Missing argument."},
        {"Cipher aes128-ctr\n", "{path} line 1: Bad cipher 'aes128-ctr'."},
        {"Cipher nonesuch\n", "{path} line 1: Bad cipher 'nonesuch'."},
        {"Ciphers aes128-ctr,3des\n", "{path} line 1: Bad SSH2 cipher spec 'aes128-ctr,3des'."},
        {"KexAlgs diffie-hellman-group14-sha256\n",
         "{path} line 1: Bad SSH2 KEX spec 'diffie-hellman-group14-sha256'."},
        {"MACs hmac-none\n", "{path} line 1: Bad SSH2 Mac spec 'hmac-none'."},
        {"HostKeyAlgorithms ssh-rsa,rsa1\n",
         "{path} line 1: Bad protocol 2 host key algorithms 'ssh-rsa,rsa1'."},
        {"ECDHParam no-such-curve\n", "{path} line 1: Bad ECDH param 'no-such-curve'."},
        {"Protocol 3\n", "{path} line 1: Bad protocol spec '3'."},
        {"LogLevel LOUD\n", "{path} line 1: unsupported log level 'LOUD'"},
        {"LogLevel\n", "{path} line 1: unsupported log level '<NONE>'"},
        {"EscapeChar ab\n", "{path} line 1: Bad escape character."},
        {"EscapeChar ^\x01\n", "{path} line 1: Bad escape character."},
        {"RekeyLimit 4G\n", "{path} line 1: RekeyLimit too large"},
        {"RekeyLimit 99999999999999999999999\n", "{path} line 1: RekeyLimit too large"},
        {"RekeyLimit 8\n", "{path} line 1: RekeyLimit too small"},
        {"RekeyLimit 1T\n", "{path} line 1: Invalid RekeyLimit suffix"},
        {"RekeyLimit 1KB\n", "{path} line 1: Invalid RekeyLimit suffix"},
        {"RekeyLimit K\n", "{path} line 1: Bad number."},
        {"AddressFamily inet5\n", "Unsupported AddressFamily \"inet5\""},
        {"AddressFamily\n", "{path} line 1: missing address family."},
        {"ControlMaster Yes\n", "{path} line 1: Bad ControlMaster argument."},
        {"ControlMaster\n", "{path} line 1: Missing ControlMaster argument."},
        {"Tunnel maybe\n", "{path} line 1: Bad yes/point-to-point/ethernet/no argument: maybe"},
        {"Tunnel\n", "{path} line 1: Missing yes/point-to-point/ethernet/no argument."},
        {"TunnelDevice 1:x\n", "{path} line 1: Bad tun device."},
        {"SendEnv LANG \"A=B\"\n", "{path} line 1: Invalid environment name."},
        {"LocalForward\n", "{path} line 1: Missing port argument."},
        {"LocalForward 8080\n", "{path} line 1: Missing target argument."},
        {"RemoteForward 8080 host\n", "{path} line 1: Bad forwarding specification."},
        {"DynamicForward 1080:h:80\n", "{path} line 1: Bad forwarding specification."},
        {"Host *\nIdentityFile\n", "{path} line 2: Missing argument."},
    };
    for (const auto& c : cases) {
        ConfigRun run = read_config(c.config);
        // EXPECT keeps the loop going, so one wrong row does not hide the results of the others.
        EXPECT_FALSE(run.completed) << c.config;
        EXPECT_EQ(run.fatal, c.fatal) << c.config;
    }
}

TEST(ReadConf, ForwardingThatIsCutToFitIsRefused) {
    // "LocalForward 8080 <host>:80" joined is 261 bytes, more than the 256 a
    // forwarding text holds; cut, it would forward to another host.
    const std::string config = "LocalForward 8080 " + std::string(250, 'h') + ":80\n";
    // An empty string here would mean the overlong target had been accepted.
    EXPECT_EQ(read_config(config).fatal, "{path} line 1: Bad forwarding specification.");
}

TEST(ReadConf, PrivilegedLocalPortsNeedRootOnlyInActiveSections) {
    const char* const privileged = "LocalForward 80 localhost:80\n";
    // The user id 65534 stands for an ordinary user. This message carries no path or line number,
    // unlike most argument errors.
    EXPECT_EQ(read_config(privileged, 65534).fatal, "Privileged ports can only be forwarded by root.");
    // 1023 is the highest privileged port, so this checks the upper edge, and also that dynamic
    // forwards fall under the same rule.
    EXPECT_EQ(read_config("DynamicForward 1023\n", 65534).fatal,
              "Privileged ports can only be forwarded by root.");
    EXPECT_TRUE(read_config(privileged, 0).completed);
    // The section does not match the empty host name, so its forward is neither added nor checked
    // against the user.
    EXPECT_TRUE(read_config(std::string("Host myhost\n") + privileged, 65534).completed);
    // The listening port of a remote forward is opened on the other machine, so local root rights
    // do not matter.
    EXPECT_TRUE(read_config("RemoteForward 80 localhost:80\n", 65534).completed);
}

TEST(ReadConf, ListLimits) {
    struct Case {
        // An owning string, because the files are joined at run time; a plain pointer would be
        // left dangling once the temporary was gone.
        std::string config;
        const char* fatal;
    };
    const Case cases[] = {
        {repeated("IdentityFile f\n", 100), ""},
        {repeated("IdentityFile f\n", 101), "{path} line 101: Too many identity files specified (max 100)."},
        {repeated("SendEnv A B C D\n", 64), ""},
        {repeated("SendEnv A B C D\n", 64) + "SendEnv E\n", "{path} line 65: too many send env."},
        {repeated("LocalForward 8080 h:80\n", 100), ""},
        {repeated("LocalForward 8080 h:80\n", 101), "Too many local forwards (max 100)."},
        {repeated("RemoteForward 8080 h:80\n", 101), "Too many remote forwards (max 100)."},
        {"Host other\n" + repeated("IdentityFile f\n", 200), ""},
    };
    for (const auto& c : cases) {
        ConfigRun run = read_config(c.config);
        // Only the first 40 characters are shown, since a failing file can run to a hundred lines
        // or more.
        EXPECT_EQ(run.fatal, c.fatal) << c.config.substr(0, 40);
    }
}

TEST(ReadConf, UnknownKeywordsAreCountedAndFatalAfterTheWholeFile) {
    ConfigRun run = read_config("ForwardAgent yes\nNoSuchKeyword x\nPort 22\nAlsoUnknown\n");
    EXPECT_EQ(run.fatal, "{path}: terminating, 2 bad configuration options");
    EXPECT_NE(run.stderr_text.find("{path}: line 2: Bad configuration option: NoSuchKeyword\n"),
              std::string::npos);
    EXPECT_NE(run.stderr_text.find("{path}: line 4: Bad configuration option: AlsoUnknown\n"),
              std::string::npos);
}

TEST(ReadConf, UnsupportedKeywordsAreReportedAndIgnored) {
    // The extra word "please" would be an error after a supported yes/no keyword; here the rest of
    // the line is not looked at.
    ConfigRun run = read_config("GSSAPIAuthentication yes please\nEnableSSHKeysign yes\n");
    ASSERT_TRUE(run.completed) << run.fatal;
    EXPECT_EQ(run.options.enable_ssh_keysign, 1);
    // Comparing the whole captured text also proves that nothing else was printed.
    EXPECT_EQ(run.stderr_text, "{path} line 1: Unsupported option \"GSSAPIAuthentication\"\n");
}

TEST(ReadConf, LongLinesAreReadInPieces) {
    // 1023 characters fill one piece; the rest of the line is the next one.
    const std::string config = "# " + std::string(1021, 'x') + "EnableSSHKeysign yes\n";
    ConfigRun run = read_config(config);
    ASSERT_TRUE(run.completed) << run.fatal;
    // The comment mark and its blank plus 1021 letters make exactly 1023 characters, so the
    // keyword begins the second piece and is parsed as a line of its own. Read as one line, it
    // would all be a comment and the option would stay 0.
    EXPECT_EQ(run.options.enable_ssh_keysign, 1);
    // The tail of a long comment can also be taken for an unknown keyword and so end the program.
    EXPECT_EQ(read_config("# " + std::string(1021, 'x') + "Bogus\n").fatal,
              "{path}: terminating, 1 bad configuration options");
}

TEST(ReadConf, MissingFileIsNotAnError) {
    ClientOptions options;
    init_client_options(options);
    // Called directly because read_config always creates its file and expects 1. The result 0
    // reports that there was no file to read, and the defaults can still be applied afterwards.
    EXPECT_EQ(load_client_config("/nonexistent/ssh_config", "", options), 0);
    apply_option_defaults(options);
    EXPECT_EQ(options.enable_ssh_keysign, 0);
}

}  // namespace
