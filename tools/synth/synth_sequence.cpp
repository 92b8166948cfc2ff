// Frame sequences: the scene is drawn once, each car once as a sprite, and
// every frame places the sprites where their timetable puts them.
#include "synth/synth_sequence.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "synth/synth_effects.h"
#include "synth/synth_plate.h"
#include "synth/synth_scene.h"

namespace {

// Canvas pixels of a plate per frame pixel: drawn finer, sampled down.
constexpr float kPlateOversample = 2;
// Bounds of a car around its plate, in character heights; the lane layout
// relies on them so that no near car covers a far plate.
constexpr float kPlateHalfMax = 1.06f;  // half the tallest plate (with a city line)
constexpr float kAboveMax = 3.2f;       // body above the plate's top
constexpr float kLaneScale[2] = {1.0f, 0.8f};
constexpr float kCarSizeSpread = 0.05f;

// A car around its plate in frame pixels, origin at the plate centre.
struct CarLook {
    float left, right, top, bottom, radius;
    Rgb paint;
    float specV, specW, specK;
    float windowBottom, windowInset;
    float lampTop, lampBottom, lampW;
    Rgb lamp;
    float bumperV;
    bool holder;
    float holderT;
    Rgb holderColour;
    float recess;
    float wheelR, wheelY, wheelX;
    Rgb tyre;
    float light, slope;
    float plateW, plateH;

    CarLook(SynthRng& rng, float s, float pw, float ph) : plateW(pw), plateH(ph) {
        static const Rgb paints[] = {{0.92f, 0.92f, 0.9f}, {0.7f, 0.7f, 0.72f}, {0.08f, 0.08f, 0.09f},
                                     {0.55f, 0.08f, 0.07f}, {0.12f, 0.2f, 0.45f}, {0.4f, 0.42f, 0.45f},
                                     {0.75f, 0.7f, 0.58f}, {0.2f, 0.3f, 0.22f}};
        paint = Tint(rng, paints[rng.Int(0, 7)], 0.04f);
        const float half = pw * float(rng.Range(1.05, 1.3));
        left = -half;
        right = half;
        top = -ph / 2 - s * float(rng.Range(2.4, kAboveMax));
        bottom = ph / 2 + s * float(rng.Range(0.8, 1.2));
        radius = s * float(rng.Range(0.5, 1.2));
        specV = float(rng.Range(top, bottom));
        specW = s * float(rng.Range(0.3, 1.5));
        specK = float(rng.Range(0, 0.3));
        windowBottom = top + (-ph / 2 - top) * float(rng.Range(0.4, 0.6));
        windowInset = (right - left) * float(rng.Range(0.08, 0.14));
        lampTop = -ph / 2 - s * float(rng.Range(0.4, 1.0));
        lampBottom = lampTop + s * float(rng.Range(0.5, 0.9));
        lampW = (right - left) * float(rng.Range(0.1, 0.16));
        lamp = rng.Chance(0.6) ? Rgb(0.62f, 0.06f, 0.05f) : Rgb(0.88f, 0.87f, 0.8f);
        bumperV = ph / 2 + (bottom - ph / 2) * float(rng.Range(0.3, 0.6));
        holder = rng.Chance(0.4);
        holderT = s * float(rng.Range(0.1, 0.25));
        holderColour = RandomGrey(rng, 0.02f, 0.15f);
        recess = s * float(rng.Range(0.15, 0.4));
        wheelR = s * float(rng.Range(0.6, 0.7));
        wheelY = bottom - wheelR * 0.3f;
        wheelX = (right - left) * 0.5f - wheelR * 1.4f;
        tyre = RandomGrey(rng, 0.02f, 0.07f);
        light = float(rng.Range(0.85, 1.05));
        slope = float(rng.Range(-0.15, 0.15)) / (right - left);
    }

    float Lowest() const { return wheelY + wheelR; }

