#include "synth/synth_plate.h"

#include <cctype>

#include "face/plate_face.h"

namespace {

// New-style plates leave out I and O; the old ones are drawn the same way
// so that no label hangs on telling O from 0.
const char kLetters[] = "ABCDEFGHJKLMNPQRSTUVWXYZ";

const char32_t kCities[][4] = {
    {0x53F0, 0x7063, 0x7701, 0},  // 台灣省
    {0x81FA, 0x7063, 0x7701, 0},  // 臺灣省
    {0x9AD8, 0x96C4, 0x5E02, 0},  // 高雄市
    {0x81FA, 0x5317, 0x5E02, 0},  // 臺北市
};

char RandomLetter(SynthRng& rng) { return kLetters[rng.Int(0, int(sizeof kLetters) - 2)]; }
char RandomDigit(SynthRng& rng) { return char('0' + rng.Int(0, 9)); }

// Ink bounds of a glyph bitmap: pixels at least half covered, as a grey
// threshold halfway between ink and paper would see them.
bool InkBounds(const GlyphImage& g, int& x0, int& y0, int& x1, int& y1) {
    x0 = g.width, y0 = g.rows, x1 = -1, y1 = -1;
    for (int y = 0; y < g.rows; ++y)
        for (int x = 0; x < g.width; ++x)
            if (g.coverage[size_t(y) * g.width + x] >= 128) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
    if (x1 < 0) return false;
    ++x1;
    ++y1;
    return true;
}

struct FaceMetrics {
    float sizeY = 0;  // em size giving a cap height of one unit
    float sizeX = 0;
    float inkWidth = 0;
};

// Em sizes that make capitals `scale` pixels tall and an '8' `ratio` of
// that wide: every face is condensed to the same plate proportions.
bool MeasureFace(SynthFonts& fonts, int face, float scale, float ratio, FaceMetrics& m) {
    GlyphImage g;
    int x0, y0, x1, y1;
    const float probe = 100;
    if (!fonts.Render(face, 'H', probe, probe, g) || !InkBounds(g, x0, y0, x1, y1)) return false;
    m.sizeY = probe * scale / float(y1 - y0);
    if (!fonts.Render(face, '8', m.sizeY, m.sizeY, g) || !InkBounds(g, x0, y0, x1, y1)) return false;
    m.sizeX = std::min(m.sizeY * 1.15f, m.sizeY * ratio * scale / float(x1 - x0));
    m.inkWidth = ratio * scale;
    return true;
}

// Ink width over height of the widest digit: real plates set their pitch
// by the digits, and '1' is the narrow exception.
float FaceCellAspect(const PlateFace& face) {
    float digits = 0, any = 0;
    for (char c : face.Characters()) {
        const PlateFace::Glyph& g = *face.Find(c);
        const float aspect = g.InkWidth() / g.InkHeight();
        any = std::max(any, aspect);
        if (c >= '0' && c <= '9') digits = std::max(digits, aspect);
    }
    return digits > 0 ? digits : any;
}

// A face drawing as a glyph whose ink box stands on the baseline.
GlyphImage GlyphOfFace(FaceBitmap&& b) {
    GlyphImage g;
    g.width = b.width;
    g.rows = b.rows;
    g.left = 0;
    g.top = int(std::lround(b.inkY1));
    g.advance = b.inkX1 - b.inkX0;
    g.coverage = std::move(b.coverage);
    return g;
}

// Pressed metal under light from the upper left: what is darker than the
// paper (characters, border ring, screws) stands raised, lit on its upper
// left slopes and shaded on its lower right ones.
void Emboss(PlateCanvas& plate, const Rgb& paper, const Rgb& ink, float s, SynthRng& rng) {
    const int w = plate.image.width, h = plate.image.height;
    const float paperGrey = paper.Grey(), span = std::max(0.05f, paperGrey - ink.Grey());
    std::vector<float> height(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            height[i] = Clamp01((paperGrey - plate.image.px[i].Grey()) / span);
        }
    const int d = std::max(1, int(std::lround(s * float(rng.Range(0.015, 0.03)))));
    const float strength = float(rng.Range(0.25, 0.45));
    auto at = [&](int x, int y) {
        return height[size_t(std::min(h - 1, std::max(0, y))) * w + size_t(std::min(w - 1, std::max(0, x)))];
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float slope = at(x + d, y + d) - at(x - d, y - d);
            const float k = slope * strength;
            Rgb& c = plate.image.At(x, y);
            c = k > 0 ? Mix(c, Rgb(1, 1, 1), Clamp01(k)) : c * (1 + k);
        }
}

bool IsLetter(char c) { return c >= 'A' && c <= 'Z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool NewFormatPlateText(const std::string& text) {
    // The two groups: either side of the dash, or where letters turn to digits.
    size_t split = text.find('-');
    std::string a, b;
    if (split != std::string::npos) {
        a = text.substr(0, split);
        b = text.substr(split + 1);
    } else {
        split = 0;
        while (split < text.size() && IsDigit(text[split]) == IsDigit(text[0])) ++split;
        a = text.substr(0, split);
        b = text.substr(split);
    }
    auto all = [](const std::string& group, bool (*is)(char)) {
        for (char c : group)
            if (!is(c)) return false;
        return true;
    };
    auto fits = [&](const std::string& letters, const std::string& digits) {
        return letters.size() == 3 && all(letters, IsLetter) && (digits.size() == 3 || digits.size() == 4) &&
               all(digits, IsDigit);
    };
    return fits(a, b) || fits(b, a);
}

std::string MissingPlateCharacters(const PlateFace& face) {
    std::string missing;
    for (const char* c = "0123456789"; *c; ++c)
        if (!face.Find(*c)) missing += *c;
    for (const char* c = kLetters; *c; ++c)
        if (!face.Find(*c)) missing += *c;
    return missing;
}

std::string MakePlateText(SynthRng& rng) {
    std::string letters, digits;
    const double pick = rng.Uniform();
    if (pick < 0.40) {  // ABC-1234, the current car format
        for (int i = 0; i < 3; ++i) letters += RandomLetter(rng);
        for (int i = 0; i < 4; ++i) digits += RandomDigit(rng);
        return letters + "-" + digits;
    }
    if (pick < 0.55) {  // AB-1234
        for (int i = 0; i < 2; ++i) letters += RandomLetter(rng);
        for (int i = 0; i < 4; ++i) digits += RandomDigit(rng);
        return letters + "-" + digits;
    }
    if (pick < 0.72) {  // 1234-AB
        for (int i = 0; i < 4; ++i) digits += RandomDigit(rng);
        for (int i = 0; i < 2; ++i) letters += RandomLetter(rng);
        return digits + "-" + letters;
    }
    for (int i = 0; i < 3; ++i) letters += RandomLetter(rng);
    for (int i = 0; i < 3; ++i) digits += RandomDigit(rng);
    return pick < 0.86 ? letters + "-" + digits : digits + "-" + letters;
}

bool PlateTextDrawable(const std::string& text) {
    if (text.empty() || text.size() > 12) return false;
    int dashes = 0, chars = 0;
    for (char c : text) {
        if (c == '-') {
            ++dashes;
        } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            ++chars;
        } else {
            return false;
        }
    }
    return dashes <= 1 && chars > 0;
}

