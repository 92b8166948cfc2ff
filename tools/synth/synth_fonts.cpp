/*
 * Opens the known font files and turns single code points into 8-bit coverage bitmaps through
 * FreeType. ForThisThread builds one set of faces for each thread and keeps it, because FreeType
 * faces hold the current size and glyph and cannot be used by two threads at once. Callers take a
 * face index from the list of a kind and pass it to Render, which sets the size anew on each call.
 */
#include "synth/synth_fonts.h"

#include <cstring>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "synth/synth.h"

namespace {

const char* const kRoot = "/usr/share/fonts/truetype/";

// Condensed sans faces close to the plate lettering, best first.
const char* const kPlateFonts[] = {
    "roboto/unhinted/RobotoCondensed-Bold.ttf",
    "opendin/OSP-DIN.ttf",
    "roboto/unhinted/RobotoCondensed-Medium.ttf",
    "dejavu/DejaVuSansCondensed-Bold.ttf",
    "liberation2/LiberationSans-Bold.ttf",
    "freefont/FreeSansBold.ttf",
    "dejavu/DejaVuSansCondensed.ttf",
};

// DrawText picks from these by random index, so changing the order or the set changes the frames.
const char* const kClutterFonts[] = {
    "dejavu/DejaVuSerif.ttf",
    "dejavu/DejaVuSans.ttf",
    "liberation2/LiberationSerif-Regular.ttf",
    "liberation2/LiberationMono-Regular.ttf",
    "freefont/FreeMono.ttf",
    "roboto/unhinted/RobotoTTF/Roboto-Regular.ttf",
    "roboto/unhinted/RobotoTTF/Roboto-Black.ttf",
};

// DrawCjkText uses only the first face that loads.
const char* const kCjkFonts[] = {
    "droid/DroidSansFallbackFull.ttf",
};

// Tests by opening, so a file the process may not read counts as absent.
bool Exists(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

}  // namespace

// Checks only that the files open; ForThisThread also drops those FreeType cannot parse, so its
// list may be shorter.
std::vector<std::string> FindPlateFonts() {
    std::vector<std::string> found;
    for (const char* name : kPlateFonts) {
        std::string path = std::string(kRoot) + name;
        if (Exists(path)) found.push_back(path);
    }
    return found;
}

struct SynthFonts::Impl {
    FT_Library library = nullptr;
    std::vector<FT_Face> faces;
    ~Impl() {
        // Faces go before the library, since FT_Done_FreeType destroys any faces left and
        // releasing them afterwards would touch freed memory.
        for (FT_Face face : faces) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

SynthFonts::~SynthFonts() = default;

SynthFonts* SynthFonts::ForThisThread(std::string& error) {
    thread_local std::unique_ptr<SynthFonts> fonts;
    thread_local std::string failure;
    if (fonts) return fonts.get();
    // A failure is remembered too: later calls on this thread repeat the message without searching
    // again, even if fonts have been installed meanwhile.
    if (!failure.empty()) {
        error = failure;
        return nullptr;
    }
    std::unique_ptr<SynthFonts> made(new SynthFonts);
    made->impl.reset(new Impl);
    if (FT_Init_FreeType(&made->impl->library) != 0) {
        error = failure = "synth: cannot start FreeType";
        return nullptr;
    }
    auto load = [&](const char* const* names, size_t count, Kind kind) {
        for (size_t i = 0; i < count; ++i) {
            const std::string path = std::string(kRoot) + names[i];
            if (!Exists(path)) continue;
            FT_Face face = nullptr;
            if (FT_New_Face(made->impl->library, path.c_str(), 0, &face) != 0) continue;
            // Stores the position in the shared face list. With two plate and three clutter fonts,
            // Plate holds 0, 1 and Clutter 2, 3, 4, to which 0, 1 are added below.
            made->byKind[kind].push_back(int(made->impl->faces.size()));
            made->impl->faces.push_back(face);
        }
    };
    load(kPlateFonts, sizeof kPlateFonts / sizeof *kPlateFonts, Plate);
    load(kClutterFonts, sizeof kClutterFonts / sizeof *kClutterFonts, Clutter);
    load(kCjkFonts, sizeof kCjkFonts / sizeof *kCjkFonts, Cjk);
    if (made->byKind[Plate].empty()) {
        failure = std::string("synth: no plate font found under ") + kRoot +
                  " (install fonts-roboto, fonts-opendin, fonts-dejavu-extra, fonts-liberation2 "
                  "or fonts-freefont-ttf)";
        error = failure;
        return nullptr;
    }
    // Clutter may use the plate faces too.
    for (int face : made->byKind[Plate]) made->byKind[Clutter].push_back(face);
    fonts = std::move(made);
    return fonts.get();
}

// Every failing return comes before the first write to out, so a false result leaves it as it was.
bool SynthFonts::Render(int faceIndex, uint32_t codepoint, float sizeX, float sizeY, GlyphImage& out,
                        float embolden) {
    if (faceIndex < 0 || size_t(faceIndex) >= impl->faces.size()) return false;
    FT_Face face = impl->faces[size_t(faceIndex)];
    // FreeType sizes are in 64ths: 20.5 becomes 1312. At 72 dpi a point equals a pixel, so sizes
    // are in pixels, and separate width and height allow condensed letters.
    const FT_F26Dot6 w = FT_F26Dot6(sizeX * 64 + 0.5f), h = FT_F26Dot6(sizeY * 64 + 0.5f);
    if (w < 64 || h < 64) return false;
    if (FT_Set_Char_Size(face, w, h, 72, 72) != 0) return false;
    const FT_UInt index = FT_Get_Char_Index(face, codepoint);
    // Index 0 is the font's missing-glyph shape, usually an empty box, which must not appear as a
    // character.
    if (index == 0) return false;
    // Hinting would snap stems to the pixel grid and undo the condensing.
    if (FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return false;
    // The outline must be thickened before FT_Render_Glyph replaces it with a bitmap. This does
    // not change the advance read below.
    if (embolden > 0 && face->glyph->format == FT_GLYPH_FORMAT_OUTLINE)
        FT_Outline_Embolden(&face->glyph->outline, FT_Pos(embolden * 64));
    if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) return false;
    const FT_Bitmap& bm = face->glyph->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_GRAY) return false;
    out.width = int(bm.width);
    out.rows = int(bm.rows);
    out.left = face->glyph->bitmap_left;
    out.top = face->glyph->bitmap_top;
    out.advance = float(face->glyph->advance.x) / 64.0f;
    out.coverage.assign(size_t(out.width) * out.rows, 0);
    // A negative pitch stores the rows bottom-up.
    const ptrdiff_t pitch = bm.pitch;
    for (int y = 0; y < out.rows; ++y) {
        const ptrdiff_t row = pitch >= 0 ? ptrdiff_t(y) * pitch : ptrdiff_t(out.rows - 1 - y) * -pitch;
        // Copying row by row drops any padding beyond the width. A space has no rows, so it
        // succeeds with empty coverage and just an advance.
        std::memcpy(&out.coverage[size_t(y) * out.width], bm.buffer + row, size_t(out.width));
    }
    return true;
}
