// The MainUnit program's status site and the instance manager's site opened in headless Chromium:
// the rendered documents hold menu, title and tables, and a screenshot shows the header colour of
// the style sheet. Skips only where Chromium is not installed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "KessVaro/WellKnownIDs.h"
#include "mainunit/MUInstanceMngFixture.h"
#include "support/Eventually.h"
#include "web/HttpGet.h"

extern char** environ;

namespace KessVaroTest {
namespace {

const char* const kChromium = "/usr/bin/chromium";

pid_t spawn(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&files);
    return pid;
}

// Waits for the process to end; ends it when it takes longer. True when it ended by itself.
bool reap(pid_t pid, int timeoutMs) {
    int status = 0;
    if (eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs)) return true;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return false;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::uint32_t bigEndian(const std::string& bytes, std::size_t at) {
    return (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
}

// Pixels of an 8-bit RGB or RGBA PNG (not interlaced) with exactly this colour; -1 when the file
// is no such PNG.
long countPixels(const std::string& png, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    if (png.size() < 33 || png.compare(1, 3, "PNG") != 0) return -1;
    std::uint32_t width = 0, height = 0;
    int channels = 0;
    std::string compressed;
    for (std::size_t at = 8; at + 8 <= png.size();) {
        const std::uint32_t length = bigEndian(png, at);
        const std::string type = png.substr(at + 4, 4);
        if (at + 12 + length > png.size()) return -1;
        if (type == "IHDR") {
            width = bigEndian(png, at + 8);
            height = bigEndian(png, at + 12);
            const int depth = std::uint8_t(png[at + 16]), colour = std::uint8_t(png[at + 17]);
            if (depth != 8 || (colour != 2 && colour != 6) || png[at + 20] != 0) return -1;
            channels = colour == 2 ? 3 : 4;
        } else if (type == "IDAT") {
            compressed += png.substr(at + 8, length);
        }
        at += 12 + length;
    }
    const std::size_t stride = std::size_t(width) * channels;
    std::vector<std::uint8_t> raw((stride + 1) * height);
    uLongf size = raw.size();
    if (channels == 0 ||
        uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(compressed.data()), compressed.size()) != Z_OK ||
        size != raw.size())
        return -1;
    std::vector<std::uint8_t> previous(stride, 0), line(stride);
    long count = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* in = raw.data() + y * (stride + 1);
        for (std::size_t x = 0; x < stride; ++x) {
            const int left = x >= std::size_t(channels) ? line[x - channels] : 0;
            const int up = previous[x];
            const int upLeft = x >= std::size_t(channels) ? previous[x - channels] : 0;
            int predictor = 0;
            switch (in[0]) {
            case 0: predictor = 0; break;
            case 1: predictor = left; break;
            case 2: predictor = up; break;
            case 3: predictor = (left + up) / 2; break;
            case 4: {
                const int p = left + up - upLeft, pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - upLeft);
                predictor = (pa <= pb && pa <= pc) ? left : (pb <= pc ? up : upLeft);
                break;
            }
            default: return -1;
            }
            line[x] = std::uint8_t(in[1 + x] + predictor);
        }
        for (std::size_t x = 0; x < stride; x += channels)
            if (line[x] == r && line[x + 1] == g && line[x + 2] == b) ++count;
        previous.swap(line);
    }
    return count;
}

class BrowserTest : public HostConfFixture {
protected:
    void TearDown() override {
        for (pid_t pid : m_Programs) {
            ::kill(pid, SIGTERM);
            reap(pid, 10000);
        }
        HostConfFixture::TearDown();
    }

    static std::string program() {
        return (std::filesystem::path(shippedMetadataDir()).parent_path() / "KessVaroMainUnit").string();
    }

    // The MainUnit program on the fixture's configuration with its site on the port; back once the
    // site answers.
    void startProgram(std::uint16_t webPort, const std::string& name, const std::vector<std::string>& extra) {
        conf.WebServer.Enabled = true;
        conf.WebServer.Listen = KessTypes::Convert::toWString("127.0.0.1:" + std::to_string(webPort));
        conf.setResourcesPath(std::string());
        conf.setDataPath(std::string());
        std::filesystem::create_directories(m_Dir / name);
        ASSERT_TRUE(KessVaro::MUConfSerializer::saveFile(conf, KessTypes::Convert::toWString(m_Dir / name), false));
        std::vector<std::string> args = {program(), "-cfg", m_Dir / name, "-dp", m_Dir / (name + "-data/"), "-rp",
                                         std::filesystem::path(shippedMetadataDir()).parent_path().string() + "/"};
        args.insert(args.end(), extra.begin(), extra.end());
        const pid_t pid = spawn(args, m_Dir / (name + ".out"), m_Dir / (name + ".err"));
        ASSERT_GT(pid, 0);
        m_Programs.push_back(pid);
        ASSERT_TRUE(eventually([&] { return httpGet(webPort, "/kva.css").status == 200; }, 60000))
            << readFile(m_Dir / (name + ".err"));
    }

