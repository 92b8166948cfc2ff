/*
 * Classifies a 24 x 24 glyph with a small two-layer network and keeps that network in a
 * checksummed binary file. LoadSecondReader finds the file beside the package and Parse checks it
 * completely before a reader exists. For each glyph, NormalisedDarkness makes the input bytes,
 * Read runs Logits and compares the two best classes, and ScoreOf turns an accepted margin into a
 * score. Serialise and Parse must keep the same field order, and the weight layout set by Shape
 * must match the loops in Logits.
 */
#include "ocr/second_reader.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/pixel.h"
#include "ocr/normalise.h"
#include "platform/log.h"

namespace {

constexpr char kMagic[4] = {'Q', 'R', 'D', 'R'};
constexpr size_t kHeaderBytes = 4 + 4 * 4;  // magic, version, inputs, hidden, classes

// Off by default: on the synthetic negative frames it reads a false plate
// the matcher alone does not.
std::atomic<bool> secondReaderOn{false};

// Lowest byte first whatever the processor's own order: 0x01020304 is stored as 04 03 02 01.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int k = 0; k < 4; k++) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}
void PutF32(std::vector<uint8_t>& out, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    PutU32(out, v);
}
// Each byte is widened before its shift; p[3] << 24 on a plain int could run into the sign bit.
uint32_t GetU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
float GetF32(const uint8_t* p) {
    const uint32_t v = GetU32(p);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

bool IsClassCode(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == kReaderJunk;
}

// Total floats in w1, b1, w2 and b2. For 2 hidden units and 3 classes: 1152 + 2 + 6 + 3 = 1163.
size_t WeightCount(int hidden, int classes) {
    const size_t h = static_cast<size_t>(hidden), c = static_cast<size_t>(classes);
    return kReaderInputs * h + h + h * c + c;
}

}  // namespace

uint32_t Fnv1a(const uint8_t* bytes, size_t n) {
    uint32_t h = 2166136261u;
    // The multiplication is meant to wrap modulo 2^32, which unsigned arithmetic guarantees.
    for (size_t i = 0; i < n; i++) h = (h ^ bytes[i]) * 16777619u;
    return h;
}

void SecondReader::Shape(int hiddenUnits, const std::string& classCodes) {
    hidden = hiddenUnits;
    classes = classCodes;
    const size_t h = static_cast<size_t>(hiddenUnits), c = classCodes.size();
    w1.assign(kReaderInputs * h, 0.0f);
    b1.assign(h, 0.0f);
    w2.assign(h * c, 0.0f);
    b2.assign(c, 0.0f);
}

// The fields are public, so the sizes are checked again here; Read and Serialise rely on this
// before they index the weights.
bool SecondReader::Shaped() const {
    const size_t h = static_cast<size_t>(hidden), c = classes.size();
    return hidden > 0 && c >= 2 && w1.size() == kReaderInputs * h && b1.size() == h &&
           w2.size() == h * c && b2.size() == c;
}

void SecondReader::Logits(const uint8_t* darkness, float* hiddenOut, float* logits) const {
    const int h = hidden, c = static_cast<int>(classes.size());
    // The sums start from the biases, and the inputs are then added in index order. Changing that
    // order can change the rounding and so a close reading.
    std::memcpy(hiddenOut, b1.data(), sizeof(float) * h);
    const float* w = w1.data();
    for (int i = 0; i < kReaderInputs; i++, w += h) {
        // Paper adds nothing; skipping it is the same on every processor.
        if (darkness[i] == 0) continue;
        // Brings darkness into 0 to 1, the scale the weights expect.
        const float x = static_cast<float>(darkness[i]) * (1.0f / 255.0f);
        for (int j = 0; j < h; j++) hiddenOut[j] += x * w[j];
    }
    for (int j = 0; j < h; j++) hiddenOut[j] = hiddenOut[j] > 0 ? hiddenOut[j] : 0.0f;
    std::memcpy(logits, b2.data(), sizeof(float) * c);
    const float* v = w2.data();
    for (int j = 0; j < h; j++, v += c) {
        const float x = hiddenOut[j];
        // A unit that ReLU set to zero adds nothing to any class, so its row of w2 is passed over.
        if (x == 0) continue;
        for (int k = 0; k < c; k++) logits[k] += x * v[k];
    }
}

SecondReader::Reading SecondReader::Read(const uint8_t* darkness) const {
    Reading r;
    if (!Shaped()) return r;
    // Sized for the largest shapes Parse admits; a reader shaped by hand must stay within the same
    // limits.
    float hiddenOut[kReaderMaxHidden], logits[kReaderMaxClasses];
    Logits(darkness, hiddenOut, logits);
    const int c = static_cast<int>(classes.size());
    int best = 0;
    // The strict comparison lets the earlier class win a tie, which leaves a margin of 0.
    for (int k = 1; k < c; k++)
        if (logits[k] > logits[best]) best = k;
    // Shaped guarantees two classes, so there is a runner-up to compare. Logits 1.5, 4.0 and 2.5
    // give class 1 with a margin of 1.5.
    float second = -INFINITY;
    for (int k = 0; k < c; k++)
        if (k != best && logits[k] > second) second = logits[k];
    r.best = classes[best];
    r.margin = logits[best] - second;
    if (r.best != kReaderJunk && r.margin >= acceptMargin) r.code = r.best;
    return r;
}

// Linear between the accept margin and twice that, clamped at both ends. With acceptMargin 2, a
// margin of 3 gives 0.3 + 0.2 * 0.5 = 0.4. An accept margin of 0 would divide by zero, so it gives
// the high score directly.
float SecondReader::ScoreOf(float margin) const {
    const float over = acceptMargin > 0 ? (margin - acceptMargin) / acceptMargin : 1.0f;
    const float t = over < 0 ? 0.0f : (over > 1 ? 1.0f : over);
    return kReaderScoreLow + (kReaderScoreHigh - kReaderScoreLow) * t;
}

std::vector<uint8_t> SecondReader::Serialise() const {
    std::vector<uint8_t> out;
    // An unshaped reader yields an empty vector, which callers can take as failure.
    if (!Shaped()) return out;
    // Byte by byte: GCC 12 takes a range insert into an empty vector for an overflow.
    for (char c : kMagic) out.push_back(static_cast<uint8_t>(c));
    PutU32(out, kReaderVersion);
    PutU32(out, kReaderInputs);
    PutU32(out, static_cast<uint32_t>(hidden));
    PutU32(out, static_cast<uint32_t>(classes.size()));
    for (char c : classes) out.push_back(static_cast<uint8_t>(c));
    PutF32(out, acceptMargin);
    for (const std::vector<float>* part : {&w1, &b1, &w2, &b2})
        for (float f : *part) PutF32(out, f);
    // The hash is taken before its own four bytes are appended, so it covers everything ahead of
    // it.
    PutU32(out, Fnv1a(out.data(), out.size()));
    return out;
}

bool SecondReader::Parse(const uint8_t* bytes, size_t size, SecondReader& out, std::string& why) {
    // The length test comes first because the header fields are read at fixed offsets up to byte
    // 19. In these returns the comma operator sets why and then yields false.
    if (bytes == nullptr || size < kHeaderBytes) return why = "too short for a reader file", false;
    if (std::memcmp(bytes, kMagic, 4) != 0) return why = "not a reader file (bad magic)", false;
    const uint32_t version = GetU32(bytes + 4), inputs = GetU32(bytes + 8);
    const uint32_t hidden = GetU32(bytes + 12), classCount = GetU32(bytes + 16);
    if (version != kReaderVersion) return why = "version " + std::to_string(version) + " not known", false;
    // Bounding the shapes here keeps the size arithmetic below small and free of overflow.
    if (inputs != kReaderInputs || hidden < 1 || hidden > kReaderMaxHidden || classCount < 2 ||
        classCount > kReaderMaxClasses)
        return why = "shapes " + std::to_string(inputs) + "-" + std::to_string(hidden) + "-" +
                     std::to_string(classCount) + " not readable",
               false;
    // With 2 hidden units and 3 classes: 20 + 3 + 4 + 4 * 1163 + 4 = 4683 bytes. An exact match
    // means the reads below cannot leave the buffer.
    const size_t expected =
        kHeaderBytes + classCount + 4 + 4 * WeightCount(static_cast<int>(hidden), classCount) + 4;
    if (size != expected)
        return why = "size " + std::to_string(size) + " bytes, the shapes need " +
                     std::to_string(expected),
               false;
    if (GetU32(bytes + size - 4) != Fnv1a(bytes, size - 4)) return why = "checksum wrong", false;
    const std::string classes(reinterpret_cast<const char*>(bytes + kHeaderBytes), classCount);
    int junk = 0;
    for (size_t k = 0; k < classes.size(); k++) {
        // find returns the first position, so a repeated code fails at its second place: in "AA#",
        // index 1 finds 0.
        if (!IsClassCode(classes[k]) || classes.find(classes[k]) != k)
            return why = "class list not plate characters, each once", false;
        junk += classes[k] == kReaderJunk;
    }
    if (junk != 1) return why = "class list without its no-character class", false;
    SecondReader r;
    r.Shape(static_cast<int>(hidden), classes);
    const uint8_t* p = bytes + kHeaderBytes + classCount;
    r.acceptMargin = GetF32(p);
    p += 4;
    // NaN and infinity are refused too; a NaN margin would make every acceptance test false.
    if (!std::isfinite(r.acceptMargin) || r.acceptMargin < 0) return why = "accept margin not a margin", false;
    for (std::vector<float>* part : {&r.w1, &r.b1, &r.w2, &r.b2})
        for (float& f : *part) {
            f = GetF32(p);
            p += 4;
            if (!std::isfinite(f)) return why = "a weight is not a finite number", false;
        }
    // Reached only after all checks, so a refused file leaves out untouched.
    out = std::move(r);
    return true;
}

bool NormalisedDarkness(const MyBitMapClass& painted, FloatRect area, uint8_t* darkness) {
    // Written as negated comparisons so that a NaN side is refused as well.
    if (painted.bits == nullptr || !(area.width >= 2) || !(area.height >= 2)) return false;
    MyBitMapClass normalised;
    // A glyph that already fills a 24 x 24 bitmap is used as it is, without another scaling.
    if (area.x == 0 && area.y == 0 && area.width == kReaderSide && area.height == kReaderSide &&
        painted.width == kReaderSide && painted.height == kReaderSide)
        normalised = painted;
    else
        Fix64WithPushSlope(painted, area, 1, kReaderSide, kReaderSide, normalised);
    if (normalised.bits == nullptr || normalised.width != kReaderSide ||
        normalised.height != kReaderSide)
        return false;
    // Row by row from the top, the input order of w1: pixel (3, 2) becomes input 2 * 24 + 3 = 51.
    for (int y = 0; y < kReaderSide; y++)
        for (int x = 0; x < kReaderSide; x++)
            darkness[y * kReaderSide + x] =
                static_cast<uint8_t>(255 - RGBGray(normalised.Pixel(x, y)));
    return true;
}

// Only a dot inside the last path component, and not at its start, begins an extension.
// "data/font.bin" gives "data/font.reader", "data/v1.2/font" gives "data/v1.2/font.reader", and
// "data/.font" gives "data/.font.reader".
std::string ReaderPathFor(const std::string& packagePath) {
    const size_t slash = packagePath.find_last_of('/');
    const size_t dot = packagePath.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && dot > 0 &&
                              (slash == std::string::npos || dot > slash + 1);
    return (hasExtension ? packagePath.substr(0, dot) : packagePath) + ".reader";
}

std::unique_ptr<SecondReader> LoadSecondReader(const std::string& packagePath) {
    if (packagePath.empty()) return nullptr;
    const std::string path = ReaderPathFor(packagePath);
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        LogD("second reader <%s> not found; the matcher reads alone\n", path.c_str());
        return nullptr;
    }
    // Anything past the largest shapes is no reader file; the bound also
    // keeps a huge file from being read whole.
    const size_t limit = kHeaderBytes + kReaderMaxClasses + 8 +
                         4 * WeightCount(kReaderMaxHidden, kReaderMaxClasses) + 1;
    std::vector<uint8_t> bytes(limit);
    const size_t n = std::fread(bytes.data(), 1, limit, f);
    // A short fread may mean end of file or an error; ferror tells them apart and must be asked
    // before fclose.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    std::string why;
    auto reader = std::make_unique<SecondReader>();
    // The limit is one byte more than the largest valid file, so filling the buffer proves the
    // file is too large.
    if (failed) why = "read error";
    else if (n == limit) why = "larger than any reader file";
    else if (SecondReader::Parse(bytes.data(), n, *reader, why)) {
        LogD("second reader <%s> loaded: %d hidden units, %zu classes\n", path.c_str(),
             reader->hidden, reader->classes.size());
        return reader;
    }
    LogD("second reader <%s> refused: %s; the matcher reads alone\n", path.c_str(), why.c_str());
    return nullptr;
}

// The flag is atomic, so it may change while other threads read plates. It does not load or free a
// reader; SecondReading checks it on each call.
void SetSecondReaderOn(bool on) { secondReaderOn = on; }
bool SecondReaderOn() { return secondReaderOn; }
