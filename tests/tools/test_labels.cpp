/*
 * Checks how label tables are written, read back and refused, and how a cell with several plates
 * is split and joined. The tests write their tables into one shared temporary folder and read them
 * with ReadLabels, which takes a table or a folder that holds labels.tsv. A LabelSet keeps the
 * names of the tag columns apart from the frames, whose tags follow the order of those names.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "common/labels.h"
#include "tool_test_files.h"

namespace {

std::string Folder() { return SharedTempDir("qorim_labels"); }

std::string WriteTable(const std::string& name, const std::string& text) {
    WriteFile(Folder() + "/" + name, text);
    return Folder() + "/" + name;
}

}  // namespace

TEST(Labels, WrittenTablesReadBack) {
    LabelSet set;
    set.tagColumns = {"light", "size"};
    set.frames.push_back({"f0.png", "", {"ABC-1234", "12-AB"}, {"night", "small"}});
    set.frames.push_back({"sub/f1.png", "", {}, {"day", "-"}});
    std::string error;
    const std::string path = Folder() + "/labels.tsv";
    ASSERT_TRUE(WriteLabels(path, set, error)) << error;
    LabelSet back;
    ASSERT_TRUE(ReadLabels(Folder(), back, error)) << error;  // the folder finds its labels.tsv
    EXPECT_EQ(back.tagColumns, set.tagColumns);
    ASSERT_EQ(back.frames.size(), 2u);
    EXPECT_EQ(back.frames[0].plates, set.frames[0].plates);
    EXPECT_TRUE(back.frames[1].plates.empty());
    // File names are relative to the table's folder, and the reader joins the two into path, which
    // was left empty when writing.
    EXPECT_EQ(back.frames[1].path, Folder() + "/sub/f1.png");
    EXPECT_EQ(back.frames[1].tags, set.frames[1].tags);

    // A tab in a name would shift the columns, so the writer must refuse it.
    set.frames[0].file = "bad\tname";
    EXPECT_FALSE(WriteLabels(path, set, error));
    ASSERT_TRUE(ReadLabels(path, back, error));  // the old table is still there
    EXPECT_EQ(back.frames.size(), 2u);
}

TEST(Labels, ColumnsInAnyOrderAndLenientLines) {
    // BOM, CRLF, tags first, a cut-off trailing cell, blanks, a blank line.
    const std::string path = WriteTable("loose.tsv",
                                        "\xEF\xBB\xBFkind\tplates\tfile\r\n"
                                        "scene\t BBH-6303 | 0808-GY \tr1.jpg\r\n"
                                        "\r\n"
                                        "crop\t\tr2.jpg\n"
                                        "\tWM-8888\tr3.jpg\n");
    LabelSet set;
    std::string error;
    ASSERT_TRUE(ReadLabels(path, set, error)) << error;
    // This holds only if the BOM is removed, since it stands directly before the first column
    // name.
    EXPECT_EQ(set.tagColumns, std::vector<std::string>{"kind"});
    ASSERT_EQ(set.frames.size(), 3u);
    // The file is the last column, so an exact match shows that the carriage return was stripped.
    EXPECT_EQ(set.frames[0].file, "r1.jpg");
    EXPECT_EQ(set.frames[0].plates, (std::vector<std::string>{"BBH-6303", "0808-GY"}));
    EXPECT_EQ(set.frames[0].tags[0], "scene");
    EXPECT_TRUE(set.frames[1].plates.empty());
    EXPECT_EQ(set.frames[2].tags[0], "");
}

TEST(Labels, MalformedTablesNameTheLine) {
    const struct {
        const char* name;
        const char* text;
        const char* expect;
    } cases[] = {
        {"empty.tsv", "", "empty"},
        {"nofile.tsv", "name\tplates\nx.png\tA\n", "line 1"},
        {"noplates.tsv", "file\tkind\nx.png\tA\n", "line 1"},
        {"twice.tsv", "file\tplates\tfile\n", "twice"},
        {"wide.tsv", "file\tplates\nx.png\tA\textra\n", "line 2"},
        {"nofilecell.tsv", "file\tplates\nx.png\tA\n\tB\n", "line 3"},
        {"absolute.tsv", "file\tplates\n/etc/passwd\tA\n", "relative"},
    };
    for (const auto& c : cases) {
        const std::string path = WriteTable(c.name, c.text);
        LabelSet set;
        std::string error;
        EXPECT_FALSE(ReadLabels(path, set, error)) << c.name;
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_NE(error.find(c.expect), std::string::npos) << error;
    }
    LabelSet set;
    std::string error;
    EXPECT_FALSE(ReadLabels(Folder() + "/missing", set, error));
}

TEST(Labels, PlateCells) {
    EXPECT_TRUE(SplitPlates("").empty());
    EXPECT_TRUE(SplitPlates(" | ").empty());
    // Empty parts between bars are dropped and blanks around a plate are trimmed.
    EXPECT_EQ(SplitPlates("A-1||B-2 "), (std::vector<std::string>{"A-1", "B-2"}));
    EXPECT_EQ(JoinPlates({"A-1", "B-2"}), "A-1|B-2");
}
