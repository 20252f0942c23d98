// The MainUnit program's status site and the instance manager's site opened in headless Chromium:
// the rendered documents hold menu, title and tables, and a screenshot shows the header colour of
// the style sheet. Skips only where Chromium is not installed.

#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "KessTypes/Convert.h"
#include "KessVaro/WellKnownIDs.h"
#include "mainunit/MUInstanceMngFixture.h"
#include "support/Eventually.h"
#include "web/HttpGet.h"

extern char** environ;

namespace KessVaroTest {
namespace {

const char* const kChromium = "/usr/bin/chromium";

// Starts the program with its output in the files; `inherited` descriptors become the child's
// descriptors 3, 4, ... in that order.
pid_t spawn(const std::vector<std::string>& args, const std::string& out, const std::string& err,
            const std::vector<int>& inherited = {}) {
    // argv needs non-const char pointers, so the arguments are copied and argv points into the
    // copy's buffers, which must stay alive until posix_spawn returns.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // These opens happen in the child only and truncate output left by an earlier run; the
    // parent's descriptors 1 and 2 are untouched.
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Example: inherited {7, 9} becomes dup2(7, 3) and dup2(9, 4); dup2 clears close-on-exec on
    // the new descriptor, so pipe ends made with O_CLOEXEC still reach the exec'd program.
    for (std::size_t i = 0; i < inherited.size(); ++i)
        posix_spawn_file_actions_adddup2(&files, inherited[i], 3 + static_cast<int>(i));
    pid_t pid = -1;
    // argv[0] is used as the path with no PATH search, so the first argument must name the
    // program's file; a failed spawn yields -1, which callers test with > 0.
    if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&files);
    return pid;
}

// Waits for the process to end; ends it when it takes longer. True when it ended by itself.
bool reap(pid_t pid, int timeoutMs) {
    int status = 0;
    // Polling with WNOHANG bounds the wait; after SIGKILL the blocking waitpid collects the child
    // so that it does not remain a zombie.
    if (eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs)) return true;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return false;
}

