/*
 * Turns a folder of character pictures into signed distance fields and draws those fields back as
 * smooth coverage bitmaps. Load goes through the files in sorted order and hands each picture to
 * GlyphFromImage, which makes it grey, splits ink from ground, drops specks, fills characters
 * drawn as outlines, crops to the ink and measures distances to its edge. The results stay in
 * glyphs_, indexed by character code, and Find returns pointers into that array, so a later Load
 * changes what they point to. DrawFaceGlyph walks the output pixels, looks each one up in the
 * field through DistanceAt and turns the distance into coverage.
 */
#include "face/plate_face.h"

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/image_io.h"

namespace {

// Finite on purpose: two entries without a site then meet at 0, since q * q vanishes beside 1e20
// in a float. With infinity the subtraction would give NaN and break the comparisons in
// DistanceLine.
constexpr float kFar = 1e20f;

// Squared distance transform of one line (Felzenszwalb and Huttenlocher):
// f holds 0 at sites and kFar elsewhere.
void DistanceLine(const float* f, int n, float* d, std::vector<int>& v, std::vector<float>& z) {
    // v holds the origins of the parabolas that form the lower envelope, z the places where each
    // one takes over from the one before. z needs one entry more than v for the closing kFar. n
    // must be at least 1, as z[1] is written unconditionally.
    v.assign(n, 0);
    z.assign(n + 1, 0);
    // The place where the parabolas rooted at q and p cross. With sites at 0 and 4 this is (16 -
    // 0) / 8 = 2, so pixels up to 2 take site 0 and pixel 3 takes site 4.
    auto meet = [&](int q, int p) {
        return ((f[q] + float(q) * q) - (f[p] + float(p) * p)) / (2.0f * (q - p));
    };
    int k = 0;
    z[0] = -kFar;
    z[1] = kFar;
    for (int q = 1; q < n; q++) {
        float s = meet(q, v[k]);
        // A new parabola that takes over before the last one starts hides that one completely, so
        // it is popped. The lowest possible crossing is about -kFar / 2, for a site next to an
        // entry without one, so k never drops below 0.
        while (s <= z[k]) {  // z[0] lies below every meeting point
            k--;
            s = meet(q, v[k]);
        }
        k++;
        v[k] = q;
        z[k] = s;
        z[k + 1] = kFar;
    }
    // Second pass: k moves forward along with q, which keeps the whole line linear in n. The kFar
    // closing the envelope ends the inner loop.
    k = 0;
    for (int q = 0; q < n; q++) {
        while (z[k + 1] < q) k++;
        const float dq = float(q - v[k]);
        d[q] = dq * dq + f[v[k]];
    }
}

// Euclidean distance from every pixel to the nearest pixel where `site` is set.
std::vector<float> DistanceTo(const std::vector<uint8_t>& site, int w, int h) {
    std::vector<float> g(size_t(w) * h);
    for (size_t i = 0; i < g.size(); i++) g[i] = site[i] ? 0.0f : kFar;
    std::vector<int> v;
    std::vector<float> z;
    std::vector<float> line(std::max(w, h)), out(std::max(w, h));
    // Columns first: g then holds squared vertical distances, which the row pass takes as its f.
    // The root has to wait until the end because the two passes add squares. Without any site the
    // result is about 1e10 throughout.
    for (int x = 0; x < w; x++) {
        for (int y = 0; y < h; y++) line[y] = g[size_t(y) * w + x];
        DistanceLine(line.data(), h, out.data(), v, z);
        for (int y = 0; y < h; y++) g[size_t(y) * w + x] = out[y];
    }
    for (int y = 0; y < h; y++) {
        // The result goes to a separate buffer because DistanceLine still reads f while it writes
        // d.
        DistanceLine(&g[size_t(y) * w], w, out.data(), v, z);
        for (int x = 0; x < w; x++) g[size_t(y) * w + x] = std::sqrt(out[x]);
    }
    return g;
}

// Grey threshold between ink and ground (Otsu).
int OtsuThreshold(const std::vector<uint8_t>& grey) {
    double histogram[256] = {0};
    for (uint8_t g : grey) histogram[g]++;
    double total = 0, sum = 0;
    for (int i = 0; i < 256; i++) total += histogram[i], sum += i * histogram[i];
    double below = 0, belowSum = 0, best = -1;
    int threshold = 128;
    // Tries each split with t itself on the ink side, matching the grey <= threshold test of the
    // caller. 255 is left out, as nothing could lie above it.
    for (int t = 0; t < 255; t++) {
        below += histogram[t];
        belowSum += t * histogram[t];
        const double above = total - below;
        // An empty side has no mean. A picture of one single grey never gets past this line and
        // keeps 128.
        if (below == 0 || above == 0) continue;
        const double m0 = belowSum / below, m1 = (sum - belowSum) / above;
        const double between = below * above * (m0 - m1) * (m0 - m1);
        // The first of equal splits wins: a picture of pure 0 and 255 gets threshold 0.
        if (between > best) best = between, threshold = t;
    }
    return threshold;
}

// Keeps the 8-connected ink parts of at least a twentieth of the largest:
// compression specks and scan dust are not part of the character.
void DropSpecks(std::vector<uint8_t>& ink, int w, int h) {
    std::vector<int> label(ink.size(), 0);
    // Entry 0 stands for unlabelled pixels, so part ids start at 1 and max_element has something
    // to look at even without ink.
    std::vector<int> sizes{0};
    std::vector<int> stack;
    for (size_t start = 0; start < ink.size(); start++) {
        if (!ink[start] || label[start] != 0) continue;
        const int id = int(sizes.size());
        int size = 0;
        stack.assign(1, int(start));
        label[start] = id;
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            size++;
            const int x = i % w, y = i / w;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                    const int j = ny * w + nx;
                    if (ink[j] && label[j] == 0) {
                        // Labelled when pushed, not when popped, so that a pixel enters the stack
                        // once and is counted once.
                        label[j] = id;
                        stack.push_back(j);
                    }
                }
        }
        sizes.push_back(size);
    }
    // With a largest part of 400 pixels, a part of 19 goes (380 < 400) and one of 20 stays.
    const int largest = *std::max_element(sizes.begin(), sizes.end());
    for (size_t i = 0; i < ink.size(); i++)
        if (ink[i] && sizes[label[i]] * 20 < largest) ink[i] = 0;
}

