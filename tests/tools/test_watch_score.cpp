// Scoring a watched stream against the plates that pass through it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/watch_score.h"
#include "tool_test_files.h"

namespace {

std::string Folder() { return SharedTempDir("qorim_watch_score"); }

std::string WriteTable(const std::string& name, const std::string& text) {
    WriteFile(Folder() + "/" + name, text);
    return Folder() + "/" + name;
}

// Two plates in view together from frame 10 to 40, a third alone later.
const std::vector<PassingPlate> kPlates = {
    {1, "HLF-1753", 10, 60},
    {2, "WD-4546", 20, 40},
    {3, "EAA-3373", 100, 150},
};

}  // namespace

TEST(WatchScore, ReportsAreExactUpdatesOrFalse) {
    const WatchScore s = ScoreWatch(kPlates, {
                                                 {12, "HLF-175"},    // update: one edit, HLF-1753 in view
                                                 {15, "HLF-1753"},   // exact
                                                 {25, "1WD-45461"},  // update of WD-4546: two edits
                                                 {30, "HLF-1733"},   // update of the nearest plate in view
                                                 {70, "HLF-1753"},   // exact again, out of view: twice
                                                 {70, "WD-4546"},    // exact though long gone
                                                 {80, "EAA-3373"},   // exact before it is in view
                                                 {90, "EAA-337"},    // near, but no plate in view
                                                 {120, "XYZ-0000"},  // in view of EAA-3373, far off
                                                 {120, "EA-33"},     // three edits: no update
                                             });
    ASSERT_EQ(s.reports.size(), 10u);
    const struct {
        bool exact;
        int plate;
    } want[] = {{false, 0}, {true, 0}, {false, 1}, {false, 0}, {true, 0},
                {true, 1},  {true, 2}, {false, -1}, {false, -1}, {false, -1}};
    for (size_t k = 0; k < s.reports.size(); ++k) {
        SCOPED_TRACE(s.reports[k].report.text);
        EXPECT_EQ(s.reports[k].exact, want[k].exact);
        EXPECT_EQ(s.reports[k].plate, want[k].plate);
    }
    EXPECT_EQ(s.reported, 3);
    EXPECT_EQ(s.reportedTwice, 1);  // HLF-1753; its updates do not count
    EXPECT_EQ(s.exactByPlate[0], (std::vector<size_t>{1, 4}));
    EXPECT_EQ(s.exactByPlate[1], (std::vector<size_t>{5}));
    EXPECT_EQ(s.falseReports, 6);
    EXPECT_EQ(s.updates, 3);
}

TEST(WatchScore, NothingReportedMissesEveryPlate) {
    const WatchScore s = ScoreWatch(kPlates, {});
    EXPECT_EQ(s.reported, 0);
    EXPECT_EQ(s.reportedTwice, 0);
    EXPECT_EQ(s.falseReports, 0);
    ASSERT_EQ(s.exactByPlate.size(), kPlates.size());
    for (const auto& reports : s.exactByPlate) EXPECT_TRUE(reports.empty());
}

TEST(WatchScore, PlateTablesAreReadByColumnName) {
    // Columns in another order among others, a byte-order mark, CRLF and a
    // blank line; a folder finds its plates.tsv.
    WriteTable("plates.tsv",
               "\xEF\xBB\xBFleaves\tlane\tplate\tenters\tid\r\n"
               "98\tnear\tHLF-1753\t18\t1\r\n"
               "\n"
               "91\tfar\t WD-4546 \t27\t2\n");
    std::vector<PassingPlate> plates;
    std::string error;
    ASSERT_TRUE(ReadPassingPlates(Folder(), plates, error)) << error;
    ASSERT_EQ(plates.size(), 2u);
    EXPECT_EQ(plates[0].id, 1);
    EXPECT_EQ(plates[0].text, "HLF-1753");
    EXPECT_EQ(plates[0].enters, 18);
    EXPECT_EQ(plates[0].leaves, 98);
    EXPECT_EQ(plates[1].text, "WD-4546");
    EXPECT_EQ(plates[1].enters, 27);
}

TEST(WatchScore, MalformedPlateTablesAreRefused) {
    const struct {
        const char* name;
        const char* text;
        const char* message;
    } cases[] = {
        {"empty.tsv", "", "empty, no header line"},
        {"nocolumn.tsv", "id\tplate\tenters\n1\tAB-1234\t3\n", "line 1: no column 'leaves'"},
        {"cells.tsv", "id\tplate\tenters\tleaves\n1\tAB-1234\t3\n", "line 2: 3 cells, the header has 4"},
        {"id.tsv", "id\tplate\tenters\tleaves\nx\tAB-1234\t3\t9\n", "line 2: id is not a number"},
        {"text.tsv", "id\tplate\tenters\tleaves\n1\t \t3\t9\n", "line 2: no plate text"},
        {"order.tsv", "id\tplate\tenters\tleaves\n1\tAB-1234\t9\t3\n", "line 2: enters and leaves"},
        {"negative.tsv", "id\tplate\tenters\tleaves\n1\tAB-1234\t-1\t3\n", "line 2: enters and leaves"},
        {"twice.tsv", "id\tplate\tenters\tleaves\n1\tAB-1234\t1\t3\n2\tAB-1234\t5\t8\n",
         "line 3: plate AB-1234 is already on line 2"},
        {"none.tsv", "id\tplate\tenters\tleaves\n", "no plates listed"},
    };
    for (const auto& c : cases) {
        std::vector<PassingPlate> plates;
        std::string error;
        EXPECT_FALSE(ReadPassingPlates(WriteTable(c.name, c.text), plates, error)) << c.name;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    }
    std::vector<PassingPlate> plates;
    std::string error;
    EXPECT_FALSE(ReadPassingPlates(Folder() + "/missing.tsv", plates, error));
    EXPECT_NE(error.find("cannot open the plate table"), std::string::npos) << error;
}
