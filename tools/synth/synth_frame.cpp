// One labelled frame: background, car bodies with plates in perspective,
// light, then the camera's blur, noise and compression.
#include <algorithm>
#include <cmath>
#include <memory>

#include "synth/synth.h"
#include "synth/synth_effects.h"
#include "synth/synth_plate.h"
#include "synth/synth_scene.h"

namespace {

// Turns one set of options into plate jobs and paints them, smallest first, on a single float
// canvas that the camera steps then damage and quantise. Each job is drawn flat by DrawPlate,
// turned and placed by a Pose, and painted by mapping frame pixels back to the plate plane, where
// CarBody, the plate canvas and Light give the colour. Labels come from the same Pose run
// forwards, so picture and labels agree only while Forward and Inverse stay exact opposites.
// Scene, plates and camera draw from separate random streams, and within a stream the order of the
// draws is part of the result.
constexpr double kPi = 3.14159265358979323846;

// The tables in LookOf fill this by position, so a field added or moved in the middle shifts the
// later values of each table. Fields with defaults stand last, which lets the shorter tables leave
// them out.
struct PresetLook {
    double minH, maxH;                  // character height in frame pixels
    // With steepChance the yaw is picked again between yaw and steepYaw, on a random side;
    // otherwise it lies within plus or minus yaw.
    double yaw, steepYaw, steepChance;  // degrees
    double pitch, roll;
    double night, shadow, lightSlope;
    double defocus, defocusMin, defocusMax;
    double motion, motionMin, motionMax;
    double noiseMin, noiseMax;
    double jpeg;
    int jpegMin, jpegMax;
    double lowContrast;
    float wear;
    // Plate heights in frame pixels (the outline's side edges after
    // perspective); 0: the character heights minH..maxH decide instead.
    double plateMinH = 0, plateMaxH = 0;
    bool embossed = false;  // raised characters, rim and screws seen up close
};

// What the phone adds on top: glare on the plate, sharpening, dark corners
// and a colour cast. Chances are 0 for clean frames, which then draw no
// random numbers for them at all.
struct CameraExtras {
    double glare, glareMax;
    double sharpen, sharpenMax;
    double vignette, vignetteMax;
    double cast;
};

// Negative and Far have no table of their own and take the realistic one. A new preset does the
// same unless it is added here and in LookOf, ParseSynthPreset and SynthPresetName.
const CameraExtras& ExtrasOf(SynthPreset preset) {
    static const CameraExtras clean = {0, 0, 0, 0, 0, 0, 0};
    static const CameraExtras realistic = {0.12, 0.3, 0.4, 0.7, 0.5, 0.3, 0.05};
    static const CameraExtras hard = {0.25, 0.45, 0.5, 1.0, 0.6, 0.45, 0.08};
    // Up close the plate's sheen shows more often and stronger.
    static const CameraExtras closeup = {0.5, 0.45, 0.4, 0.7, 0.5, 0.3, 0.05};
    if (preset == SynthPreset::Closeup) return closeup;
    return preset == SynthPreset::Clean ? clean : preset == SynthPreset::Hard ? hard : realistic;
}

// Negative falls through to the realistic look, so its cars, light and camera follow the same odds
// as frames with plates. A plateMaxH above 0, as in the last two tables, switches RenderSynthFrame
// to choosing plate heights instead of character heights.
const PresetLook& LookOf(SynthPreset preset) {
    static const PresetLook clean = {24, 60, 8, 8, 0, 6, 3, 0, 0, 0.08, 0, 0, 0, 0, 0, 0, 0, 0.8, 0, 95, 95, 0, 0};
    static const PresetLook realistic = {14, 70, 28, 40, 0.12, 15, 8, 0.15, 0.35, 0.25, 0.3, 0.4, 1.1,
                                         0.1, 2, 5, 1, 4, 1, 60, 92, 0.1, 0.3f};
    static const PresetLook hard = {12, 45, 40, 40, 0, 20, 12, 0.35, 0.6, 0.4, 0.5, 0.6, 1.6,
                                    0.3, 3, 8, 3, 10, 1, 30, 70, 0.35, 0.7f};
    // The realistic day and camera, with the plate near or far.
    static const PresetLook closeup = {50, 190, 30, 30, 0, 10, 6, 0.1, 0.35, 0.25, 0.3, 0.4, 1.1,
                                       0.1, 2, 5, 1, 4, 1, 60, 92, 0.1, 0.3f, 100, 300, true};
    static const PresetLook far = {7, 16, 28, 40, 0.12, 15, 8, 0.15, 0.35, 0.25, 0.3, 0.4, 1.1,
                                   0.1, 2, 5, 1, 4, 1, 60, 92, 0.1, 0.3f, 12, 24, false};
    if (preset == SynthPreset::Closeup) return closeup;
    if (preset == SynthPreset::Far) return far;
    return preset == SynthPreset::Clean ? clean : preset == SynthPreset::Hard ? hard : realistic;
}

// A plane in front of a pinhole camera. Plane coordinates (u, v) are plate
// canvas pixels around the plate centre; one canvas pixel is `k` frame
// pixels at the plate centre.
struct Pose {
    // Columns 0 and 1 are the directions of the plate's u and v axes in camera space and column 2
    // is its normal. Inverse relies on the matrix being a pure rotation, whose transpose undoes
    // it.
    double r[3][3];
    double f, cx, cy, k;

