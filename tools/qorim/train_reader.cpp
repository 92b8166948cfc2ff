// qorim train-reader: trains the second reader (the classifier asked where
// the matcher finds nothing) from cut plate characters and junk glyphs of
// real scenes, and writes its file.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "char_glyph.h"
#include "common/char_eval.h"
#include "common/cli.h"
#include "common/image_operands.h"
#include "common/labels.h"
#include "common/ordered_work.h"
#include "common/output_file.h"
#include "common/plate_boxes.h"
#include "ocr/second_reader.h"
#include "segmentation/glink_info.h"
#include "train/char_render.h"
#include "verbs.h"

namespace {

// Builds a classifier from labelled crops, scene glyphs and drawn letters, and writes it with the
// margin it needs to be sure. RunTrainReader first splits the data by a hash, so that what chooses
// the margin is never trained on. Worker threads turn images into Sample records, which are
// collected into a training list and a held-out list. Trainer then changes the weights of a reader
// already given its shape, pass after pass over a reshuffled order. The held-out readings come
// last: ChooseMargin needs the finished weights, and the margin has to be set before the reader is
// serialised.
const char kTrainReaderHelp[] =
    "usage: qorim train-reader --chars DIR --frames DIR --out FILE [--force]\n"
    "                          [--seed S] [--hidden N] [--epochs N] [--variants N]\n"
    "                          [--holdout PERCENT] [--jobs N]\n"
    "\n"
    "Trains the second reader, the classifier reading asks where the matcher\n"
    "finds nothing, and writes it to FILE (the package's path with the extension\n"
    "'.reader': data/patterns/plates.reader beside plates.pkg).\n"
    "Characters come from DIR/<char>/<frame>-<plate>-<char>.png as 'qorim eval\n"
    "--save-chars' cuts them; each crop goes the road of 'qorim train --samples'\n"
    "(segmented, the largest glyph painted, normalised), once as it is and in\n"
    "varied copies: scale, rotation and a jittered glyph box. Junk, the class of\n"
    "no character, comes from the scenes of --frames (glyphs of character size\n"
    "outside every plate box: grilles, rims, lamps, sign text) and from halves of\n"
    "the characters. Plates whose text hashes into the held-out share (by plate\n"
    "text, so a crop and the scene it was cut from fall together) are left out\n"
    "of training; the margin at which the reader is sure is chosen on them.\n"
    "The same arguments write the same bytes every run.\n"
    "\n"
    "  --chars DIR      cut characters (required)\n"
    "  --frames DIR     the frames they were cut from: labels.tsv (plate texts)\n"
    "                   and boxes.tsv (plate boxes) (required)\n"
    "  --seed S         seed of the variations, the split order and the weights\n"
    "                   (default 1)\n"
    "  --hidden N       hidden units (default 128)\n"
    "  --epochs N       passes over the training samples (default 20)\n"
    "  --variants N     varied copies of each crop (default 6)\n"
    "  --holdout P      percent of plate texts held out (default 15)\n"
    "  --jobs N         threads cutting the samples (default 2; the result is the\n"
    "                   same for any number)\n"
    "\n"
    "Exit status: 0 written, 1 no sample to train on (nothing written), 2 usage\n"
    "error or bad input (a folder or table that cannot be read, a FILE that exists\n"
    "without --force), 3 internal failure: a write that failed after its checks.\n";

struct Sample {
    // Holds nothing defined until NormalisedDarkness has filled it; the cutting functions keep a
    // sample only when that call returns true.
    uint8_t darkness[kReaderInputs];
    // One byte, so the class list, junk included, may not grow past 256 entries.
    uint8_t label = 0;  // index into the class list
};

// The image scaled by `scale` about its centre and turned by `degrees`;
// pixels from outside repeat the nearest edge, as the plate goes on.
Image Varied(const Image& in, double scale, double degrees) {
    Image out;
    out.width = std::max(4, static_cast<int>(std::lround(in.width * scale)));
    out.height = std::max(4, static_cast<int>(std::lround(in.height * scale)));
    // Four bytes per pixel. The product is taken in size_t from its first factor, so a large image
    // does not overflow int.
    out.bgra.resize(static_cast<size_t>(out.width) * out.height * 4);
    const double a = degrees * 3.14159265358979 / 180, c = std::cos(a), s = std::sin(a);
    const double cxOut = out.width / 2.0, cyOut = out.height / 2.0;
    const double cxIn = in.width / 2.0, cyIn = in.height / 2.0;
    for (int y = 0; y < out.height; y++)
        for (int x = 0; x < out.width; x++) {
            // Works backwards, from each output pixel to the place in the input it comes from, so
            // the result has no holes. With scale 0.5, no turn and a width of 40 (output 20), x =
            // 0 gives dx = (0.5 - 10) / 0.5 = -19 and sx = -19 + 20 - 0.5 = 0.5: an even blend of
            // input columns 0 and 1.
            const double dx = (x + 0.5 - cxOut) / scale, dy = (y + 0.5 - cyOut) / scale;
            const double sx = c * dx + s * dy + cxIn - 0.5, sy = -s * dx + c * dy + cyIn - 0.5;
            // Floor and not a cast: at sx = -0.3 the cell starts at -1 and tx is 0.7. A cast would
            // give cell 0 and a negative weight.
            const double fx = std::floor(sx), fy = std::floor(sy);
            const double tx = sx - fx, ty = sy - fy;
            auto at = [&](int px, int py, int ch) {
                // Both the cell and its right and lower neighbours may lie outside, so clamping
                // happens here, for each of the four reads, and not once on x0 and y0.
                px = std::clamp(px, 0, in.width - 1);
                py = std::clamp(py, 0, in.height - 1);
                return static_cast<double>(in.bgra[(static_cast<size_t>(py) * in.width + px) * 4 + ch]);
            };
            const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
            for (int ch = 0; ch < 4; ch++) {
                const double v = (1 - ty) * ((1 - tx) * at(x0, y0, ch) + tx * at(x0 + 1, y0, ch)) +
                                 ty * ((1 - tx) * at(x0, y0 + 1, ch) + tx * at(x0 + 1, y0 + 1, ch));
                out.bgra[(static_cast<size_t>(y) * out.width + x) * 4 + ch] =
                    static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
            }
        }
    return out;
}

// One cut character with its true class; heldOut is settled before the cutting starts and decides
// both how many samples the crop gives and which list they join.
struct CharFile {
    std::string path;
    char code = 0;
    bool heldOut = false;
};

// The samples of one crop: as it is first, then its varied copies, then
// (training crops only) one half as junk.
struct CropSamples {
    std::vector<Sample> chars, junk;
};

// Runs each copy through GlyphBitmapOf and NormalisedDarkness and drops those that fail either, so
// a crop may give fewer than variants + 1 samples. It touches no shared state, and its random
// numbers come from its own seed alone, so crops can be cut on several threads.
CropSamples CutCrop(const CharFile& file, int classOf, int junkClass, int variants, uint64_t seed) {
    CropSamples out;
    Image image;
    std::string error;
    // An image that cannot be loaded gives no samples and does not stop the run.
    if (!LoadImage(file.path, image, error)) return out;
    std::mt19937_64 rng(seed);
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    for (int v = 0; v <= variants; v++) {
        const Image varied = v == 0 ? image : Varied(image, uniform(0.35, 1.1), uniform(-4, 4));
        MyBitMapClass glyph;
        // A solid glyph is dropped as a failed segmentation, except for a 1, whose proper shape is
        // a plain bar.
        if (!GlyphBitmapOf(varied, glyph) || (file.code != '1' && IsSolidGlyph(glyph))) continue;
        const float w = static_cast<float>(glyph.width), h = static_cast<float>(glyph.height);
        FloatRect area{0, 0, w, h};
        if (v > 0) {
            // Box jitter of about 4 % of the height on each edge.
            const double j = 0.04 * h;
            // The four edges move independently. At h = 50, j is 2; with left = 1.5 and a draw of
            // -0.5 for the other side, the width is w - 1.5 - 0.5 and the right edge lands at w -
            // 0.5. Taking left off the width is what keeps the right edge from moving along with
            // it.
            const float left = static_cast<float>(uniform(-j, j)), top = static_cast<float>(uniform(-j, j));
            area = FloatRect{left, top, w - left + static_cast<float>(uniform(-j, j)),
                             h - top + static_cast<float>(uniform(-j, j))};
        }
        Sample s;
        s.label = static_cast<uint8_t>(classOf);
        if (NormalisedDarkness(glyph, area, s.darkness)) out.chars.push_back(s);
        // At most one half per crop, and none from held-out crops: junk in the held-out share
        // therefore comes from scenes alone.
        if (v == 0 && !file.heldOut && file.code != '1') {
            // A cut through a character is no character; half a bar is
            // still a bar, which is what a 1 looks like.
            const bool across = rng() % 2 == 0;
            const bool first = rng() % 2 == 0;
            // With w = 30, a cut across the width keeps columns 0 to 15 or 15 to 30 at full
            // height; otherwise the top or the bottom half is kept at full width.
            FloatRect half = across ? FloatRect{first ? 0 : w * 0.5f, 0, w * 0.5f, h}
                                    : FloatRect{0, first ? 0 : h * 0.5f, w, h * 0.5f};
            Sample j;
            j.label = static_cast<uint8_t>(junkClass);
            if (NormalisedDarkness(glyph, half, j.darkness)) out.junk.push_back(j);
        }
    }
    return out;
}

// Glyphs of a scene that can pass for characters but lie on no plate.
std::vector<Sample> CutScene(const BoxedFrame& frame, int junkClass, int perScene) {
    std::vector<Sample> out;
    Image image;
    std::string error;
    if (!LoadImage(frame.path, image, error)) return out;
    for (int division : {88, 128, 168}) {
        // The glyph pointers are used up inside the callback; only normalised copies leave it, in
        // out. Each division starts with an empty kept list of its own, so the same spot of a
        // scene may give samples in more than one pass.
        WithGlyphs(image, division, [&](const std::vector<GLinkInfo*>& glyphs) {
            std::vector<GLinkInfo*> kept;
            for (GLinkInfo* g : glyphs) {
                const float x = g->rect.x, y = g->rect.y, w = g->rect.width, h = g->rect.height;
                // Keeps character-like proportions: a glyph 100 high must be between 8 and 110
                // wide. The lower bound still lets narrow bars through.
                if (h < 12 || h > 160 || w > 1.1f * h || w < 0.08f * h) continue;
                bool onPlate = false;
                for (const PixelBox& b : frame.plates) {
                    // The box is widened by a quarter of its width at each side and half its
                    // height above and below: 200 by 40 gives 50 and 20 pixels. Any overlap with
                    // this larger area rules a glyph out, so characters and frame parts at the
                    // edge of a loosely drawn box are not taught as junk.
                    const float mx = 0.25f * b.Width(), my = 0.5f * b.Height();
                    if (x < b.x1 + mx && x + w > b.x0 - mx && y < b.y1 + my && y + h > b.y0 - my) onPlate = true;
                }
                if (!onPlate) kept.push_back(g);
            }
            // Evenly over the scene's glyphs, at most perScene of each division.
            const size_t step = std::max<size_t>(1, kept.size() / static_cast<size_t>(perScene));
            for (size_t i = 0; i < kept.size(); i += step) {
                MyBitMapClass glyph;
                if (!kept[i]->GetBits1Buff(nullptr, &glyph, 0, 24, nullptr, 0) || glyph.width < 2 || glyph.height < 2)
                    continue;
                Sample s;
                s.label = static_cast<uint8_t>(junkClass);
                if (NormalisedDarkness(glyph, FloatRect{0, 0, static_cast<float>(glyph.width),
                                                        static_cast<float>(glyph.height)},
                                       s.darkness))
                    out.push_back(s);
            }
        });
    }
    return out;
}

// Sign text beside plates is mostly lower case; these letters share no
// shape with a plate character once normalised (b, d, g, m, p, q and y
// would teach the reader to refuse 6, 9, M and P).
const char kJunkLetters[] = "aefhnrt";
// All of these must load: the run stops at the first that does not, since leaving one out would
// change the training set for the same arguments. The position in the list goes into the seed, so
// reordering the fonts changes the letters drawn.
const char* const kJunkFonts[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
    "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Medium.ttf",
    "/usr/share/fonts/truetype/open-sans/OpenSans-Bold.ttf",
    "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
};

// Lower-case letters drawn as a camera sees them, each through the road
// of the cut characters.
std::vector<Sample> DrawnLetters(const char* fontPath, int junkClass, uint64_t seed, std::string& error) {
    std::vector<Sample> out;
    CharRenderer renderer(fontPath);
    // Failure is told through error, not through the empty result: a font that loads but gives no
    // usable glyph also returns an empty list.
    if (!renderer.Ok()) {
        error = std::string(fontPath) + ": " + renderer.Error();
        return out;
    }
    std::mt19937_64 rng(seed);
    // The heights are 14, 18 and so on up to 46, nine in all, which with seven letters makes at
    // most 63 samples per font.
    for (int height = 14; height <= 48; height += 4)
        for (const char* c = kJunkLetters; *c != 0; c++) {
            Image image;
            if (!renderer.Render(*c, RandomStyle(rng, static_cast<float>(height)), image)) continue;
            MyBitMapClass glyph;
            if (!GlyphBitmapOf(image, glyph)) continue;
            Sample s;
            s.label = static_cast<uint8_t>(junkClass);
            if (NormalisedDarkness(glyph, FloatRect{0, 0, static_cast<float>(glyph.width), static_cast<float>(glyph.height)},
                                   s.darkness))
                out.push_back(s);
        }
    return out;
}

// Plain minibatch SGD with momentum on softmax cross-entropy; the forward
// pass is the reader's own, so training sees the logits reading sees.
class Trainer {
public:
    // The reader must have its shape already, as all sizes are taken from it. The bounds are the
    // usual ones: sqrt(6 / inputs) for the layer followed by a rectifier and sqrt(6 / (inputs +
    // outputs)) for the softmax layer. The weights must start out different, or the hidden units
    // would all learn the same thing. Biases stay as they are.
    Trainer(SecondReader& reader, uint64_t seed) : r_(reader) {
        std::mt19937_64 rng(seed);
        const int h = r_.hidden, c = static_cast<int>(r_.classes.size());
        const double a1 = std::sqrt(6.0 / kReaderInputs), a2 = std::sqrt(6.0 / (h + c));
        for (float& w : r_.w1) w = static_cast<float>(std::uniform_real_distribution<double>(-a1, a1)(rng));
        for (float& w : r_.w2) w = static_cast<float>(std::uniform_real_distribution<double>(-a2, a2)(rng));
        g1_.assign(r_.w1.size(), 0);
        gb1_.assign(r_.b1.size(), 0);
        g2_.assign(r_.w2.size(), 0);
        gb2_.assign(r_.b2.size(), 0);
        // Copies the zeroed gradients, which gives each velocity the right size and a start at
        // rest.
        v1_ = g1_, vb1_ = gb1_, v2_ = g2_, vb2_ = gb2_;
    }

