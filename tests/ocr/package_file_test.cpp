// The binary package file, the text form and loading and saving.
#include <gtest/gtest.h>

#include <cstring>

#include "ocr/ocr_match_pattern.h"
#include "ocr_fixtures.h"
#include "qorim/qorim.h"

using namespace ocrtest;

namespace {

// Copies the cells in chain order, so comparing two results checks the order of the entries as
// well as their content.
std::vector<std::vector<uint8_t>> CellsOf(const Block3377& b, int code) {
    std::vector<std::vector<uint8_t>> out;
    for (const Letter3377* e = b.charLists[code]; e != nullptr; e = e->charNext)
        out.emplace_back(e->cells.bits, e->cells.bits + 36);
    return out;
}

// True when the entry sits in the bucket its key digits select.
bool Indexed(const Block3377& b, const Letter3377* entry) {
    // The high four bits of key bytes 0 to 4 choose the child at each of five levels, and those of
    // byte 5 choose the bucket in the leaf: a byte of 167 selects link 10.
    const VectorEntrys* node = &b.keyRoot;
    for (int i = 0; i < 5 && node != nullptr; i++) node = node->links[entry->keys.bytes[i] >> 4].child;
    if (node == nullptr || !node->leaf || node->items == nullptr) return false;
    // The lookup's copy of the bucket follows the chain exactly.
    const int last = entry->keys.bytes[5] >> 4;
    const std::vector<BucketItem>& items = node->items[last];
    size_t i = 0;
    bool found = false;
    for (const Letter3377* e = node->links[last].bucket; e; e = e->bucketNext, i++) {
        // Position i of the copy must name the same entry, code and 12 key bytes as step i of the
        // chain. A copy that is too short fails here; one that is too long fails in the size check
        // at the end.
        if (i >= items.size() || items[i].entry != e || items[i].code != e->code ||
            std::memcmp(items[i].keys, e->keys.bytes, 12) != 0)
            return false;
        found = found || e == entry;
    }
    return found && i == items.size();
}

// The view shares the glyph's pixels, so the glyph must outlive it.
QorimBitmap HostView(const MyBitMapClass& b) {
    return QorimBitmap{b.bits, b.rowBytes, b.width, b.height, 0};
}

// The area is fixed at 24 x 24, so this is for glyphs of the default size only.
bool Teach(OCRMatchPattern* p, char code, const MyBitMapClass& glyph) {
    QorimBitmap host = HostView(glyph);
    char out = 1;
    return MyInsert1Char_Learn1Char(nullptr, p, code, &host, 0,
                                    QorimFloatRect{0, 0, 24, 24}, 0, const_cast<char*>("t"), 0,
                                    &out);
}

// Every test here uses the same file name, so the file is removed before each one. The global
// package is disposed of afterwards, since MissingFile expects to find none loaded.
class PackageFile : public ::testing::Test {
protected:
    std::string path = TempDir() + "/package.bin";
    void SetUp() override {
        std::remove(path.c_str());
        SetPatternPath(path);
    }
    void TearDown() override { apii_dispose_ocr_pattern(); }
};

TEST_F(PackageFile, EmptySectionLoads) {
    // A header with all counts at zero is a valid package of 388 bytes, unlike the zero-length
    // file in BadFiles.
    WriteAll(path, Section(0, {}, {}));
    OCRMatchPattern p(nullptr);
    EXPECT_EQ(p.loadStatus, 0);
    EXPECT_EQ(p.package->block.EntryCount(), 0);
    EXPECT_NE(apii_init_ocr_pattern(path.c_str()), nullptr);
}

TEST_F(PackageFile, RecordsOfOneCodeComeBackReversedAndIndexed) {
    const auto r1 = Record(1), r2 = Record(2), r3 = Record(3);
    auto r1b = r1;  // same keys as r1: the same bucket
    // Cell 35 goes from 166 to 167. Its 2 x 2 block then sums to 511 instead of 510, and both give
    // 127 when divided by 4 and cut, so the two entries must share one bucket.
    r1b[35] ^= 1;
    // The order of the count pairs does not matter, as each is stored at the slot of its code. The
    // records do have to be in ascending order of code, hence r3 first.
    WriteAll(path, Section(4, {{'A', 3}, {'7', 1}}, {r3, r1, r2, r1b}));
    OCRMatchPattern p(nullptr);
    ASSERT_EQ(p.loadStatus, 0);
    const Block3377& b = p.package->block;
    EXPECT_EQ(CellsOf(b, '7'), (std::vector<std::vector<uint8_t>>{r3}));
    // Grouped by ascending code: '7' (55) before 'A' (65); within 'A' the
    // last record of the file heads the list.
    EXPECT_EQ(CellsOf(b, 'A'), (std::vector<std::vector<uint8_t>>{r1b, r2, r1}));
    for (const Letter3377* e = b.charLists['A']; e != nullptr; e = e->charNext) {
        EXPECT_EQ(e->code, 'A');
        EXPECT_TRUE(Indexed(b, e));
    }
}

struct BadFile {
    const char* what;
    std::vector<uint8_t> bytes;
};

std::vector<BadFile> BadFiles() {
    const auto r = Record(5);
    std::vector<BadFile> cases;
    cases.push_back({"empty file", {}});
    // One byte less than the 388 of a full header.
    cases.push_back({"short header", std::vector<uint8_t>(387, 0)});
    cases.push_back({"counts above N", Section(1, {{'B', 2}}, {r, r})});
    cases.push_back({"counts below N", Section(2, {{'B', 1}}, {r, r})});
    // The counts add up to N, -1 + 1 = 0, so checking the sum alone would let this through. The
    // same holds for the next case, so each count needs a check of its own.
    cases.push_back({"negative count", Section(0, {{'B', -1}, {'C', 1}}, {r})});
    cases.push_back({"negative N", Section(-1, {{'B', -1}}, {})});
    cases.push_back({"records cut short", Section(3, {{'B', 3}}, {r, r})});
    {
        auto cut = Section(1, {{'B', 1}}, {r});
        cut.resize(cut.size() - 1);
        cases.push_back({"last record one byte short", cut});
    }
    // Counts and N agree, so only a comparison with the file's real size can refuse it, and 36
    // times this N does not fit in 32 bits.
    cases.push_back({"absurd N", Section(0x7fffffff, {{'B', 0x7fffffff}}, {r})});
    // 2 x 2147483647 + 4 = 4294967298, which is 2 more than 2 to the power 32. A 32-bit sum would
    // wrap to exactly 2, the value of N.
    cases.push_back({"counts overflowing 32 bits",
                     Section(2, {{'B', 0x7fffffff}, {'C', 0x7fffffff}, {'D', 4}}, {r, r})});
    return cases;
}

TEST_F(PackageFile, BadFilesAreRefusedAndKept) {
    WriteAll(path, Section(1, {{'Q', 1}}, {Record(9)}));
    ASSERT_NE(apii_init_ocr_pattern(path.c_str()), nullptr);
    // Remembered so that each failed load can be shown to leave the very same object in place.
    OCRMatchPattern* loaded = font_learnedPattern;

    for (const BadFile& c : BadFiles()) {
        SCOPED_TRACE(c.what);
        WriteAll(path, c.bytes);
        {
            OCRMatchPattern p(nullptr);
            EXPECT_EQ(p.loadStatus, 1);
            EXPECT_EQ(p.package->block.EntryCount(), 0);
        }
        EXPECT_EQ(apii_init_ocr_pattern(path.c_str()), nullptr);
        EXPECT_EQ(font_learnedPattern, loaded) << "a failed load replaced the package";
        ASSERT_TRUE(Exists(path)) << "a package that failed to load was deleted";
        EXPECT_EQ(ReadAll(path), std::string(c.bytes.begin(), c.bytes.end()));

        char status = 0;
        // A learning package is handed out even when the file is bad: status 2 reports it, and the
        // object is empty but has to be deleted like any other.
        OCRMatchPattern* learning = NewFontPatternPackage(&status, (TempDir() + "/bad").c_str());
        EXPECT_EQ(status, 2);
        EXPECT_EQ(learning->package->block.EntryCount(), 0);
        DeleteFontPatternPackage(learning);
        EXPECT_TRUE(Exists(path));
    }
}

TEST_F(PackageFile, MissingFile) {
    EXPECT_EQ(apii_init_ocr_pattern(path.c_str()), nullptr);
    EXPECT_EQ(font_learnedPattern, nullptr);
    char status = 0;
    OCRMatchPattern* learning = NewFontPatternPackage(&status, (TempDir() + "/none").c_str());
    EXPECT_EQ(status, 2);
    EXPECT_EQ(vEntrySize, 68);
    // The name of the text file is the given base with a fixed ending added; the tests below build
    // the same name by hand.
    EXPECT_STREQ(learning->package->textPath, (TempDir() + "/none-8-6-16_lpr.txt").c_str());
    DeleteFontPatternPackage(learning);
    // Deleting a null package is allowed and does nothing.
    DeleteFontPatternPackage(nullptr);
}

std::string EmptyText() {
    std::string s = "LearningPackage 1 8 128 1 24 0.9900 6 \nmethod Block3377 0\n6 ";
    // The text form has one count for each of the 256 byte values, where the binary header stops
    // at 91. The space after the last count is part of the expected bytes.
    for (int i = 0; i < 256; i++) s += "0 ";
    return s + "\n";
}

TEST_F(PackageFile, TextFormOfAnEmptyPackage) {
    const std::string base = TempDir() + "/text";
    const std::string text = base + "-8-6-16_lpr.txt";
    std::remove(text.c_str());
    char status = 0;
    OCRMatchPattern* p = NewFontPatternPackage(&status, base.c_str());
    SavePackagePattern(p);  // nothing learnt: nothing written
    EXPECT_FALSE(Exists(text));
    EXPECT_EQ(p->loadStatus, 0);

    // Saving acts only on a package marked as modified. Setting the mark by hand forces a write
    // without learning anything, and the save must clear it again.
    p->package->modified = 1;
    SavePackagePattern(p);
    EXPECT_EQ(ReadAll(text), EmptyText());
    EXPECT_EQ(p->package->modified, 0);

    // The reader accepts what the writer wrote, and checks the header.
    FILE* f = std::fopen(text.c_str(), "r");
    EXPECT_TRUE(p->package->PReadTxtPattern(f));
    std::fclose(f);
    std::string wrong = EmptyText();
    // The replacement has the same length, so the one digit in the header is the only difference
    // between this text and the accepted one.
    wrong.replace(wrong.find(" 128 "), 5, " 127 ");
    // The stream reads directly from the string's buffer, so wrong must stay alive and unchanged
    // until fclose.
    f = fmemopen(wrong.data(), wrong.size(), "r");
    EXPECT_FALSE(p->package->PReadTxtPattern(f));
    std::fclose(f);
    DeleteFontPatternPackage(p);
}

TEST_F(PackageFile, TextSaveWithEntriesKeepsThePreviousFile) {
    const std::string base = TempDir() + "/kept";
    const std::string text = base + "-8-6-16_lpr.txt";
    // A known short content, so that any rewriting of the file would show.
    WriteAll(text, {'o', 'l', 'd'});
    char status = 0;
    OCRMatchPattern* p = NewFontPatternPackage(&status, base.c_str());
    MyBitMapClass glyph;
    RandomGlyph(glyph, 7);
    ASSERT_TRUE(Teach(p, 'K', glyph));
    SavePackagePattern(p);
    EXPECT_EQ(ReadAll(text), "old");
    EXPECT_FALSE(Exists(text + ".temp"));
    EXPECT_EQ(p->package->modified, 0);
    DeleteFontPatternPackage(p);
}

TEST_F(PackageFile, BinarySaveRoundTrip) {
    char status = 0;
    OCRMatchPattern* p = NewFontPatternPackage(&status, nullptr);
    // 'A' comes three times and '0' twice, so the order within a code is tested too. The seed
    // differs for each position, otherwise a repeated shape would be refused as already learnt.
    const char codes[] = "0A7ZA0KA";
    for (int i = 0; codes[i] != 0; i++) {
        MyBitMapClass glyph;
        RandomGlyph(glyph, 100 + i);
        ASSERT_TRUE(Teach(p, codes[i], glyph)) << i;
    }
    const std::string saved = TempDir() + "/saved.bin";
    // An existing file under the target name must be replaced, not refused or appended to.
    WriteAll(saved, {'o', 'l', 'd'});
    ASSERT_NE(SavePackageBinary(p, saved.c_str()), 0);
    EXPECT_FALSE(Exists(saved + ".temp"));

    SetPatternPath(saved);
    OCRMatchPattern loaded(nullptr);
    ASSERT_EQ(loaded.loadStatus, 0);
    for (int code = 0; code < 256; code++)
        EXPECT_EQ(CellsOf(loaded.package->block, code), CellsOf(p->package->block, code)) << code;
    EXPECT_EQ(CellsOf(loaded.package->block, 'A').size(), 3u);
    for (const OCRMatchPattern* q : {static_cast<const OCRMatchPattern*>(p), static_cast<const OCRMatchPattern*>(&loaded)})
        for (int code = 0; code < 256; code++)
            for (const Letter3377* e = q->package->block.charLists[code]; e; e = e->charNext)
                EXPECT_TRUE(Indexed(q->package->block, e)) << code;

    // A save that cannot be written leaves the old file alone.
    const std::string nowhere = TempDir() + "/no/such/dir.bin";
    EXPECT_EQ(SavePackageBinary(p, nowhere.c_str()), 0);
    EXPECT_EQ(SavePackageBinary(nullptr, saved.c_str()), 0);
    EXPECT_EQ(SavePackageBinary(p, nullptr), 0);
    DeleteFontPatternPackage(p);
}

}  // namespace