    // Yaw acts first, then pitch, then roll, because r is rz * (rx * ry). With yaw 30, f 1000 and
    // no other turn, a point 100 to the right lands 91 pixels from the centre and one 100 to the
    // left only 82, so positive yaw brings the right side nearer.
    Pose(double yawDeg, double pitchDeg, double rollDeg, double focal, double x, double y, double scale)
        : f(focal), cx(x), cy(y), k(scale) {
        const double a = yawDeg * kPi / 180, b = pitchDeg * kPi / 180, c = rollDeg * kPi / 180;
        const double ry[3][3] = {{std::cos(a), 0, std::sin(a)}, {0, 1, 0}, {-std::sin(a), 0, std::cos(a)}};
        const double rx[3][3] = {{1, 0, 0}, {0, std::cos(b), -std::sin(b)}, {0, std::sin(b), std::cos(b)}};
        const double rz[3][3] = {{std::cos(c), -std::sin(c), 0}, {std::sin(c), std::cos(c), 0}, {0, 0, 1}};
        double t[3][3];
        Multiply(rx, ry, t);
        Multiply(rz, t, r);
    }
    static void Multiply(const double a[3][3], const double b[3][3], double out[3][3]) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    }
    // Turns the plane point, pushes it f away from the camera and divides by its depth, so the
    // plate centre lands on (cx, cy) at scale k. Points nearer than a fifth of f are refused
    // before x and y are written, as the division would blow up there; callers that ignore the
    // result need usable values in x and y beforehand.
    bool Forward(double u, double v, double& x, double& y) const {
        const double X = u * k, Y = v * k;
        const double px = r[0][0] * X + r[0][1] * Y, py = r[1][0] * X + r[1][1] * Y;
        const double pz = r[2][0] * X + r[2][1] * Y + f;
        if (pz < 0.2 * f) return false;
        x = cx + f * px / pz;
        y = cy + f * py / pz;
        return true;
    }
    // Sends a ray (dx, dy, 1) through the frame point and cuts it with the plate plane. As the
    // ray's z is 1, t is the depth of the hit. The offset from the plate centre is then projected
    // on the first two columns of r and divided by k to get canvas pixels.
    bool Inverse(double x, double y, double& u, double& v) const {
        const double dx = (x - cx) / f, dy = (y - cy) / f;
        const double nx = r[0][2], ny = r[1][2], nz = r[2][2];
        const double denom = nx * dx + ny * dy + nz;
        // The ray runs along the plane and has no usable meeting point.
        if (std::fabs(denom) < 1e-9) return false;
        const double t = nz * f / denom;
        // Hits behind the camera, or beyond five times the plate's distance, are dropped; close to
        // the plane's horizon a single frame pixel would span a huge stretch of the body.
        if (t <= 0 || t > 5 * f) return false;
        const double qx = t * dx, qy = t * dy, qz = t - f;
        u = (r[0][0] * qx + r[1][0] * qy + r[2][0] * qz) / k;
        v = (r[0][1] * qx + r[1][1] * qy + r[2][1] * qz) / k;
        return true;
    }
};

// The part of a car around its plate, in units of the character height,
// origin at the plate centre.
struct CarBody {
    // v grows downwards as in the frame, so top is negative and bottom positive.
    float left, right, top, bottom, radius;
    Rgb paint;
    float specV, specW, specK;
    float creases[2];
    bool holder;
    float holderT;
    Rgb holderColour;
    float recess;
    bool chrome;
    float chromeV, chromeH;
    bool grille;
    float grilleTop, grillePitch;
    bool front;
    float lightV;

    float windowV;
    float bumperV;
    float lampH;
    float wheelR;
    Rgb tyre;

    // Sizes in character heights; the body reaches from well above the
    // plate (rear window or bonnet) to the bumper below it.
    CarBody(SynthRng& rng, float plateW, float plateH) {
        // The draws below run in a fixed order from the stream that also places and lights this
        // plate. Adding, removing or swapping one changes the frames that follow from the same
        // seed, which calls for raising kSynthRendererVersion.
        static const Rgb paints[] = {{0.92f, 0.92f, 0.9f}, {0.7f, 0.7f, 0.72f}, {0.08f, 0.08f, 0.09f},
                                     {0.55f, 0.08f, 0.07f}, {0.12f, 0.2f, 0.45f}, {0.4f, 0.42f, 0.45f},
                                     {0.75f, 0.7f, 0.58f}, {0.2f, 0.3f, 0.22f}};
        paint = Tint(rng, paints[rng.Int(0, 7)], 0.04f);
        const float half = plateW * float(rng.Range(1.2, 2.6));
        const float shift = plateW * float(rng.Range(-0.25, 0.25));
        left = -half + shift;
        right = half + shift;
        top = -plateH * float(rng.Range(2.5, 7));
        bottom = plateH * float(rng.Range(1.0, 2.2));
        radius = plateH * float(rng.Range(0.4, 1.5));
        specV = float(rng.Range(top, bottom));
        specW = float(rng.Range(0.3, 2.0));
        specK = float(rng.Range(0, 0.35));
        // Both creases stay at least 0.2 character heights clear of the plate's upper and lower
        // edge.
        creases[0] = float(rng.Range(top * 0.6, -plateH / 2 - 0.2));
        creases[1] = float(rng.Range(plateH / 2 + 0.2, bottom - 0.1));
        holder = rng.Chance(0.4);
        holderT = float(rng.Range(0.12, 0.35));
        holderColour = RandomGrey(rng, 0.02f, 0.15f);
        recess = float(rng.Range(0.2, 0.6));
        chrome = rng.Chance(0.45);
        chromeV = -plateH / 2 - float(rng.Range(0.4, 1.2));
        chromeH = float(rng.Range(0.12, 0.3));
        front = rng.Chance(0.5);
        // The second draw happens only for fronts, so the values after it come from a different
        // point of the stream for rears.
        grille = front && rng.Chance(0.6);
        grilleTop = -plateH / 2 - float(rng.Range(0.8, 3));
        grillePitch = float(rng.Range(0.15, 0.5));
        lightV = float(rng.Range(top * 0.5, -plateH * 0.3));
        lampH = plateH * float(rng.Range(0.4, 0.9));
        windowV = top + (bottom - top) * float(rng.Range(0.15, 0.3));
        bumperV = plateH / 2 + (bottom - plateH / 2) * float(rng.Range(0.4, 0.8));
        // The width limit keeps the two wheels apart on narrow bodies.
        wheelR = std::min((right - left) * 0.12f, plateH * float(rng.Range(0.9, 1.5)));
        tyre = RandomGrey(rng, 0.02f, 0.07f);
    }