    // One pass in the given order; the mean loss.
    double Epoch(const std::vector<Sample>& samples, const std::vector<uint32_t>& order, float rate) {
        const int h = r_.hidden, c = static_cast<int>(r_.classes.size());
        std::vector<float> hidden(h), logits(c), dl(c), dh(h);
        double loss = 0;
        int inBatch = 0;
        for (uint32_t index : order) {
            const Sample& s = samples[index];
            r_.Logits(s.darkness, hidden.data(), logits.data());
            // With the largest logit taken off, no exponent is above 0 and exp cannot overflow.
            // Logits 1000 and 998 become 1 and 0.135, which gives shares of 0.88 and 0.12.
            const float top = *std::max_element(logits.begin(), logits.end());
            double sum = 0;
            for (int k = 0; k < c; k++) sum += std::exp(static_cast<double>(logits[k] - top));
            for (int k = 0; k < c; k++) dl[k] = static_cast<float>(std::exp(static_cast<double>(logits[k] - top)) / sum);
            // The floor keeps the logarithm finite: one sample adds at most about 27.6 to the
            // loss. It affects the printed figure only, not the gradient.
            loss -= std::log(std::max(1e-12, static_cast<double>(dl[s.label])));
            // Turns the shares into the gradient of the loss by the logits, share minus target:
            // 0.88 for the true class becomes -0.12. The loss has to be taken first, as it reads
            // the share this overwrites.
            dl[s.label] -= 1;
            for (int j = 0; j < h; j++) {
                float d = 0;
                // A unit that is off passes no gradient back and adds none to its outgoing
                // weights, so its d stays 0. The weights in w2 lie in rows of c per hidden unit.
                if (hidden[j] > 0) {
                    const float* w = &r_.w2[static_cast<size_t>(j) * c];
                    for (int k = 0; k < c; k++) d += w[k] * dl[k];
                    float* g = &g2_[static_cast<size_t>(j) * c];
                    for (int k = 0; k < c; k++) g[k] += hidden[j] * dl[k];
                }
                dh[j] = d;
                gb1_[j] += d;
            }
            for (int k = 0; k < c; k++) gb2_[k] += dl[k];
            for (int i = 0; i < kReaderInputs; i++) {
                // A zero input has a zero gradient for its whole row of h weights, so the row can
                // be skipped without changing the result.
                if (s.darkness[i] == 0) continue;
                // Must be the same scaling the forward pass applies to its inputs, or the gradient
                // belongs to another function.
                const float x = static_cast<float>(s.darkness[i]) * (1.0f / 255.0f);
                float* g = &g1_[static_cast<size_t>(i) * h];
                for (int j = 0; j < h; j++) g[j] += x * dh[j];
            }
            if (++inBatch == kBatch) {
                Step(rate, inBatch);
                inBatch = 0;
            }
        }
        // The last, short batch still counts: 100 samples make three steps of 32 and one of 4, and
        // Step divides by the real number.
        if (inBatch > 0) Step(rate, inBatch);
        // A running mean: each loss was measured with the weights of its moment, so it is not the
        // loss of the weights the pass ends with.
        return order.empty() ? 0 : loss / order.size();
    }

private:
    static constexpr int kBatch = 32;
    static constexpr float kMomentum = 0.9f;
    static constexpr float kDecay = 1e-4f;

