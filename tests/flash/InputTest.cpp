// korvo-flash's input: the command line, port lists and names, and the JSON it writes.
#include "tests/flash/FlashSupport.h"

#include "flash/Json.h"
#include "flash/PortNames.h"

#include <unistd.h>

using namespace flashtest;
using korvo::flash::TCommand;

namespace {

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
    const Case cases[] = {
        {{}, "name a command: update, identify or ports"},
        {{"flash"}, "unknown command 'flash'; the commands are update, identify and ports"},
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
    };
    for (const Case& c : cases) {
        const korvo::flash::TParseResult result = Parse(c.Args);
        EXPECT_EQ(result.Error, c.Error) << testing::PrintToString(c.Args);
    }
    // No argument vector at all, or one that ends early, is only a missing command.
    EXPECT_EQ(korvo::flash::ParseCommandLine(0, nullptr).Error, "name a command: update, "
                                                                "identify or ports");
    const char* const cut[] = {"korvo-flash", "update", nullptr};
    EXPECT_EQ(korvo::flash::ParseCommandLine(5, cut).Error,
              "name at least one port with --port or --ports-from");
}

TEST(FlashCommandLine, GoodLinesGiveTheirOptions) {
    const auto update =
        Parse({"update", "--port", "/dev/ttyUSB0", "--port=/dev/ttyUSB1", "--ports-from", "list",
               "--image=fw.img", "--force", "--no-verify", "--json", "--log", "logs"});
    ASSERT_TRUE(update.Ok()) << update.Error;
    const korvo::flash::TOptions& o = update.Options;
    EXPECT_EQ(o.Command, TCommand::Update);
    EXPECT_EQ(o.Ports, (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB1"}));
    EXPECT_EQ(o.PortFiles, std::vector<std::string>{"list"});
    EXPECT_EQ(o.Image, "fw.img");
    EXPECT_TRUE(o.Force);
    EXPECT_FALSE(o.Ask);
    EXPECT_FALSE(o.Verify);
    EXPECT_TRUE(o.Json);
    EXPECT_EQ(o.LogDir, "logs");

    EXPECT_EQ(Parse({"identify", "--ports-from", "list"}).Options.Command, TCommand::Identify);
    EXPECT_EQ(Parse({"ports", "--json"}).Options.Command, TCommand::Ports);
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
    const std::string list =
        dir.WriteText("ports.txt", "# line 1\n/dev/ttyUSB0\r\n\n   /dev/ttyUSB1  \n#/dev/x\n");
    std::vector<std::string> ports = {"first"};
    std::string error;
    ASSERT_TRUE(korvo::flash::ReadPortsFile(list, ports, error)) << error;
    EXPECT_EQ(ports, (std::vector<std::string>{"first", "/dev/ttyUSB0", "/dev/ttyUSB1"}));
    EXPECT_FALSE(korvo::flash::ReadPortsFile(dir.File("missing"), ports, error));
    EXPECT_EQ(error.rfind("cannot read the port list " + dir.File("missing"), 0), 0u) << error;

    const std::pair<std::string, std::string> names[] = {
        {"/dev/ttyUSB0", "dev_ttyUSB0"},
        {"/dev/serial/by-id/usb-FTDI_A1-if00", "dev_serial_by-id_usb-FTDI_A1-if00"},
        {"COM3", "port-COM3"}, // Windows keeps COM1 to COM9, NUL and the like for its devices
        {"nul", "port-nul"},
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
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "\"plain\""},
        {"quote \" and \\", "\"quote \\\" and \\\\\""},
        {"line\nend\ttab\x01", "\"line\\nend\\ttab\\u0001\""},
        {"brak urządzenia", "\"brak urządzenia\""},
        {"bad \xff byte", "\"bad \xEF\xBF\xBD byte\""},
        {"cut \xC5", "\"cut \xEF\xBF\xBD\""},
        {"surrogate \xED\xA0\x80", "\"surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& [text, json] : cases) {
        EXPECT_EQ(korvo::flash::JsonString(text), json);
        const std::string object = korvo::flash::TJsonObject().Add("k", text).Text();
        EXPECT_TRUE(QJsonDocument::fromJson(QByteArray::fromStdString(object)).isObject())
            << object;
    }
}

} // namespace