// A missing or unreadable file gives an empty string, since nothing can be read from the unopened
// stream.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// PNG stores lengths and sizes most significant byte first; bytes 00 00 01 02 give 258. The caller
// must ensure that at + 3 is inside the string.
std::uint32_t bigEndian(const std::string& bytes, std::size_t at) {
    return (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
}

// Pixels of an 8-bit RGB or RGBA PNG (not interlaced) with exactly this colour; -1 when the file
// is no such PNG.
long countPixels(const std::string& png, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // 33 bytes is the smallest file holding the 8-byte signature and a whole header chunk (4
    // length + 4 type + 13 data + 4 CRC); only bytes 1 to 3 of the signature are compared.
    if (png.size() < 33 || png.compare(1, 3, "PNG") != 0) return -1;
    std::uint32_t width = 0, height = 0;
    int channels = 0;
    std::string compressed;
    // Each chunk is a 4-byte length, a 4-byte type, its data and a 4-byte CRC, so the next one
    // starts 12 + length further on; CRCs are not checked and other chunk types are passed over.
    for (std::size_t at = 8; at + 8 <= png.size();) {
        const std::uint32_t length = bigEndian(png, at);
        const std::string type = png.substr(at + 4, 4);
        // A chunk whose stated length runs past the end of the file rejects the whole file.
        if (at + 12 + length > png.size()) return -1;
        if (type == "IHDR") {
            width = bigEndian(png, at + 8);
            height = bigEndian(png, at + 12);
            const int depth = std::uint8_t(png[at + 16]), colour = std::uint8_t(png[at + 17]);
            // The header data starts at at + 8: width, height, then bit depth at +16, colour type
            // at +17 and interlace method at +20; only depth 8, colour type 2 (RGB) or 6 (RGBA)
            // and no interlace pass.
            if (depth != 8 || (colour != 2 && colour != 6) || png[at + 20] != 0) return -1;
            channels = colour == 2 ? 3 : 4;
        } else if (type == "IDAT") {
            // The data of all IDAT chunks is joined because together they form a single zlib
            // stream.
            compressed += png.substr(at + 8, length);
        }
        at += 12 + length;
    }
    // stride counts a row's bytes without its filter byte; a 1024-pixel RGBA row gives 4096,
    // stored as 4097 bytes.
    const std::size_t stride = std::size_t(width) * channels;
    std::vector<std::uint8_t> raw((stride + 1) * height);
    uLongf size = raw.size();
    // channels is still 0 when no header chunk was seen; the inflated data must fill exactly
    // height rows of stride + 1 bytes, or the file is rejected.
    if (channels == 0 ||
        uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(compressed.data()), compressed.size()) != Z_OK ||
        size != raw.size())
        return -1;
    // previous starts as zeros, standing for the row above the first row.
    std::vector<std::uint8_t> previous(stride, 0), line(stride);
    long count = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* in = raw.data() + y * (stride + 1);
        for (std::size_t x = 0; x < stride; ++x) {
            // left and upLeft are the same channel one pixel back, channels bytes earlier; before
            // the first pixel of a row they count as zero.
            const int left = x >= std::size_t(channels) ? line[x - channels] : 0;
            const int up = previous[x];
            const int upLeft = x >= std::size_t(channels) ? previous[x - channels] : 0;
            int predictor = 0;
            // in[0] is the row's filter type; each byte is restored by adding its predictor modulo
            // 256, and a type above 4 rejects the file.
            switch (in[0]) {
            case 0: predictor = 0; break;
            case 1: predictor = left; break;
            case 2: predictor = up; break;
            case 3: predictor = (left + up) / 2; break;
            case 4: {
                // The Paeth predictor takes the neighbour nearest to left + up - upLeft, ties
                // going to left, then up. Example: left 10, up 20, upLeft 15 give p 15 and
                // distances 5, 5, 0, so upLeft wins.
                const int p = left + up - upLeft, pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - upLeft);
                predictor = (pa <= pb && pa <= pc) ? left : (pb <= pc ? up : upLeft);
                break;
            }
            default: return -1;
            }
            line[x] = std::uint8_t(in[1 + x] + predictor);
        }
        // Only the first three bytes of each pixel are compared, so an RGBA pixel matches whatever
        // its alpha.
        for (std::size_t x = 0; x < stride; x += channels)
            if (line[x] == r && line[x + 1] == g && line[x + 2] == b) ++count;
        // The restored row becomes the row above for the next one; the old buffer is overwritten
        // byte by byte before any of it is read again.
        previous.swap(line);
    }
    return count;
}

// The text of a JSON string value that starts at `at` (just behind its opening quote).
std::string jsonText(const std::string& json, std::size_t at) {
    std::string text;
    // Reading stops at the first unescaped quote; without one, the rest of the text is returned.
    while (at < json.size() && json[at] != '"') {
        if (json[at] != '\\') {
            text += json[at++];
            continue;
        }
        // A backslash as the very last character ends the text.
        if (++at >= json.size()) break;
        const char escaped = json[at++];
        switch (escaped) {
        case 'n': text += '\n'; break;
        case 't': text += '\t'; break;
        case 'r': text += '\r'; break;
        case 'b': text += '\b'; break;
        case 'f': text += '\f'; break;
        case 'u': {
            // A run of escaped UTF-16 units: a character beyond the first plane takes two.
            std::u16string units(1, char16_t(std::stoul(json.substr(at, 4), nullptr, 16)));
            at += 4;
            while (json.compare(at, 2, "\\u") == 0) {
                units += char16_t(std::stoul(json.substr(at + 2, 4), nullptr, 16));
                at += 6;
            }
            text += KessTypes::Convert::toAString(units);
            break;
        }
        default: text += escaped;  // the quote, the backslash and the slash stand for themselves
        }
    }
    return text;
}

// The string of the first "key":"..." in the message; inside a JSON string every quote is
// escaped, so the pattern only matches a real key.
std::string jsonField(const std::string& json, const std::string& key) {
    // Example: key "sessionId" searches for "sessionId":" with its quotes, so a field with a blank
    // after the colon or with a non-string value is not found and yields an empty string.
    const std::string pattern = "\"" + key + "\":\"";
    const std::size_t at = json.find(pattern);
    return at == std::string::npos ? std::string() : jsonText(json, at + pattern.size());
}