    // Applies the mean of the n summed gradients and clears the sums for the next batch. A sum of
    // 3.2 over 32 samples is 0.1; at rate 0.05 and leaving decay aside, the first step is -0.005,
    // and the same gradient again gives 0.9 * -0.005 - 0.005 = -0.0095. Decay pulls on the weights
    // but not on the biases.
    void Step(float rate, int n) {
        auto update = [&](std::vector<float>& w, std::vector<float>& g, std::vector<float>& v, bool decay) {
            for (size_t i = 0; i < w.size(); i++) {
                v[i] = kMomentum * v[i] - rate * (g[i] / n + (decay ? kDecay * w[i] : 0.0f));
                w[i] += v[i];
                g[i] = 0;
            }
        };
        update(r_.w1, g1_, v1_, true);
        update(r_.b1, gb1_, vb1_, false);
        update(r_.w2, g2_, v2_, true);
        update(r_.b2, gb2_, vb2_, false);
    }

    // Not owned: the reader must outlive the trainer and keep its shape, since the buffers below
    // were sized from it.
    SecondReader& r_;
    // The g vectors sum gradients since the last step; the v vectors are velocities and carry over
    // from batch to batch and from pass to pass.
    std::vector<float> g1_, gb1_, g2_, gb2_, v1_, vb1_, v2_, vb2_;
};

// Deterministic shuffle: the library's distributions may differ elsewhere.
void Shuffle(std::vector<uint32_t>& order, std::mt19937_64& rng) {
    // Runs from the end and swaps each place with one at or before it: for i = 3, place 2 changes
    // with 0, 1 or 2. Lists of none or one are left alone.
    for (size_t i = order.size(); i > 1; i--) std::swap(order[i - 1], order[rng() % i]);
}

// One held-out reading. Both classes are characters and not indexes, so they compare directly with
// kReaderJunk.
struct Held {
    float margin;
    char best, truth;
};

// The smallest margin at which at most 1 % of what the reader reads on the
// held-out share is wrong and at most 1 % of the junk is read at all.
float ChooseMargin(const std::vector<Held>& held) {
    int junk = 0;
    for (const Held& h : held) junk += h.truth == kReaderJunk;
    // Tries 0.0 to 40.0 in tenths from below, so the first margin that passes is the smallest.
    // Counting in whole steps keeps rounding errors from adding up.
    for (int step = 0; step <= 400; step++) {
        const float t = step * 0.1f;
        int accepted = 0, wrong = 0, junkRead = 0;
        for (const Held& h : held) {
            if (h.best == kReaderJunk || h.margin < t) continue;
            accepted++;
            // Junk read as a character counts here as well as in junkRead, as its best class
            // differs from its truth.
            wrong += h.best != h.truth;
            junkRead += h.truth == kReaderJunk;
        }
        // With 200 readings accepted, 2 may be wrong; with 50 junk glyphs the limit is 0.5, so
        // none may be read. A margin that accepts nothing passes both tests, so the fallback below
        // is reached only if errors remain even at 40.
        if (wrong <= 0.01 * accepted && junkRead <= 0.01 * junk) return t;
    }
    return 40.0f;
}

void ReportHeld(const std::vector<Held>& held, float margin) {
    int chars = 0, right = 0, read = 0, readRight = 0, junk = 0, junkRefused = 0, junkRead = 0;
    for (const Held& h : held) {
        const bool accepted = h.best != kReaderJunk && h.margin >= margin;
        if (h.truth == kReaderJunk) {
            junk++;
            // The two junk counts need not add up to all junk: a glyph whose best class is a
            // character but whose margin is too small falls in neither.
            junkRefused += h.best == kReaderJunk;
            junkRead += accepted;
            continue;
        }
        chars++;
        right += h.best == h.truth;
        read += accepted;
        readRight += accepted && h.best == h.truth;
    }
    std::printf("held out: %d characters, best class right %.1f %%; sure (margin %.1f) %.1f %%, of those right %.2f %%\n",
                chars, chars ? 100.0 * right / chars : 0.0, static_cast<double>(margin),
                chars ? 100.0 * read / chars : 0.0, read ? 100.0 * readRight / read : 0.0);
    std::printf("held out: %d junk glyphs, %.1f %% called junk, %.2f %% read as a character\n", junk,
                junk ? 100.0 * junkRefused / junk : 0.0, junk ? 100.0 * junkRead / junk : 0.0);
}

}  // namespace