// Labels the 4-connected parts of equal value (ink or ground); returns the
// number of labels.
int LabelParts(const std::vector<uint8_t>& ink, int w, int h, std::vector<int>& label) {
    // Here 0 is a valid label, so -1 marks pixels not reached yet. Ground joined through sides
    // alone cannot leak through a diagonal step of an outline.
    label.assign(ink.size(), -1);
    int count = 0;
    std::vector<int> stack;
    for (size_t start = 0; start < ink.size(); start++) {
        if (label[start] >= 0) continue;
        label[start] = count;
        stack.assign(1, int(start));
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            const int x = i % w, y = i / w;
            const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto& n : next) {
                if (n[0] < 0 || n[1] < 0 || n[0] >= w || n[1] >= h) continue;
                const int j = n[1] * w + n[0];
                if (label[j] < 0 && ink[j] == ink[i]) {
                    label[j] = count;
                    stack.push_back(j);
                }
            }
        }
        count++;
    }
    return count;
}

// A character drawn as its outline (thin strokes around the shape) becomes
// the shape: a ground part enclosed by an odd number of outlines lies
// inside. Solid characters are left alone.
bool IsOutline(const std::vector<uint8_t>& ink, int w, int h) {
    std::vector<uint8_t> ground(ink.size());
    for (size_t i = 0; i < ink.size(); i++) ground[i] = !ink[i];
    const std::vector<float> depth = DistanceTo(ground, w, h);
    float thickest = 0;
    int y0 = h, y1 = -1;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (ink[size_t(y) * w + x]) {
                thickest = std::max(thickest, depth[size_t(y) * w + x]);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    return y1 >= y0 && 2 * thickest < 0.06f * (y1 - y0 + 1);
}

// Expects a rim of ground around the ink that is still there after growing by one pixel; the
// nesting count starts from it.
void FillOutline(std::vector<uint8_t>& ink, int w, int h) {
    // Thin outlines break where compression faded them: close such gaps
    // first, and take the pixel back off the shape afterwards.
    auto grow = [&](uint8_t value) {
        // Reads ink and writes a copy, so one call moves the edge by exactly one pixel instead of
        // running on through pixels it has just changed.
        std::vector<uint8_t> out = ink;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                for (int dy = -1; dy <= 1; dy++)
                    for (int dx = -1; dx <= 1; dx++) {
                        const int nx = x + dx, ny = y + dy;
                        if (nx >= 0 && ny >= 0 && nx < w && ny < h && ink[size_t(ny) * w + nx] == value)
                            out[size_t(y) * w + x] = value;
                    }
        ink.swap(out);
    };
    // Growing from both ends closes gaps of up to two pixels.
    grow(1);

    std::vector<int> label;
    const int parts = LabelParts(ink, w, h, label);
    // Nesting depth of every part, outward in: the ground at the border is
    // 0, an outline touching it 1, the ground inside that 2, ...
    std::vector<std::vector<int>> touching(parts);
    // Records neighbouring parts in both directions. Pairs repeat once per shared pixel side,
    // which is harmless because the search below enters a part once.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const int a = label[size_t(y) * w + x];
            if (x + 1 < w && label[size_t(y) * w + x + 1] != a) {
                touching[a].push_back(label[size_t(y) * w + x + 1]);
                touching[label[size_t(y) * w + x + 1]].push_back(a);
            }
            if (y + 1 < h && label[size_t(y + 1) * w + x] != a) {
                touching[a].push_back(label[size_t(y + 1) * w + x]);
                touching[label[size_t(y + 1) * w + x]].push_back(a);
            }
        }
    std::vector<int> nesting(parts, -1), queue;
    for (int x = 0; x < w; x++)
        for (int y : {0, h - 1}) {
            const int a = label[size_t(y) * w + x];
            if (!ink[size_t(y) * w + x] && nesting[a] < 0) nesting[a] = 0, queue.push_back(a);
        }
    for (int y = 0; y < h; y++)
        for (int x : {0, w - 1}) {
            const int a = label[size_t(y) * w + x];
            if (!ink[size_t(y) * w + x] && nesting[a] < 0) nesting[a] = 0, queue.push_back(a);
        }
    // Breadth first, with the queue growing during the loop, so a part gets the smallest number of
    // borders crossed from outside.
    for (size_t q = 0; q < queue.size(); q++)
        for (int b : touching[queue[q]])
            if (nesting[b] < 0) nesting[b] = nesting[queue[q]] + 1, queue.push_back(b);
    for (size_t i = 0; i < ink.size(); i++)
        if (!ink[i] && nesting[label[i]] % 4 == 2) ink[i] = 1;
    grow(0);
}

