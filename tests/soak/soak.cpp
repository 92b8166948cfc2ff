// Soak: many frames through one process by the public C interface, the way
// a camera host feeds the library: mixed sizes, odd widths, padded rows,
// rectangles of interest, with and without plates. Once warm, the resident
// memory must stay flat; under LeakSanitizer the process must end without a
// leak. Exit 0 passed, 1 failed, 2 usage error, 3 could not set up.
//
// Plate frames come from a small pool rendered in-process by the synthetic
// plate renderer, then shifted and cropped at random for every frame, so the
// pool's own memory is allocated once, before the measurement.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "qorim/qorim.h"
#include "synth/synth.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers by these macros. Either branch that sets the flag leaves out the
// glibc heap counters and starts main with the memory check off.
#define QORIM_SOAK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The feature test stands in a nested #if because a preprocessor without __has_feature could not
// parse it on the same line as the defined() test.
#define QORIM_SOAK_SANITIZED 1
#endif
#endif

namespace {

// The size limits bound PickSize and also fix the size of the one frame buffer in main, so a
// larger entry in a size table needs a larger limit here.
constexpr int kMaxWidth = 1920;
constexpr int kMaxHeight = 1080;
// Must be at least the largest entry of kPads in PickPad. With a wider pad a full-size frame would
// no longer fit the buffer, and MakeFrame would place its first byte before the allocation.
constexpr int kMaxPad = 259;  // bytes beyond 4 * width in a row
// What the allocator holds for the engine may grow this much after the
// warm-up: far below any per-frame leak over thousands of frames.
constexpr double kHeapToleranceMb = 0.5;
// A frame's working memory stays below this many bytes a pixel of the
// largest frame, above what the process held before the first frame.
constexpr double kPeakBytesPerPixel = 100;

// The defaults and limits quoted here repeat the initialisers in main and the constants above, so
// they have to be changed together.
const char kUsage[] =
    "usage: qorim_soak [--frames N] [--window N] [--tolerance-mb MB] [--seed S]\n"
    "                  [--pool N] [--package FILE] [--min-read-rate R]\n"
    "                  [--no-memory-check] [--skip N]\n"
    "\n"
    "Pushes N frames (default 10000) through apii_DoOCRImage in one process and\n"
    "samples VmRSS after every frame. The first window (default 1000 frames) is\n"
    "the warm-up. At the end of every later window the settled VmRSS (after\n"
    "the allocator returns its free pages) may exceed that after the second\n"
    "window by at most --tolerance-mb (default 4), and the allocator's bytes in\n"
    "use by at most 0.5 MB; VmHWM may exceed VmRSS before the first frame by at\n"
    "most 100 bytes a pixel of a 1920x1080 frame. Plate frames are cut from a\n"
    "pool of N rendered frames (default 30). After the warm-up, every frame\n"
    "that raises VmHWM by more than 1 MB is listed (a costlier frame than any\n"
    "before, not by itself a failure);\n"
    "--skip N draws the first N frames without reading them, so that\n"
    "--skip N --frames N+1 --no-memory-check replays frame N alone.\n"
    "At least --min-read-rate (default 0.2) of the frames holding a whole plate\n"
    "inside their rectangle must read its text, in every window. Sanitizer\n"
    "builds skip the memory check (the sanitizer's own pools grow).\n";

// splitmix64: the same seed gives the same frames on every machine.
struct Rng {
    // The whole run draws from one sequence. Adding, removing or reordering a draw changes all
    // later frames, so frame numbers noted from an earlier run no longer replay the same frame.
    uint64_t state;
    uint64_t Next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // For n of 1 or less the answer is 0 and no number is drawn, so the sequence does not advance.
    int Below(int n) { return n <= 1 ? 0 : static_cast<int>(Next() % static_cast<uint64_t>(n)); }
    // When hi is below lo the result is lo, again without a draw. MakeFrame and PickRectangle pass
    // ranges that may shrink to a single value.
    int Between(int lo, int hi) { return lo + Below(hi - lo + 1); }  // inclusive
    bool Chance(int percent) { return Below(100) < percent; }
};

// A field of /proc/self/status in kB, or -1.
long StatusKb(const char* key) {
    // The file is opened anew on each call, since the kernel writes its figures at the time of
    // reading.
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    long value = -1;
    const size_t keyLength = std::strlen(key);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        // The colon must follow directly, or a key would also match a longer field name that
        // starts with it. strtol then skips the blanks and stops before the unit.
        if (std::strncmp(line, key, keyLength) == 0 && line[keyLength] == ':') {
            value = std::strtol(line + keyLength + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return value;
}

#if defined(__GLIBC__) && !defined(QORIM_SOAK_SANITIZED) && \
    (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
// mallinfo2 exists from glibc 2.33 on. Sanitizer builds replace the allocator, so glibc's own
// counters would say nothing about the engine there.
#define QORIM_SOAK_GLIBC_HEAP 1
#endif

// Bytes the allocator has handed out and not had back; -1 where unknown.
long long HeapInUse() {
#if defined(QORIM_SOAK_GLIBC_HEAP)
    const struct mallinfo2 m = mallinfo2();
    // uordblks covers blocks inside the arenas and hblkhd those mapped separately. Large image
    // buffers usually land in the second, so either figure alone would miss some leaks.
    return static_cast<long long>(m.uordblks + m.hblkhd);
#else
    return -1;
#endif
}

// VmRSS once the allocator has handed its free pages back: what the
// process really holds, without the free memory a costly frame left
// resident. A leak raises it; a frame costlier than any before does not.
long SettledRssKb() {
#if defined(QORIM_SOAK_GLIBC_HEAP)
    // Must come before VmRSS is read. Where this is compiled out, the result is the plain VmRSS,
    // free pages included.
    malloc_trim(0);
#endif
    return StatusKb("VmRSS");
}

struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // right and bottom exclusive
};

// Frames keep pointers to these texts while they are read, so the pool vectors must not change
// once the run has started.
struct PoolFrame {
    Image image;
    std::string text;  // empty for a frame without plates
    Box plate;         // the plate's outline box, when there is one
};

// The quad may be tilted, so the box is taken over all its corners and rounded outwards. Corners
// from x = 10.2 to 50.7 give x0 = 10 and x1 = 52, with pixel 51 still inside.
Box OutlineBox(const SynthPlate& plate) {
    float x0 = plate.quad[0].x, x1 = x0, y0 = plate.quad[0].y, y1 = y0;
    for (const SynthPoint& p : plate.quad) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    return Box{static_cast<int>(std::floor(x0)), static_cast<int>(std::floor(y0)),
               static_cast<int>(std::ceil(x1)) + 1, static_cast<int>(std::ceil(y1)) + 1};
}

// Stops at the first frame that cannot be rendered and returns false with the reason in error; the
// two vectors may then be partly filled.
bool BuildPool(uint64_t seed, int count, std::vector<PoolFrame>& plates,
               std::vector<PoolFrame>& empty, std::string& error) {
    static const int kSizes[][2] = {{640, 480}, {800, 600}, {1024, 768},
                                    {1280, 720}, {1600, 900}, {1920, 1080}};
    // Separate from the generator main uses for the run, which starts from a different state.
    Rng rng{seed};
    for (int i = 0; i < count; ++i) {
        SynthOptions options;
        const int* size = kSizes[i % 6];
        options.width = size[0];
        options.height = size[1];
        // Every third frame is clean. As the sizes repeat every six, the 1024x768 and 1920x1080
        // frames are the clean ones and the other four sizes are realistic.
        options.preset = i % 3 == 2 ? SynthPreset::Clean : SynthPreset::Realistic;
        options.seed = seed + 100 + i;
        options.index = i;
        options.fixedTexts = true;
        // The text follows from seed and index, so seed 1 and frame 7 ask for text number 1007 on
        // each run.
        options.texts = {RandomPlateText(seed * 1000 + i)};
        options.charHeight = static_cast<float>(rng.Between(22, 56));
        SynthFrame frame;
        if (!RenderSynthFrame(options, frame, error)) return false;
        // The pool entry keeps a single text and box, so a frame with no plate or several would
        // make the expected reading wrong.
        if (frame.plates.size() != 1) {
            error = "the renderer drew " + std::to_string(frame.plates.size()) + " plates, not 1";
            return false;
        }
        PoolFrame pf;
        pf.image = std::move(frame.image);
        pf.text = frame.plates[0].text;
        pf.plate = OutlineBox(frame.plates[0]);
        plates.push_back(std::move(pf));
    }
    // At least two frames are made even for a tiny pool, as MakeFrame indexes this list without
    // checking for emptiness. A count of 30 gives 7 frames, a count of 1 gives 2.
    for (int i = 0; i < std::max(2, count / 4); ++i) {
        SynthOptions options;
        options.width = kSizes[(i + 3) % 6][0];
        options.height = kSizes[(i + 3) % 6][1];
        options.preset = SynthPreset::Negative;
        options.seed = seed + 500 + i;
        options.index = i;
        SynthFrame frame;
        if (!RenderSynthFrame(options, frame, error)) return false;
        PoolFrame pf;
        pf.image = std::move(frame.image);
        empty.push_back(std::move(pf));
    }
    return true;
}

// What one frame handed in and what the callback saw of it.
struct FrameCall {
    const std::string* expected = nullptr;  // the text of a plate wholly inside the rectangle
    bool refused = false;                   // a rectangle the export must refuse
    int results = 0;
    bool readExpected = false;
    std::string fault;  // the first thing the callback found wrong
    uint64_t touched = 0;
};

// Runs once for each delivered result, with userData carrying the address of the FrameCall on
// main's stack. It keeps just the first fault, so a later one cannot hide the cause, and main
// reports it once the export has returned.
void OnResult(intptr_t userData, const QorimResult* result, float averageScore, float charHeight,
              intptr_t plateImage) {
    FrameCall* call = reinterpret_cast<FrameCall*>(userData);
    ++call->results;
    if (result == nullptr) {
        if (call->fault.empty()) call->fault = "a null result record";
        return;
    }
    // Looks for the terminator within 13 bytes before the text is used as a C string; the
    // comparison further down would otherwise run on past the field.
    const void* end = std::memchr(result->text, 0, 13);
    if (end == nullptr) {
        if (call->fault.empty()) call->fault = "a plate text of more than 12 characters";
        return;
    }
    // Noted as a fault without returning, so the text and the image of this result are still
    // checked.
    if (!std::isfinite(averageScore) || !std::isfinite(charHeight)) {
        if (call->fault.empty()) call->fault = "a score or height that is not a number";
    }
    // One matching result is enough; further results with other texts neither undo it nor count as
    // faults.
    if (call->expected != nullptr && *call->expected == result->text) call->readExpected = true;
    // Every pixel of the plate image must be readable during the call.
    const QorimPhotoBits* image = reinterpret_cast<const QorimPhotoBits*>(plateImage);
    if (image != nullptr && image->bits != nullptr) {
        // The geometry is checked before any pixel is read, since the loops below trust these
        // numbers for their addresses.
        if (image->width <= 0 || image->height <= 0 || image->rowBytes < 4 * image->width) {
            if (call->fault.empty()) call->fault = "a plate image with a bad geometry";
            return;
        }
        uint64_t sum = 0;
        for (int32_t y = 0; y < image->height; ++y) {
            const uint8_t* row = image->bits + static_cast<size_t>(y) * image->rowBytes;
            for (int32_t i = 0; i < 4 * image->width; ++i) sum += row[i];
        }
        // Storing the sum gives the reads an effect that the compiler must keep; without it the
        // loop could be removed and an unreadable pixel would go unnoticed.
        call->touched += sum;
    }
}

// The figures of one stretch of frames. rssMaxKb is the highest value seen after any frame, while
// the settled, peak and heap figures are taken once at the window's end. heapEnd is -1 where the
// allocator's counters are unknown.
struct Window {
    long rssMaxKb = 0;
    long rssSettledKb = 0;
    long hwmEndKb = 0;
    long long heapEnd = 0;
    int frames = 0;
    int expected = 0;
    int readExpected = 0;
    int withResults = 0;
    double seconds = 0;
};

// One frame of random geometry and content, its last byte the buffer's last
// so that a read past the frame leaves the allocation.
struct Frame {
    // Points into the buffer main owns. The next frame overwrites the same memory, so nothing may
    // hold on to it between frames.
    uint8_t* bits = nullptr;
    int rowBytes = 0, width = 0, height = 0;
    int x = 0, y = 0, w = 0, h = 0;
    int minDiagonal = 9;
    // The text to be read, or null when no reading is demanded. It points into the pool and is not
    // owned.
    const std::string* expected = nullptr;
    bool refused = false;
    const char* kind = "";
};

void PickSize(Rng& rng, int& width, int& height) {
    static const int kCommon[][2] = {{160, 120}, {161, 121}, {320, 240}, {640, 480},
                                     {1280, 720}, {1919, 1079}, {1920, 1080}};
    if (rng.Chance(25)) {
        // The bound must equal the number of rows in kCommon.
        const int* s = kCommon[rng.Below(7)];
        width = s[0];
        height = s[1];
    } else {
        width = rng.Between(160, kMaxWidth);
        height = rng.Between(120, kMaxHeight);
    }
}

int PickPad(Rng& rng) {
    // Three entries in ten are zero, which gives tightly packed rows. The pads 1, 3 and 259 put
    // row starts off four-byte alignment.
    static const int kPads[] = {0, 0, 0, 4, 12, 64, 256, 1, 3, 259};
    return kPads[rng.Below(10)];
}

// Copies `source` shifted by (ox, oy) into the frame: frame pixel (x, y) is
// source pixel (x + ox, y + oy); outside the source a flat grey. Gain and
// bias vary the light from frame to frame.
void Compose(const Image& source, int ox, int oy, Frame& f, Rng& rng) {
    const uint8_t grey = static_cast<uint8_t>(rng.Between(20, 235));
    const int gain = rng.Between(180, 300);  // /256
    const int bias = rng.Between(-40, 40);
    uint8_t lut[256];
    // Precomputed so that the pixel loop needs no arithmetic. With gain 300 and bias 40, a value
    // of 200 becomes 200 * 300 / 256 = 234, then 274, which is clamped to 255.
    for (int v = 0; v < 256; ++v) lut[v] = static_cast<uint8_t>(std::clamp(v * gain / 256 + bias, 0, 255));
    for (int y = 0; y < f.height; ++y) {
        uint8_t* row = f.bits + static_cast<size_t>(y) * f.rowBytes;
        const int sy = y + oy;
        for (int x = 0; x < f.width; ++x) {
            const int sx = x + ox;
            uint8_t* p = row + 4 * x;
            // The bounds are tested before the source address is formed, as offsets may be
            // negative or reach past the source. An image without pixels fails the test everywhere
            // and yields a plain grey frame.
            if (sy >= 0 && sy < source.height && sx >= 0 && sx < source.width) {
                const uint8_t* s = source.data() + (static_cast<size_t>(sy) * source.width + sx) * 4;
                p[0] = lut[s[0]];
                p[1] = lut[s[1]];
                p[2] = lut[s[2]];
                p[3] = 255;
            } else {
                p[0] = p[1] = p[2] = grey;
                p[3] = 255;
            }
        }
        // The padding holds junk a reader must not mistake for pixels.
        for (int i = 4 * f.width; i < f.rowBytes; ++i) row[i] = static_cast<uint8_t>(rng.Next());
    }
}

// Noise in blocks of a random size: many small dark and bright blobs.
void ComposeNoise(Frame& f, Rng& rng) {
    const int block = rng.Between(2, 12);
    // Rounded up so that a partial block at the right edge has a cell: 161 pixels in blocks of 12
    // need 14 cells.
    const int bw = (f.width + block - 1) / block;
    // Holds two sets of cells for the current row of blocks. The first gives the base value, the
    // second varies the middle channel; both are redrawn when a new row of blocks begins.
    std::vector<uint8_t> cells(static_cast<size_t>(bw) * 2);
    for (int y = 0; y < f.height; ++y) {
        if (y % block == 0)
            for (uint8_t& c : cells) c = static_cast<uint8_t>(rng.Next());
        uint8_t* row = f.bits + static_cast<size_t>(y) * f.rowBytes;
        for (int x = 0; x < f.width; ++x) {
            const uint8_t v = cells[x / block];
            row[4 * x] = v;
            // The shift binds tighter than the exclusive or, so the low five bits at most change
            // and the block stays nearly grey. A value of 200 with a cell of 255 becomes 200 ^ 31
            // = 215.
            row[4 * x + 1] = static_cast<uint8_t>(v ^ cells[bw + x / block] >> 3);
            row[4 * x + 2] = v;
            row[4 * x + 3] = 255;
        }
        for (int i = 4 * f.width; i < f.rowBytes; ++i) row[i] = 0;
    }
}

// The rectangle of interest: the whole frame, a part of it holding the plate
// box when there is one, a part anywhere, one reaching past the frame (the
// export clips it), or now and then one the export must refuse.
void PickRectangle(Rng& rng, const Box* plate, Frame& f) {
    // A single draw chooses the case: 2 percent refused, 48 the whole frame, 30 around the plate,
    // 12 anywhere, 8 reaching past the frame. Without a plate the 30 percent also go to the case
    // anywhere.
    const int r = rng.Below(100);
    if (r < 2) {
        f.refused = true;
        f.expected = nullptr;
        // The cases are a start at or beyond the right edge, zero width, negative height, and a
        // rectangle that ends at -100 and so lies wholly above and left of the frame.
        switch (rng.Below(4)) {
        case 0: f.x = f.width + rng.Between(0, 50); f.y = 0; f.w = 100; f.h = 100; break;
        case 1: f.x = 0; f.y = 0; f.w = 0; f.h = f.height; break;
        case 2: f.x = 0; f.y = 0; f.w = f.width; f.h = -rng.Between(1, 100); break;
        default: f.x = -500; f.y = -500; f.w = 400; f.h = 400; break;
        }
        return;
    }
    if (r < 50) {
        f.x = f.y = 0;
        f.w = f.width;
        f.h = f.height;
    } else if (r < 80 && plate != nullptr) {
        // The near corner is drawn up to the plate's own corner and the far edge from the plate's
        // end to the frame's. For a plate from 100 to 300, x = 40 and a right edge of 500 give w =
        // 460.
        f.x = rng.Between(0, plate->x0);
        f.y = rng.Between(0, plate->y0);
        f.w = rng.Between(plate->x1, f.width) - f.x;
        f.h = rng.Between(plate->y1, f.height) - f.y;
    } else if (r < 92) {
        f.x = rng.Below(f.width);
        f.y = rng.Below(f.height);
        f.w = rng.Between(1, f.width - f.x);
        f.h = rng.Between(1, f.height - f.y);
    } else {
        // Such a rectangle may even miss the frame, as x = -200 with w = 50 ends at -150. It is
        // not marked refused; the test below merely drops the expected text.
        f.x = rng.Between(-200, f.width - 1);
        f.y = rng.Between(-200, f.height - 1);
        f.w = rng.Between(1, f.width + 400);
        f.h = rng.Between(1, f.height + 400);
    }
    // Only a plate wholly inside the clipped rectangle is expected.
    if (plate != nullptr) {
        // Repeats the clipping of the rectangle to the frame, so that a plate is demanded exactly
        // when its box survives in full.
        const int cx0 = std::max(f.x, 0), cy0 = std::max(f.y, 0);
        const int cx1 = std::min(f.x + f.w, f.width), cy1 = std::min(f.y + f.h, f.height);
        if (!(plate->x0 >= cx0 && plate->y0 >= cy0 && plate->x1 <= cx1 && plate->y1 <= cy1))
            f.expected = nullptr;
    }
}

// Draws size, padding, content and rectangle in a fixed order from the shared generator. Skipped
// frames must pass through here too, or the frames after them would come out different.
void MakeFrame(Rng& rng, const std::vector<PoolFrame>& plates, const std::vector<PoolFrame>& empty,
               std::vector<uint8_t>& buffer, Frame& f) {
    f = Frame{};
    PickSize(rng, f.width, f.height);
    f.rowBytes = 4 * f.width + PickPad(rng);
    // The last row ends exactly at the buffer's end. A 160x120 frame without padding takes the
    // last 76800 bytes, while the largest frame with the widest pad starts at offset 0.
    f.bits = buffer.data() + buffer.size() - static_cast<size_t>(f.rowBytes) * f.height;
    // One call in ten also carries a random value in the upper 16 bits, with the lower 16 still
    // holding 9. The limit of 0x7fff keeps the int positive.
    f.minDiagonal = rng.Chance(90) ? 9 : (9 | (rng.Between(1, 0x7fff) << 16));

    const int kind = rng.Below(100);
    Box shifted;
    const Box* plate = nullptr;
    if (kind < 60) {
        f.kind = "plate";
        const PoolFrame& pf = plates[rng.Below(static_cast<int>(plates.size()))];
        const Box& b = pf.plate;
        int ox, oy;
        // For a plate from 100 to 300 in a frame 640 wide, ox runs from -340 to 100, which puts
        // the plate's left edge between 440 and 0.
        if (b.x1 - b.x0 <= f.width && b.y1 - b.y0 <= f.height) {
            // Anywhere the whole plate stays inside the frame.
            ox = rng.Between(b.x1 - f.width, b.x0);
            oy = rng.Between(b.y1 - f.height, b.y0);
            // The box is moved into frame coordinates, because PickRectangle compares it with the
            // rectangle of interest there.
            shifted = Box{b.x0 - ox, b.y0 - oy, b.x1 - ox, b.y1 - oy};
            plate = &shifted;
            f.expected = &pf.text;
        } else {
            // Too small for the plate: a crop through it.
            ox = (b.x0 + b.x1) / 2 - f.width / 2 + rng.Between(-40, 40);
            // The crop is centred on the plate with up to 40 pixels of play. Both plate and
            // f.expected stay null, so no reading is demanded.
            oy = (b.y0 + b.y1) / 2 - f.height / 2 + rng.Between(-40, 40);
        }
        Compose(pf.image, ox, oy, f, rng);
    } else if (kind < 85) {
        f.kind = "scene";
        const PoolFrame& pf = empty[rng.Below(static_cast<int>(empty.size()))];
        // Negative offsets leave a grey margin at the left or top. The upper limit keeps half a
        // frame of scene in view: a 1280-wide source and a 640-wide frame allow ox up to 960,
        // leaving 320 columns.
        Compose(pf.image, rng.Between(-100, std::max(0, pf.image.width - f.width / 2)),
                rng.Between(-100, std::max(0, pf.image.height - f.height / 2)), f, rng);
    } else if (kind < 95) {
        f.kind = "noise";
        ComposeNoise(f, rng);
    } else {
        f.kind = "flat";
        static const Image kNothing;
        Compose(kNothing, 0, 0, f, rng);  // one flat colour
    }
    // Comes last because it needs the plate's final place and may clear the expected text set
    // above.
    PickRectangle(rng, plate, f);
}

// Accepts a whole decimal number within the limits. Empty text, trailing characters such as in
// "12x" and values out of range fail, and out keeps its default then.
bool ParseInt(const char* s, long long lo, long long hi, long long& out) {
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    const long long v = std::strtoll(s, &end, 10);
    if (errno != 0 || end == s || *end != 0 || v < lo || v > hi) return false;
    out = v;
    return true;
}

bool ParseDouble(const char* s, double lo, double hi, double& out) {
    char* end = nullptr;
    const double v = std::strtod(s, &end);
    // Written as a negated range test so that a NaN fails, since its comparisons are all false.
    if (end == s || *end != 0 || !(v >= lo && v <= hi)) return false;
    out = v;
    return true;
}

}  // namespace

// Reads the options, loads the package, renders the pool, and only then takes the memory baseline.
// The frames run next, with a Window closed at regular intervals, and the verdict is drawn from
// the stored windows after the package is disposed.
int main(int argc, char** argv) {
    long long frames = 10000, window = 1000, seed = 1, pool = 30, skip = 0;
    double toleranceMb = 4, minReadRate = 0.2;
    bool memoryCheck = true;
#if defined(QORIM_SOAK_SANITIZED)
    memoryCheck = false;
#endif
    std::string package = std::string(QORIM_SOURCE_DIR) + "/data/patterns/plates.pkg";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option given last without its value matches none of the branches that need one and
        // ends in the usage error.
        const bool hasValue = i + 1 < argc;
        bool ok = true;
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--no-memory-check") {
            memoryCheck = false;
        } else if (a == "--frames" && hasValue) {
            ok = ParseInt(argv[++i], 1, 100000000, frames);
        } else if (a == "--window" && hasValue) {
            ok = ParseInt(argv[++i], 1, 100000000, window);
        } else if (a == "--seed" && hasValue) {
            ok = ParseInt(argv[++i], 0, INT64_MAX, seed);
        } else if (a == "--skip" && hasValue) {
            ok = ParseInt(argv[++i], 0, 100000000, skip);
        } else if (a == "--pool" && hasValue) {
            ok = ParseInt(argv[++i], 1, 1000, pool);
        } else if (a == "--tolerance-mb" && hasValue) {
            ok = ParseDouble(argv[++i], 0, 1e6, toleranceMb);
        } else if (a == "--min-read-rate" && hasValue) {
            ok = ParseDouble(argv[++i], 0, 1, minReadRate);
        } else if (a == "--package" && hasValue) {
            package = argv[++i];
        } else {
            std::fprintf(stderr, "qorim_soak: unknown option or missing value: %s\n%s", a.c_str(),
                         kUsage);
            return 2;
        }
        if (!ok) {
            // By now i has moved on to the value, so argv[i] names the text that failed to parse.
            std::fprintf(stderr, "qorim_soak: bad value for %s: %s\n", a.c_str(), argv[i]);
            return 2;
        }
    }
    // --frames counts the skipped frames as well: --skip 41 --frames 42 reads just frame 41.
    if (skip >= frames) {
        std::fprintf(stderr, "qorim_soak: --skip leaves no frame to read\n");
        return 2;
    }
    // The first window warms up, the second is the reference, and at least one more has to be
    // compared with it. This also guarantees that windows[1] exists when the verdict is drawn.
    if (memoryCheck && frames - skip < 3 * window) {
        std::fprintf(stderr,
                     "qorim_soak: the memory check needs at least three windows (--frames >= 3 * "
                     "--window + --skip), or --no-memory-check\n");
        return 2;
    }
    // Tried before the costly setup, since the later figures would be meaningless without this
    // file.
    if (StatusKb("VmRSS") < 0) {
        std::fprintf(stderr, "qorim_soak: cannot read VmRSS from /proc/self/status\n");
        return 3;
    }

