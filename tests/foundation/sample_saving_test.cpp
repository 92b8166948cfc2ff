// What an accepted reading leaves behind for learning: when it saves, and
// under which names.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "folder_entries.h"
#include "foundation/bitmap_file.h"
#include "interface/image_sel.h"
#include "interface/paths.h"
#include "platesearch/find_vorl.h"
#include "platesearch/group_sorting.h"
#include "qorim/qorim.h"
#include "segmentation/contours.h"
#include "segmentation/glink_info.h"
#include "segmentation/photo_bits.h"
#include "segmentation/point_cluster.h"

namespace {

// True for a file or a folder alike; a failing stat of whatever kind counts as absent.
bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A glyph of `height` rows: a bar with a foot, so the painted sample has
// ink and paper.
GLinkInfo* Glyph(char code, float score, uint8_t fussy, int height) {
    // The caller receives a raw pointer to a new object. A height of 20 gives 10 columns: 20 bar
    // points at x = 1 and 10 foot points along y = 19, so 30 in all, with (1, 19) present twice.
    GLinkInfo* g = new GLinkInfo();
    const int width = height / 2;
    g->rect = MyRect{0, 0, static_cast<float>(width), static_cast<float>(height)};
    std::vector<FloatPoint> pts;
    for (int y = 0; y < height; y++) pts.push_back(FloatPoint{1, static_cast<float>(y)});
    for (int x = 0; x < width; x++) pts.push_back(FloatPoint{static_cast<float>(x), float(height - 1)});
    // The points need a heap copy of their own because pts is gone once the function returns.
    g->points = static_cast<FloatPoint*>(std::malloc(pts.size() * sizeof(FloatPoint)));
    std::memcpy(g->points, pts.data(), pts.size() * sizeof(FloatPoint));
    g->ptCounts = g->pointsCapacity = static_cast<int32_t>(pts.size());
    g->ocrChar = code;
    g->ocrScore.value = score;
    g->ocrScore.valid = score > 0;
    g->ocrScore.fussy = fussy;
    return g;
}

// One level (a 16 x 8 frame, division 128) and one accepted candidate on
// it: "AB-1234" read from four glyphs scoring 0.8, 1.0, 0.29 and 0.3.
struct Accepted {
    // Member order matters here: view keeps a pointer into frame, so frame has to be built first
    // and must not be resized afterwards. Destruction runs backwards, so candidate goes before the
    // level it was built on.
    std::vector<uint8_t> frame = std::vector<uint8_t>(16 * 8 * 4, 90);
    MyBitMapClass view{frame.data(), 16 * 4, 16, 8, 0};
    IntRect rect{0, 0, 16, 8};
    std::unique_ptr<Contours> level;
    std::unique_ptr<LPCandidates> candidate;
    ImageSelClass selector{nullptr, nullptr, nullptr, 128};

