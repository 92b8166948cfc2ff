// Street-like backgrounds: walls, sky and road, buildings, other cars,
// poles and wires, signs and text-like clutter.
#include "synth/synth_scene.h"

namespace {

// The one space among these makes gaps between words, and because DrawText picks by index,
// changing the string changes what a given seed draws.
const char kClutterChars[] = "ABCDEFGHJKLMNPRSTUVWXYZ0123456789 abcdefghkmnprstuvwxyz";

// Street colours are mostly muted: a random hue pulled most of the way to
// its own grey.
Rgb RandomColour(SynthRng& rng, float lo, float hi) {
    // Each channel is drawn on its own, then 40 to 90 per cent of the colour is replaced by its
    // own grey, so the brightness stays and only the saturation drops.
    const Rgb c(float(rng.Range(lo, hi)), float(rng.Range(lo, hi)), float(rng.Range(lo, hi)));
    const float g = c.Grey();
    return Mix(Rgb(g, g, g), c, float(rng.Range(0.1, 0.6)));
}

// Writes two to nine random characters in one random face, all squeezed by the same factor, from
// 0.7 to 1.2 of the normal width.
void DrawText(SynthFonts& fonts, FloatImage& image, SynthRng& rng, float x, float baseline, float size,
              const Rgb& colour) {
    // This list cannot be empty here: SynthFonts::ForThisThread fails without a plate face and
    // adds the plate faces to the clutter ones.
    const std::vector<int>& faces = fonts.Faces(SynthFonts::Clutter);
    const int face = faces[size_t(rng.Int(0, int(faces.size()) - 1))];
    const int length = rng.Int(2, 9);
    float pen = x;
    const float squeeze = float(rng.Range(0.7, 1.2));
    for (int i = 0; i < length; ++i) {
        // sizeof counts the terminating NUL, so minus 2 gives the index of the last real
        // character.
        const char c = kClutterChars[rng.Int(0, int(sizeof kClutterChars) - 2)];
        GlyphImage g;
        if (c != ' ' && fonts.Render(face, uint32_t(c), size * squeeze, size, g))
            DrawGlyph(image, g, pen, baseline, colour, 1);
        // The pen moves even when a glyph cannot be rendered, which leaves a gap instead of piling
        // the next character on the same spot.
        pen += c == ' ' ? size * 0.35f : (g.advance > 0 ? g.advance : size * 0.6f);
    }
}

// These fonts are optional: without one, nothing is drawn and no random number is used.
void DrawCjkText(SynthFonts& fonts, FloatImage& image, SynthRng& rng, float x, float baseline, float size,
                 const Rgb& colour) {
    const std::vector<int>& faces = fonts.Faces(SynthFonts::Cjk);
    if (faces.empty()) return;
    const int length = rng.Int(2, 6);
    for (int i = 0; i < length; ++i) {
        GlyphImage g;
        // The range ends at 0x4E00 + 0x51FF = 0x9FFF, the end of the CJK Unified Ideographs block.
        // A code point the font lacks makes Render return false and leaves a gap.
        const uint32_t cp = uint32_t(0x4E00 + rng.Int(0, 0x51FF));
        if (fonts.Render(faces[0], cp, size, size, g)) DrawGlyph(image, g, x, baseline, colour, 1);
        x += size * 1.05f;
    }
}

}  // namespace

