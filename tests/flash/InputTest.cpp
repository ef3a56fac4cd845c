// korvo-flash's input: the command line, port lists and names, and the JSON it writes.
#include "tests/flash/FlashSupport.h"

#include "flash/Json.h"
#include "flash/PortNames.h"
#include "flash/RecordFiles.h"
#include "image/Sha256.h"

#include <climits>
#include <filesystem>
#include <tuple>

#include <sys/stat.h>
#include <unistd.h>

using namespace flashtest;
using korvo::flash::TCommand;

namespace {

// Feeds literal inputs to the parser, the port-list reader, the text encoders and the file opener,
// and compares what comes back with exact texts. Parse builds an argument vector the way a system
// would, with the program's name first, so the words of a case start at index 1. The pointers in
// it borrow from args and are good only during the call. Most tests are tables walked by one loop;
// the file tests first build their folders, links and odd files in a temporary directory, because
// the answers depend on owners and modes.
korvo::flash::TParseResult Parse(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"korvo-flash"};
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    return korvo::flash::ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(FlashCommandLine, WrongLinesAreRefusedWithTheirReason) {
    struct Case {
        std::vector<std::string> Args;
        const char* Error;
    };
    // The messages are compared whole, so a changed word in the parser needs the same change here.
    // The first word is taken as the command, which is why --version followed by update is an
    // unknown command. A following option does not serve as a value for --port, yet -1 does reach
    // --max-resends, where the range refuses it. The address ::1:80 is refused because its last
    // colon could belong to the address or introduce the port.
    const Case cases[] = {
        {{}, "name a command: update, watch, identify or ports"},
        {{"flash"}, "unknown command 'flash'; the commands are update, watch, identify and ports"},
        {{"--version", "update"},
         "unknown command '--version'; the commands are update, watch, "
         "identify and ports"},
        {{"watch", "--port", "a", "--report", "x", "--report", "y"}, "--report is given twice"},
        {{"identify", "--port", "a", "--report", "x"}, "--report does not go with identify"},
        {{"update"}, "name at least one port with --port or --ports-from"},
        {{"update", "--port"}, "--port needs a value"},
        {{"update", "--port", "--json"}, "--port needs a value"},
        {{"update", "--port="}, "--port needs a value"},
        {{"update", "--port", "a", "--image", "x", "--image", "y"}, "--image is given twice"},
        {{"update", "--port", "a", "--log", "x", "--log=y"}, "--log is given twice"},
        {{"update", "--port", "a", "--force", "--ask"}, "--force and --ask do not go together"},
        {{"update", "--port", "a", "--json=yes"}, "--json takes no value"},
        {{"update", "--port", "a", "-x"}, "unknown option -x"},
        {{"update", "--port", "a", "b"}, "unexpected argument 'b'"},
        {{"identify", "--port", "a", "--image", "x"}, "--image does not go with identify"},
        {{"identify", "--port", "a", "--force"}, "--force does not go with identify"},
        {{"ports", "--port", "a"}, "--port does not go with ports"},
        {{"help", "update"}, "help takes no arguments"},
        {{"watch", "--port", "a", "--presence", "RTS"}, "--presence takes CTS, DSR or DCD"},
        {{"update", "--port", "a", "--presence", "DSR"}, "--presence does not go with update"},
        {{"update", "--port", "a", "--status", ":8080"}, "--status does not go with update"},
        {{"watch", "--port", "a", "--status", "host:0"},
         "--status takes ADDRESS:PORT with a port from 1 to 65535"},
        {{"watch", "--port", "a", "--status", "::1:80"},
         "--status takes an IPv6 address in brackets: [::1]:8080"},
        {{"watch", "--port", "a", "--status", "a/b:80"},
         "--status takes an address of letters, digits, dots, colons and hyphens"},
        {{"watch", "--port", "a", "--station", "x", "--station=y"}, "--station is given twice"},
        {{"update", "--port", "a", "--max-resends", "-1"},
         "--max-resends takes a whole number from 0 to 100000, not '-1'"},
        {{"watch", "--port", "a", "--max-passes=0"},
         "--max-passes takes a whole number from 1 to 100, not '0'"},
        {{"update", "--port", "a", "--max-passes", "101"},
         "--max-passes takes a whole number from 1 to 100, not '101'"},
        {{"update", "--port", "a", "--max-resends", "99999999999"},
         "--max-resends takes a whole number from 0 to 100000, not '99999999999'"},
        {{"update", "--port", "a", "--max-passes", "2", "--max-passes", "3"},
         "--max-passes is given twice"},
        {{"identify", "--port", "a", "--max-resends", "1"},
         "--max-resends does not go with identify"},
    };
    // The arguments are printed with a failure because the rows share one assertion and its line
    // alone would not tell which row failed.
    for (const Case& c : cases) {
        const korvo::flash::TParseResult result = Parse(c.Args);
        EXPECT_EQ(result.Error, c.Error) << testing::PrintToString(c.Args);
    }
    // No argument vector at all, or one that ends early, is only a missing command.
    EXPECT_EQ(korvo::flash::ParseCommandLine(0, nullptr).Error,
              "name a command: update, watch, identify or ports");
    const char* const cut[] = {"korvo-flash", "update", nullptr};
    // The count says five, but the array ends with a null at index 2. The parser must stop at that
    // null, since indices 3 and 4 lie beyond the array; what it has read by then is update without
    // a port.
    EXPECT_EQ(korvo::flash::ParseCommandLine(5, cut).Error,
              "name at least one port with --port or --ports-from");
}

TEST(FlashCommandLine, GoodLinesGiveTheirOptions) {
    // Values come both as the next word and after an equals sign, and the two forms of --port must
    // add to one list in the order given. Unlike --image or --log, --port may be repeated.
    const auto update = Parse({"update", "--port", "/dev/ttyUSB0", "--port=/dev/ttyUSB1",
                               "--ports-from", "list", "--image=fw.img", "--force", "--no-verify",
                               "--json", "--log", "logs", "--max-resends", "4", "--max-passes=5"});
    // An assertion that ends the test, because the checks below would only repeat the failure on
    // options that were not fully read.
    ASSERT_TRUE(update.Ok()) << update.Error;
    const korvo::flash::TOptions& o = update.Options;
    EXPECT_EQ(o.Command, TCommand::Update);
    EXPECT_EQ(o.Ports, (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB1"}));
    EXPECT_EQ(o.PortFiles, std::vector<std::string>{"list"});
    EXPECT_EQ(o.Image, "fw.img");
    EXPECT_TRUE(o.Force);
    EXPECT_FALSE(o.Ask);
    // The option is negative and the field positive: --no-verify has to clear Verify.
    EXPECT_FALSE(o.Verify);
    EXPECT_TRUE(o.Json);
    EXPECT_EQ(o.LogDir, "logs");
    EXPECT_EQ(o.MaxResends, 4);
    EXPECT_EQ(o.MaxPasses, 5);
    // A limit that was not given must stay distinct from a given one; zero cannot be given, as the
    // accepted range starts at 1.
    EXPECT_FALSE(Parse({"watch", "--port", "a"}).Options.MaxPasses); // the engine's default

    const auto watch = Parse(
        {"watch", "--port", "a", "--presence", "DCD", "--station", "line 3", "--status", "8080"});
    ASSERT_TRUE(watch.Ok()) << watch.Error;
    EXPECT_EQ(watch.Options.Presence, "DCD");
    EXPECT_EQ(watch.Options.Station, "line 3");
    // A port alone, with or without its colon, gets the loopback address, so listening on other
    // interfaces has to be asked for by name, as with 0.0.0.0. The brackets only separate an IPv6
    // address from its port and are not part of the host. 65535 is the highest port accepted.
    const std::tuple<std::string, std::string, int> addresses[] = {
        {"8080", "127.0.0.1", 8080},
        {":80", "127.0.0.1", 80},
        {"0.0.0.0:9100", "0.0.0.0", 9100},
        {"[::1]:65535", "::1", 65535},
        {"station-3.local:8080", "station-3.local", 8080}};
    for (const auto& [text, host, port] : addresses) {
        // Fresh for each row, so that a parser that left them untouched could not pass with the
        // previous row's host and port.
        std::string gotHost, error;
        int gotPort = 0;
        EXPECT_TRUE(korvo::flash::ParseStatusAddress(text, gotHost, gotPort, error)) << text;
        EXPECT_EQ(gotHost, host);
        EXPECT_EQ(gotPort, port);
    }

    EXPECT_EQ(Parse({"identify", "--ports-from", "list"}).Options.Command, TCommand::Identify);
    EXPECT_EQ(Parse({"ports", "--json"}).Options.Command, TCommand::Ports);
    // A help option wins wherever it stands, even behind an unknown command, while the word help
    // counts only as the command. The first element spells out the vector type because the bare
    // braces after it cannot give one to the loop.
    for (const auto& help : {std::vector<std::string>{"--help"},
                             {"help"},
                             {"-h"},
                             {"update", "--port", "a", "--help"},
                             {"nonsense", "-h"}}) {
        const auto result = Parse(help);
        EXPECT_TRUE(result.Ok());
        EXPECT_EQ(result.Options.Command, TCommand::Help);
    }
}

TEST(FlashPortNames, ListsAndFileNames) {
    TempDir dir;
    // One list with each oddity a line may have: a byte-order mark, a CRLF ending, blank and
    // tab-only lines, leading spaces, a comment after a name, and no newline at the end. A #
    // begins a comment at the start of a line or after a space, so /dev/a#b stays whole.
    const std::string list = dir.WriteText(
        "ports.txt",
        "\xEF\xBB\xBF/dev/ttyUSB2\n# line 1\n/dev/ttyUSB0\r\n\n   /dev/ttyUSB1  # fixture 2\n"
        "#/dev/x\n/dev/a#b\n\t\n/dev/last");
    // Starts with an entry because the reader appends: ports named earlier must survive, and stay
    // in front.
    std::vector<std::string> ports = {"first"};
    std::string error;
    ASSERT_TRUE(korvo::flash::ReadPortsFile(list, ports, error)) << error;
    EXPECT_EQ(ports, (std::vector<std::string>{"first", "/dev/ttyUSB2", "/dev/ttyUSB0",
                                               "/dev/ttyUSB1", "/dev/a#b", "/dev/last"}));
    const std::pair<std::string, std::string> unreadable[] = {
        {dir.File("missing"), "No such file or directory"},
        {dir.Path().string(), "Is a directory"}};
    for (const auto& [path, reason] : unreadable) {
        EXPECT_FALSE(korvo::flash::ReadPortsFile(path, ports, error));
        EXPECT_EQ(error, "cannot read the port list " + path + ": " + reason);
    }
    // A NUL byte would cut a name short unseen: the list is refused.
    constexpr char kNulList[] = "/dev/ttyUSB0\n/dev/tty\0USB1\n";
    // The length is passed because a string made from the bare pointer would end at the NUL under
    // test; the 1 taken off is the literal's own terminator.
    const std::string nul = dir.WriteText("nul.txt", std::string(kNulList, sizeof kNulList - 1));
    EXPECT_FALSE(korvo::flash::ReadPortsFile(nul, ports, error));
    EXPECT_EQ(error, "the port list " + nul + " has a NUL byte on line 2");
    // Names the system does not take are refused before any port is opened.
    const std::string longName = "/dev/" + std::string(PATH_MAX, 'x');
    // One byte over the limit for a single part, 256 against 255, while the whole path stays far
    // below 4095. The name above breaks both limits and must be reported for the path's. The
    // 255-byte part below is the longest that passes.
    const std::string longPart = "/dev/" + std::string(NAME_MAX + 1, 'y');
    EXPECT_NE(korvo::flash::CheckPortNames({longName}).find("is longer than 4095 bytes"),
              std::string::npos);
    EXPECT_NE(korvo::flash::CheckPortNames({longPart}).find("is longer than 255 bytes"),
              std::string::npos);
    EXPECT_EQ(korvo::flash::CheckPortNames({"/dev/" + std::string(NAME_MAX, 'z')}), "");

    // As Windows tools save a list: UTF-16 by its byte-order mark, with letters beyond the BMP
    // (a surrogate pair) and damage that must show rather than vanish.
    const std::pair<std::string, std::vector<std::string>> encoded[] = {
        {std::string("\xFF\xFE"
                     "C\0O\0M\0"
                     "3\0\r\0\n\0\x1F\x04\x3E\x04\x40\x04\x42\x04\n\0",
                     24),
         {"COM3", "\xD0\x9F\xD0\xBE\xD1\x80\xD1\x82"}},
        {std::string("\xFE\xFF\0C\0O\0M\0"
                     "7\0\n\xD8\x3D\xDE\x00\0\n\x4E\x2D",
                     20),
         {"COM7", "\xF0\x9F\x98\x80", "\xE4\xB8\xAD"}},
        {std::string("\xFF\xFE"
                     "a\0\x00\xD8"
                     "b\0c",
                     9),
         {"a\xEF\xBF\xBD"
          "b\xEF\xBF\xBD"}},
        {"\xE6\x97\xA5\xE6\x9C\xAC COM4", {"\xE6\x97\xA5\xE6\x9C\xAC COM4"}},
    };
    // The first two rows are the same kind of list in either byte order; D83D DE00 joins to
    // U+1F600, four bytes in UTF-8. In the third, the lone surrogate D800 and the odd last byte
    // each become U+FFFD. The zero bytes of UTF-16 must not trip the NUL refusal tested above.
    // Without a mark the bytes are kept as UTF-8, and a space inside a name stays.
    for (const auto& [bytes, expected] : encoded) {
        std::vector<std::string> read;
        ASSERT_TRUE(korvo::flash::ReadPortsFile(dir.WriteText("encoded.txt", bytes), read, error));
        EXPECT_EQ(read, expected);
    }

    // The result must be a single file name that cannot climb out of its folder: the leading dots
    // and slashes go, and other slashes, spaces and signs become underscores. When nothing is left
    // the name is port, so different inputs can give the same name.
    const std::pair<std::string, std::string> names[] = {
        {"/dev/ttyUSB0", "dev_ttyUSB0"},
        {"/dev/serial/by-id/usb-FTDI_A1-if00", "dev_serial_by-id_usb-FTDI_A1-if00"},
        {"COM3", "COM3"},
        {"nul", "nul"},
        {"COM10", "COM10"},
        {"../../etc/passwd", "etc_passwd"},
        {"..", "port"},
        {"a b;c*", "a_b_c_"},
        {"", "port"},
    };
    for (const auto& [port, name] : names)
        EXPECT_EQ(korvo::flash::SafeFileName(port), name) << port;
}

TEST(FlashJson, StringsStayValidJson) {
    // Bytes that are not valid UTF-8 are written as a visible backslash text, itself escaped for
    // JSON: byte FF reads back as the four characters \xff. C5 opens a two-byte sequence that
    // never ends, and ED A0 80 would encode a surrogate, which UTF-8 forbids, so each of its bytes
    // is escaped.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "\"plain\""},
        {"quote \" and \\", "\"quote \\\" and \\\\\""},
        {"line\nend\ttab\x01", "\"line\\nend\\ttab\\u0001\""},
        {"brak urządzenia", "\"brak urządzenia\""},
        {"bad \xff byte", "\"bad \\\\xff byte\""},
        {"bad \xfe byte", "\"bad \\\\xfe byte\""},
        {"cut \xC5", "\"cut \\\\xc5\""},
        {"surrogate \xED\xA0\x80", "\"surrogate \\\\xed\\\\xa0\\\\x80\""},
    };
    for (const auto& [text, json] : cases) {
        EXPECT_EQ(korvo::flash::JsonString(text), json);
        // Qt's parser serves as a second opinion, independent of the expected texts above.
        const std::string object = korvo::flash::TJsonObject().Add("k", text).Text();
        EXPECT_TRUE(QJsonDocument::fromJson(QByteArray::fromStdString(object)).isObject())
            << object;
    }
}

} // namespace

namespace {

TEST(FlashJson, NamesReachTheTerminalVisibleAndJsonDistinct) {
    const std::pair<std::string, std::string> cases[] = {
        {"/dev/ttyUSB0", "/dev/ttyUSB0"}, {"port\x1b[2Jx", "port\\x1b[2Jx"},
        {"a\nb\x7f", "a\\x0ab\\x7f"},     {"bad \xff", "bad \\xff"},
        {"c1 \xC2\x9B", "c1 \\u009b"},    {"zażółć", "zażółć"},
    };
    for (const auto& [text, shown] : cases)
        EXPECT_EQ(korvo::flash::VisibleText(text), shown);
    // Two different bad names must not become one in the output, as they would if each bad byte
    // turned into the same replacement character.
    EXPECT_NE(korvo::flash::JsonString("a\xff"), korvo::flash::JsonString("a\xfe"));
    EXPECT_NE(korvo::flash::JsonString("a\x01"), korvo::flash::JsonString("a\x02"));
    EXPECT_EQ(korvo::flash::UtcTimeText(
                  std::chrono::system_clock::time_point(std::chrono::milliseconds(1715938212345))),
              "2024-05-17T09:30:12.345Z");
}

TEST(FlashRecords, Sha256OfKnownTexts) {
    // Published test values. The empty text is padding alone; a million bytes are exactly 15625
    // blocks of 64, so the padding needs a block of its own.
    const std::pair<std::string, std::string> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [text, digest] : cases) {
        korvo::image::TSha256 sha;
        sha.Add(text);
        EXPECT_EQ(sha.HexDigest(), digest);
    }
    EXPECT_EQ(korvo::flash::CsvField("plain"), "plain");
    // A comma or a quote puts the field in quotes, and each quote inside is doubled.
    EXPECT_EQ(korvo::flash::CsvField("a, \"b\""), "\"a, \"\"b\"\"\"");
}

TEST(FlashRecords, AppendedFilesFollowNoLinkAndAreNeverMadeWhereEveryoneWrites) {
    TempDir dir;
    const std::string target = dir.WriteText("target", "");
    const std::string link = dir.File("link.log");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // Opening a FIFO to write normally waits for a reader, and none comes here, so the refusal
    // must also arrive without hanging.
    const std::string fifo = dir.File("fifo.log");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string open = dir.File("open");
    ASSERT_EQ(mkdir(open.c_str(), 0777), 0);
    // The umask trims the mode given to mkdir, for example 0777 to 0755 under 022, so the mode is
    // set again.
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    const std::string sticky = dir.File("sticky");
    ASSERT_EQ(mkdir(sticky.c_str(), 0777), 0);
    // With the sticky bit, users cannot remove or rename each other's entries, which is what makes
    // the same open folder acceptable below.
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    struct Case {
        std::string Path;
        std::string Error; // empty: it opens
    };
    const Case cases[] = {
        {dir.File("new.log"), ""},
        {link, "it is a symbolic link, which is not followed"},
        {fifo, "it is not a regular file"},
        {open + "/x.log", "the folder " + open +
                              " may be written by everyone and has no sticky bit, so no file is "
                              "made there"},
        {sticky + "/x.log", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path);
        bool created = false;
        std::string error;
        korvo::flash::TAppendFile file;
        // Success and an empty error must go together, so each row checks both the returned value
        // and the text.
        EXPECT_EQ(file.Open(c.Path, created, error), c.Error.empty());
        EXPECT_EQ(error, c.Error);
    }
    std::ifstream target_(target);
    EXPECT_EQ(target_.peek(), std::char_traits<char>::eof()); // nothing went through the link
}

// As root (the station as a service of the system's, or run by hand), no file is appended to
// through a folder link that another user planted in a folder everyone may write to, nor a file
// of another user's, nor one with a second name; the kernel's protected-symlinks rule may be off.
TEST(FlashRecords, RootFollowsNoLinkAnotherUserPlantedAndWritesNoFileOfAnother) {
    // Giving a link or a file to another user takes root's rights.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to pose as another user's link";
    constexpr uid_t kOther = 65534; // nobody
    TempDir dir;
    const std::string shared = dir.File("tmp");
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string closed = dir.File("closed");
    ASSERT_EQ(mkdir(closed.c_str(), 0755), 0);
    const std::string secret = dir.File("root-only");
    ASSERT_EQ(mkdir(secret.c_str(), 0700), 0);
    // Every planted link leads to the same root-only folder, so only the link's owner and the
    // folder it lies in differ between cases. The owner is changed with lchown because chown would
    // follow the link and give away the folder itself. The checks are EXPECT because ASSERT cannot
    // be used in a function that returns a value.
    const auto plant = [&](const std::string& at, uid_t owner) {
        EXPECT_EQ(symlink(secret.c_str(), at.c_str()), 0);
        EXPECT_EQ(lchown(at.c_str(), owner, owner), 0);
        return at;
    };
    const std::string planted = plant(shared + "/logs", kOther);
    const std::string own = plant(shared + "/mine", 0);
    const std::string elsewhere = plant(closed + "/theirs", kOther);
    const std::string theirs = dir.WriteText("theirs.csv", "");
    ASSERT_EQ(chown(theirs.c_str(), kOther, kOther), 0);
    const std::string twice = dir.WriteText("twice.csv", "");
    ASSERT_EQ(link(twice.c_str(), (dir.File("second-name.csv")).c_str()), 0);
    struct Case {
        std::string Path;
        std::string Error; // empty: it opens
    };
    const std::string refused = "the folder link " + planted +
                                " belongs to another user, in a folder everyone may write to, so "
                                "it is not followed";
    // The link is a folder on the way, not the last part of the path, so refusing links at the
    // file alone would miss it. In the second row the folder deeper does not exist, and the link
    // must still be the reason given. Both accepted rows reach the same station.log: the first
    // creates it and the second opens it again.
    const Case cases[] = {
        {planted + "/station.log", refused},
        {planted + "/deeper/station.log", refused},
        {own + "/station.log", ""},       // the follower's own link
        {elsewhere + "/station.log", ""}, // in a folder only its owner may write to
        {theirs, "it belongs to another user, so root adds nothing to it"},
        {twice, "it has more than one name (a hard link), so nothing is added to it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path);
        bool created = false;
        std::string error;
        korvo::flash::TAppendFile file;
        EXPECT_EQ(file.Open(c.Path, created, error), c.Error.empty());
        EXPECT_EQ(error, c.Error);
    }
    std::string error;
    EXPECT_FALSE(korvo::flash::MakeFolder(planted + "/day", error));
    EXPECT_EQ(error, refused);
    // The refusal must come before anything is made; a folder here would show that the link had
    // been followed.
    EXPECT_FALSE(std::filesystem::exists(secret + "/day"));

    // korvo-flash refuses the run before anything is sent.
    for (const auto& option : {std::string("--log"), std::string("--report")}) {
        // --log names a folder, so the planted link itself is given, while --report names a file
        // and gets one beneath the link.
        const TRun run = RunFlash({"watch", "--port", "/dev/null-port", option,
                                   planted + (option == "--log" ? "" : "/report.csv")});
        EXPECT_EQ(run.Status, korvo::flash::kExitUsage) << option;
        EXPECT_NE(run.Err.find("belongs to another user"), std::string::npos) << run.Err;
    }
}

} // namespace