    Accepted() {
        level.reset(new Contours(nullptr, "level", &view, rect, nullptr, 0));
        level->cluster = new PointCluster(nullptr, 16, 8, level.get());
        level->cluster->division = 128;
        GroupSorting* head = nullptr;
        // tail is the address of the link to fill next, first head itself and then the next field
        // of the newest node. The glyphs therefore chain in table order without a special case for
        // the first one.
        GroupSorting** tail = &head;
        const struct {
            char code;
            float score;
            uint8_t fussy;
        } members[] = {{'A', 0.8f, 1}, {'B', 1.0f, 0}, {'1', 0.29f, 1}, {'2', 0.3f, 2}};
        for (const auto& m : members) {
            *tail = new GroupSorting();
            (*tail)->newInfo = Glyph(m.code, m.score, m.fussy, 20);
            // The head's lastGroup moves along with every append; on the first pass the head is
            // its own last group.
            head->lastGroup = *tail;
            tail = &(*tail)->next;
        }
        candidate.reset(new LPCandidates("accepted", level->cluster, nullptr, head));
        // This height shows up as gh=40 in the sample names, while the glyphs' own 20 rows show up
        // as ch=20.
        candidate->catchedHeight = 40;
        AlphaBetaLPR& r = candidate->reading;
        r = "AB-1234";
        r.score.value = 0.7f;
        r.score.valid = 1;
        r.bits = new PhotoBits();
        // The plate picture is 10 x 4 pixels, a width whose BMP rows need padding.
        r.bits->AllocateOwned(10, 4);
    }
};

class SampleSaving : public ::testing::Test {
protected:
    std::string dir, chars, lpr;
    // Only the parent folder is made. chars and lpr stay mere paths, so if either exists later,
    // the saving code created it.
    void SetUp() override {
        char tmpl[] = "/tmp/qorim_samples_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        chars = dir + "/chars";
        lpr = dir + "/lpr";
    }
    // The folder paths and the host's learn flag outlive the fixture, so they are reset here or
    // the next test would inherit them.
    void TearDown() override {
        init_charbits_path("");
        init_lpr_temp_path("");
        qorim_set_learn_flag(0);
        EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
    }
    // A folder that is not wanted is cleared explicitly, so a case in a loop cannot keep the
    // setting of the one before.
    void Folders(bool withChars, bool withLpr) {
        init_charbits_path(withChars ? chars.c_str() : "");
        init_lpr_temp_path(withLpr ? lpr.c_str() : "");
    }
};

}  // namespace