// Only quotes and backslashes are escaped: a"b becomes "a\"b".
std::string jsonQuoted(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// Each base64 character adds 6 bits and a byte is emitted whenever 8 or more are held; four
// characters give three bytes. Padding and any other characters are skipped. Older bits shifting
// out of the 32-bit value do no harm, since at most 13 low bits are ever read.
std::string fromBase64(const std::string& text) {
    std::string bytes;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z') value = c - 'A';
        else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
        else if (c >= '0' && c <= '9') value = c - '0' + 52;
        else if (c == '+') value = 62;
        else if (c == '/') value = 63;
        else continue;
        bits = (bits << 6) | std::uint32_t(value);
        if ((count += 6) >= 8) {
            count -= 8;
            bytes += char((bits >> count) & 0xFF);
        }
    }
    return bytes;
}

// One headless Chromium that renders page after page in one tab, driven over its DevTools pipe
// (JSON messages, each ended by a zero byte). A browser per page spent most of the test suite's
// processor time starting ten browsers at once.
class Browser {
public:
    // On any failure the object stays not ready. The two pipe ends handed to spawn become the
    // browser's descriptors 3 (commands in) and 4 (messages out), which --remote-debugging-pipe
    // uses.
    explicit Browser(const std::filesystem::path& dir) {
        int toBrowser[2], fromBrowser[2];
        // Close-on-exec keeps these pipe ends from leaking into later children; only the dup2
        // copies reach the browser.
        if (::pipe2(toBrowser, O_CLOEXEC) != 0 || ::pipe2(fromBrowser, O_CLOEXEC) != 0) return;
        m_To = toBrowser[1];
        m_From = fromBrowser[0];
        const std::vector<std::string> args = {kChromium, "--headless", "--no-sandbox", "--disable-gpu",
                                               "--disable-quic", "--disable-background-networking", "--disable-component-update",
                                               "--disable-sync", "--no-first-run", "--force-color-profile=srgb",
                                               "--window-size=1024,768", "--user-data-dir=" + (dir / "profile").string(),
                                               "--remote-debugging-pipe", "about:blank"};
        m_Pid = spawn(args, dir / "browser.out", dir / "browser.err", {toBrowser[0], fromBrowser[1]});
        ::close(toBrowser[0]);
        ::close(fromBrowser[1]);
        // The first target of type page is the tab opened on about:blank; its targetId is the last
        // one that comes before that type field, hence the rfind backwards from it.
        const std::string targets = call("Target.getTargets", "{}");
        const std::size_t page = targets.find("\"type\":\"page\"");
        if (page == std::string::npos) return;
        // 12 is the length of "targetId":" with its quotes, after which jsonText reads the id.
        const std::size_t id = targets.rfind("\"targetId\":\"", page);
        if (id == std::string::npos) return;
        // With flatten true, the tab's commands and events travel over the same pipe, tagged with
        // the sessionId that call adds.
        m_Session = jsonField(call("Target.attachToTarget",
                                   "{\"targetId\":" + jsonQuoted(jsonText(targets, id + 12)) + ",\"flatten\":true}"),
                              "sessionId");
        // Page events, among them the load event that render waits for, are only sent once
        // Page.enable is on.
        if (!m_Session.empty()) call("Page.enable", "{}", m_Session);
    }

    ~Browser() {
        if (m_Pid > 0) {
            // If the pipe was never set up, call returns at once; reap allows ten seconds before
            // it kills the browser.
            call("Browser.close", "{}");
            reap(m_Pid, 10000);
        }
        if (m_To >= 0) ::close(m_To);
        if (m_From >= 0) ::close(m_From);
    }

    bool ready() const { return !m_Session.empty(); }

