// Labelled character samples read one at a time (qorim char --eval-samples):
// where they lie and the tally of what each was read as. The tally knows
// only characters and scores, not the reader that gave them.
#pragma once

#include <map>
#include <string>
#include <vector>

struct CharSample {
    char truth = 0;  // the character its folder names
    std::string path;
};

// DIR/<char>/ files ending in .png, .bmp, .jpg or .jpeg (any case), the
// layout qorim eval --save-chars writes and qorim train --samples teaches; a
// lower-case folder counts as its capital, other folders, hidden names and
// other files are passed over. In order of character, then file name. False
// with a message when DIR cannot be listed.
bool ListCharSamples(const std::string& dir, std::vector<CharSample>& out, std::string& error);

// A plate reading takes a character scoring less than this for one it could
// not read.
constexpr float kReadingMinScore = 0.3f;

class CharConfusion {
public:
    // What a sample was read as when it was not a character.
    static constexpr char kNotRecognised = 0;  // the ranking was empty
    static constexpr char kNoGlyph = 1;        // nothing to read in the image

    // `read` is the best character of the sample's ranking (its score
    // `score`) or one of the two above.
    void Add(char truth, char read, float score = 1);

    struct Confusion {
        char truth;
        char read;  // a character, kNotRecognised or kNoGlyph
        int count;
    };
    // Every misreading with its count, most frequent first, then by true
    // and read character.
    std::vector<Confusion> Confusions() const;

    int Samples() const { return samples_; }
    int Right() const { return right_; }
    int NotRecognised() const { return notRecognised_; }  // no glyph included
    int NoGlyph() const { return noGlyph_; }
    int RightButWeak() const { return weak_; }  // right, scoring below kReadingMinScore
    int SamplesOf(char truth) const;
    int RightOf(char truth) const;

    // Per true character the samples, top-1 right and its misreadings; the
    // most frequent confusions; the overall line last.
    std::string Report(size_t confusionsListed = 12) const;
    std::string Json() const;

private:
    std::map<char, std::map<char, int>> read_;  // true character -> read as -> count
    int samples_ = 0, right_ = 0, notRecognised_ = 0, noGlyph_ = 0, weak_ = 0;
};