    // How far below the body the wheels reach.
    float Lowest() const { return bottom + wheelR * 0.7f; }

    // Colour at (u, v); alpha 0 off the body.
    Rgb At(float u, float v, float plateW, float plateH, float& alpha) const {
        const float d = RoundedRectDistance(u, v, left, top, right, bottom, radius);
        alpha = d < 0 ? 1.0f : 0.0f;
        if (d >= 0) {
            // Tyres peek out under the body.
            const float cy = bottom - wheelR * 0.3f;
            for (float cx : {left + wheelR * 1.3f, right - wheelR * 1.3f}) {
                const float du = u - cx, dv = v - cy;
                if (du * du + dv * dv < wheelR * wheelR) {
                    alpha = 1;
                    return tyre;
                }
            }
            return Rgb();
        }
        const float fv = (v - top) / (bottom - top);
        // Brightness runs from 1.1 at the top edge down to 0.8 at the bottom, like a body lit by
        // the sky.
        Rgb c = paint * (0.8f + 0.3f * (1 - fv));
        c = c + Rgb(1, 1, 1) * (specK * std::exp(-(v - specV) * (v - specV) / (specW * specW)));
        // Rear window or windscreen: dark glass with a sky reflection.
        const float inset = (right - left) * 0.08f;
        // The reflection is full at the roof and fades to nothing at the window's lower edge; the
        // small constant keeps the divisor above zero.
        if (v < windowV && u > left + inset && u < right - inset)
            c = Rgb(0.1f, 0.12f, 0.14f) + Rgb(0.3f, 0.32f, 0.35f) * ((windowV - v) / (windowV - top + 1e-3f));
        for (float crease : creases)
            if (std::fabs(v - crease) < 0.04f) c = c * 0.55f;
        if (std::fabs(v - bumperV) < 0.05f) c = c * 0.5f;
        if (v > bumperV) c = c * 0.85f;
        // Since v is greater than grilleTop here, the remainder is not negative, and the first 30
        // percent of each pitch is a light bar and the rest a dark gap.
        if (grille && v > grilleTop && v < -plateH / 2 - 0.15f && std::fabs(u) < plateW * 0.9f) {
            const float phase = std::fmod(v - grilleTop, grillePitch) / grillePitch;
            c = phase < 0.3f ? Rgb(0.55f, 0.55f, 0.58f) : Rgb(0.05f, 0.05f, 0.06f);
        }
        if (chrome && std::fabs(v - chromeV) < chromeH / 2 && std::fabs(u) < plateW * 0.8f)
            c = Rgb(0.9f, 0.9f, 0.92f) * (0.6f + 0.4f * (v - chromeV + chromeH / 2) / chromeH);
        // Lamps at both ends.
        const float lampW = (right - left) * 0.14f;
        if (std::fabs(v - lightV) < lampH && (u < left + lampW || u > right - lampW))
            c = front ? Rgb(0.85f, 0.85f, 0.8f) : Rgb(0.6f, 0.05f, 0.05f);
        // Plate mount: a recess or a black frame right around the plate.
        const float edge = RoundedRectDistance(u, v, -plateW / 2, -plateH / 2, plateW / 2, plateH / 2, 0.1f);
        // With a holder, a recess wider than the holder still leaves a darkened ring around it.
        if (holder && edge < holderT) c = holderColour;
        else if (edge < recess) c = c * 0.65f;
        return c;
    }
};

// Multiplicative light over a car: a gentle slope and an optional shadow edge.
struct Light {
    // The slopes are per character height; RenderSynthFrame divides them by the plate's size, so a
    // slope of 0.25 means a change of 25 percent across one plate.
    float level, slopeU, slopeV;
    bool shadow;
    // The shadow edge is a line given by its unit normal and its distance from the plate centre.
    // shadowSoft is half the width of the transition and shadowK the light that remains in full
    // shadow.
    float shadowCos, shadowSin, shadowD, shadowSoft, shadowK;
    bool glare = false;  // a soft specular spot, added on top
    float glareU = 0, glareV = 0, glareR = 1, glareK = 0;
    float Glare(float u, float v) const {
        if (!glare) return 0;
        const float du = u - glareU, dv = v - glareV;
        return glareK * std::exp(-(du * du + dv * dv) / (glareR * glareR));
    }
    float At(float u, float v) const {
        float l = level * (1 + slopeU * u + slopeV * v);
        if (shadow) {
            // The signed distance to the edge becomes 0 on the lit side and 1 in the shadow. With
            // shadowK 0.6 the light falls from 1 through 0.8 on the line itself to 0.6.
            const float s = SmoothStep(-shadowSoft, shadowSoft, u * shadowCos + v * shadowSin - shadowD);
            l *= 1 - (1 - shadowK) * s;
        }
        // The slope runs on over the whole body: seven plate heights above the plate, a slope of
        // 0.25 per plate height gives 1 - 1.75. The floor keeps such places nearly black instead
        // of negative.
        return std::max(0.02f, l);
    }
};