    // Colour at (u, v); alpha 0 off the car.
    Rgb At(float u, float v, float& alpha) const {
        const float d = RoundedRectDistance(u, v, left, top, right, bottom, radius);
        alpha = 0;
        if (d >= 0) {
            const float du = std::fabs(u) - wheelX, dv = v - wheelY;
            if (du * du + dv * dv < wheelR * wheelR) {
                alpha = 1;
                return tyre;
            }
            return Rgb();
        }
        alpha = 1;
        const float fv = (v - top) / (bottom - top);
        Rgb c = paint * (0.8f + 0.3f * (1 - fv));
        c = c + Rgb(1, 1, 1) * (specK * std::exp(-(v - specV) * (v - specV) / (specW * specW)));
        if (v < windowBottom && u > left + windowInset && u < right - windowInset)
            c = Rgb(0.1f, 0.12f, 0.14f) + Rgb(0.3f, 0.32f, 0.35f) * ((windowBottom - v) / (windowBottom - top));
        if (v > lampTop && v < lampBottom && (u < left + lampW || u > right - lampW)) c = lamp;
        if (std::fabs(v - bumperV) < plateH * 0.03f) c = c * 0.5f;
        if (v > bumperV) c = c * 0.85f;
        const float edge = RoundedRectDistance(u, v, -plateW / 2, -plateH / 2, plateW / 2, plateH / 2, 0);
        if (holder && edge < holderT) c = holderColour;
        else if (edge < recess) c = c * 0.65f;
        return c * (light * (1 + slope * u));
    }
};

// Premultiplied colour and coverage of a car with its plate. Sprite pixel
// (0, 0) lies at (x0, y0) from the plate centre.
struct Sprite {
    int x0 = 0, y0 = 0, width = 0, height = 0;
    std::vector<Rgb> colour;
    std::vector<float> alpha;
};

Rgb SamplePlate(const PlateCanvas& plate, float x, float y, float& alpha) {
    const int w = plate.image.width, h = plate.image.height;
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
            const float a = plate.Alpha(sx, sy) * (i ? tx : 1 - tx) * (j ? ty : 1 - ty);
            c = c + plate.image.At(sx, sy) * a;
            alpha += a;
        }
    return alpha > 0 ? c * (1 / alpha) : c;
}

Sprite DrawCar(const CarLook& car, const PlateCanvas& plate) {
    Sprite sp;
    sp.x0 = int(std::floor(car.left)) - 1;
    sp.y0 = int(std::floor(car.top)) - 1;
    sp.width = int(std::ceil(car.right)) + 2 - sp.x0;
    sp.height = int(std::ceil(car.Lowest())) + 2 - sp.y0;
    sp.colour.assign(size_t(sp.width) * sp.height, Rgb());
    sp.alpha.assign(size_t(sp.width) * sp.height, 0);
    const float pw = car.plateW, ph = car.plateH;
    const int n = 3;  // supersampled: the plate's edges and strokes stay smooth
    for (int j = 0; j < sp.height; ++j)
        for (int i = 0; i < sp.width; ++i) {
            Rgb sum;
            float coverage = 0;
            const float px = float(sp.x0 + i), py = float(sp.y0 + j);
            const bool nearPlate = px > -pw / 2 - 2 && px < pw / 2 + 2 && py > -ph / 2 - 2 && py < ph / 2 + 2;
            for (int b = 0; b < n; ++b)
                for (int a = 0; a < n; ++a) {
                    const float u = px + (a + 0.5f) / n, v = py + (b + 0.5f) / n;
                    float carAlpha = 0, plateAlpha = 0;
                    Rgb c = car.At(u, v, carAlpha);
                    if (nearPlate) {
                        const Rgb p = SamplePlate(plate, (u + pw / 2) * kPlateOversample,
                                                  (v + ph / 2) * kPlateOversample, plateAlpha);
                        c = Mix(c, p * (car.light * (1 + car.slope * u)), plateAlpha);
                    }
                    const float alpha = std::max(carAlpha, plateAlpha);
                    sum = sum + c * alpha;
                    coverage += alpha;
                }
            const size_t k = size_t(j) * sp.width + i;
            sp.colour[k] = sum * (1.0f / (n * n));
            sp.alpha[k] = coverage / (n * n);
        }
    return sp;
}

struct Car {
    SequenceCar info;
    Sprite sprite;
    float plateW = 0, plateH = 0;
    bool header = false;
    std::vector<PlateCanvas::Box> chars;  // ink boxes from the plate centre, frame pixels
    float bodyLeft = 0, bodyRight = 0;    // from the plate centre
    double enter = 0;  // the frame whose leading edge touches the frame's side
    double speed = 0;  // pixels per frame
    int direction = 1;  // +1 left to right
    int y = 0;          // plate centre row where the car passes the middle of the frame
    // The road is not quite level in the picture: the plate centre drops
    // by `tilt` pixels per pixel to the right. So cars move a little up or
    // down too, as they do in front of a real camera; a car sliding exactly
    // along its pixel rows changes no pixel on its top and bottom edges.
    double tilt = 0;
    int frameWidth = 0;