// Checks all arguments, tables and the output path before the slow work, then cuts samples,
// trains, picks the margin and writes. Each failure returns through args.Fail with its own status,
// and the output path is only replaced at the very end.
int RunTrainReader(int argc, char** argv) {
    std::string charsDir, framesDir, out;
    bool force = false;
    long long seed = 1;
    int hidden = 128, epochs = 20, variants = 6, holdout = 15, jobs = 2;
    cli::Parser args("train-reader", kTrainReaderHelp);
    args.Text("--chars", charsDir);
    args.Text("--frames", framesDir);
    args.Text("--out|-o", out);
    args.Flag("--force", force);
    args.Number("--seed", 0, cli::kMaxSeed, seed);
    args.Number("--hidden", 8, kReaderMaxHidden, hidden);
    args.Number("--epochs", 1, 1000, epochs);
    args.Number("--variants", 0, 100, variants);
    args.Number("--holdout", 1, 90, holdout);
    args.Number("--jobs", 1, 64, jobs);
    if (const int rc = args.Parse(argc, argv); rc >= 0) return rc;
    if (out.empty() || charsDir.empty() || framesDir.empty()) return args.Help();
    std::string error;
    LabelSet labels;
    if (!ReadLabels(framesDir, labels, error)) return args.Fail(cli::kBadInput, "--frames " + error);
    BoxSet boxes;
    if (!ReadPlateBoxes(framesDir, boxes, error)) return args.Fail(cli::kBadInput, "--frames " + error);
    if (!CheckOutputFile(out, {}, force, error)) return args.Fail(cli::kBadInput, error);

    std::string classes = kPlateCharacters;
    // Junk goes last, so its index is the size less one, and the characters keep the indexes they
    // have in kPlateCharacters.
    classes += kReaderJunk;
    const int junkClass = static_cast<int>(classes.size()) - 1;
    std::map<std::string, std::vector<std::string>> platesOf;  // frame name without suffix
    for (const LabelledFrame& f : labels.frames) platesOf[f.file.substr(0, f.file.find_last_of('.'))] = f.plates;
    // With 15 percent, keys whose hash ends in 0 to 14 modulo 100 are held out. The share depends
    // on the key alone, not on the seed, so equal keys land on the same side in every run.
    auto heldOut = [&](const std::string& key) { return Fnv1a(reinterpret_cast<const uint8_t*>(key.data()), key.size()) % 100 < static_cast<uint32_t>(holdout); };

    std::vector<CharSample> samples;
    if (!ListCharSamples(charsDir, samples, error)) return args.Fail(cli::kBadInput, "--chars " + error);
    if (samples.empty()) return args.Fail(cli::kBadInput, "--chars " + charsDir + ": no character folders");
    std::vector<CharFile> files;
    for (const CharSample& sample : samples) {
        // A character outside the class list has no label; leaving it out here is what lets the
        // later find be used as an index unchecked.
        if (classes.find(sample.truth) == std::string::npos) continue;
        // <frame>-<plate>-<char>: the plate's text decides its share.
        const std::string name = sample.path.substr(sample.path.find_last_of('/') + 1);
        // Searches from the end because a frame name may hold dashes itself: cam-7-1-A.png splits
        // into frame cam-7, plate 1 and character A.
        const size_t second = name.rfind('-'), first = second == std::string::npos ? second : name.rfind('-', second - 1);
        std::string key = name;
        if (first != std::string::npos) {
            const std::string frame = name.substr(0, first);
            const int plate = std::atoi(name.substr(first + 1, second - first - 1).c_str());
            const auto it = platesOf.find(frame);
            // Plate text if the labels know the frame and the number is in range, otherwise the
            // frame name, which still keeps the crops of one frame together. A name without two
            // dashes is its own key.
            key = it != platesOf.end() && plate >= 0 && plate < static_cast<int>(it->second.size()) ? it->second[plate] : frame;
        }
        files.push_back(CharFile{sample.path, sample.truth, heldOut(key)});
    }
    if (files.empty()) return args.Fail(cli::kNothingFound, "--chars " + charsDir + ": no character images");

    std::vector<Sample> train, held;
    OrderedWork<CropSamples>(
        files.size(), jobs,
        [&](size_t i) {
            // Held-out crops get no varied copies, so they are judged as they were cut. Seeding by
            // index makes a crop's variations independent of the thread that cuts it.
            return CutCrop(files[i], static_cast<int>(classes.find(files[i].code)), junkClass, files[i].heldOut ? 0 : variants,
                           static_cast<uint64_t>(seed) * 1000003u + i);
        },
        [&](size_t i, CropSamples s) {
            std::vector<Sample>& to = files[i].heldOut ? held : train;
            to.insert(to.end(), s.chars.begin(), s.chars.end());
            to.insert(to.end(), s.junk.begin(), s.junk.end());
        });
    // Scenes only: a crop's box is the whole image.
    std::vector<const BoxedFrame*> scenes;
    for (const BoxedFrame& f : boxes.frames) {
        bool wholeImage = false;
        // One box starting at the top left corner marks the whole frame as a crop. A frame without
        // boxes stays a scene, and all its glyphs of fitting size may become junk.
        for (const PixelBox& b : f.plates) wholeImage |= b.x0 == 0 && b.y0 == 0;
        if (!wholeImage) scenes.push_back(&f);
    }
    int junkScenes = 0;
    OrderedWork<std::vector<Sample>>(
        scenes.size(), jobs, [&](size_t i) { return CutScene(*scenes[i], junkClass, 12); },
        [&](size_t i, std::vector<Sample> s) {
            std::vector<Sample>& to = heldOut(scenes[i]->file) ? held : train;
            to.insert(to.end(), s.begin(), s.end());
            junkScenes += !s.empty();
        });
    int drawnJunk = 0;
    for (size_t i = 0; i < std::size(kJunkFonts); i++) {
        std::string fontError;
        const std::vector<Sample> drawn = DrawnLetters(kJunkFonts[i], junkClass, static_cast<uint64_t>(seed) * 7919u + i, fontError);
        if (!fontError.empty()) return args.Fail(cli::kBadInput, fontError);
        // Drawn letters go to training only; the margin is chosen against junk from real scenes.
        train.insert(train.end(), drawn.begin(), drawn.end());
        drawnJunk += static_cast<int>(drawn.size());
    }
    if (train.empty()) return args.Fail(cli::kNothingFound, "no sample could be cut; " + out + " is not written");
    int trainJunk = 0;
    for (const Sample& s : train) trainJunk += s.label == junkClass;
    std::printf("%zu character files; training samples %zu (%d junk, %d of them drawn letters), held-out samples %zu; junk from %d scenes\n",
                files.size(), train.size(), trainJunk, drawnJunk, held.size(), junkScenes);

    SecondReader reader;
    // Has to come before the trainer is made, which sizes its buffers and draws the weights from
    // this shape.
    reader.Shape(hidden, classes);
    Trainer trainer(reader, static_cast<uint64_t>(seed));
    // A generator apart from the one for the weights, so the number of weights drawn does not
    // shift the sample order.
    std::mt19937_64 rng(static_cast<uint64_t>(seed) ^ 0x5eedu);
    std::vector<uint32_t> order(train.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = static_cast<uint32_t>(i);
    for (int e = 0; e < epochs; e++) {
        // Shuffles the order the last pass left, without going back to the sorted one.
        Shuffle(order, rng);
        // The rate falls linearly to a tenth over the passes.
        const float rate = 0.05f * (1.0f - 0.9f * e / std::max(1, epochs - 1));
        const double loss = trainer.Epoch(train, order, rate);
        std::printf("epoch %d/%d: loss %.4f\n", e + 1, epochs, loss);
        std::fflush(stdout);
    }

    std::vector<Held> results;
    for (const Sample& s : held) {
        const SecondReader::Reading r = reader.Read(s.darkness);
        results.push_back(Held{r.margin, r.best, classes[s.label]});
    }
    // With nothing held out there is nothing to measure, and a fixed margin of 8 stands in.
    reader.acceptMargin = results.empty() ? 8.0f : ChooseMargin(results);
    ReportHeld(results, reader.acceptMargin);

    const std::vector<uint8_t> bytes = reader.Serialise();
    std::string temp;
    FILE* f = CreateTemporary(out, temp, error);
    if (f == nullptr) return args.Fail(cli::kFailure, error);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the test so that the file is closed even after a short write. Its
    // result counts too, as buffered bytes may fail only on closing.
    if (std::fclose(f) != 0 || !written) {
        std::remove(temp.c_str());
        return args.Fail(cli::kFailure, "cannot write " + out);
    }
    bool exists = false;
    // The path was checked before training, but a file may have appeared there since; that case is
    // reported as bad input, other failures as internal.
    if (!CommitTemporary(temp, out, force, error, &exists)) return args.Fail(exists ? cli::kBadInput : cli::kFailure, error);
    std::printf("wrote %s (%zu bytes)\n", out.c_str(), bytes.size());
    return cli::kDone;
}