// Writes to glyph only after the last check, so a false return leaves it as it was.
bool GlyphFromImage(const Image& image, PlateFace::Glyph& glyph) {
    const int w = image.width, h = image.height;
    if (w < 4 || h < 4) return false;
    std::vector<uint8_t> grey(size_t(w) * h);
    for (size_t i = 0; i < grey.size(); i++) {
        const uint8_t* p = &image.bgra[i * 4];
        // Weights for the B, G, R byte order; they add up to 1000, and 500 rounds to nearest.
        grey[i] = uint8_t((p[0] * 114 + p[1] * 587 + p[2] * 299 + 500) / 1000);
    }
    const int threshold = OtsuThreshold(grey);
    std::vector<uint8_t> ink(grey.size());
    for (size_t i = 0; i < grey.size(); i++) ink[i] = grey[i] <= threshold;
    DropSpecks(ink, w, h);
    if (IsOutline(ink, w, h)) {
        // Faint stretches of a thin line fall above the threshold: take
        // everything clearly darker than the ground.
        std::vector<uint8_t> sorted = grey;
        // The median serves as the ground's grey, which works because thin outlines cover well
        // under half of the picture. nth_element reorders its input, hence the copy.
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        const int ground = sorted[sorted.size() / 2];
        // Threshold 120 and ground 240 give 200.
        const int lenient = threshold + (ground - threshold) * 2 / 3;
        for (size_t i = 0; i < grey.size(); i++) ink[i] = grey[i] <= lenient;
        // Needed a second time: ink was rebuilt from grey, which brings the specks back.
        DropSpecks(ink, w, h);
        // Ground around the picture, for outlines that run along its edge.
        const int wide = w + 4, high = h + 4;
        // Two pixels on each side: growing the outline may take one, and the other remains as
        // ground at the border.
        std::vector<uint8_t> padded(size_t(wide) * high, 0);
        for (int y = 0; y < h; y++)
            std::copy_n(&ink[size_t(y) * w], w, &padded[size_t(y + 2) * wide + 2]);
        FillOutline(padded, wide, high);
        for (int y = 0; y < h; y++) std::copy_n(&padded[size_t(y + 2) * wide + 2], w, &ink[size_t(y) * w]);
    }

    int x0 = w, y0 = h, x1 = -1, y1 = -1;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (ink[size_t(y) * w + x]) {
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    // The ink must be at least 2 pixels wide and 4 tall.
    if (x1 < x0 || x1 - x0 < 1 || y1 - y0 < 3) return false;

    // A ground margin around the ink so that the field sees the outside.
    const int pad = std::max(4, (y1 - y0 + 1) / 8);
    const int fw = x1 - x0 + 1 + 2 * pad, fh = y1 - y0 + 1 + 2 * pad;
    std::vector<uint8_t> inside(size_t(fw) * fh, 0), outside(size_t(fw) * fh, 1);
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++)
            if (ink[size_t(y) * w + x]) {
                const size_t j = size_t(y - y0 + pad) * fw + (x - x0 + pad);
                inside[j] = 1;
                outside[j] = 0;
            }
    const std::vector<float> toInk = DistanceTo(inside, fw, fh);
    const std::vector<float> toGround = DistanceTo(outside, fw, fh);
    glyph.width = fw;
    glyph.height = fh;
    // An ink pixel beside ground is at distance 1 and gets +0.5, its ground neighbour -0.5, which
    // puts zero on the side they share.
    glyph.distance.resize(size_t(fw) * fh);
    // Pixel centres lie half a pixel inside the edge.
    for (size_t i = 0; i < glyph.distance.size(); i++)
        glyph.distance[i] = inside[i] ? toGround[i] - 0.5f : 0.5f - toInk[i];
    glyph.x0 = float(pad);
    glyph.y0 = float(pad);
    glyph.x1 = float(pad + x1 - x0 + 1);
    glyph.y1 = float(pad + y1 - y0 + 1);
    return true;
}