// Only a good reading of a plate-shaped text is saved, and nothing at all
// without a character folder.
TEST_F(SampleSaving, ConditionsForSaving) {
    // The value is divided by valid to get the mean: 0.58 / 2 = 0.29 is refused and 0.6 / 2 = 0.3
    // is just enough. The two badly shaped texts score 0.9, so only their shape can be the reason
    // for refusal.
    const struct {
        const char* name;
        bool chars;
        const char* text;
        int32_t valid;
        float value;
        bool saved;
    } cases[] = {
        {"no character folder", false, "AB-1234", 1, 0.7f, false},
        {"no score", true, "AB-1234", 0, 0.7f, false},
        {"mean below 0.3", true, "AB-1234", 2, 0.58f, false},
        {"mean exactly 0.3", true, "AB-1234", 2, 0.6f, true},
        {"no letters", true, "123-4567", 1, 0.9f, false},
        {"no dash", true, "AB1234", 1, 0.9f, false},
        {"good", true, "AB-1234", 1, 0.7f, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The plate folder is set in every case, so the first one shows that a missing character
        // folder also stops the plate from being saved.
        Folders(c.chars, true);
        Accepted a;
        // Without the flag the character folder would stay absent even for a good reading, and the
        // check on chars below would fail.
        a.selector.learnFlag = 1;
        a.candidate->reading = c.text;
        a.candidate->reading.score.valid = c.valid;
        a.candidate->reading.score.value = c.value;
        a.candidate->DoLearnBits(nullptr, &a.selector);
        EXPECT_EQ(Exists(lpr), c.saved);
        EXPECT_EQ(Exists(chars), c.saved);
        EXPECT_EQ(a.candidate->reading.lprFile[0] != '\0', c.saved);
        // Both folders go before the next case, whose existence checks would otherwise see these
        // leftovers. With -f, rm also succeeds when neither was created.
        EXPECT_EQ(std::system(("rm -rf " + chars + " " + lpr).c_str()), 0);
    }
}

// Plate and frame under the text, the names the host reads set to them, and
// the frame taken from the level when the reading had none.
TEST_F(SampleSaving, PlateAndFrameNames) {
    Folders(true, true);
    Accepted a;
    // Fetched before the call so that the reading's pointer can be compared with the level's own
    // photo afterwards.
    PhotoBits* levelPhoto = a.level->photo;
    a.candidate->DoLearnBits(nullptr, &a.selector);
    const AlphaBetaLPR& r = a.candidate->reading;
    EXPECT_STREQ(r.plateFile, "AB-1234.bmp");
    EXPECT_STREQ(r.lprFile, "lpr_AB-1234.bmp");
    EXPECT_STREQ(r.photoFile, "photo_AB-1234.bmp");
    EXPECT_STREQ(r.photoId, "AB-1234");
    EXPECT_EQ(r.photoBits, levelPhoto);
    // One reference belongs to the level and one to the reading, which shares the photo instead of
    // copying it.
    EXPECT_EQ(levelPhoto->retainCount.load(), 2);
    EXPECT_EQ(Entries(lpr), (std::vector<std::string>{"lpr_AB-1234.bmp", "photo_AB-1234.bmp"}));
    // Ten pixels take 30 bytes, padded to 32 per row, over 4 rows: 182 bytes with the header. The
    // frame's 16 pixels take 48 bytes and need no padding.
    EXPECT_EQ(GetFileSize((lpr + "/lpr_AB-1234.bmp").c_str()), 54 + (30 + 2) * 4);
    EXPECT_EQ(GetFileSize((lpr + "/photo_AB-1234.bmp").c_str()), 54 + 48 * 8);
    // Without the learn flag no character is saved.
    EXPECT_FALSE(Exists(chars));
}

// Each character scoring from 0.3 to below 1 becomes a 24 x 24 sample in
// its own folder, named by score, plate and where it came from.
TEST_F(SampleSaving, CharacterSamples) {
    // B at 1.0 and 1 at 0.29 fall outside the range. x is the glyph's place in the chain counted
    // from 1, so skipped glyphs still count and 2 keeps x=4; f is its fussy value.
    const std::vector<std::string> expected = {
        "2/2-0.3000-AB-1234-x=4_d=128_gh=40_ch=20_f=2.bmp",
        "A/A-0.8000-AB-1234-x=1_d=128_gh=40_ch=20_f=1.bmp",
    };
    // Either flag alone must be enough. The selector's round comes first, while the host's flag is
    // still off.
    for (int road = 0; road < 2; road++) {
        SCOPED_TRACE(road == 0 ? "selector's learn flag" : "host's learn flag");
        Folders(true, false);
        Accepted a;
        if (road == 0)
            a.selector.learnFlag = 1;
        else
            qorim_set_learn_flag(1);
        a.candidate->DoLearnBits(nullptr, &a.selector);
        std::vector<std::string> files;
        for (const std::string& folder : Entries(chars))
            for (const std::string& f : Entries(chars + "/" + folder)) files.push_back(folder + "/" + f);
        EXPECT_EQ(files, expected);
        for (const std::string& f : files) {
            std::ifstream in(chars + "/" + f, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            ASSERT_EQ(bytes.size(), 54u + 24 * 24 * 3) << f;
            // Rows of 24 pixels are 72 bytes and need no padding, so everything after the header
            // is pixel data. The char literals matter: where char is signed, comparing with the
            // number 255 would never match.
            const size_t ink = std::count(bytes.begin() + 54, bytes.end(), '\0');
            const size_t paper = std::count(bytes.begin() + 54, bytes.end(), '\xff');
            // More than 24 pixels' worth of ink and over half the bytes paper; the sum below then
            // proves that no byte has a value in between.
            EXPECT_GT(ink, 24u * 3) << f;
            EXPECT_GT(paper, 24u * 24 * 3 / 2) << f;
            EXPECT_EQ(ink + paper, 24u * 24 * 3) << f;
        }
        // No plate folder: no plate or frame file, and no name for one.
        EXPECT_FALSE(Exists(lpr));
        EXPECT_STREQ(a.candidate->reading.photoFile, "");
        // The photo id is set even though no frame was written, so only an empty photoFile tells
        // that there is no file.
        EXPECT_STREQ(a.candidate->reading.photoId, "AB-1234");
        qorim_set_learn_flag(0);
        // Samples left from the first round would satisfy the second round's list even if it saved
        // nothing.
        EXPECT_EQ(std::system(("rm -rf " + chars).c_str()), 0);
    }
}
