// watch --status: the page, JSON and Prometheus text escape whatever comes from a port or a
// module; the server answers GET only, refuses a request too large, and stays bounded when
// clients open connections and send nothing. (tests/flash/status_browser.sh opens the page in a
// real browser while modules are updated.)
#include "tests/flash/FixtureLine.h"
#include "tests/flash/FlashSupport.h"

#include "flash/StatusPage.h"
#include "flash/StatusServer.h"

#include <QRegularExpression>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace flashtest;
using namespace std::chrono_literals;

namespace {

// Each string breaks a different form: HTML markup, quotes and an ampersand, a newline with JSON
// inside, a byte that is not valid UTF-8, and a terminal escape. The tests refer to entries 0 and
// 2 by index and expect five fixtures' worth of samples, so adding or reordering entries means
// changing those checks too.
const std::string kHostile[] = {
    "<script>alert(1)</script>",
    "a\"b'c&d",
    "line\nbreak {\"x\":1}",
    "bad \xff byte",
    "esc \x1b[2J",
};

// Puts every hostile string where a renderer may write it: the fixture's port, its last result's
// port and reason, and the list of recent results. The station name carries markup of its own, so
// a field that is escaped in one place and not in another still shows.
korvo::flash::TStationStatus HostileStatus() {
    korvo::flash::TStationStatus status;
    status.Station = "<b>station</b>";
    status.Image = "1.30 EN";
    for (const std::string& port : kHostile) {
        korvo::flash::TFixtureStatus fixture;
        fixture.Port = port;
        fixture.State = "erasing";
        fixture.Busy = true;
        fixture.HasLast = true;
        fixture.Last.Port = port;
        fixture.Last.Result = "failed";
        fixture.Last.Reason = "reason " + port;
        status.Fixtures.push_back(fixture);
        status.Recent.push_back(fixture.Last);
    }
    return status;
}

TEST(FlashStatus, EveryTextFromAPortIsEscapedForItsForm) {
    const korvo::flash::TStationStatus status = HostileStatus();
    const std::string html = korvo::flash::StatusHtml(status);
    EXPECT_EQ(html.find("<script>alert"), std::string::npos);
    // Only the station's name holds this tag, so this checks that field apart from the ports.
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(html.find("a&quot;b&#39;c&amp;d"), std::string::npos);
    // The doubled backslash makes this four visible characters, \xff: the page must spell out the
    // invalid byte instead of passing it through.
    EXPECT_NE(html.find("bad \\xff byte"), std::string::npos);
    EXPECT_EQ(html.find('\x1b'), std::string::npos);
    // The only script is the page's own, from the server.
    EXPECT_EQ(html.find("<script"), html.find("<script src=\"status.js\">"));

    QJsonParseError error;
    // The parse is itself a check, since text that is not valid JSON gives a null document and the
    // next assertion then prints the parser's error.
    const QJsonDocument json = QJsonDocument::fromJson(
        QByteArray::fromStdString(korvo::flash::StatusJson(status)), &error);
    ASSERT_TRUE(json.isObject()) << error.errorString().toStdString();
    const QJsonArray fixtures = json.object().value("fixtures").toArray();
    ASSERT_EQ(fixtures.size(), static_cast<int>(std::size(kHostile)));
    // Escaping must not lose anything: the markup and the string with a newline and quotes come
    // back exactly as they went in, in the order of kHostile.
    EXPECT_EQ(fixtures[0].toObject().value("port").toString().toStdString(), kHostile[0]);
    EXPECT_EQ(fixtures[2].toObject().value("port").toString().toStdString(), kHostile[2]);

    // Every line of the text format is a comment or one sample: name, labels, value.
    const QRegularExpression sample(
        R"(^[a-z_]+\{station="(\\.|[^"\\\n])*"(,[a-z]+="(\\.|[^"\\\n])*")*\} [0-9.]+$)");
    // Splitting at newlines catches a port's newline left raw: the sample would end at port="line
    // with its quote still open, which the pattern refuses.
    std::istringstream metrics(korvo::flash::StatusMetrics(status));
    int samples = 0;
    for (std::string line; std::getline(metrics, line);) {
        if (line.starts_with("# HELP ") || line.starts_with("# TYPE "))
            continue;
        ++samples;
        EXPECT_TRUE(sample.match(QString::fromStdString(line)).hasMatch()) << line;
    }
    // 36 samples for the five fixtures. The pattern alone would accept an empty text or one with
    // samples missing, so the total is checked as well.
    EXPECT_EQ(samples, 5 * 5 + 5 + 5 + 1);
}

// RunFlash holds the main thread while the client thread puts the module on, asks its questions
// and then ends the run. The answers map needs no lock, because only the client writes it and the
// main thread reads it after the join.
TEST(FlashStatus, TheServerAnswersReadOnlyAndBounded) {
    TempDir dir;
    const std::string image = dir.Write("v130.img", Image(Firmware(130, 4), 130));
    const std::string report = dir.File("station.csv");
    FixtureLine fixture;
    const int port = FreePort();
    int stop[2];
    // Asserted before the thread starts: an ASSERT that fails returns from the test, and
    // destroying a thread not yet joined would end the whole process.
    ASSERT_EQ(pipe(stop), 0);
    std::map<std::string, std::string> answers;
    std::atomic<bool> ok{true};
    std::thread client([&] {
        fixture.Put(Module(120));
        // Two lines are the header and the first module's record, so the answers below are taken
        // when one update is already counted.
        ok = WaitForLines(report, 2, testsupport::kPatience);
        answers["page"] = Get(port, "/");
        answers["json"] = Get(port, "/status.json");
        answers["metrics"] = Get(port, "/metrics");
        answers["script"] = Get(port, "/status.js");
        // The path is one that GET answers and the length matches the two-byte body, so the method
        // is the only thing left to refuse.
        answers["post"] = Ask(port, "POST /status.json HTTP/1.1\r\nHost: x\r\nContent-Length: "
                                    "2\r\nConnection: close\r\n\r\n{}");
        answers["large"] = Ask(
            port, "GET / HTTP/1.1\r\nHost: x\r\nX-Large: " + std::string(100000, 'a') + "\r\n\r\n");
        // Clients that connect and say nothing take the server's threads and its queue; the
        // rest are answered "busy", and once they are gone the server answers again.
        std::vector<int> idle;
        for (int i = 0; i < korvo::flash::kStatusThreads + korvo::flash::kStatusWaiting + 4; ++i)
            idle.push_back(Connect(port));
        answers["while busy"] = Get(port, "/status.json");
        for (const int fd : idle)
            close(fd);
        // Closing the idle clients need not free the server at that instant, so a refusal is
        // retried every 100 ms. If the time runs out, the last answer stays in the map and the
        // final check prints it.
        for (auto until = std::chrono::steady_clock::now() + testsupport::kPatience;
             std::chrono::steady_clock::now() < until;) {
            answers["after"] = Get(port, "/status.json");
            if (answers["after"].starts_with("HTTP/1.1 200"))
                break;
            std::this_thread::sleep_for(100ms);
        }
        // This byte is what stops the run, so a failed wait above is only noted in ok and the
        // thread still comes here instead of returning early.
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = write(stop[1], &byte, 1);
    });
    const TRun run =
        RunFlash({"watch", "--port", fixture.Port(), "--image", image, "--report", report,
                  "--status", "127.0.0.1:" + std::to_string(port), "--station", "<line-3>"},
                 -1, stop[0]);
    client.join();
    close(stop[0]);
    close(stop[1]);
    ASSERT_TRUE(ok) << run.Out << run.Err;
    EXPECT_EQ(run.Status, korvo::flash::kExitOk) << run.Err;

    EXPECT_TRUE(answers["page"].starts_with("HTTP/1.1 200")) << answers["page"];
    EXPECT_NE(answers["page"].find("Content-Security-Policy: default-src 'none'"),
              std::string::npos);
    EXPECT_NE(Body(answers["page"]).find("&lt;line-3&gt;"), std::string::npos);
    EXPECT_NE(Body(answers["page"]).find(fixture.Port()), std::string::npos);
    QJsonParseError error;
    const QJsonDocument json =
        QJsonDocument::fromJson(QByteArray::fromStdString(Body(answers["json"])), &error);
    ASSERT_TRUE(json.isObject()) << answers["json"];
    const QJsonObject status = json.object();
    // JSON and the metrics carry the name as it is, since angle brackets mean nothing there; only
    // the page turns them into entities.
    EXPECT_EQ(status.value("station").toString(), "<line-3>");
    EXPECT_EQ(status.value("counts").toObject().value("updated").toInt(), 1);
    const QJsonObject last =
        status.value("fixtures").toArray()[0].toObject().value("last").toObject();
    EXPECT_EQ(last.value("result").toString(), "updated");
    EXPECT_EQ(last.value("version_after").toString(), "1.30");
    EXPECT_NE(Body(answers["metrics"])
                  .find("korvo_modules_total{station=\"<line-3>\",port=\"" + fixture.Port() +
                        "\",result=\"updated\"} 1\n"),
              std::string::npos)
        << answers["metrics"];
    // Text set through textContent is never parsed as markup. The check is only that the served
    // script mentions it.
    EXPECT_NE(Body(answers["script"]).find("textContent"), std::string::npos);
    EXPECT_TRUE(answers["post"].starts_with("HTTP/1.1 405")) << answers["post"];
    EXPECT_FALSE(answers["large"].starts_with("HTTP/1.1 200")) << answers["large"].substr(0, 80);
    EXPECT_TRUE(answers["while busy"].starts_with("HTTP/1.1 503") ||
                answers["while busy"].starts_with("HTTP/1.1 200"))
        << answers["while busy"];
    EXPECT_TRUE(answers["after"].starts_with("HTTP/1.1 200")) << answers["after"];
}

} // namespace

namespace {

// The page as headless Chromium shows it once its script has run for a while: the DOM, dumped.
std::string BrowserDom(const std::string& url, const std::string& profile) {
    // The shell reads this line, so url and profile must hold no characters it would interpret;
    // profile is not even quoted. The virtual time budget lets the page's timers run for 3 s of
    // its own clock before the DOM is dumped, and timeout ends a browser that hangs after 120 s.
    const std::string command =
        "timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
        "--disable-background-networking --disable-component-update --disable-sync "
        "--user-data-dir=" +
        profile + " --virtual-time-budget=3000 --dump-dom '" + url + "' 2>/dev/null";
    std::string dom;
    // When the command cannot start or prints nothing, the result is an empty string, and the
    // caller's searches fail on it.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char bytes[4096];
        for (std::size_t n; (n = fread(bytes, 1, sizeof bytes, pipe)) > 0;)
            dom.append(bytes, n);
        pclose(pipe);
    }
    return dom;
}

// The text of the fixtures' table body, tags dropped.
std::string FixturesText(const std::string& dom) {
    const std::size_t start = dom.find("<tbody id=\"fixtures\">");
    const std::size_t end = dom.find("</tbody>", start);
    std::string text;
    bool tag = false;
    // Nothing is put between cells: <td>A</td><td>erasing</td> gives "Aerasing". A page without
    // the table gives an empty text, as start is then npos.
    for (std::size_t i = start; start != std::string::npos && i < end; ++i) {
        if (dom[i] == '<')
            tag = true;
        else if (dom[i] == '>')
            tag = false;
        else if (!tag)
            text += dom[i];
    }
    return text;
}

TEST(FlashStatus, ABrowserShowsAModuleAsItIsUpdated) {
    ASSERT_EQ(std::system("command -v chromium >/dev/null"), 0)
        << "chromium is not installed (scripts/setup.sh installs it)";
    TempDir dir;
    // 200 records take about 15 s at 9600 bit/s: time for a browser to start on a busy machine
    // while the module is programmed.
    const std::string image = dir.Write("v130.img", Image(Firmware(130, 200), 130));
    const std::string report = dir.File("station.csv");
    const std::string profile = dir.File("browser");
    FixtureLine fixture;
    const int port = FreePort();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    std::string during, after;
    std::atomic<bool> ok{true};
    std::thread browser([&] {
        sim::Options slow = Module(120);
        // Real line timing stretches the update over the browser's start; the step could not be
        // seen otherwise.
        slow.timing = sim::Timing::Real;
        sim::Simulator& module = fixture.Put(slow);
        // A module in its loader is past identifying, so the first dump is taken with the update
        // under way. Running out of time clears ok, which also ends the loop.
        for (auto until = std::chrono::steady_clock::now() + testsupport::kPatience;
             ok && !module.InLoader(); std::this_thread::sleep_for(20ms))
            ok = std::chrono::steady_clock::now() < until;
        // Each dump has a profile folder of its own, so the second browser takes over no state
        // from the first.
        during = BrowserDom(url, profile + "-1");
        ok = ok && WaitForLines(report, 2, 2 * testsupport::kPatience);
        // Taken off before the second dump, so the page must still show the result of a module
        // that is gone.
        fixture.TakeOff();
        after = BrowserDom(url, profile + "-2");
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = write(stop[1], &byte, 1);
    });
    // The address is given here without a host, and the browser reaches it at 127.0.0.1.
    const TRun run = RunFlash({"watch", "--port", fixture.Port(), "--image", image, "--report",
                               report, "--status", ":" + std::to_string(port)},
                              -1, stop[0]);
    browser.join();
    close(stop[0]);
    close(stop[1]);
    ASSERT_TRUE(ok) << run.Out << run.Err;
    // The page's script ran (it fetched status.json and filled the page from it).
    EXPECT_NE(during.find("data-live=\"yes\""), std::string::npos) << during;
    EXPECT_NE(after.find("data-live=\"yes\""), std::string::npos) << after;
    // While the module is worked on its row says the step.
    const std::string busy = FixturesText(during);
    EXPECT_NE(busy.find(fixture.Port()), std::string::npos) << busy;
    // Searched in the whole DOM, since FixturesText drops the tags and their attributes with them.
    EXPECT_NE(during.find("class=\"busy\""), std::string::npos) << busy;
    // How far the update has come when the page is dumped depends on how fast the browser starts,
    // so any of the three steps will do.
    EXPECT_TRUE(busy.find("erasing") != std::string::npos ||
                busy.find("programming") != std::string::npos ||
                busy.find("finishing") != std::string::npos)
        << busy;
    const std::string done = FixturesText(after);
    EXPECT_NE(done.find("updated"), std::string::npos) << done;
    EXPECT_NE(done.find("1 modules: 1 updated"), std::string::npos) << done;
}

} // namespace