// Capitals and digits only, so a picture named a.jpg is passed over.
bool IsFaceCharacter(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

}  // namespace

float PlateFace::Glyph::DistanceAt(float x, float y) const {
    // Reads as far outside the ink, which draws as nothing.
    if (Empty()) return -kFar;
    // Pixel centres at +0.5.
    float fx = x - 0.5f, fy = y - 0.5f;
    const float cx = std::clamp(fx, 0.0f, float(width - 1));
    const float cy = std::clamp(fy, 0.0f, float(height - 1));
    const float beyond = std::hypot(fx - cx, fy - cy);
    // The left sample is capped so that a right one exists: in a field 30 wide, x = 29.5 gives ix
    // = 28 and ax = 1, exactly the last column. A field one pixel wide uses the same sample twice.
    const int ix = std::min(int(cx), width - 2 < 0 ? 0 : width - 2);
    const int iy = std::min(int(cy), height - 2 < 0 ? 0 : height - 2);
    const float ax = cx - ix, ay = cy - iy;
    const int ix1 = std::min(ix + 1, width - 1), iy1 = std::min(iy + 1, height - 1);
    const float* row0 = &distance[size_t(iy) * width];
    const float* row1 = &distance[size_t(iy1) * width];
    const float top = row0[ix] + (row0[ix1] - row0[ix]) * ax;
    const float bottom = row1[ix] + (row1[ix1] - row1[ix]) * ax;
    return top + (bottom - top) * ay - beyond;
}