    if (apii_init_ocr_pattern(package.c_str()) == nullptr) {
        std::fprintf(stderr, "qorim_soak: the pattern package did not load: %s\n", package.c_str());
        return 3;
    }
    std::vector<PoolFrame> plates, empty;
    std::string error;
    if (!BuildPool(static_cast<uint64_t>(seed), static_cast<int>(pool), plates, empty, error)) {
        std::fprintf(stderr, "qorim_soak: cannot render the frame pool: %s\n", error.c_str());
        return 3;
    }
    // Large enough for the biggest frame with the widest pad, 8574120 bytes. The vector zero-fills
    // it, so its pages are already resident when the baseline is taken and are not charged to the
    // first frames.
    std::vector<uint8_t> buffer(static_cast<size_t>(4 * kMaxWidth + kMaxPad) * kMaxHeight);
    std::printf("soak: %lld frames, windows of %lld, seed %lld, pool %zu with plates + %zu without,"
                " memory check %s\n",
                frames, window, seed, plates.size(), empty.size(),
                memoryCheck ? "on" : "off (sanitizer build or --no-memory-check)");
    // Taken after the package, pool and buffer are in place, so that the peak limit is measured
    // against what the frames themselves add.
    const long startRssKb = SettledRssKb();
    std::printf("before the first frame (package and pool loaded): VmRSS %.1f MB, heap %.1f MB\n",
                startRssKb / 1024.0, HeapInUse() / 1048576.0);
    std::printf("%8s %8s %9s %9s %9s %11s %8s %10s\n", "window", "seconds", "maxRSS", "settled",
                "HWM", "heap", "plates", "read");

