// The rules of what a plate text may look like: the format test, the
// wildcard match and merge of two readings, the character geometry of a
// group and the completion of a letter/digit pattern.
#include <cstring>

#include "platform/log.h"
#include "platesearch/group_sorting.h"
#include "results/alpha_beta_lpr.h"
#include "results/plate_shape.h"
#include "segmentation/glink_info.h"

namespace {

// Bounds how many characters the format test reads and how many members GetAverageCharWidth
// accepts: 12 pass, 13 are refused. With 12 members the terminator goes to index 12, so text and
// format need at least 13 slots.
constexpr int kMaxTextChars = 12;
// MatchAny copies up to a whole work buffer into an output whose size it isn't told, so a caller
// must supply a buffer this large.
constexpr int kMatchBuffer = 64;

// Characters a "MiniAuto" plate shows as letters in its digit part.
char MiniAutoDigit(char c) {
    switch (c) {
        case 'B': return '8';
        case 'D':
        case 'O': return '0';
        case 'I': return '1';
        case 'Z': return '2';
        default: return c;
    }
}

bool HasPlaceholder(const char* text) {
    for (; *text != 0; ++text)
        if (IsPlatePlaceholder(*text)) return true;
    return false;
}

}  // namespace

// The size counts every stored character, a dash included, so "AA-1234" qualifies.
bool AlphaBetaLPR::MiniAuto() const {
    return textSize == 7 && text[0] == 'A' && text[1] == 'A';
}

bool AlphaBetaLPR::AlphaBetaNumericOK(NeedEnglish need, int) {
    if (MiniAuto()) {
        for (int i = 3; i < textSize; ++i) text[i] = MiniAutoDigit(text[i]);
        return true;
    }
    int n = 0, letters = 0, placeholders = 0;
    const int size = textSize < 0 ? 0 : (textSize > kMaxTextChars ? kMaxTextChars : textSize);
    for (int i = 0; i < size; ++i) {
        const char c = text[i];
        if (c == '-') continue;
        int8_t kind;
        if (c >= '0' && c <= '9') {
            kind = 0;
        } else if (c == '*') {
            kind = -2;
            ++placeholders;
        } else if (c == '%') {
            kind = -1;
            ++placeholders;
        } else {
            kind = 1;
            ++letters;
        }
        classes[n++] = kind;
    }
    if (placeholders > 2) return false;
    if (need != kEnglishOptional) {
        if (letters == 0) return false;
        // Only the shapes plates are issued in: a stray "1" read from the
        // plate's frame ("1WD-45461") makes none of them.
        if (!IsTaiwanPlateShape(text, true)) return false;
        numericOK = 1;
        return true;
    }
    // A text of dashes only has no characters to weigh.
    if (n > 0 && 2 * letters > n) return false;
    if (n % 2 == 1 && classes[n / 2] == 1) return false;
    numericOK = 1;
    return true;
}

bool AlphaBetaLPR::MatchAny(const AlphaBetaLPR& other, char* out) const {
    const bool otherLonger = other.textSize >= textSize;
    const AlphaBetaLPR& longer = otherLonger ? other : *this;
    const AlphaBetaLPR& shorter = otherLonger ? *this : other;
    out[0] = 0;
    // Two complete texts that differ are two readings competing for the
    // plate: a longer misreading ("1WD-45461") must not absorb "WD-4546".
    const bool shorterComplete = !HasPlaceholder(shorter.text);
    if (shorterComplete && !HasPlaceholder(longer.text)) return std::strcmp(text, other.text) == 0;

    char work[kMatchBuffer];
    std::strncpy(work, longer.text, kMatchBuffer - 1);
    work[kMatchBuffer - 1] = 0;

    const char* s = shorter.text;
    while (*s != 0 && IsPlatePlaceholder(*s)) ++s;
    if (*s == 0) return !shorterComplete;  // placeholders only, never an empty text

    char* w = work;
    bool wild = false;
    while (*s != 0) {
        if (IsPlatePlaceholder(*s)) {
            wild = true;
            ++s;
            if (*w != 0) ++w;  // never past the end of the longer text
            continue;
        }
        if (*w == 0) return false;
        if (IsPlatePlaceholder(*w)) {
            *w++ = *s++;  // the shorter text fills the gap
            wild = true;
        } else if (*w == *s) {
            ++w;
            ++s;
        } else {
            // Other characters may stand between S's in W, until a gap.
            if (wild) return false;
            ++w;
        }
    }
    // A complete text that filled none of the longer one's gaps is only
    // contained in it, as between two complete texts.
    if (!wild) return !shorterComplete;
    if (HasPlaceholder(work)) return true;
    std::strcpy(out, work);
    return true;
}

