/*
 * Turns a character image into one painted glyph and ranks the characters it may be, and draws the
 * random styles for rendered test characters. DivisionFor picks a grey threshold, WithGlyphs
 * segments under it and lends the glyphs to a callback, and GlyphBitmapOf paints the largest one
 * for RankGlyph. The glyphs belong to a level local to WithGlyphs, so they must be used inside the
 * callback. The style functions advance the caller's generator, which makes the order of their
 * draws part of the result.
 */
#include "char_glyph.h"

#include <cmath>
#include <cstdlib>
#include <functional>

#include "foundation/geometry.h"
#include "foundation/pixel.h"
#include "interface/image_sel.h"
#include "ocr/block3377.h"
#include "ocr/normalise.h"
#include "ocr/ocr_match_pattern.h"
#include "segmentation/contours.h"
#include "segmentation/point_cluster.h"

const char kPlateCharacters[] = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ";

// Ink at grey 20 and paper at 220, each over 2% of the pixels, give the midpoint 120 and so 128,
// which is 8 away against 32 for 88.
int DivisionFor(const Image& image) {
    // The grey division of the rotation nearest to the midpoint between ink
    // and paper (2nd and 98th percentile of grey).
    int histogram[256] = {0};
    const size_t n = static_cast<size_t>(image.width) * image.height;
    for (size_t i = 0; i < n; i++) {
        const uint8_t* p = &image.bgra[i * 4];
        histogram[GrayOf(p[2], p[1], p[0])]++;
    }
    // Under 50 pixels n / 50 is 0 and both scans stop at once, leaving 0 and 255, midpoint 127 and
    // division 128.
    int low = 0, high = 255;
    size_t seen = 0;
    while (low < 255 && (seen += histogram[low]) < n / 50) low++;
    seen = 0;
    while (high > 0 && (seen += histogram[high]) < n / 50) high--;
    const int mid = (low + high) / 2;
    // The comparison below is strict, so a tie keeps the earlier choice: midpoint 108 stays at 128
    // rather than 88.
    int best = 128;
    for (int d : {48, 88, 128, 168, 208})
        if (std::abs(d - mid) < std::abs(best - mid)) best = d;
    return best;
}

// A negative division is replaced by DivisionFor's choice. True means the image was segmented,
// even if the list passed to `use` is empty; on false `use` was not called.
bool WithGlyphs(const Image& image, int division,
                const std::function<void(const std::vector<GLinkInfo*>&)>& use) {
    if (image.width <= 0 || image.height <= 0 || image.bgra.empty()) return false;
    if (division < 0) division = DivisionFor(image);
    MyBitMapClass view(const_cast<uint8_t*>(image.data()), image.rowBytes(), image.width,
                       image.height, 0);
    ImageSelClass sel(nullptr, nullptr, nullptr, static_cast<uint16_t>(division));
    sel.division = static_cast<uint16_t>(division);
    IntRect rect{0, 0, image.width, image.height};
    Contours level(nullptr, "char", &view, rect, static_cast<char*>(nullptr), 0);
    if (!level.ProcessByLayer(nullptr, &sel, &level.bitmap, 0, 0) || level.cluster == nullptr)
        return false;
    const ClusterBanner& bank = level.cluster->banks[0];
    std::vector<GLinkInfo*> valid;
    for (int i = 0; i < bank.count; i++) {
        GLinkInfo* g = bank.ptGroups[i];
        if (g != nullptr && g->CheckValid()) valid.push_back(g);
    }
    use(valid);
    return true;
}

// Takes the glyph with the most points in the wanted plane, the first of equals. If segmentation
// fails the callback never runs and painted stays false.
bool GlyphBitmapOf(const Image& image, MyBitMapClass& out, int division, bool lightInk) {
    // Planes: 1 bright, 2 dark.
    const int plane = lightInk ? 1 : 2;
    bool painted = false;
    WithGlyphs(image, division, [&](const std::vector<GLinkInfo*>& glyphs) {
        GLinkInfo* best = nullptr;
        for (GLinkInfo* g : glyphs)
            if (g->pixelPlane == plane && (best == nullptr || g->ptCounts > best->ptCounts)) best = g;
        painted = best != nullptr && best->GetBits1Buff(nullptr, &out, 0, 24, nullptr, 0);
    });
    return painted && out.width >= 2 && out.height >= 2;
}

