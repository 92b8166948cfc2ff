/*
 * Manages the lifetime, copying and comparison of a plate reading. The object holds counted
 * references to two images, so construction, assignment and destruction must keep those counts
 * balanced. The text is kept zero-terminated in a fixed buffer with its length beside it, and both
 * comparisons depend on that.
 */
#include "results/alpha_beta_lpr.h"

#include <cstring>

#include "platform/log.h"
#include "segmentation/photo_bits.h"

AlphaBetaLPR::AlphaBetaLPR() {
    std::memset(text, 0, sizeof text);
    textSize = 0;
    charHeight = 0;
    division = 0;
    bits = nullptr;
    photoBits = nullptr;
    plateRect = IntRect{0, 0, 0, 0};
    ordinal = 0;
    averageCharWidth = 0;
    charPitch = 0;
    std::memset(format, 0, sizeof format);
    launchTime = 0;
    plateFile[0] = 0;
    std::memset(classes, 0, sizeof classes);
    photoId[0] = 0;
    numericOK = 0;
    giveUp = 0;
    lprFile[0] = 0;
    photoFile[0] = 0;
}

// Runs the default constructor first, because the assignment releases the current image pointers
// and they must be null by then.
AlphaBetaLPR::AlphaBetaLPR(const AlphaBetaLPR& other) : AlphaBetaLPR() { *this = other; }

AlphaBetaLPR::~AlphaBetaLPR() {
    ReleasePhotoBits(bits);
    ReleasePhotoBits(photoBits);
}

AlphaBetaLPR& AlphaBetaLPR::operator=(const AlphaBetaLPR& other) {
    if (this == &other) return *this;
    // Take the new references first so a shared image survives the swap.
    PhotoBits* newBits = RetainPhotoBits(other.bits);
    PhotoBits* newPhoto = RetainPhotoBits(other.photoBits);
    ReleasePhotoBits(bits);
    ReleasePhotoBits(photoBits);
    std::memcpy(text, other.text, sizeof text);
    textSize = other.textSize;
    charHeight = other.charHeight;
    division = other.division;
    score = other.score;
    bits = newBits;
    photoBits = newPhoto;
    plateRect = other.plateRect;
    ordinal = other.ordinal;
    averageCharWidth = other.averageCharWidth;
    charPitch = other.charPitch;
    std::memcpy(format, other.format, sizeof format);
    launchTime = other.launchTime;
    std::memcpy(plateFile, other.plateFile, sizeof plateFile);
    std::memcpy(classes, other.classes, sizeof classes);
    std::memcpy(photoId, other.photoId, sizeof photoId);
    numericOK = other.numericOK;
    giveUp = other.giveUp;
    std::memcpy(lprFile, other.lprFile, sizeof lprFile);
    std::memcpy(photoFile, other.photoFile, sizeof photoFile);
    return *this;
}

AlphaBetaLPR& AlphaBetaLPR::operator=(const char* newText) {
    if (newText == nullptr) newText = "";
    size_t n = std::strlen(newText);
    // A text of 14 characters is cut to its first 12. Clearing the whole buffer below leaves the
    // terminator in place.
    if (n > 12) {
        LogD("textSize > 12 error\n");
        n = 12;
    }
    std::memset(text, 0, sizeof text);
    std::memcpy(text, newText, n);
    textSize = static_cast<int16_t>(n);
    // Score, geometry and images keep their earlier values; a new text resets no more than this
    // flag.
    giveUp = 0;
    return *this;
}

bool AlphaBetaLPR::operator==(const AlphaBetaLPR& other) const {
    // An empty reading equals nothing, not even another empty one, so failed readings do not count
    // as matches.
    return textSize > 0 && other.textSize > 0 && std::strcmp(text, other.text) == 0;
}

bool AlphaBetaLPR::operator==(const char* other) const {
    return textSize > 0 && other != nullptr && other[0] != 0 && std::strcmp(text, other) == 0;
}