bool PlateFace::Load(const std::string& dir, std::string& error) {
    folder_ = dir;
    glyphs_ = {};
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        error = dir + ": cannot open the folder";
        return false;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) names.push_back(e->d_name);
    closedir(d);
    // readdir promises no order; sorting makes the choice between A.jpg and A.png the same
    // everywhere.
    std::sort(names.begin(), names.end());
    int loaded = 0;
    for (const std::string& name : names) {
        const size_t dot = name.rfind('.');
        // The last dot must be the second character, which skips A.old.jpg, names without a dot,
        // and the folder entries "." and "..".
        if (dot != 1 || !IsFaceCharacter(name[0])) continue;
        std::string ext = name.substr(dot + 1);
        for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (ext != "jpg" && ext != "jpeg" && ext != "png" && ext != "bmp") continue;
        Glyph& glyph = glyphs_[static_cast<unsigned char>(name[0])];
        if (!glyph.Empty()) continue;  // A.jpg before A.png: the first one counts
        Image image;
        std::string why;
        // One unreadable picture fails the whole load; characters stored before it remain.
        if (!LoadImage(dir + "/" + name, image, why)) {
            error = why;
            return false;
        }
        if (!GlyphFromImage(image, glyph)) {
            error = dir + "/" + name + ": no character ink found";
            return false;
        }
        loaded++;
    }
    if (loaded == 0) {
        error = dir + ": no character images (named like A.jpg or 0.png)";
        return false;
    }
    return true;
}

const PlateFace::Glyph* PlateFace::Find(char ch) const {
    // Unsigned, so that bytes above 127 fail the size check instead of becoming negative indices.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c >= glyphs_.size() || glyphs_[c].Empty()) return nullptr;
    return &glyphs_[c];
}

std::string PlateFace::Characters() const {
    std::string out;
    for (size_t c = 0; c < glyphs_.size(); c++)
        if (!glyphs_[c].Empty()) out += char(c);
    return out;
}

bool DrawFaceGlyph(const PlateFace::Glyph& glyph, float height, float widthScale, float weight,
                   FaceBitmap& out) {
    // The ranges are written as negated conditions so that NaN is refused too.
    if (glyph.Empty() || !(height >= 2 && height <= 4096) || !(widthScale > 0.05f && widthScale < 20))
        return false;
    const float sy = height / glyph.InkHeight();
    const float sx = sy * widthScale;
    const float inkW = glyph.InkWidth() * sx;
    // Room for half the added weight on each side plus two pixels for the soft edge: weight 3
    // gives 4. Lighter strokes need no extra room.
    const int margin = int(std::ceil(std::max(0.0f, weight) * 0.5f)) + 2;
    out.width = int(std::ceil(inkW)) + 2 * margin;
    out.rows = int(std::ceil(height)) + 2 * margin;
    // The box of the ink before weight is applied; heavier strokes reach beyond it into the
    // margin.
    out.inkX0 = float(margin);
    out.inkY0 = float(margin);
    out.inkX1 = margin + inkW;
    out.inkY1 = margin + height;
    out.coverage.assign(size_t(out.width) * out.rows, 0);
    // Distances shrink with the drawing; the narrower scale keeps strokes
    // from bleeding into each other when condensed.
    const float toPixels = std::min(sx, sy);
    for (int y = 0; y < out.rows; y++)
        for (int x = 0; x < out.width; x++) {
            // Maps the centre of an output pixel back to source coordinates, so each pixel is
            // sampled once at any scale.
            const float gx = glyph.x0 + (x + 0.5f - margin) / sx;
            const float gy = glyph.y0 + (y + 0.5f - margin) / sy;
            // Half the weight on either side of a stroke thickens it by the full weight. A pixel
            // centre exactly on the edge gets coverage 128, and half a pixel further in 255.
            const float d = glyph.DistanceAt(gx, gy) * toPixels + weight * 0.5f;
            out.coverage[size_t(y) * out.width + x] = uint8_t(std::lround(CoverageOfDistance(d) * 255));
        }
    return true;
}