// Absorbs the other reading into this one. On a mismatch nothing changes; on a match the scores
// are added whichever text is kept.
bool AlphaBetaLPR::Merge2By1(const AlphaBetaLPR& other) {
    char out[kMatchBuffer];
    if (!MatchAny(other, out)) return false;
    score.value += other.score.value;
    score.valid += other.score.valid;
    if (other.score.fussy != 0) score.fussy = other.score.fussy;
    if (out[0] != 0) {
        if (static_cast<int>(std::strlen(out)) >= textSize) *this = static_cast<const char*>(out);
        return true;
    }
    // Reached when no completed text came back. This reading keeps its own text if the other is
    // shorter, equally long or weak.
    if (other.textSize > textSize && other.score.weakCount == 0) {
        // The longer text wins, but the sums just added stay: otherwise the
        // plate read most often would rank by its one longer reading alone.
        const LPRScore summed = score;
        *this = other;
        score.value = summed.value;
        score.valid = summed.valid;
        score.fussy = summed.fussy;
    }
    return true;
}

// Builds text and format from the chain, then measures it. The return value is the number of
// members, not the width, which goes to averageCharWidth and the centre distance to charPitch.
// Zero means an empty chain or one that was given up.
int AlphaBetaLPR::GetAverageCharWidth(GroupSorting* head) {
    std::memset(text, 0, sizeof text);
    std::memset(format, 0, sizeof format);
    textSize = 0;
    if (head == nullptr) return 0;

    int members = 0;
    for (GroupSorting* m = head; m != nullptr; m = m->next) ++members;
    if (members > kMaxTextChars) {
        // No plate has that many characters; the text could not hold them.
        averageCharWidth = 0;
        charPitch = 0;
        score.weakCount = 1;
        giveUp = 1;
        return 0;
    }

    // Slot i holds the centre distance from member i back to the last measured member; zero means
    // no usable distance.
    float gaps[16] = {0};
    int dashAt = 0;
    int lettersBefore = 0, lettersAfter = 0;
    int widestOne = 0;
    float widthSum = 0;
    int widthCount = 0;
    float tallest = 0;
    bool havePrev = false, prevDash = false;
    float prevCenterX = 0;

    int i = 0;
    for (GroupSorting* m = head; m != nullptr; m = m->next, ++i) {
        const char ch = m->newInfo != nullptr ? m->newInfo->ocrChar : 0;
        const char shown = ch == 0 ? '%' : ch;
        text[i] = shown;
        if (shown == '-')
            format[i] = '-';
        else if (shown >= '0' && shown <= '9')
            format[i] = '0';
        else if (shown >= 'A' && shown <= 'Z')
            format[i] = 'A';
        else
            format[i] = '?';
        // Only the first dash after position 0 separates the sides, since a dashAt of zero stands
        // for none.
        if (shown == '-' && i > 0 && dashAt == 0) dashAt = i;
        if (format[i] == 'A') {
            if (dashAt > 0)
                ++lettersAfter;
            else
                ++lettersBefore;
        }

        const GLinkInfo* measured = m->catchedInfo;
        const GLinkInfo* heightOf = measured != nullptr ? measured : m->newInfo;
        if (heightOf != nullptr && heightOf->rect.height > tallest) tallest = heightOf->rect.height;
        if (measured != nullptr) {
            const float width = measured->rect.width;
            // These two are naturally narrow and would pull the average down, so they are kept
            // apart for the plausibility test below.
            if (shown == 'I' || shown == '1') {
                if (static_cast<int>(width) > widestOne) widestOne = static_cast<int>(width);
            } else if (shown > '-') {
                // Only characters above '-' in code order get here, which leaves out '%' and '*'
                // as well as the dash.
                widthSum += width;
                ++widthCount;
            }
            const float centerX = measured->rect.x + measured->rect.width / 2;
            if (shown != '-' && i > 0 && havePrev && !prevDash) gaps[i] = centerX - prevCenterX;
            havePrev = true;
            prevDash = shown == '-';
            prevCenterX = centerX;
        }
        textSize = static_cast<int16_t>(i + 1);
        head->lastGroup = m;
    }
    text[i] = 0;
    format[i] = 0;

    // One letter makes its whole side letters: "A0-1234" becomes "AO-1234" with format "AA-0000".
    // If both sides hold letters, the side before the dash wins; if neither does, from stays -1
    // and the loop doesn't run.
    if (dashAt > 0) {
        int from = -1, to = -1;
        if (lettersBefore > 0) {
            from = 0;
            to = dashAt;
        } else if (lettersAfter > 0) {
            from = dashAt + 1;
            to = i;
        }
        for (int k = from; k >= 0 && k < to; ++k) {
            format[k] = 'A';
            if (text[k] == '0') text[k] = 'O';
        }
    }

    averageCharWidth = widthCount > 0 ? widthSum / static_cast<float>(widthCount) : tallest / 2;
    if (widestOne > 0.67f * averageCharWidth) {
        averageCharWidth = 0;
        charPitch = 0;
        score.weakCount = 1;
        giveUp = 1;
        return 0;
    }
    float gapSum = 0;
    int gapCount = 0;
    for (int k = 1; k < i; ++k) {
        // Drops distances that span an unmeasured member: at an average of 20 a distance of 23
        // counts and one of 46 does not.
        if (gaps[k] > 0 && gaps[k] <= 1.5f * averageCharWidth) {
            gapSum += gaps[k];
            ++gapCount;
        }
    }
    charPitch = (i < 2 || gapCount == 0) ? 1.16f * averageCharWidth
                                         : gapSum / static_cast<float>(gapCount);
    return i;
}