// One cell under 224 is enough for false, and so is a glyph under 2 pixels wide or high.
bool IsSolidGlyph(const MyBitMapClass& glyph) {
    if (glyph.width < 2 || glyph.height < 2) return false;
    FloatRect area{0, 0, static_cast<float>(glyph.width), static_cast<float>(glyph.height)};
    MyBitMapClass normalised;
    Fix64WithPushSlope(glyph, area, 1, iFontSizeForLearning, iFontSizeForLearning, normalised);
    Letter3377 letter;
    MakeLetter(normalised, letter);
    for (uint8_t cell : letter.cells.bits)
        if (cell < 224) return false;
    return true;
}

std::vector<CharScore> RankGlyph(OCRMatchPattern* pattern, MyBitMapClass& glyph) {
    std::vector<CharScore> out;
    if (pattern == nullptr || pattern->package == nullptr) return out;
    CharMaps board;
    char unused = 0;
    pattern->package->Process1CharWithDelete(
        nullptr, 0, &board, glyph, 1,
        FloatRect{0, 0, static_cast<float>(glyph.width), static_cast<float>(glyph.height)}, 0.5f,
        nullptr, &unused);
    int n = 0;
    for (const CharMaps::MatchElement* e = board.Ranking(); e != nullptr && n < 6; e = e->next, n++)
        out.push_back(CharScore{e->code, e->value});
    // As reading does: where the matcher is not sure, the second reader's
    // sure reading goes first.
    char code = 0;
    float score = 0;
    // The second reader's character is put first without removing its older entry: B at 0.25 and a
    // second reading of B at 0.9 give B twice. A seventh entry drops off the end.
    if ((out.empty() || out[0].value < 0.3f) && glyph.width >= 2 && glyph.height >= 2 &&
        pattern->SecondReading(glyph, code, score)) {
        out.insert(out.begin(), CharScore{code, score});
        if (out.size() > 6) out.pop_back();
    }
    return out;
}

// Ink reaches at most 69 and paper at least 170, so they stay 101 greys apart or more. Weight
// grows with height: at 32 pixels it runs from -0.96 to 1.92.
CharStyle RandomStyle(std::mt19937_64& rng, float height) {
    auto uniform = [&](double lo, double hi) {
        return static_cast<float>(std::uniform_real_distribution<double>(lo, hi)(rng));
    };
    CharStyle s;
    s.height = height;
    s.condense = uniform(0.75, 0.95);
    s.weight = uniform(-0.03, 0.06) * height;
    s.slant = uniform(-0.06, 0.06);
    s.rotation = uniform(-2, 2);
    s.blur = height >= 24 ? static_cast<float>(rng() % 3) * 0.5f : (rng() % 4 == 0 ? 1.0f : 0.0f);
    s.noise = uniform(0, 10);
    s.ink = static_cast<uint8_t>(rng() % 70);
    s.paper = static_cast<uint8_t>(170 + rng() % 80);
    s.margin = 4 + static_cast<int>(rng() % 4);
    s.seed = rng();
    return s;
}

CharStyle RandomFaceStyle(std::mt19937_64& rng, float height) {
    auto uniform = [&](double lo, double hi) {
        return static_cast<float>(std::uniform_real_distribution<double>(lo, hi)(rng));
    };
    auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
    CharStyle s;
    s.height = height;
    s.condense = uniform(0.8, 1.15);
    // What is left of weight, slant and rotation once reading has levelled
    // and deskewed the plate; wider ranges cost far more entries than they
    // win on real plates.
    s.weight = uniform(-0.025, 0.03) * height;
    s.slant = uniform(-0.04, 0.04);
    s.rotation = uniform(-1.5, 1.5);
    s.aside = uniform(-30, 30);
    s.tilt = uniform(-15, 15);
    // The sine ties keystone to the turn: none at 0 degrees, and up to the full 0.06 at 30, where
    // 2 * sin is 1.
    s.keystone = uniform(0, 0.06) * std::abs(std::sin(s.aside * 3.14159265f / 180)) * 2;
    // The upper bound rises with height, from about 0.52 at 16 pixels to 0.85 at 48.
    s.softness = chance(0.7) ? uniform(0.2, 0.35 + height / 96) : 0;
    s.noise = uniform(0, 10);
    s.ink = static_cast<uint8_t>(rng() % 57);
    s.paper = static_cast<uint8_t>(250 - rng() % 71);
    if (chance(0.5)) {
        s.lightX = uniform(-0.35, 0.35);
        s.lightY = uniform(-0.21, 0.21);
    }
    s.jpegQuality = chance(0.5) ? static_cast<int>(30 + rng() % 61) : 0;
    s.lightOnDark = chance(0.25);
    s.margin = 4 + static_cast<int>(rng() % 4);
    s.seed = rng();
    return s;
}