    double CentreX(int frame) const {
        const double travelled = speed * (frame - enter);
        return direction > 0 ? -bodyRight + travelled : frameWidth - bodyLeft - travelled;
    }
    double CentreY(int frame) const { return y + tilt * (CentreX(frame) - frameWidth / 2.0); }
    // The frame after which the whole car has left.
    double Gone() const { return enter + (frameWidth + bodyRight - bodyLeft) / speed; }
};

}  // namespace

struct SynthSequence::Impl {
    int width = 0, height = 0, frames = 0;
    FloatImage background;
    std::vector<Car> cars;  // far lane first: drawn in this order
    std::vector<SequenceCar> summary;  // by id

    bool Label(const Car& car, int index, SequencePlate& out) const;
};

bool SynthSequence::Impl::Label(const Car& car, int index, SequencePlate& out) const {
    const double cx = car.CentreX(index), cy = car.CentreY(index);
    const double x0 = cx - car.plateW / 2, x1 = cx + car.plateW / 2;
    const double y0 = cy - car.plateH / 2.0, y1 = cy + car.plateH / 2.0;
    out = SequencePlate();
    out.id = car.info.id;
    out.left = std::max(0, int(std::floor(x0)));
    out.right = std::min(width, int(std::ceil(x1)));
    out.top = std::max(0, int(std::floor(y0)));
    out.bottom = std::min(height, int(std::ceil(y1)));
    if (out.right <= out.left || out.bottom <= out.top) return false;
    out.whole = x0 >= 0 && x1 <= width && y0 >= 0 && y1 <= height;
    SynthPlate& p = out.plate;
    p.text = car.info.text;
    p.charHeight = car.info.charHeight;
    p.header = car.header;
    const float qx[4] = {float(x0), float(x1), float(x1), float(x0)};
    const float qy[4] = {float(y0), float(y0), float(y1), float(y1)};
    for (int i = 0; i < 4; ++i) p.quad[i] = SynthPoint{qx[i], qy[i]};
    for (const PlateCanvas::Box& b : car.chars) {
        // The frame pixels whose centres the ink covers, as for still frames.
        const long l = std::lround(cx + b.x0), r = std::lround(cx + b.x1);
        const long t = std::lround(cy + b.y0), u = std::lround(cy + b.y1);
        if (r <= 0 || l >= width) continue;
        SynthChar c;
        c.ch = b.ch;
        c.left = int(std::max(0l, l));
        c.top = int(std::max(0l, t));
        c.right = int(std::min(long(width), std::max(long(c.left) + 1, r)));
        c.bottom = int(std::min(long(height), std::max(long(c.top) + 1, u)));
        const float bx[4] = {float(cx + b.x0), float(cx + b.x1), float(cx + b.x1), float(cx + b.x0)};
        const float by[4] = {float(cy + b.y0), float(cy + b.y0), float(cy + b.y1), float(cy + b.y1)};
        for (int i = 0; i < 4; ++i) c.quad[i] = SynthPoint{bx[i], by[i]};
        p.chars.push_back(c);
    }
    return true;
}

SynthSequence::SynthSequence() = default;
SynthSequence::~SynthSequence() = default;

int SynthSequence::Frames() const { return impl_ ? impl_->frames : 0; }
int SynthSequence::Width() const { return impl_ ? impl_->width : 0; }
int SynthSequence::Height() const { return impl_ ? impl_->height : 0; }

const std::vector<SequenceCar>& SynthSequence::Cars() const {
    static const std::vector<SequenceCar> none;
    return impl_ ? impl_->summary : none;
}