bool DrawPlate(SynthFonts& fonts, const PlateFace* face, const std::string& text, float s, float wear,
               SynthRng& rng, PlateCanvas& plate, std::string& error, bool embossed) {
    if (!PlateTextDrawable(text)) {
        error = "synth: cannot draw plate text '" + text + "'";
        return false;
    }
    if (face && !NewFormatPlateText(text)) face = nullptr;
    FaceMetrics m;
    int font = -1;
    float faceWidth = 0;  // times the face's own proportions
    float inkWidth = 0;   // of a full-width character
    if (face) {
        faceWidth = float(rng.Range(0.92, 1.08));
        inkWidth = s * faceWidth * FaceCellAspect(*face);
    } else {
        const std::vector<int>& faces = fonts.Faces(SynthFonts::Plate);
        const float ratio = float(rng.Range(0.47, 0.56));
        for (int attempt = 0; attempt < 4 && font < 0; ++attempt) {
            const int candidate = faces[size_t(rng.Int(0, int(faces.size()) - 1))];
            if (MeasureFace(fonts, candidate, s, ratio, m)) font = candidate;
        }
        for (size_t i = 0; i < faces.size() && font < 0; ++i)
            if (MeasureFace(fonts, faces[i], s, ratio, m)) font = faces[i];
        if (font < 0) {
            error = "synth: no plate font can draw the plate characters";
            return false;
        }
        inkWidth = m.inkWidth;
    }

    // Strokes a little heavier on some worn plates, as paint and wear make
    // them; fresh plates keep the typeface's own strokes.
    const float bold = wear > 0 ? s * float(rng.Range(0, 0.035)) : 0.0f;

    // One character as coverage on the baseline, `narrow` times its width.
    auto render = [&](char c, float narrow, GlyphImage& g) {
        if (!face) return fonts.Render(font, uint32_t(c), m.sizeX * narrow, m.sizeY, g, bold);
        const PlateFace::Glyph* glyph = face->Find(c);
        FaceBitmap b;
        if (glyph == nullptr || !DrawFaceGlyph(*glyph, s, faceWidth * narrow, bold, b)) return false;
        g = GlyphOfFace(std::move(b));
        return true;
    };
    const std::string missing = face ? "synth: the plate face in " + face->Folder() + " has no character '"
                                     : std::string("synth: the plate font has no glyph for '");

    // Layout in pixels: fixed-pitch cells with each glyph centred in its own.
    const float gap = s * float(wear > 0 ? rng.Range(0.10, 0.16) : rng.Range(0.08, 0.15));
    const float cellInk = inkWidth + bold;  // emboldening widens every glyph by `bold`
    const float pitch = cellInk + gap;
    const float dashW = s * float(rng.Range(0.16, 0.27));
    float dashH = s * float(rng.Range(0.09, 0.15));
    // New plates' dash is a short bar, never a dot.
    if (face) dashH = std::min(dashH, dashW * 0.5f);
    // The cell before already ends in a gap.
    const float dashCell = dashW + gap;
    float textWidth = 0;
    for (char c : text) textWidth += c == '-' ? dashCell : pitch;
    textWidth -= gap;

    const bool oldFormat = text.size() == 7 && (std::isdigit((unsigned char)text[0]) ? text[4] == '-' : text[2] == '-');
    const std::vector<int>& cjk = fonts.Faces(SynthFonts::Cjk);
    plate.header = oldFormat && !cjk.empty() && rng.Chance(0.7);
    const float margin = s * float(rng.Range(0.30, 0.45));
    const float headerH = plate.header ? s * 0.40f : 0;
    const float bodyH = s * float(rng.Range(1.50, 1.72));
    const int width = int(std::ceil(textWidth + 2 * margin));
    const int height = int(std::ceil(bodyH + headerH));
    plate.scale = s;
    plate.image = FloatImage(width, height);
    plate.alpha.assign(size_t(width) * height, 0);
    plate.chars.clear();

    // Face: off-white with a slight cast, dirt as a smooth darkening.
    const Rgb paper = Tint(rng, RandomGrey(rng, 0.88f, 0.98f), 0.03f);
    const Rgb ink = Tint(rng, RandomGrey(rng, 0.03f, 0.12f + 0.1f * wear), 0.02f);
    const Rgb border = Tint(rng, RandomGrey(rng, 0.05f, 0.25f), 0.03f);
    ValueNoise dirt(rng, rng.Int(3, 7));
    const float dirtAmount = float(rng.Range(0.02, 0.08 + 0.18 * wear));
    const float radius = s * 0.12f;
    const float inset = s * float(rng.Range(0.03, 0.05));
    const float borderW = s * float(rng.Range(0.035, 0.07));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float px = x + 0.5f, py = y + 0.5f;
            const float d = RoundedRectDistance(px, py, 0, 0, float(width), float(height), radius);
            plate.alpha[size_t(y) * width + x] = Clamp01(0.5f - d);
            const float depth = -d;  // distance inside the outline
            const float ring = Clamp01(std::min(depth - inset, inset + borderW - depth) + 0.5f);
            Rgb c = Mix(paper, border, ring);
            c = c * (1 - dirtAmount * dirt.At(px / width, py / height));
            plate.image.At(x, y) = c;
        }

    // Picked before the header so that the random sequence stays; drawn
    // once the characters' top is known.
    const Rgb bolt = RandomGrey(rng, 0.35f, 0.6f);

    if (plate.header) {
        const int cityFace = cjk[size_t(rng.Int(0, int(cjk.size()) - 1))];
        const char32_t* city = kCities[rng.Int(0, int(sizeof kCities / sizeof *kCities) - 1)];
        const float cityH = headerH * 0.7f;
        float pen = width * 0.5f - cityH * 1.6f;
        for (int i = 0; city[i]; ++i) {
            GlyphImage g;
            if (fonts.Render(cityFace, uint32_t(city[i]), cityH, cityH, g))
                DrawGlyph(plate.image, g, pen, headerH * 0.92f, ink, 0.95f);
            pen += cityH * 1.1f;
        }
    }

    const float top = headerH + (bodyH - s) / 2 + s * float(rng.Range(-0.04, 0.04));
    const float baseline = top + s;

    // Bolt heads near the top corners, in the margin above the characters:
    // one touching the ink would join it into another shape.
    const float boltR = s * (embossed ? 0.07f : 0.05f);
    const float boltY = plate.header ? headerH * 0.55f : std::min(s * 0.2f, top - boltR - s * 0.03f);
    for (float fx : {0.2f, 0.8f}) {
        FillEllipse(plate.image, width * fx, boltY, s * 0.08f, boltR, bolt, 0.9f);
        if (!embossed) continue;
        // A slotted head with a glint on its upper left.
        FillEllipse(plate.image, width * fx - boltR * 0.35f, boltY - boltR * 0.35f, boltR * 0.4f, boltR * 0.3f,
                    bolt * 1.6f, 0.8f);
        DrawLine(plate.image, width * fx - boltR, boltY + boltR * 0.3f, width * fx + boltR, boltY - boltR * 0.3f,
                 std::max(1.0f, boltR * 0.22f), bolt * 0.3f, 0.9f);
    }

    float cell = margin;
    for (char c : text) {
        if (c == '-') {
            const float cx = cell + dashW / 2, cy = top + s * 0.5f;
            FillRoundedRect(plate.image, cx - dashW / 2, cy - dashH / 2, cx + dashW / 2, cy + dashH / 2,
                            dashH * 0.2f, ink, 1);
            cell += dashCell;
            continue;
        }
        GlyphImage g;
        int x0, y0, x1, y1;
        if (!render(c, 1, g) || !InkBounds(g, x0, y0, x1, y1)) {
            error = missing + c + "'";
            return false;
        }
        // Wide letters (M, W, A) are narrowed until at least half the gap
        // to each neighbour is left, so neighbours never touch.
        const float widest = cellInk + gap * 0.5f;
        if (float(x1 - x0) > widest) {
            const float narrow = (widest - bold) / std::max(1.0f, float(x1 - x0) - bold);
            if (!render(c, narrow, g) || !InkBounds(g, x0, y0, x1, y1)) {
                error = missing + c + "'";
                return false;
            }
        }
        // Centre the ink, not the advance, in the cell.
        const float pen = cell + (cellInk - float(x1 - x0)) / 2 - float(g.left + x0);
        const float inkAlpha = 1 - float(rng.Range(0, 0.15 * wear));
        DrawGlyph(plate.image, g, pen, baseline, ink, inkAlpha);
        const float ox = float(std::lround(pen) + g.left), oy = float(std::lround(baseline) - g.top);
        PlateCanvas::Box box{c, ox + x0, oy + y0, ox + x1, oy + y1, {}};
        for (int y = y0; y < y1; ++y) {
            int first = -1, last = -1;
            for (int x = x0; x < x1; ++x)
                if (g.coverage[size_t(y) * g.width + x] >= 128) {
                    if (first < 0) first = x;
                    last = x;
                }
            if (first < 0) continue;
            box.outline.push_back({ox + first, oy + y + 0.5f});
            box.outline.push_back({ox + last + 1, oy + y + 0.5f});
        }
        for (int x = x0; x < x1; ++x) {
            int first = -1, last = -1;
            for (int y = y0; y < y1; ++y)
                if (g.coverage[size_t(y) * g.width + x] >= 128) {
                    if (first < 0) first = y;
                    last = y;
                }
            if (first < 0) continue;
            box.outline.push_back({ox + x + 0.5f, oy + first});
            box.outline.push_back({ox + x + 0.5f, oy + last + 1});
        }
        plate.chars.push_back(std::move(box));
        cell += pitch;
    }
    if (embossed) Emboss(plate, paper, ink, s, rng);
    return true;
}