    // The document of the URL once loaded, as the browser's parser built it; empty on failure.
    std::string render(const std::string& url) {
        // The navigate command must get a reply before the loop reads the events that follow it.
        if (!ready() || call("Page.navigate", "{\"url\":" + jsonQuoted(url) + "}", m_Session).empty()) return {};
        std::string message;
        while (message.find("\"method\":\"Page.loadEventFired\"") == std::string::npos)
            if (!read(message)) return {};
        // returnByValue makes the result carry the serialised HTML as the string "value", which
        // jsonField unescapes.
        return jsonField(call("Runtime.evaluate",
                              "{\"expression\":\"document.documentElement.outerHTML\",\"returnByValue\":true}",
                              m_Session),
                         "value");
    }

    // The PNG of what the tab shows.
    std::string screenshot() { return fromBase64(jsonField(call("Page.captureScreenshot", "{}", m_Session), "data")); }

private:
    // Sends the command and returns its response; empty when the browser does not answer in time.
    std::string call(const std::string& method, const std::string& params, const std::string& session = {}) {
        // Ids rise with every call, so each command's response can be told apart; events and late
        // answers to earlier calls are read and dropped.
        if (m_To < 0) return {};
        const int id = ++m_nLastID;
        std::string command = "{\"id\":" + std::to_string(id) + ",\"method\":\"" + method + "\",\"params\":" + params;
        if (!session.empty()) command += ",\"sessionId\":" + jsonQuoted(session);
        command += '}';
        // The pipe protocol ends each message with a zero byte; it is stored in the string, so
        // size() counts it and it is written too.
        command += '\0';
        // write may take less than asked, so sending resumes at sent; an error or a zero-byte
        // write ends the call with an empty result.
        for (std::size_t sent = 0; sent < command.size();) {
            const ssize_t n = ::write(m_To, command.data() + sent, command.size() - sent);
            if (n <= 0) return {};
            sent += std::size_t(n);
        }
        // Responses begin with their id; events (which have none) are passed over.
        const std::string head = "{\"id\":" + std::to_string(id) + ",";
        std::string message;
        while (read(message))
            if (message.starts_with(head)) return message;
        return {};
    }

    // The next message, waiting at most a minute for it.
    bool read(std::string& message) {
        // One deadline covers all the polls, so a message that trickles in slowly still gets at
        // most a minute.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::size_t end;
        // m_Buffer may already hold whole messages from earlier reads; bytes after the first zero
        // stay there for the next call.
        while ((end = m_Buffer.find('\0')) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd readable{m_From, POLLIN, 0};
            if (m_From < 0 || left.count() <= 0 || ::poll(&readable, 1, int(left.count())) <= 0) return false;
            char chunk[65536];
            const ssize_t n = ::read(m_From, chunk, sizeof chunk);
            // Zero means end of file: the browser closed its end of the pipe.
            if (n <= 0) return false;
            m_Buffer.append(chunk, std::size_t(n));
        }
        message = m_Buffer.substr(0, end);
        m_Buffer.erase(0, end + 1);
        return true;
    }

    pid_t m_Pid = -1;
    int m_To = -1;
    int m_From = -1;
    // Last command id sent; the first command gets 1.
    int m_nLastID = 0;
    std::string m_Session;
    // Bytes read from the browser but not yet returned as messages.
    std::string m_Buffer;
};

// Starts MainUnit programs as separate processes and records each pid so that TearDown ends them.
class BrowserTest : public HostConfFixture {
protected:
    void TearDown() override {
        // Each program gets SIGTERM and ten seconds before SIGKILL; this happens before the base
        // class's TearDown runs.
        for (pid_t pid : m_Programs) {
            ::kill(pid, SIGTERM);
            reap(pid, 10000);
        }
        HostConfFixture::TearDown();
    }

    static std::string program() {
        // The program's binary is looked up in the parent directory of shippedMetadataDir().
        return (std::filesystem::path(shippedMetadataDir()).parent_path() / "KessVaroMainUnit").string();
    }