bool SynthSequence::Plan(const SynthSequenceOptions& options, std::string& error) {
    impl_.reset();
    if (options.width < 64 || options.height < 64 || options.width > 8192 || options.height > 8192) {
        error = "synth: frame size must be between 64 x 64 and 8192 x 8192";
        return false;
    }
    if (options.frames < kMinSequenceFrames || options.frames > 1000000) {
        error = "synth: a sequence has " + std::to_string(kMinSequenceFrames) + " to 1000000 frames";
        return false;
    }
    SynthFonts* fonts = SynthFonts::ForThisThread(error);
    if (!fonts) return false;
    const PlateFace* face = options.plateFace ? options.plateFace : DefaultPlateFace(error);
    if (!face) return false;

    std::unique_ptr<Impl> impl(new Impl);
    const int w = options.width, h = options.height;
    impl->width = w;
    impl->height = h;
    impl->frames = options.frames;
    // Its own stream of numbers: no still frame of the same seed repeats it.
    SynthRng rng(options.seed * 0xd6e8feb86659fd93ull ^ 0x5eb0e9c3a1f2d47bull);
    SynthRng sceneRng = rng.Fork(), laneRng = rng.Fork(), carRng = rng.Fork(), tiltRng = rng.Fork();

    impl->background = FloatImage(w, h);
    SceneLook look;
    DrawBackground(*fonts, impl->background, look, sceneRng);

    // Lanes: the near one low in the frame, the far one above it with its
    // plates clear of every near car's roof.
    const float nearS = std::min(0.075f * h, w / 15.0f);
    const float sMax[2] = {nearS * kLaneScale[0] * (1 + kCarSizeSpread), nearS * kLaneScale[1] * (1 + kCarSizeSpread)};
    int laneY[2];
    laneY[0] = h - int(std::lround(2.5f * sMax[0]));
    // The tilt keeps every whole near plate inside the frame's bottom.
    const double bottomRoom = h - laneY[0] - kPlateHalfMax * sMax[0];
    const double tilt = std::min(tiltRng.Range(0.02, 0.05), std::max(0.0, 0.8 * bottomRoom / (w / 2.0))) *
                        (tiltRng.Chance(0.5) ? 1 : -1);
    // Across a near car and a far plate beside it the tilt moves one
    // against the other: the far lane keeps its clearance over that reach.
    const double reach = (8.0 * sMax[0] + 4.0 * sMax[1]) * std::fabs(tilt);
    const float nearRoof = laneY[0] - (kPlateHalfMax + kAboveMax) * sMax[0];
    laneY[1] = int(std::floor(nearRoof - 0.02f * h - kPlateHalfMax * sMax[1] - reach));
    const int lanes =
        laneY[1] - kPlateHalfMax * sMax[1] - std::fabs(tilt) * w / 2 >= 0.03f * h ? 2 : 1;
    const int nearDirection = laneRng.Chance(0.5) ? 1 : -1;

    std::set<std::string> texts;
    std::vector<Car> planned;
    for (int lane = lanes - 1; lane >= 0; --lane) {
        const float laneS = nearS * kLaneScale[lane];
        // One pass takes about three to four seconds at 25 frames a second,
        // less where the sequence is short, so every car gets across.
        const double crossFrames = std::min(laneRng.Range(70, 110), 0.8 * options.frames);
        const double typicalBody = 2.35 * 6.0 * laneS;
        const double speed = (w + typicalBody) / crossFrames;
        double enter = laneRng.Range(0, 0.3 * crossFrames);
        for (;;) {
            Car car;
            car.info.lane = lane;
            car.direction = lane == 0 ? nearDirection : -nearDirection;
            car.y = laneY[lane];
            car.tilt = tilt;
            car.frameWidth = w;
            car.speed = speed;
            car.enter = enter;
            SynthRng cr = carRng.Fork();
            std::string text = MakePlateText(cr);
            for (int tries = 0; texts.count(text) && tries < 1000; ++tries) text = MakePlateText(cr);
            const float s = laneS * float(cr.Range(1 - kCarSizeSpread, 1 + kCarSizeSpread));
            PlateCanvas plate;
            if (!DrawPlate(*fonts, face, text, s * kPlateOversample, 0.15f, cr, plate, error)) return false;
            car.plateW = plate.image.width / kPlateOversample;
            car.plateH = plate.image.height / kPlateOversample;
            car.header = plate.header;
            for (PlateCanvas::Box b : plate.chars) {
                b.x0 = b.x0 / kPlateOversample - car.plateW / 2;
                b.x1 = b.x1 / kPlateOversample - car.plateW / 2;
                b.y0 = b.y0 / kPlateOversample - car.plateH / 2;
                b.y1 = b.y1 / kPlateOversample - car.plateH / 2;
                b.outline.clear();
                car.chars.push_back(b);
            }
            const CarLook carLook(cr, s, car.plateW, car.plateH);
            car.bodyLeft = carLook.left;
            car.bodyRight = carLook.right;
            if (car.Gone() > options.frames - 1) break;
            car.info.text = text;
            car.info.charHeight = s;
            car.sprite = DrawCar(carLook, plate);
            texts.insert(text);
            enter += (car.bodyRight - car.bodyLeft + laneRng.Range(0.1, 0.8) * w) / speed;
            planned.push_back(std::move(car));
        }
    }
    if (planned.empty()) {
        error = "synth: no car fits into " + std::to_string(options.frames) + " frames";
        return false;
    }

    // Ids in the order the cars come into view.
    std::vector<size_t> order(planned.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return planned[a].enter < planned[b].enter; });
    for (size_t rank = 0; rank < order.size(); ++rank) planned[order[rank]].info.id = int(rank) + 1;
    impl->cars = std::move(planned);

    impl->summary.resize(impl->cars.size());
    for (Car& car : impl->cars) {
        SequenceCar& info = car.info;
        info.enters = info.leaves = -1;
        SequencePlate label;
        for (int f = 0; f < impl->frames; ++f) {
            if (!impl->Label(car, f, label)) continue;
            if (info.enters < 0) info.enters = f;
            info.leaves = f;
            if (label.whole) {
                if (info.firstWhole < 0) info.firstWhole = f;
                info.lastWhole = f;
            }
        }
        impl->summary[size_t(info.id - 1)] = info;
    }
    impl_ = std::move(impl);
    return true;
}