// Spreads a found letter outwards to the end of the pattern. n selects the rule while the real
// length bounds the access, so a mismatch is logged but does no damage. The parameter hides the
// member of the same name.
bool AlphaBetaLPR::ArrangeFormat(char* format, int n) {
    if (format == nullptr) return false;
    const int len = static_cast<int>(std::strlen(format));
    if (len != n) LogD("(len != strlen(buff))\n");
    // Positions past the pattern's end are neither read nor written.
    auto isLetter = [&](int p) { return p < len && format[p] == 'A'; };
    auto set = [&](int p, char c) {
        if (p < len) format[p] = c;
    };
    switch (n) {
        case 5:
            if (isLetter(1))
                set(0, 'A');
            else if (isLetter(3))
                set(4, 'A');
            break;
        case 6:
            if (isLetter(1))
                set(0, 'A');
            else if (isLetter(4))
                set(5, 'A');
            break;
        case 7:
            // The innermost letter is tested first because it implies the longest run: "00A0000"
            // becomes "AAA0000", while "0A00000" only becomes "AA00000".
            if (isLetter(2)) {
                set(0, 'A');
                set(1, 'A');
            } else if (isLetter(4)) {
                set(5, 'A');
                set(6, 'A');
            } else if (isLetter(1)) {
                set(0, 'A');
            } else if (isLetter(5)) {
                set(6, 'A');
            }
            break;
        case 8:
            // Eight positions require a letter in the third one. Otherwise it is set to a digit
            // and false is returned, with the pattern already changed.
            if (isLetter(2)) {
                set(0, 'A');
                set(1, 'A');
            } else {
                set(2, '0');
                return false;
            }
            break;
        default:
            break;
    }
    return true;
}
