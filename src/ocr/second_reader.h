// The second reader: a compact classifier of the normalised glyph, asked
// only where the matcher finds nothing, so every reading the matcher makes
// alone stays as it is. One hidden layer of ReLU units over the darkness of
// the 24 x 24 glyph; a class of its own for "no character" (bars, rims,
// screws, header and sign text), which it refuses.
//
// Only ReLU, sums in a fixed order and comparisons of logits decide a
// reading, so every processor reads alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/bitmap.h"
#include "foundation/geometry.h"

constexpr int kReaderSide = 24;
constexpr int kReaderInputs = kReaderSide * kReaderSide;
constexpr char kReaderJunk = '#';  // the class of what is no character
constexpr uint32_t kReaderVersion = 1;
constexpr int kReaderMaxHidden = 1024;
constexpr int kReaderMaxClasses = 64;
// A sure reading counts as recognised (at least the matcher's 0.3) but
// below a middling match: kReaderScoreLow at the accepting margin, up to
// kReaderScoreHigh at twice that.
constexpr float kReaderScoreLow = 0.3f;
constexpr float kReaderScoreHigh = 0.5f;

class SecondReader {
public:
    int hidden = 0;
    std::string classes;     // one code a class, kReaderJunk among them
    float acceptMargin = 0;  // best logit minus the runner-up at which it is sure
    // Input-major ([input][hidden], [hidden][class]): each output's sum runs
    // over its inputs in order while the loop vectorises across outputs.
    std::vector<float> w1, b1, w2, b2;

    // Sizes the weights for `hiddenUnits` and `classCodes`, all zero.
    void Shape(int hiddenUnits, const std::string& classCodes);
    bool Shaped() const;

    // Logits of one glyph's darkness (0 paper .. 255 ink), kReaderInputs
    // bytes; `hiddenOut` (hidden floats) receives the ReLU outputs.
    void Logits(const uint8_t* darkness, float* hiddenOut, float* logits) const;

    struct Reading {
        char code = 0;      // 0: junk, or not sure
        float margin = 0;   // best logit minus the runner-up
        char best = 0;      // the best class, junk or not, sure or not
    };
    Reading Read(const uint8_t* darkness) const;
    // The glyph's score as the matcher's scores count it, for a sure reading.
    float ScoreOf(float margin) const;

    // The file form: magic, version, shapes, class list, accept margin,
    // weights (little-endian float32), checksum of everything before it.
    std::vector<uint8_t> Serialise() const;
    // False with the reason when the bytes are not a whole reader file.
    static bool Parse(const uint8_t* bytes, size_t size, SecondReader& out, std::string& why);
};

// Darkness of `painted`'s area normalised to 24 x 24 as the matcher
// normalises it; false for an area under 2 x 2 pixels.
bool NormalisedDarkness(const MyBitMapClass& painted, FloatRect area, uint8_t* darkness);

// 32-bit FNV-1a: the file's checksum, and a hash that is the same with
// every standard library.
uint32_t Fnv1a(const uint8_t* bytes, size_t n);

// P with its extension replaced by ".reader" (added when P has none).
std::string ReaderPathFor(const std::string& packagePath);

// Loads the reader beside the package at `packagePath`: null, and a logged
// line, when it is missing or refused.
std::unique_ptr<SecondReader> LoadSecondReader(const std::string& packagePath);

// The process-wide switch (qorim_set_second_reader).
void SetSecondReaderOn(bool on);
bool SecondReaderOn();
