/*
 * Drives IniReader through a recording callback, and IniWriter through files and streams.
 * parseText writes the given text to a temporary file, opens and parses it, and returns every
 * callback as one line, so each test compares the whole event sequence at once. The writer tests
 * read their output back through the reader to show that both sides agree.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "KessTools/IniReader.h"
#include "KessTools/IniWriter.h"
#include "KessTools/File.h"
#include "support/TempFolder.h"
#include "support/LogCapture.h"

using namespace KessTools;
using KessVaroTest::TempFolder;

namespace {

// Records every callback as one text line.
class Recorder : public IniInterface {
public:
    std::vector<std::string> events;
    // With the default empty value, every named section is accepted.
    std::string refuse;  // section name answered with false

    void onStart() override { events.push_back("start"); }
    void onEnd() override { events.push_back("end"); }
    bool onSection(const std::string& name) override {
        events.push_back("section " + name);
        // Returning false makes the reader skip that section's parameters, and no sectionEnd
        // follows it.
        return name != refuse;
    }
    void onSectionEnd() override { events.push_back("sectionEnd"); }
    void onParameter(const std::string& key, const std::string& value, int) override {
        events.push_back("param " + key + "|" + value);
    }
    void onComment(const std::string& line) override { events.push_back("comment " + line); }
};

std::vector<std::string> parseText(const std::string& text, const std::string& refuse = "") {
    // The temporary folder and its file are removed when parseText returns, after the events have
    // been copied out.
    TempFolder tmp;
    TempFolder::write(tmp / "t.ini", text);
    IniReader reader;
    EXPECT_TRUE(reader.open(tmp / "t.ini"));
    Recorder rec;
    rec.refuse = refuse;
    EXPECT_TRUE(reader.parse(rec));
    return rec.events;
}

using Events = std::vector<std::string>;

}  // namespace

TEST(IniReader, SectionParameterAndComment) {
    EXPECT_EQ(parseText("[A]\nk=v\n# c\n"),
              (Events{"start", "section A", "param k|v", "comment # c", "sectionEnd", "end"}));
}

TEST(IniReader, LineForms) {
    const std::string text =
        "\xEF\xBB\xBF# Version: 6.0\r\n"
        "early=ignored\r\n"
        "[ One ]\r\n"
        "  key = value with = sign  \r\n"
        "empty=\r\n"
        "\r\n"
        "; semi\r\n"
        "[Skip]\n"
        "hidden=1\n"
        "[Two]\n"
        "path=C:\\x # not a comment\n";
    // The leading byte order mark is dropped; a parameter before any section is dropped with no
    // callback; section names, keys and values are trimmed; the value keeps its own '='; empty
    // lines give no event; CRLF and LF endings both work; and '#' inside a value stays text.
    // sectionEnd comes before each next section and before end.
    EXPECT_EQ(parseText(text, "Skip"),
              (Events{"start", "comment # Version: 6.0", "section One", "param key|value with = sign", "param empty|",
                      "comment ; semi", "sectionEnd", "section Skip", "section Two", "param path|C:\\x # not a comment",
                      "sectionEnd", "end"}));
}

TEST(IniReader, MalformedLineIsSkippedWithWarning) {
    KessVaroTest::LogCapture log;
    // A line with neither section brackets nor '=' gives no callback, only a warning that names
    // its line number.
    EXPECT_EQ(parseText("[A]\nnonsense\nk=v\n"), (Events{"start", "section A", "param k|v", "sectionEnd", "end"}));
    EXPECT_TRUE(log.contains("INI line 2", ELogLevel_WARN));
}

TEST(IniReader, OverlongLinesAndFilesAndFoldersAreRefused) {
    KessVaroTest::LogCapture log;
    // MAX_LINE_LENGTH characters of value plus the "big=" prefix exceed the limit by four, so the
    // line is skipped with a warning while the next line still parses.
    const std::string longLine = "big=" + std::string(IniReader::MAX_LINE_LENGTH, 'x');
    EXPECT_EQ(parseText("[A]\n" + longLine + "\nk=v\n"), (Events{"start", "section A", "param k|v", "sectionEnd", "end"}));
    EXPECT_TRUE(log.contains("INI line 2", ELogLevel_WARN));

    TempFolder tmp;
    {
        std::ofstream big(tmp / "big.ini", std::ios::binary);
        big << "[A]\n";
        // Seeking past MAX_FILE_SIZE before the last write makes the file larger than the limit
        // without writing the gap, so open refuses it.
        big.seekp(static_cast<std::streamoff>(IniReader::MAX_FILE_SIZE));
        big << "k=v\n";
    }
    IniReader reader;
    EXPECT_FALSE(reader.open(tmp / "big.ini"));
    // A folder is refused even when it has an .ini name.
    std::filesystem::create_directory(tmp / "folder.ini");
    EXPECT_FALSE(reader.open(tmp / "folder.ini"));
}

TEST(IniReader, MissingFileAndUnopenedParse) {
    IniReader reader;
    EXPECT_FALSE(reader.open(std::string("/nonexistent/kva/x.ini")));
    Recorder rec;
    // parse after a failed open returns false without calling even onStart.
    EXPECT_FALSE(reader.parse(rec));
    EXPECT_TRUE(rec.events.empty());
}

TEST(IniWriter, OutputReadsBackTheSame) {
    TempFolder tmp;
    const std::string path = tmp / "info.txt";
    {
        // ECommentChar_HASH puts '#' before each comment, and the comment text follows it
        // unchanged.
        IniWriter writer(ECommentChar_HASH);
        ASSERT_TRUE(writer.open(path));
        writer.writeComment(" KessVaro backup directory.");
        writer.writeEmptyLine();
        writer.writeSection("A");
        writer.writeParameter("k", "v");
        writer.writeComment(" c");
        // Line breaks in the value become spaces, so the value cannot start a new section line.
        writer.writeParameter("inject", "x\n[Evil]\ny=z");
        EXPECT_FALSE(File::exists(path));  // replaced only when complete
        EXPECT_TRUE(writer.close());
    }
    EXPECT_EQ(TempFolder::read(path), "# KessVaro backup directory.\n\n[A]\nk=v\n# c\ninject=x [Evil] y=z\n");

    IniReader reader;
    ASSERT_TRUE(reader.open(path));
    Recorder rec;
    ASSERT_TRUE(reader.parse(rec));
    EXPECT_EQ(rec.events, (Events{"start", "comment # KessVaro backup directory.", "section A", "param k|v",
                                  "comment # c", "param inject|x [Evil] y=z", "sectionEnd", "end"}));
    std::vector<std::string> files;
    File::getFiles(files, tmp.path());
    // Only the final file remains, so the writer leaves no temporary file behind.
    EXPECT_EQ(files, (std::vector<std::string>{"info.txt"}));
}

TEST(IniWriter, StreamAndCommentCharacter) {
    std::ostringstream out;
    {
        IniWriter writer(out, ECommentChar_SEMICOLON);
        // A comment with a line break becomes two comment lines, each with its own ';'.
        writer.writeComment("two\nlines");
        writer.writeSection("S");
    }
    // The text is in the stream once the writer leaves scope, without any close call.
    EXPECT_EQ(out.str(), ";two\n;lines\n[S]\n");

    IniWriter unopened;
    EXPECT_FALSE(unopened.open(std::string("/nonexistent/kva/x.ini")));
    // close on a writer that never opened returns false.
    EXPECT_FALSE(unopened.close());
}