    // The MainUnit program on the fixture's configuration with its site on the port; back once the
    // site answers.
    void startProgram(std::uint16_t webPort, const std::string& name, const std::vector<std::string>& extra) {
        // conf belongs to the fixture, so changes made here and between calls carry over to later
        // starts.
        conf.WebServer.Enabled = true;
        conf.WebServer.Listen = KessTypes::Convert::toWString("127.0.0.1:" + std::to_string(webPort));
        // The resources and data paths are passed on the command line instead, through -rp and
        // -dp.
        conf.setResourcesPath(std::string());
        conf.setDataPath(std::string());
        std::filesystem::create_directories(m_Dir / name);
        // An ASSERT in a helper returning void only leaves the helper, and the test goes on after
        // such a failure.
        ASSERT_TRUE(KessVaro::MUConfSerializer::saveFile(conf, KessTypes::Convert::toWString(m_Dir / name), false));
        std::vector<std::string> args = {program(), "-cfg", m_Dir / name, "-dp", m_Dir / (name + "-data/"), "-rp",
                                         std::filesystem::path(shippedMetadataDir()).parent_path().string() + "/"};
        args.insert(args.end(), extra.begin(), extra.end());
        const pid_t pid = spawn(args, m_Dir / (name + ".out"), m_Dir / (name + ".err"));
        ASSERT_GT(pid, 0);
        // The pid is recorded before the wait, so TearDown ends the program even if its site never
        // answers.
        m_Programs.push_back(pid);
        // The program counts as started once the style sheet answers 200 within a minute; on
        // timeout its error output is printed.
        ASSERT_TRUE(eventually([&] { return httpGet(webPort, "/kva.css").status == 200; }, 60000))
            << readFile(m_Dir / (name + ".err"));
    }

    std::vector<pid_t> m_Programs;
};

TEST_F(BrowserTest, ChromiumRendersThePagesWithTheStyleSheet) {
    if (::access(kChromium, X_OK) != 0)
        GTEST_SKIP() << "Chromium is not installed (" << kChromium
                     << " is missing; scripts/deps.sh installs the Debian package chromium), so the pages were not "
                        "rendered in a browser";
    const std::uint16_t sitePort = freeTcpPort();
    // The single MainUnit links to others on 127.0.0.2, as the run command's does.
    enableMainUnitLink();
    startProgram(sitePort, "single", {});
    const std::uint16_t managerPort = freeTcpPort();
    // These settings apply to the manager alone, since the single program's configuration file was
    // already saved.
    conf.InternalCommunication.Port = 0;
    conf.ExternalCommunication.Enabled = false;
    startProgram(managerPort, "manager", {"--MultipleSystems"});

    const std::string site = "http://127.0.0.1:" + std::to_string(sitePort) + "/";
    // A URL and the fragments its rendered document must contain.
    struct Dump {
        std::string url;
        std::vector<std::string> shown;
    };
    const std::vector<Dump> dumps = {
        {site, {"<td class=\"menuItemSel\"><a href=\"index.html\">Info</a></td>", "<b>Version info</b>", "class=\"objRowTitle\""}},
        {site + "ddi",
         {"<td class=\"menuItemSel\"><a href=\"ddi\">Communication</a></td>", "class=\"objRowTitle\">Data distribution interface (internal DDI)"}},
        {site + "log", {"<td class=\"menuItemSel\"><a href=\"log\">Log</a></td>", "class=\"objRowTitle\">Logging system"}},
        {site + "muini", {"<td class=\"menuItem\"><a href=\"index.html\">Info</a></td>", "[MU-General]"}},
        {site + "versinfo?swc=KessVaro", {"class=\"objRowTitle\">Version information of KessVaro", "<td>KessVaro</td>"}},
        {site + "objMng", {"<td class=\"menuItemSel\"><a href=\"objMng\">Objects</a></td>", "class=\"objRowTitle\">List of all registered public Objects"}},
        {site + "objMng?objID=" + KessVaro::SYSTEMOBJECT_ID.toString(), {"class=\"objRowTitle\">Object properties", "class=\"objRowTitle\">Object values"}},
        {site + "services",
         {"<td class=\"menuItemSel\"><a href=\"services\">Services</a></td>",
          "class=\"objRowTitle\">List of local Services (connected: 0, total: 0)", "No local Services available."}},
        {site + "network",
         {"<td class=\"menuItemSel\"><a href=\"network\">Network</a></td>", "class=\"objRowTitle\">KessVaro System ",
          "<a style=\"color:#00DD00\" href=\"index.html\">test node [IP:127.0.0.2, MainUnitID:"}},
        {site + "objMng/nothing",
         {"class=\"objRowTitle\">Not found</th>", "This site has no page or file 'objMng/nothing'. <a href=\"/\">"}},
        {"http://127.0.0.1:" + std::to_string(managerPort) + "/",
         {"<title>KessVaro MainUnit Enterprise</title>", "class=\"objRowTitle\">MainUnit Instances", "menuItemSel"}},
    };
    // One browser renders all eleven pages; its profile and output files go in the fixture's
    // directory.
    Browser browser(m_Dir.path());
    // On failure, the browser's error output is printed.
    ASSERT_TRUE(browser.ready()) << readFile(m_Dir / "browser.err");
    std::string screenshot;
    for (std::size_t i = 0; i < dumps.size(); ++i) {
        SCOPED_TRACE(dumps[i].url);
        const std::string dom = browser.render(dumps[i].url);
        // The screenshot is taken only once, after the first page, the status site's index, has
        // loaded.
        if (i == 0) screenshot = browser.screenshot();
        // On failure, only the first 500 characters are printed to keep the output short.
        EXPECT_NE(std::string::npos, dom.find("<title>KessVaro MainUnit ")) << dom.substr(0, 500);
        EXPECT_NE(std::string::npos, dom.find("<table cellpadding=\"0px\" cellspacing=\"0px\" class=\"menu\""));
        EXPECT_NE(std::string::npos, dom.find("<tbody>"));  // the tables were parsed as tables
        // Each missing fragment is printed on its own.
        for (const std::string& text : dumps[i].shown) EXPECT_NE(std::string::npos, dom.find(text)) << text;
    }
    // countPixels gives -1 when the screenshot is empty or not a PNG it reads, which also fails
    // the check below; the 1024x768 window holds 786432 pixels.
    const long headerPixels = countPixels(screenshot, 0xBA, 0xBF, 0xC3);
    EXPECT_GT(headerPixels, 10000) << readFile(m_Dir / "browser.err");
}