// Colours are weighted by alpha and divided by the total at the end, so transparent pixels do not
// tint the plate's border. Neighbours outside the canvas count as transparent, which makes alpha
// fade over the outermost pixel.
Rgb SampleBilinear(const PlateCanvas& plate, float x, float y, float& alpha) {
    const int w = plate.image.width, h = plate.image.height;
    // Pixel centres lie at half coordinates: x = 10.0 becomes 9.5 and mixes columns 9 and 10
    // equally.
    x -= 0.5f;
    y -= 0.5f;
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const float tx = x - x0, ty = y - y0;
    Rgb c;
    alpha = 0;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            const int sx = x0 + i, sy = y0 + j;
            if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
            const float wgt = (i ? tx : 1 - tx) * (j ? ty : 1 - ty);
            const float a = plate.Alpha(sx, sy) * wgt;
            c = c + plate.image.At(sx, sy) * a;
            alpha += a;
        }
    return alpha > 0 ? c * (1 / alpha) : c;
}

// Holds the plain bounds of the four projected corners; the tests that use it add their own
// margin.
struct Placed {
    float x0, y0, x1, y1;  // plate bounding box with a margin
};

// Separating-axis test for two convex polygons.
bool ConvexOverlap(const std::vector<SynthPoint>& a, const std::vector<SynthPoint>& b) {
    // If a straight line can separate two convex shapes, one of their edges is parallel to such a
    // line, so testing the edge normals of both polygons is enough. It does not hold for concave
    // shapes.
    for (const std::vector<SynthPoint>* poly : {&a, &b}) {
        const std::vector<SynthPoint>& p = *poly;
        for (size_t i = 0; i < p.size(); ++i) {
            const SynthPoint& e0 = p[i];
            const SynthPoint& e1 = p[(i + 1) % p.size()];
            // The normal is left at its raw length, since both projections are scaled alike and
            // only compared.
            const float nx = e0.y - e1.y, ny = e1.x - e0.x;
            float amin = 1e30f, amax = -1e30f, bmin = 1e30f, bmax = -1e30f;
            for (const SynthPoint& q : a) {
                const float d = q.x * nx + q.y * ny;
                amin = std::min(amin, d), amax = std::max(amax, d);
            }
            for (const SynthPoint& q : b) {
                const float d = q.x * nx + q.y * ny;
                bmin = std::min(bmin, d), bmax = std::max(bmax, d);
            }
            // One gap proves them apart. Shapes that merely touch count as overlapping.
            if (amax < bmin || bmax < amin) return false;
        }
    }
    return true;
}

std::vector<SynthPoint> BoxPolygon(const Placed& b, float margin) {
    return {{b.x0 - margin, b.y0 - margin}, {b.x1 + margin, b.y0 - margin},
            {b.x1 + margin, b.y1 + margin}, {b.x0 - margin, b.y1 + margin}};
}

// A corner that Forward refuses becomes (0, 0). While a plate is being placed, this puts its box
// at the frame's corner, where the 3 pixel margin rejects the position.
void ToQuad(const Pose& pose, float x0, float y0, float x1, float y1, SynthPoint quad[4]) {
    const float xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1};
    for (int i = 0; i < 4; ++i) {
        double x = 0, y = 0;
        pose.Forward(xs[i], ys[i], x, y);
        quad[i].x = float(x);
        quad[i].y = float(y);
    }
}

// Mean length of a plate outline's left and right edges.
float SideHeight(const SynthPoint q[4]) {
    return 0.5f * (std::hypot(q[3].x - q[0].x, q[3].y - q[0].y) + std::hypot(q[2].x - q[1].x, q[2].y - q[1].y));
}

// The scale (frame pixels per canvas pixel at the plate centre) that gives
// a pw x ph canvas side edges `target` pixels long under this turn. Where
// the plate is drawn does not change its shape, only the scale does, and
// not quite linearly: a few rounds settle it.
double ScaleForPlateHeight(double yaw, double pitch, double roll, double focal, float pw, float ph, double target) {
    // Exact for an unturned plate. A pitch of 10 degrees shortens the side edges to roughly 98.5
    // percent, so the first round raises k by about 1.5 percent and later rounds correct what
    // perspective adds.
    double k = target / ph;
    for (int round = 0; round < 6; ++round) {
        SynthPoint q[4];
        ToQuad(Pose(yaw, pitch, roll, focal, 0, 0, k), -pw / 2, -ph / 2, pw / 2, ph / 2, q);
        const float side = SideHeight(q);
        // Written this way round so that a NaN stops the loop as well as a zero.
        if (!(side > 0)) break;
        k *= target / side;
    }
    return k;
}

struct PlateJob {
    std::string text;
    // Character height in frame pixels; it sets the drawing order, the canvas resolution and the
    // spacing between plates.
    float h;
    bool bare = false;  // the car without its plate: a scene with no plate to read
    float plateH = 0;   // > 0: the plate's height in the frame, the character height follows
};

}  // namespace

// Names are matched exactly, in lower case. An unknown name leaves preset as it was.
bool ParseSynthPreset(const std::string& name, SynthPreset& preset) {
    if (name == "clean") preset = SynthPreset::Clean;
    else if (name == "realistic") preset = SynthPreset::Realistic;
    else if (name == "hard") preset = SynthPreset::Hard;
    else if (name == "negative") preset = SynthPreset::Negative;
    else if (name == "closeup") preset = SynthPreset::Closeup;
    else if (name == "far") preset = SynthPreset::Far;
    else return false;
    return true;
}

// Gives the names ParseSynthPreset accepts; a value without a case of its own comes out as
// "realistic".
const char* SynthPresetName(SynthPreset preset) {
    if (preset == SynthPreset::Negative) return "negative";
    if (preset == SynthPreset::Closeup) return "closeup";
    if (preset == SynthPreset::Far) return "far";
    return preset == SynthPreset::Clean ? "clean" : preset == SynthPreset::Hard ? "hard" : "realistic";
}