std::vector<SequencePlate> SynthSequence::Labels(int index) const {
    std::vector<SequencePlate> plates;
    if (!impl_ || index < 0 || index >= impl_->frames) return plates;
    SequencePlate label;
    for (const Car& car : impl_->cars)
        if (impl_->Label(car, index, label)) plates.push_back(label);
    std::sort(plates.begin(), plates.end(),
              [](const SequencePlate& a, const SequencePlate& b) { return a.id < b.id; });
    return plates;
}

bool SynthSequence::Render(int index, SequenceFrame& frame, std::string& error) const {
    if (!impl_) {
        error = "synth: the sequence is not planned";
        return false;
    }
    if (index < 0 || index >= impl_->frames) {
        error = "synth: frame " + std::to_string(index) + " is not in the sequence";
        return false;
    }
    const int w = impl_->width, h = impl_->height;
    FloatImage canvas = impl_->background;
    for (const Car& car : impl_->cars) {
        const Sprite& sp = car.sprite;
        // Sprite pixel (i, j) lies at (x - cx - x0, y - cy - y0): a
        // fractional shift both ways, blended between four pixels.
        const double shift = car.CentreX(index) + sp.x0;
        const double shiftY = car.CentreY(index) + sp.y0;
        const int firstX = std::max(0, int(std::floor(shift)));
        const int lastX = std::min(w, int(std::ceil(shift)) + sp.width);
        const int firstY = std::max(0, int(std::floor(shiftY)));
        const int lastY = std::min(h, int(std::ceil(shiftY)) + sp.height);
        if (firstX >= lastX || firstY >= lastY) continue;
        for (int y = firstY; y < lastY; ++y) {
            const double fy = y - shiftY;
            const int j0 = int(std::floor(fy));
            const float ty = float(fy - j0);
            for (int x = firstX; x < lastX; ++x) {
                const double fx = x - shift;
                const int i0 = int(std::floor(fx));
                const float t = float(fx - i0);
                Rgb c;
                float a = 0;
                for (int m = 0; m < 2; ++m) {
                    const int j = j0 + m;
                    if (j < 0 || j >= sp.height) continue;
                    for (int k = 0; k < 2; ++k) {
                        const int i = i0 + k;
                        if (i < 0 || i >= sp.width) continue;
                        const float weight = (k ? t : 1 - t) * (m ? ty : 1 - ty);
                        const size_t at = size_t(j) * sp.width + i;
                        c = c + sp.colour[at] * weight;
                        a += sp.alpha[at] * weight;
                    }
                }
                if (a <= 0) continue;
                Rgb& p = canvas.At(x, y);
                p = p * (1 - std::min(a, 1.0f)) + c;
            }
        }
    }
    SynthRng unused(0);
    frame.image = ToBytes(canvas, 0, unused);
    frame.plates = Labels(index);
    return true;
}