namespace {

// Cut and corrupted copies of a good file: each either loads or is refused,
// and none is removed.
TEST_F(PackageFile, DamagedCopiesNeverCrashOrVanish) {
    std::vector<std::vector<uint8_t>> records;
    for (int i = 0; i < 20; i++) records.push_back(Record(static_cast<uint8_t>(i)));
    // The counts add up to the 20 records, so the undamaged file is 388 + 720 = 1108 bytes long
    // and would load.
    const std::vector<uint8_t> good = Section(20, {{'1', 5}, {'K', 10}, {'Z', 5}}, records);
    std::mt19937 rng(11);
    int loaded = 0, refused = 0;
    for (int trial = 0; trial < 300; trial++) {
        std::vector<uint8_t> bytes = good;
        if (trial % 2 == 0) {
            // The new length runs from 0 to the full size, so nearly all of the 150 even trials
            // cut something off and have to be refused.
            bytes.resize(rng() % (good.size() + 1));
        } else {
            // The first 400 bytes are the header and 12 cells of the first record. Changed cells
            // still make a loadable file, while a changed N or count breaks the sum unless the
            // same value happens to be written.
            for (int k = 0; k < 3; k++) bytes[rng() % 400] = static_cast<uint8_t>(rng());
        }
        WriteAll(path, bytes);
        OCRMatchPattern p(nullptr);
        (p.loadStatus == 0 ? loaded : refused)++;
        if (p.loadStatus == 0) {
            // No damage may make the loader report more entries than the 20 records that were ever
            // in the file.
            EXPECT_LE(p.package->block.EntryCount(), 20);
        } else {
            EXPECT_EQ(p.package->block.EntryCount(), 0);
        }
        ASSERT_TRUE(Exists(path));
    }
    EXPECT_GT(loaded, 0);   // flips in the reserved bytes or past the counts
    EXPECT_GT(refused, 100);
}

}  // namespace