// Starts a generator of its own from the seed, so it does not foretell the texts of a frame
// rendered with that seed.
std::string RandomPlateText(uint64_t seed) {
    SynthRng rng(seed);
    return MakePlateText(rng);
}

// Checks the options and loads the fonts first, then picks the jobs, draws the background, places,
// paints and labels each plate, and finally applies the camera to the whole canvas. The labels
// need no change after that, as the camera steps alter pixel values and not positions. Use the
// frame only when the result is true, since a late failure leaves it partly filled.
bool RenderSynthFrame(const SynthOptions& options, SynthFrame& frame, std::string& error) {
    if (options.width < 64 || options.height < 64 || options.width > 8192 || options.height > 8192) {
        error = "synth: frame size must be between 64 x 64 and 8192 x 8192";
        return false;
    }
    if (options.charHeight < 0 || options.charHeight > 400) {
        error = "synth: character height must be between 0 and 400 pixels";
        return false;
    }
    for (const std::string& text : options.texts)
        if (options.fixedTexts && !PlateTextDrawable(text)) {
            error = "synth: cannot draw plate text '" + text + "' (A-Z, 0-9, one dash, at most 12)";
            return false;
        }
    SynthFonts* fonts = SynthFonts::ForThisThread(error);
    if (!fonts) return false;
    // Required even where no new-format plate is drawn, so that a missing
    // face fails a whole set and not only some of its frames.
    const PlateFace* face = options.plateFace ? options.plateFace : DefaultPlateFace(error);
    if (!face) return false;

    const PresetLook& look = LookOf(options.preset);
    const CameraExtras& extras = ExtrasOf(options.preset);
    // The products wrap on purpose: large odd factors spread neighbouring seeds and indices over
    // all 64 bits. The + 1 keeps frame 0 from dropping the second factor.
    SynthRng rng(options.seed * 0x9e3779b97f4a7c15ull ^ (options.index + 1) * 0xd1b54a32d192ed03ull);
    // With a stream for each part, a scene that needs more draws does not shift the plates or the
    // camera of the same frame.
    SynthRng sceneRng = rng.Fork(), plateRng = rng.Fork(), cameraRng = rng.Fork();
    const int w = options.width, h = options.height;

    std::vector<PlateJob> jobs;
    if (options.fixedTexts) {
        // The 0 is a placeholder; the loop over the jobs below fills in the height.
        for (const std::string& text : options.texts) jobs.push_back({text, 0});
    } else if (options.preset == SynthPreset::Closeup) {
        jobs.push_back({MakePlateText(plateRng), 0});
    } else if (options.preset != SynthPreset::Negative) {
        const double pick = plateRng.Uniform();
        // Ten percent of frames get no plate, 70 percent one, 15 percent two and 5 percent three;
        // a plate that finds no room later lowers the count.
        const int count = pick < 0.1 ? 0 : pick < 0.8 ? 1 : pick < 0.95 ? 2 : 3;
        for (int i = 0; i < count; ++i) jobs.push_back({MakePlateText(plateRng), 0});
    } else {
        // Cars as the other presets place them, their plates left off: the
        // grille, lamps and bumper must not be read as plates either.
        const double pick = plateRng.Uniform();
        const int count = pick < 0.3 ? 0 : pick < 0.85 ? 1 : 2;
        for (int i = 0; i < count; ++i) jobs.push_back({MakePlateText(plateRng), 0, true});
    }
    // A character height given in the options wins over the preset's plate heights.
    const bool byPlateHeight = look.plateMaxH > 0 && options.charHeight <= 0;
    for (PlateJob& job : jobs) {
        if (byPlateHeight) {
            // The canvas is drawn for about this character height; the
            // scale then makes the plate exactly as tall as picked.
            job.plateH = float(plateRng.LogRange(look.plateMinH, look.plateMaxH));
            // Only a working estimate: the label's character height is computed from the final
            // scale.
            job.h = job.plateH / 1.6f;
            continue;
        }
        job.h = options.charHeight > 0 ? options.charHeight : float(plateRng.LogRange(look.minH, look.maxH));
        // Leave room for the plate across its share of the frame.
        const float widthLimit = 0.8f * w / (std::max<size_t>(1, jobs.size()) * (0.65f * job.text.size() + 0.8f));
        // On a 1280 x 720 frame a single "ABC-1234" is limited to 0.8 * 1280 / (0.65 * 8 + 0.8),
        // about 171 pixels, and three such plates to about 57 each. A height set in the options is
        // not capped, so a large one can end in the "no room" error.
        if (options.charHeight <= 0) job.h = std::min(job.h, std::min(widthLimit, 0.35f * h));
    }
    // Far (small) plates first, so near cars cover them.
    std::stable_sort(jobs.begin(), jobs.end(), [](const PlateJob& a, const PlateJob& b) { return a.h < b.h; });

    const bool night = !options.plainBackground && sceneRng.Chance(look.night);
    FloatImage canvas(w, h);
    SceneLook sceneLook;
    sceneLook.plain = options.plainBackground;
    DrawBackground(*fonts, canvas, sceneLook, sceneRng);
    if (options.plainBackground)
        for (Rgb& p : canvas.px) p = Rgb(0.45f, 0.47f, 0.5f);
    if (night) {
        for (Rgb& p : canvas.px) p = p * float(sceneRng.Range(0.12, 0.3)) * Rgb(0.85f, 0.9f, 1.1f);
        // Street lamps and lit windows with a soft glow.
        for (int i = sceneRng.Int(1, 6); i > 0; --i) {
            const float x = float(sceneRng.Range(0, w)), y = float(sceneRng.Range(0, h * 0.7));
            const float r = float(sceneRng.LogRange(2, 12));
            const Rgb lamp = Tint(sceneRng, Rgb(1.0f, 0.9f, 0.7f), 0.1f);
            // The glow is built from outside in: a faint disc of five radii, a stronger one of
            // two, then the lamp itself nearly opaque.
            FillEllipse(canvas, x, y, r * 5, r * 5, lamp, 0.08f);
            FillEllipse(canvas, x, y, r * 2, r * 2, lamp, 0.2f);
            FillEllipse(canvas, x, y, r, r, lamp, 0.95f);
        }
    }

    frame.plates.clear();
    std::vector<Placed> placed;
    bool anyShadow = false;
    for (size_t jobIndex = 0; jobIndex < jobs.size(); ++jobIndex) {
        const PlateJob& job = jobs[jobIndex];
        // A fork for each plate keeps the number of placing attempts for one from changing the
        // next.
        SynthRng pr = plateRng.Fork();
        PlateCanvas plate;
        // The canvas is drawn at twice the final size where the limits allow, so that scaling down
        // keeps strokes smooth. Height 30 gives s 60 and scale 0.5; height 10 is raised to 28, and
        // height 100 is held at 150.
        const float s = std::min(150.0f, std::max(28.0f, 2 * job.h));
        if (!DrawPlate(*fonts, face, job.text, s, look.wear, pr, plate, error, look.embossed)) return false;
        const float pw = float(plate.image.width), ph = float(plate.image.height);

        float yaw = float(pr.Range(-look.yaw, look.yaw));
        if (pr.Chance(look.steepChance)) yaw = float(pr.Range(look.yaw, look.steepYaw)) * (pr.Chance(0.5) ? 1 : -1);
        const float pitch = float(pr.Range(-look.pitch, look.pitch));
        const float roll = float(pr.Range(-look.roll, look.roll));
        // These focal lengths correspond to a horizontal view of about 58 down to 37 degrees.
        const double focal = w * pr.Range(0.9, 1.5);
        double scale = job.h / s;
        if (job.plateH > 0) {
            // No wider than fits the frame: smaller frames get smaller plates.
            scale = std::min(ScaleForPlateHeight(yaw, pitch, roll, focal, pw, ph, job.plateH), 0.9 * w / pw);
        }

        // From here on car and light work in character heights while Pose works in canvas pixels;
        // s converts between them.
        const float plateWu = pw / s, plateHu = ph / s;  // in character heights
        const bool withCar = !options.plainBackground;
        // A plain scene needs no car for placing; drawing its random parts
        // after the placement keeps plain frames as they always were.
        std::unique_ptr<CarBody> carFirst(withCar ? new CarBody(pr, plateWu, plateHu) : nullptr);

        // Somewhere in the frame with the whole plate inside, clear of the
        // plates already placed, and with a car body that hides none of them.
        bool found = false;
        Pose pose(yaw, pitch, roll, focal, w / 2.0, h / 2.0, scale);
        Placed box{};
        for (int attempt = 0; attempt < 40 && !found; ++attempt) {
            const double cx = pr.Range(0.05, 0.95) * w, cy = pr.Range(0.3, 0.92) * h;
            // Only the position changes between attempts. Moving the centre shifts the projection
            // without reshaping it, so the scale found above still holds.
            pose = Pose(yaw, pitch, roll, focal, cx, cy, scale);
            SynthPoint q[4];
            ToQuad(pose, -pw / 2, -ph / 2, pw / 2, ph / 2, q);
            box = {q[0].x, q[0].y, q[0].x, q[0].y};
            for (const SynthPoint& p : q) {
                box.x0 = std::min(box.x0, p.x);
                box.y0 = std::min(box.y0, p.y);
                box.x1 = std::max(box.x1, p.x);
                box.y1 = std::max(box.y1, p.y);
            }
            if (box.x0 < 3 || box.y0 < 3 || box.x1 > w - 3 || box.y1 > h - 3) continue;
            // Assumed good from here; the checks below can only take it back, and the loop then
            // tries again.
            found = true;
            const float margin = job.h * 0.6f;
            for (const Placed& other : placed)
                if (box.x0 - margin < other.x1 && other.x0 < box.x1 + margin && box.y0 - margin < other.y1 &&
                    other.y0 < box.y1 + margin)
                    found = false;
            // Without a car, or with no earlier plate to hide, the plate's own box was the last
            // test, and the loop ends if found is still true.
            if (!found || !carFirst || placed.empty()) continue;
            const CarBody& car = *carFirst;
            std::vector<SynthPoint> body;
            const float us[4] = {car.left, car.right, car.right, car.left};
            const float vs[4] = {car.top, car.top, car.Lowest(), car.Lowest()};
            for (int i = 0; i < 4 && found; ++i) {
                double x = 0, y = 0;
                // If a corner of the body lies too close to the camera, its outline is not known,
                // so the position is given up.
                found = pose.Forward(us[i] * s, vs[i] * s, x, y);
                body.push_back({float(x), float(y)});
            }
            for (const Placed& other : placed)
                if (found && ConvexOverlap(body, BoxPolygon(other, 2))) found = false;
        }
        if (!found) {
            // A caller who fixed the texts expects all of them, so a missing one is an error.
            // Random plates are dropped instead, and the frame has fewer.
            if (options.fixedTexts) {
                error = "synth: no room for plate '" + job.text + "' in a " + std::to_string(w) + " x " +
                        std::to_string(h) + " frame";
                return false;
            }
            continue;
        }
        placed.push_back(box);
        if (!carFirst) carFirst.reset(new CarBody(pr, plateWu, plateHu));
        const CarBody& car = *carFirst;

        Light light;
        light.level = night ? float(pr.Range(0.4, 0.75)) : float(pr.Range(0.85, 1.1));
        light.slopeU = float(pr.Range(-look.lightSlope, look.lightSlope)) / plateWu;
        light.slopeV = float(pr.Range(-look.lightSlope, look.lightSlope)) / plateHu;
        light.shadow = !options.plainBackground && pr.Chance(look.shadow);
        anyShadow = anyShadow || light.shadow;
        const float shadowAngle = float(pr.Range(0, 2 * kPi));
        light.shadowCos = std::cos(shadowAngle);
        light.shadowSin = std::sin(shadowAngle);
        light.shadowD = float(pr.Range(-plateWu * 0.3, plateWu * 0.3));
        light.shadowSoft = float(pr.Range(0.05, 0.6));
        light.shadowK = float(pr.Range(0.45, 0.75));
        // The first test skips the draw altogether when the preset has no glare, so the values
        // drawn before and after it stay as they are.
        if (extras.glare > 0 && pr.Chance(extras.glare)) {
            light.glare = true;
            light.glareU = float(pr.Range(-plateWu / 2, plateWu / 2));
            light.glareV = float(pr.Range(-plateHu / 2, plateHu / 2));
            light.glareR = float(pr.Range(0.4, 1.2));
            light.glareK = float(pr.Range(0.1, extras.glareMax));
        }

        // Frame area to paint: the car body (or just the plate).
        float ax0 = box.x0, ay0 = box.y0, ax1 = box.x1, ay1 = box.y1;
        if (withCar) {
            const float us[4] = {car.left, car.right, car.right, car.left};
            const float vs[4] = {car.top, car.top, car.Lowest(), car.Lowest()};
            for (int i = 0; i < 4; ++i) {
                double x, y;
                // Without all four corners the painted area cannot be bounded, so the whole frame
                // is scanned and At decides for each pixel.
                if (!pose.Forward(us[i] * s, vs[i] * s, x, y)) {
                    ax0 = 0, ay0 = 0, ax1 = float(w), ay1 = float(h);
                    break;
                }
                ax0 = std::min(ax0, float(x));
                ay0 = std::min(ay0, float(y));
                ax1 = std::max(ax1, float(x));
                ay1 = std::max(ay1, float(y));
            }
        }
        const int px0 = std::max(0, int(ax0) - 1), py0 = std::max(0, int(ay0) - 1);
        const int px1 = std::min(w, int(ax1) + 2), py1 = std::min(h, int(ay1) + 2);
        for (int y = py0; y < py1; ++y)
            for (int x = px0; x < px1; ++x) {
                // Bare cars fail this test, so their plate canvas is not sampled and they are
                // painted with one sample per pixel.
                const bool nearPlate =
                    !job.bare && x >= box.x0 - 2 && x <= box.x1 + 2 && y >= box.y0 - 2 && y <= box.y1 + 2;
                const int n = nearPlate ? 3 : 1;  // supersample where the characters are
                Rgb sum;
                float coverage = 0;
                for (int sy = 0; sy < n; ++sy)
                    for (int sx = 0; sx < n; ++sx) {
                        double u, v;
                        // Samples sit at the centres of an n x n grid inside the pixel, at 1/6,
                        // 1/2 and 5/6 for n = 3. A ray that misses the plane adds nothing and
                        // lowers the coverage.
                        if (!pose.Inverse(x + (sx + 0.5) / n, y + (sy + 0.5) / n, u, v)) continue;
                        const float uu = float(u) / s, vv = float(v) / s;
                        float carAlpha = 0, plateAlpha = 0;
                        Rgb c;
                        if (withCar) c = car.At(uu, vv, plateWu, plateHu, carAlpha);
                        if (nearPlate) {
                            // Pose measures from the plate centre and the canvas from its top-left
                            // corner, hence the half sizes.
                            const Rgb p = SampleBilinear(plate, float(u) + pw / 2, float(v) + ph / 2, plateAlpha);
                            c = Mix(c, p, plateAlpha);
                        }
                        const float a = std::max(carAlpha, plateAlpha);
                        if (a <= 0) continue;
                        const float g = light.Glare(uu, vv);
                        // Glare is added after the light is multiplied in, so it also shows on
                        // black characters and in shadow, as a reflection does.
                        sum = sum + (c * light.At(uu, vv) + Rgb(g, g, g)) * a;
                        coverage += a;
                    }
                if (coverage <= 0) continue;
                const float total = float(n * n);
                // The colour is the mean of the samples that hit and the opacity their share of
                // all samples: 3 full hits out of 9 blend their mean colour at one third.
                canvas.Blend(x, y, sum * (1 / coverage), coverage / total);
            }

        // The car is already painted and its box stays in placed, so later cars keep clear of its
        // mount; only the label is left out.
        if (job.bare) continue;
        SynthPlate label;
        label.text = job.text;
        // The scale may have been capped to fit the frame, so the height is taken from what was
        // really drawn: scale 0.5 with s 150 gives 75.
        label.charHeight = job.plateH > 0 ? float(scale * s) : job.h;
        label.yaw = yaw;
        label.pitch = pitch;
        label.roll = roll;
        label.header = plate.header;
        ToQuad(pose, -pw / 2, -ph / 2, pw / 2, ph / 2, label.quad);
        label.plateHeight = SideHeight(label.quad);
        for (const PlateCanvas::Box& b : plate.chars) {
            SynthChar c;
            c.ch = b.ch;
            ToQuad(pose, b.x0 - pw / 2, b.y0 - ph / 2, b.x1 - pw / 2, b.y1 - ph / 2, c.quad);
            // The box of the ink itself after perspective (the quad's own
            // box overshoots a turned character): frame pixels whose centres
            // the ink covers.
            float minX = 1e30f, maxX = -1e30f, minY = 1e30f, maxY = -1e30f;
            for (const auto& point : b.outline) {
                double x = 0, y = 0;
                if (!pose.Forward(point.first - pw / 2, point.second - ph / 2, x, y)) continue;
                minX = std::min(minX, float(x));
                maxX = std::max(maxX, float(x));
                minY = std::min(minY, float(y));
                maxY = std::max(maxY, float(y));
            }
            // No outline point could be projected, so the box shrinks to the quad's first corner
            // and the lines below make it one pixel.
            if (minX > maxX) {
                minX = maxX = c.quad[0].x;
                minY = maxY = c.quad[0].y;
            }
            // Pixel i has its centre at i + 0.5, so rounding picks the first covered pixel and the
            // first one past the end: ink from 10.4 to 20.6 gives left 10 and right 21.
            c.left = std::max(0, int(std::lround(minX)));
            c.top = std::max(0, int(std::lround(minY)));
            // A stroke thinner than a pixel still gets a box one pixel wide.
            c.right = std::min(w, std::max(c.left + 1, int(std::lround(maxX))));
            c.bottom = std::min(h, std::max(c.top + 1, int(std::lround(maxY))));
            label.chars.push_back(c);
        }
        frame.plates.push_back(label);
    }

    // Camera: blur no stronger than a person could still read through.
    float minH = 1e9f, maxAngle = 0;
    for (const SynthPlate& p : frame.plates) {
        minH = std::min(minH, p.charHeight);
        maxAngle = std::max(maxAngle, std::max(std::fabs(p.yaw), std::fabs(p.pitch)));
    }
    // Small plates get milder damage so that each stays readable by eye:
    // 0 at the smallest characters, 1 from about 32 pixels up.
    const float room = frame.plates.empty() ? 1.0f : Clamp01((minH - 12) / 20);
    std::string blurTag = "none";
    // Motion blur is tried only when defocus was not picked, so a frame has one of them at most,
    // and the realistic chance of 0.1 for motion works out at 0.7 * 0.1, or 7 percent.
    if (cameraRng.Chance(look.defocus)) {
        float sigma = float(cameraRng.Range(look.defocusMin, look.defocusMax));
        // The limit runs from 0.6 for the smallest characters to 1.6 for those of 32 pixels and
        // more.
        sigma = std::min(sigma, 0.6f + 1.0f * room);
        GaussianBlur(canvas, sigma);
        // Blur too weak to notice keeps the tag "none".
        if (sigma >= 0.2f) blurTag = "defocus";
    } else if (cameraRng.Chance(look.motion)) {
        float length = float(cameraRng.Range(look.motionMin, look.motionMax));
        length = std::min(length, 2.0f + 4.0f * room);
        MotionBlur(canvas, length, float(cameraRng.Range(-30, 30)) + (cameraRng.Chance(0.2) ? 90 : 0));
        if (length >= 1.5f) blurTag = "motion";
    }
    if (extras.sharpen > 0 && cameraRng.Chance(extras.sharpen))
        Sharpen(canvas, 1.0f, float(cameraRng.Range(0.2, extras.sharpenMax)));
    if (extras.vignette > 0 && cameraRng.Chance(extras.vignette)) {
        const float k = float(extras.cast);
        // Green stays at 1 while red and blue move by up to the cast, which tints the frame
        // without changing its brightness much.
        const Rgb gains(float(cameraRng.Range(1 - k, 1 + k)), 1.0f, float(cameraRng.Range(1 - k, 1 + k)));
        Vignette(canvas, float(cameraRng.Range(0.1, extras.vignetteMax)), gains);
    }
    const bool lowContrast = cameraRng.Chance(look.lowContrast);
    // Drawn even when the contrast is left alone, so the noise and compression draws do not depend
    // on that choice.
    const float contrast = float(cameraRng.Range(0.55, 0.85));
    // Small characters at night are spared, and elsewhere the factor may not fall below 0.85 at
    // room 0 or 0.55 at room 1.
    if (lowContrast && (room > 0.5f || !night)) ReduceContrast(canvas, std::max(contrast, 0.85f - 0.3f * room));
    float noise = float(cameraRng.Range(look.noiseMin, look.noiseMax));
    // With realistic noise of 1 to 4 levels, the smallest plates get at most 1 + 3 * 0.4 = 2.2.
    // The night factor comes afterwards and can raise that to about 3.1.
    noise = std::min(noise, float(look.noiseMin + (look.noiseMax - look.noiseMin) * (0.4 + 0.6 * room)));
    if (night) noise *= 1.4f;
    frame.image = ToBytes(canvas, noise, cameraRng);
    if (cameraRng.Chance(look.jpeg)) {
        int quality = cameraRng.Int(look.jpegMin, look.jpegMax);
        // The quality floor rises by up to 25 for small characters: the hard preset's 30 becomes
        // 55 at room 0.
        quality = std::max(quality, look.jpegMin + int(25 * (1 - room)));
        if (!JpegArtefacts(frame.image, std::min(quality, 95), error)) return false;
    }

    frame.tags.clear();
    // Night takes precedence over shadow. Cars without plates count towards anyShadow too, so
    // frames of the negative preset can be tagged "shadow".
    frame.tags.push_back({"light", night ? "night" : anyShadow ? "shadow" : "day"});
    frame.tags.push_back({"blur", blurTag});
    // The most turned plate decides the angle, and in the next tag the smallest decides the size,
    // so one difficult plate marks the whole frame.
    frame.tags.push_back({"angle", frame.plates.empty() ? "-" : maxAngle < 12 ? "frontal" : maxAngle < 28 ? "oblique" : "steep"});
    frame.tags.push_back({"size", frame.plates.empty() ? "-" : minH < 20 ? "small" : minH < 35 ? "medium" : "large"});
    return true;
}