// Paints from back to front, each step covering the earlier ones. All steps draw from one
// generator, so adding, removing or moving a single draw changes everything after it for the same
// seed.
void DrawBackground(SynthFonts& fonts, FloatImage& image, const SceneLook& look, SynthRng& rng) {
    const int w = image.width, h = image.height;
    const float horizon = h * float(rng.Range(0.25, 0.6));
    // Sky or a wall above the horizon.
    const bool sky = rng.Chance(0.5);
    const Rgb upperTop = sky ? Tint(rng, Rgb(0.72f, 0.8f, 0.9f), 0.1f) : RandomColour(rng, 0.35f, 0.85f);
    const Rgb upperBottom = sky ? Tint(rng, Rgb(0.85f, 0.86f, 0.88f), 0.06f) : RandomColour(rng, 0.3f, 0.8f);
    const Rgb road = RandomGrey(rng, 0.25f, 0.5f);
    // Both fields are filled here, with 7 x 7 and 41 x 41 draws, so this cost in random numbers
    // does not depend on the frame size.
    ValueNoise coarse(rng, 6), fine(rng, 40);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float u = (x + 0.5f) / w, v = (y + 0.5f) / h;
            // The road brightens towards the viewer. With h = 720 and the horizon at 288, the
            // factor is 0.8 at row 288 and about 1.2 at row 719.
            Rgb c = y < horizon ? Mix(upperTop, upperBottom, y / horizon)
                                : road * (0.8f + 0.4f * (y - horizon) / (h - horizon + 1));
            // Together the two fields scale a pixel by about 0.74 to 1.30. The result may pass 1
            // and is not clamped here; ToBytes limits it at the end.
            c = c * (0.8f + 0.4f * coarse.At(u, v)) * (0.92f + 0.16f * fine.At(u, v));
            image.At(x, y) = c;
        }
    // A plain scene keeps only the two shaded fields, and it skips the random draws below as well
    // as the objects.
    if (look.plain) return;

    // Buildings with rows of windows.
    const int buildings = rng.Int(1, 5);
    for (int i = 0; i < buildings; ++i) {
        const float bw = w * float(rng.Range(0.1, 0.4)), bh = horizon * float(rng.Range(0.4, 1.0));
        const float bx = float(rng.Range(-0.1, 1.0)) * w, by = horizon - bh;
        FillRect(image, bx, by, bx + bw, horizon, RandomColour(rng, 0.2f, 0.75f), 1);
        // A building 256 wide with a factor of 0.1 gets windows 25.6 wide, a column every 43.5
        // pixels and a row every 51.2. The minimum of 4 also keeps the loop steps from shrinking
        // towards zero in small frames.
        const float win = std::max(4.0f, bw * float(rng.Range(0.05, 0.12)));
        const Rgb glass = RandomColour(rng, 0.1f, 0.5f);
        for (float wy = by + win; wy + win < horizon; wy += win * 2)
            for (float wx = bx + win * 0.5f; wx + win < bx + bw; wx += win * 1.7f)
                FillRect(image, wx, wy, wx + win, wy + win * 1.2f, glass, 0.9f);
    }
    // Lane markings and kerbs.
    for (int i = rng.Int(0, 4); i > 0; --i) {
        const float y = float(rng.Range(horizon, h));
        DrawLine(image, float(rng.Range(0, w)), y, float(rng.Range(0, w)), y + float(rng.Range(-20, 20)),
                 float(rng.Range(2, 9)), RandomGrey(rng, 0.7f, 0.95f), 0.8f);
    }
    // Other cars, parts of them out of the frame.
    for (int i = rng.Int(1, 4); i > 0; --i) {
        const float cw = w * float(rng.Range(0.15, 0.5)), ch = cw * float(rng.Range(0.3, 0.6));
        // At the highest position a fifth of the body is still below the horizon; at the lowest,
        // 30 per cent of it is above the bottom edge of the frame.
        const float cx = float(rng.Range(-0.2, 1.0)) * w, cy = float(rng.Range(horizon - ch * 0.8, h - ch * 0.3));
        const Rgb body = RandomColour(rng, 0.05f, 0.85f);
        FillRoundedRect(image, cx, cy, cx + cw, cy + ch, ch * 0.2f, body, 1);
        FillRoundedRect(image, cx + cw * 0.15f, cy + ch * 0.08f, cx + cw * 0.85f, cy + ch * 0.4f, ch * 0.1f,
                        RandomGrey(rng, 0.1f, 0.4f), 0.9f);
        FillRect(image, cx + cw * 0.05f, cy + ch * 0.55f, cx + cw * 0.2f, cy + ch * 0.7f,
                 Rgb(0.7f, 0.1f, 0.08f), 0.9f);
        FillRect(image, cx + cw * 0.8f, cy + ch * 0.55f, cx + cw * 0.95f, cy + ch * 0.7f,
                 Rgb(0.7f, 0.1f, 0.08f), 0.9f);
        // The wheels are centred on the lower edge of the body, so half of each hangs below it.
        FillEllipse(image, cx + cw * 0.2f, cy + ch, ch * 0.18f, ch * 0.18f, RandomGrey(rng, 0.02f, 0.1f), 1);
        FillEllipse(image, cx + cw * 0.8f, cy + ch, ch * 0.18f, ch * 0.18f, RandomGrey(rng, 0.02f, 0.1f), 1);
    }
    // Poles, wires and edges.
    for (int i = rng.Int(2, 8); i > 0; --i) {
        const bool vertical = rng.Chance(0.5);
        const float x0 = float(rng.Range(0, w)), y0 = float(rng.Range(0, h));
        const float len = float(rng.Range(0.2, 1.0)) * (vertical ? h : w);
        const float ang = float(rng.Range(-0.15, 0.15));
        const float x1 = vertical ? x0 + len * ang : x0 + len, y1 = vertical ? y0 + len : y0 + len * ang;
        DrawLine(image, x0, y0, x1, y1, float(rng.LogRange(1, 14)), RandomColour(rng, 0.05f, 0.9f),
                 float(rng.Range(0.6, 1)));
    }
    // Signs and stray text: letters and digits like a plate's, never a plate.
    for (int i = rng.Int(2, 9); i > 0; --i) {
        const float size = float(rng.LogRange(8, 48));
        const float x = float(rng.Range(-0.05, 0.95)) * w, y = float(rng.Range(0.05, 1.0)) * h;
        Rgb ink = RandomColour(rng, 0, 1);
        if (rng.Chance(0.6)) {
            const Rgb board = RandomColour(rng, 0, 1);
            FillRoundedRect(image, x - size * 0.3f, y - size * 1.2f, x + size * float(rng.Range(2, 7)),
                            y + size * 0.4f, size * 0.1f, board, 1);
            // Keeps text readable on its board. A board of grey 0.6 with ink of 0.45 differs by
            // only 0.15, so the ink becomes near black; either replacement is more than 0.44 away
            // from the board. Text without a board gets no such check.
            if (std::fabs(board.Grey() - ink.Grey()) < 0.3f) ink = board.Grey() > 0.5f ? Rgb(0.05f, 0.05f, 0.1f) : Rgb(0.95f, 0.95f, 0.9f);
        }
        if (rng.Chance(0.3))
            DrawCjkText(fonts, image, rng, x, y, size, ink);
        else
            DrawText(fonts, image, rng, x, y, size, ink);
    }
    // Blobs: leaves, stains, bright spots.
    for (int i = rng.Int(0, 6); i > 0; --i) {
        const float r = float(rng.LogRange(3, 60));
        FillEllipse(image, float(rng.Range(0, w)), float(rng.Range(0, h)), r, r * float(rng.Range(0.4, 1.5)),
                    RandomColour(rng, 0, 1), float(rng.Range(0.3, 0.9)));
    }
}