    Rng rng{static_cast<uint64_t>(seed) ^ 0x5EED5EEDull};
    std::vector<Window> windows;
    Window current;
    int faults = 0, peaksShown = 0;
    long hwmKb = StatusKb("VmHWM");
    const auto runStart = std::chrono::steady_clock::now();
    auto windowStart = runStart;
    for (long long n = 0; n < frames; ++n) {
        Frame f;
        // Made even when the frame is then skipped, which keeps the generator in step with a full
        // run.
        MakeFrame(rng, plates, empty, buffer, f);
        if (n < skip) continue;
        // Lives for one pass of the loop and is inspected as soon as the export returns, so the
        // callbacks for this frame have to be finished by then.
        FrameCall call;
        call.expected = f.expected;
        call.refused = f.refused;
        apii_DoOCRImage(f.bits, f.rowBytes, f.width, f.height, f.x, f.y, f.w, f.h, f.minDiagonal,
                        OnResult, reinterpret_cast<intptr_t>(&call));
        if (call.refused && call.results != 0 && call.fault.empty())
            call.fault = "results for a rectangle the export must refuse";
        if (!call.fault.empty()) {
            // All faulty frames are counted, but only the first ten are printed.
            if (++faults <= 10)
                std::fprintf(stderr,
                             "qorim_soak: frame %lld (%dx%d rowBytes %d rect %d,%d %dx%d): %s\n", n,
                             f.width, f.height, f.rowBytes, f.x, f.y, f.w, f.h, call.fault.c_str());
        }
        // Which frames set a new peak after the warm-up, to replay them.
        const long hwmNowKb = StatusKb("VmHWM");
        // VmHWM is a peak that does not fall, so the difference is what this frame added to it.
        // The warm-up is left out by waiting for the first closed window, and the list ends after
        // 20 entries.
        if (!windows.empty() && hwmNowKb - hwmKb > 1024 && ++peaksShown <= 20)
            std::printf("peak: frame %lld (%s %dx%d rowBytes %d rect %d,%d %dx%d) raised VmHWM by"
                        " %.1f MB to %.1f MB\n",
                        n, f.kind, f.width, f.height, f.rowBytes, f.x, f.y, f.w, f.h,
                        (hwmNowKb - hwmKb) / 1024.0, hwmNowKb / 1024.0);
        hwmKb = hwmNowKb;
        ++current.frames;
        current.withResults += call.results > 0;
        current.expected += f.expected != nullptr;
        current.readExpected += call.readExpected;
        // Sampled before any trimming, so it includes free pages the allocator still holds.
        current.rssMaxKb = std::max(current.rssMaxKb, StatusKb("VmRSS"));
        // The last window may be shorter: 10500 frames in windows of 1000 end with one of 500.
        if (current.frames == window || n + 1 == frames) {
            const auto now = std::chrono::steady_clock::now();
            current.seconds = std::chrono::duration<double>(now - windowStart).count();
            current.hwmEndKb = StatusKb("VmHWM");
            current.heapEnd = HeapInUse();
            // The trim happens here, once per window and not after each frame, as it makes later
            // frames fetch their pages again. Its time falls into the next window, because now was
            // taken earlier.
            current.rssSettledKb = SettledRssKb();
            windowStart = now;
            char heap[32] = "-";
            if (current.heapEnd >= 0)
                std::snprintf(heap, sizeof heap, "%.3fMB", current.heapEnd / 1048576.0);
            std::printf("%8zu %8.1f %7.1fMB %7.1fMB %7.1fMB %11s %8d %9.1f%%\n",
                        windows.size() + 1, current.seconds, current.rssMaxKb / 1024.0,
                        current.rssSettledKb / 1024.0, current.hwmEndKb / 1024.0, heap,
                        current.expected,
                        current.expected ? 100.0 * current.readExpected / current.expected : 0.0);
            // Without the flush a piped log would show nothing for long stretches of a long run.
            std::fflush(stdout);
            windows.push_back(current);
            current = Window{};
        }
    }
    const double total =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - runStart).count();
    // Pairs with apii_init_ocr_pattern and has to wait until the last frame is read. A leak check
    // at process exit then finds the package released.
    apii_dispose_ocr_pattern();

    bool passed = faults == 0;
    if (faults) std::printf("FAIL: %d frames with a bad callback delivery\n", faults);
    int expected = 0, read = 0;
    for (const Window& w : windows) {
        expected += w.expected;
        read += w.readExpected;
    }
    // At least 1, as a skip that leaves no frame was turned away earlier, so the average below
    // cannot divide by zero.
    const long long readFrames = frames - skip;
    std::printf("soak: %lld frames in %.1f s (%.1f ms a frame), %d of %d whole plates read (%.1f%%)\n",
                readFrames, total, 1000 * total / readFrames, read, expected,
                expected ? 100.0 * read / expected : 0.0);
    // A reader that stopped working would pass any memory check.
    for (size_t i = 0; i < windows.size(); ++i) {
        const Window& w = windows[i];
        // Windows with fewer than 20 whole plates are not judged, as a few misses would swing
        // their rate. At a rate of 0.2, 20 plates need 4 readings and 3 fail.
        if (w.expected >= 20 && w.readExpected < minReadRate * w.expected) {
            std::printf("FAIL: window %zu read %d of %d whole plates, below %.0f%%\n", i + 1,
                        w.readExpected, w.expected, 100 * minReadRate);
            passed = false;
        }
    }
    if (memoryCheck) {
        // The second window, not the first, is the reference, because caches and buffers may still
        // grow during the warm-up.
        const Window& reference = windows[1];
        const long toleranceKb = static_cast<long>(toleranceMb * 1024);
        // Starting from zero means that a process that shrank reports no growth, with the
        // reference window itself named as the worst.
        long worstKb = 0;
        size_t worst = 1;
        // All later windows are compared, so growth that has gone down again by the end still
        // counts.
        for (size_t i = 2; i < windows.size(); ++i) {
            if (windows[i].rssSettledKb - reference.rssSettledKb > worstKb) {
                worstKb = windows[i].rssSettledKb - reference.rssSettledKb;
                worst = i;
            }
        }
        std::printf("memory: settled VmRSS after warm-up %.1f MB, at the end %.1f MB, largest"
                    " growth %.1f MB (window %zu), tolerance %.1f MB\n",
                    reference.rssSettledKb / 1024.0, windows.back().rssSettledKb / 1024.0,
                    worstKb / 1024.0, worst + 1, toleranceMb);
        if (worstKb > toleranceKb) {
            std::printf("FAIL: resident memory grew after the warm-up\n");
            passed = false;
        }
        if (reference.heapEnd >= 0) {
            // Unlike the settled VmRSS, the heap is judged by the last window alone, against a
            // much tighter limit, since the allocator's count has no page rounding or free memory
            // in it.
            const double heapGrowthMb = (windows.back().heapEnd - reference.heapEnd) / 1048576.0;
            std::printf("memory: heap in use after warm-up %.3f MB, at the end %.3f MB (growth %.3f"
                        " MB, tolerance %.1f MB)\n",
                        reference.heapEnd / 1048576.0, windows.back().heapEnd / 1048576.0,
                        heapGrowthMb, kHeapToleranceMb);
            if (heapGrowthMb > kHeapToleranceMb) {
                std::printf("FAIL: the heap grew after the warm-up\n");
                passed = false;
            }
        }
        // The untrimmed growth is printed for information and does not affect the verdict.
        long rawWorstKb = 0;
        for (size_t i = 2; i < windows.size(); ++i)
            rawWorstKb = std::max(rawWorstKb, windows[i].rssMaxKb - reference.rssMaxKb);
        // The peak covers the whole life of the process, so memory used for a while during loading
        // and rendering counts here too.
        const double peakMb = (windows.back().hwmEndKb - startRssKb) / 1024.0;
        // 100 bytes for each of 1920 * 1080 pixels comes to about 197.8 MB.
        const double peakLimitMb = kPeakBytesPerPixel * kMaxWidth * kMaxHeight / 1048576.0;
        std::printf("memory: largest VmRSS after warm-up %.1f MB, at most %.1f MB more later;"
                    " VmHWM %.1f MB, %.1f MB more after warm-up, %.1f MB above the start"
                    " (limit %.1f MB)\n",
                    reference.rssMaxKb / 1024.0, rawWorstKb / 1024.0,
                    windows.back().hwmEndKb / 1024.0,
                    (windows.back().hwmEndKb - reference.hwmEndKb) / 1024.0, peakMb, peakLimitMb);
        if (peakMb > peakLimitMb) {
            std::printf("FAIL: a frame's working memory passed its bound\n");
            passed = false;
        }
    }
    std::printf("soak: %s\n", passed ? "passed" : "FAILED");
    return passed ? 0 : 1;
}