    // Starts one Chromium for the URL with its commands (a DOM dump, a screenshot, or both at once);
    // its output goes to the file.
    pid_t chromium(const std::string& url, const std::vector<std::string>& commands, const std::string& out) {
        const std::string profile = m_Dir / ("profile-" + std::to_string(m_nProfiles++));
        std::vector<std::string> args = {kChromium, "--headless", "--no-sandbox", "--disable-gpu",
                                         "--disable-background-networking", "--disable-component-update",
                                         "--disable-sync", "--no-first-run", "--force-color-profile=srgb",
                                         "--window-size=1024,768", "--user-data-dir=" + profile};
        args.insert(args.end(), commands.begin(), commands.end());
        args.push_back(url);
        return spawn(args, out, out + ".err");
    }

    std::vector<pid_t> m_Programs;
    int m_nProfiles = 0;
};

TEST_F(BrowserTest, ChromiumRendersThePagesWithTheStyleSheet) {
    if (::access(kChromium, X_OK) != 0)
        GTEST_SKIP() << "Chromium is not installed (" << kChromium
                     << " is missing; scripts/deps.sh installs the Debian package chromium), so the pages were not "
                        "rendered in a browser";
    const std::uint16_t sitePort = freeTcpPort();
    startProgram(sitePort, "single", {});
    const std::uint16_t managerPort = freeTcpPort();
    conf.InternalCommunication.Port = 0;
    startProgram(managerPort, "manager", {"--MultipleSystems"});

    const std::string site = "http://127.0.0.1:" + std::to_string(sitePort) + "/";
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
        {site + "network", {"<td class=\"menuItemSel\"><a href=\"network\">Network</a></td>", "class=\"objRowTitle\">KessVaro System "}},
        {"http://127.0.0.1:" + std::to_string(managerPort) + "/",
         {"<title>KessVaro MainUnit Enterprise</title>", "class=\"objRowTitle\">MainUnit Instances", "menuItemSel"}},
    };
    // The browsers run side by side: each spends most of its time starting up. The first one also
    // takes the screenshot of its page.
    std::vector<pid_t> browsers;
    const std::string screenshot = m_Dir / "site.png";
    for (std::size_t i = 0; i < dumps.size(); ++i) {
        std::vector<std::string> commands = {"--dump-dom"};
        if (i == 0) commands.push_back("--screenshot=" + screenshot);
        browsers.push_back(chromium(dumps[i].url, commands, m_Dir / ("dom-" + std::to_string(i))));
    }
    for (pid_t pid : browsers) {
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(reap(pid, 120000));
    }

    for (std::size_t i = 0; i < dumps.size(); ++i) {
        SCOPED_TRACE(dumps[i].url);
        const std::string dom = readFile(m_Dir / ("dom-" + std::to_string(i)));
        EXPECT_NE(std::string::npos, dom.find("<title>KessVaro MainUnit ")) << dom.substr(0, 500);
        EXPECT_NE(std::string::npos, dom.find("<table cellpadding=\"0px\" cellspacing=\"0px\" class=\"menu\""));
        EXPECT_NE(std::string::npos, dom.find("<tbody>"));  // the tables were parsed as tables
        for (const std::string& text : dumps[i].shown) EXPECT_NE(std::string::npos, dom.find(text)) << text;
    }
    const long headerPixels = countPixels(readFile(screenshot), 0xBA, 0xBF, 0xC3);
    EXPECT_GT(headerPixels, 10000) << readFile(m_Dir / "dom-0.err");
}

TEST(PngReader, CountsThePixelsOfAColour) {
    // A 2x2 RGB image with the rows filtered "none" and "sub".
    const unsigned char rows[] = {0, 0xBA, 0xBF, 0xC3, 1, 2, 3, 1, 0xBA, 0xBF, 0xC3, 1, 1, 1};
    std::vector<unsigned char> packed(compressBound(sizeof rows));
    uLongf packedSize = packed.size();
    ASSERT_EQ(Z_OK, compress(packed.data(), &packedSize, rows, sizeof rows));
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
    EXPECT_EQ(-1, countPixels("not a png at all, not a png at all", 0, 0, 0));
}

}  // namespace
}  // namespace KessVaroTest