// A minimal PNG is built by hand: the signature, a header chunk, one IDAT chunk and an empty IEND
// chunk, each with its length and CRC.
TEST(PngReader, CountsThePixelsOfAColour) {
    // A 2x2 RGB image with the rows filtered "none" and "sub".
    const unsigned char rows[] = {0, 0xBA, 0xBF, 0xC3, 1, 2, 3, 1, 0xBA, 0xBF, 0xC3, 1, 1, 1};
    // compressBound gives the largest size compress can need; packedSize is then set to the actual
    // length.
    std::vector<unsigned char> packed(compressBound(sizeof rows));
    uLongf packedSize = packed.size();
    ASSERT_EQ(Z_OK, compress(packed.data(), &packedSize, rows, sizeof rows));
    // A chunk is the big-endian data length, the type, the data and a CRC-32 over type and data
    // only; crc32(0, nullptr, 0) supplies the starting value.
    const auto chunk = [](const std::string& type, const std::string& data) {
        std::string out;
        for (int shift = 24; shift >= 0; shift -= 8) out += char((data.size() >> shift) & 0xFF);
        out += type + data;
        const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>((type + data).data()),
                                static_cast<uInt>(type.size() + data.size()));
        for (int shift = 24; shift >= 0; shift -= 8) out += char((crc >> shift) & 0xFF);
        return out;
    };
    const std::string header("\0\0\0\2\0\0\0\2\x08\x02\0\0\0", 13);
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) +
                            chunk("IDAT", std::string(reinterpret_cast<char*>(packed.data()), packedSize)) +
                            chunk("IEND", "");
    EXPECT_EQ(2, countPixels(png, 0xBA, 0xBF, 0xC3));
    // This 34-character text passes the 33-byte size check but fails the PNG signature compare, so
    // the result is -1.
    EXPECT_EQ(-1, countPixels("not a png at all, not a png at all", 0, 0, 0));
}

}  // namespace
}  // namespace KessVaroTest
