/*
 * Matches a normalised glyph against learnt samples, each held as 36 cell values and twelve key
 * bytes computed from them. The high four bits of the first six key bytes lead through a tree to
 * buckets of samples, and loading a binary package also flattens the tree into sorted arrays,
 * which queries use until the next insert. A query collects the samples near its digits, scores
 * them by key bytes on a lookup board, then walks them in falling score, compares the cells and
 * records the outcome on the caller's boards. The tree, the buckets and the per-character lists
 * hold raw pointers to samples, so a sample must keep its address while it is indexed.
 */
#include "ocr/block3377.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/log.h"

int32_t vEntryCount = 0;
int32_t vEntrySize = 0;

namespace {

// The size is 20 + 4 + 91 * 4 = 388, so the counts start at byte 24.
constexpr int kSectionHeader = 388;  // 20 reserved bytes, N, 91 counts
// Bound on N when the descriptor's size is unknown (a pipe, say).
constexpr int64_t kMaxUnsizedRecords = 1 << 22;

// Assembling the value byte by byte makes it independent of the host's byte order and of
// alignment. The casts come before the shifts because a byte of 128 or more shifted by 24 does not
// fit a signed int.
int32_t ReadLE32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) |
                                (static_cast<uint32_t>(p[3]) << 24));
}

void WriteLE32(uint8_t* p, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
    p[3] = static_cast<uint8_t>(u >> 24);
}

// Reads exactly `size` bytes unless the file ends or fails first.
bool ReadFully(int fd, void* buffer, size_t size) {
    uint8_t* at = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t n = read(fd, at, size);
        // A signal arrived before any byte was read; nothing is lost by asking again.
        if (n < 0 && errno == EINTR) continue;
        // Zero means end of file. A short but positive read is not an error: the loop goes on for
        // the rest.
        if (n <= 0) return false;
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Bytes left after the descriptor's position, or -1 when unknown.
int64_t BytesLeft(int fd) {
    struct stat st;
    // st_size tells how much can be read only for a regular file.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0) return -1;
    return static_cast<int64_t>(st.st_size) - at;
}

}  // namespace

// Fills the twelve key bytes from the cells, so it has to run again whenever the cells change and
// before the letter is inserted. Bytes 0 to 2 are the means of all cells, the upper three rows and
// the left three columns; bytes 3 to 11 are the means of the nine 2 x 2 blocks. With 200 in the
// upper 18 cells and 0 elsewhere, the first three are 100, 200 and 100, and the block rows are
// 200, 100 and 0.
void Letter3377::GetVector33() {
    const uint8_t* c = cells.bits;
    double all = 0, upper = 0, left = 0;
    for (int i = 0; i < 36; i++) {
        all += c[i];
        if (i < 18) upper += c[i];
        if (i % 6 < 3) left += c[i];
    }
    keys.bytes[0] = static_cast<uint8_t>(all / 36);
    keys.bytes[1] = static_cast<uint8_t>(upper / 18);
    keys.bytes[2] = static_cast<uint8_t>(left / 18);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            const int r = 2 * i, col = 2 * j;
            const int sum = c[r * 6 + col] + c[r * 6 + col + 1] + c[(r + 1) * 6 + col] +
                            c[(r + 1) * 6 + col + 1];
            keys.bytes[3 + 3 * i + j] = static_cast<uint8_t>(sum / 4);
        }
}

// Only a bitmap of exactly the learning size that has pixels takes the direct path. For others the
// cell sides stay fractional: a width of 20 gives 3.33 per cell. The keys come last because they
// are computed from the cells; the letter's code is left to the caller.
void MakeLetter(const MyBitMapClass& bitmap, Letter3377& letter) {
    const float w = static_cast<float>(bitmap.width), h = static_cast<float>(bitmap.height);
    if (bitmap.width == iFontSizeForLearning && bitmap.height == iFontSizeForLearning &&
        bitmap.bits != nullptr)
        CellDarkness24(bitmap, letter.cells.bits);
    else
        letter.cells.MakeMatrix(bitmap, FloatRect{0, 0, w, h}, w / 6, h / 6, w / 6, h / 6);
    letter.GetVector33();
}

// Raises the weight of a difference when both glyphs are dark or both are pale; the result is
// never below 1. Means of 128 and 128 give 16384 >> 7 = 128, so m = 1 and the weight is 1. Means
// of 32 and 32 give m = 8 / 128, inverted to 16, and a weight of 2.5.
float DarknessWeight(uint8_t queryMean, uint8_t entryMean) {
    float m = static_cast<float>((queryMean * entryMean) >> 7) / 128.0f;
    // Two nearly blank summaries give an infinite weight: any difference
    // then rejects the candidate.
    if (m < 1) m = 1 / m;
    return 1 + 0.1f * (m - 1);
}

// Visits the digits within half of the query's at each level and returns how many samples reached
// the peak list. Spread 1 visits the digit itself and spread 3 its neighbours too, cut to 0 ...
// 15: digit 0 then visits 0 and 1. `depth` counts the digits left, and at depth 1 the node holds
// buckets instead of children.
int VectorEntrys::FindVector33(const uint8_t* digits, int depth, const Vector3377Keys& keys,
                               LookupBoard& board, int* seen, int spread) const {
    const int half = spread / 2;
    const int d = digits[0];
    const int lo = std::max(0, d - half), hi = std::min(16, d - half + spread);
    int hits = 0;
    if (depth >= 2) {
        for (int l = lo; l < hi; l++)
            if (links[l].child != nullptr)
                hits += links[l].child->FindVector33(digits + 1, depth - 1, keys, board, seen,
                                                     spread);
        return hits;
    }
    // Spread 1 gives t = 0.9 and a limit of 16; spread 3 gives t = 1 and a limit of 32.
    const float t = std::max(static_cast<float>(half), 0.9f);
    // (d >> 4) > t  <=>  d >= 16 (floor(t) + 1).
    const int limit = 16 * (static_cast<int>(t) + 1);
    if (items == nullptr) return hits;
    for (int l = lo; l < hi; l++)
        for (const BucketItem& item : items[l]) hits += ScoreBucketItem(item, keys, limit, board, seen);
    return hits;
}

// Filters a tree member on the six block means that are not part of its path, then scores it. A
// difference equal to the limit already rejects.
int ScoreBucketItem(const BucketItem& item, const Vector3377Keys& query, int limit,
                    LookupBoard& board, int* seen) {
    const uint8_t* q = query.bytes;
    const uint8_t* k = item.keys;
    // The other key bytes are bounded by the key path already.
    for (int b = 6; b < 12; b++)
        if (std::abs(q[b] - k[b]) >= limit) return 0;
    return ScoreCheckedItem(item, query, board, seen);
}

// Scores a sample on the nine block means in two ways: p from the largest weighted difference, a
// from their mean. With weight 1 and a single block off by 51, p = 1 - 51 / 255 = 0.8 and a is
// about 0.98, so the sample enters both lists. `seen` counts each scored sample, while the return
// value counts only those with p of at least 0.3.
int ScoreCheckedItem(const BucketItem& item, const Vector3377Keys& query, LookupBoard& board,
                     int* seen) {
    const uint8_t* q = query.bytes;
    const uint8_t* k = item.keys;
    const float w = DarknessWeight(q[0], k[0]);
    float sum = 0, maximum = 0;
    for (int b = 3; b < 12; b++) {
        float diff = static_cast<float>(std::abs(q[b] - k[b]));
        // Zero is left alone because zero times an infinite weight would be NaN.
        if (diff > 0) diff *= w;
        sum += diff;
        maximum = std::max(maximum, diff);
    }
    // The cap turns an infinite difference into p = 0 instead of minus infinity.
    const float p = 1 - std::min(maximum, 255.0f) / 255;
    const float a = 1 - sum / 9 / 255;
    // char may be signed; without the cast a code above 127 would become a negative index.
    const int code = static_cast<uint8_t>(item.code);
    if (code >= kBoardCodes) return 0;
    int hit = 0;
    // A candidate's cells are read when it is ranked.
    if (p >= 0.3f || a >= 0.8f) __builtin_prefetch(item.entry->cells.bits);
    if (p >= 0.3f) {
        board.SetMax33(false, code, p, 0, item.entry);
        hit = 1;
    }
    (*seen)++;
    if (a >= 0.8f) board.SetMax33(true, code, a, 3, item.entry);
    return hit;
}

// Chains are linked by index, and 0 is a valid index, so -1 marks the end.
LookupBoard::LookupBoard() {
    std::fill(std::begin(peakHead), std::end(peakHead), -1);
    std::fill(std::begin(averageHead), std::end(averageHead), -1);
}

// Appends a candidate and makes it the head of its character's chain, so a chain runs from newest
// to oldest. Links are indices because growth of `more` can move the candidates stored there.
void LookupBoard::SetMax33(bool onAverage, int code, float value, char fussy,
                           const Letter3377* entry) {
    // This runs before the reference from At is taken, since growing would invalidate it.
    if (count == kInline + static_cast<int32_t>(more.size())) more.emplace_back();
    int32_t& head = (onAverage ? averageHead : peakHead)[code];
    Candidate& c = At(count);
    c = Candidate{value, value > 0, fussy, entry, head, -1};
    head = count++;
    // A lookup scores each character once per entry, so the best value is
    // all a character needs.
    float& best = (onAverage ? average : peak)[code];
    if (best < value) best = value;
}

// Writes up to six codes in falling order of their best value, closed by a zero. Equal values keep
// the lower code first: 0.5 for code 10, 0.9 for 11 and 0.5 for 12 give 11, 10, 12.
void LookupBoard::TopText(bool onAverage, char text[7]) const {
    const float* values = onAverage ? average : peak;
    int n = 0;
    for (int code = 0; code < kBoardCodes; code++) {
        if (!(values[code] > 0)) continue;
        // Before the first strictly smaller value; what falls past six never
        // comes back.
        int at = 0;
        while (at < n && !(values[static_cast<uint8_t>(text[at])] < values[code])) at++;
        if (at >= 6) continue;
        // Starting at 5 at most drops the sixth entry of a full list and keeps text[6] free for
        // the terminator.
        for (int k = std::min(n, 5); k > at; k--) text[k] = text[k - 1];
        text[at] = static_cast<char>(code);
        n = std::min(n + 1, 6);
    }
    text[n] = 0;
}

namespace {
constexpr int kFlatPrefixes = 16 * 16 * 16 * 16;

// Packs the first four digits into 16 bits, the same layout FindFlat uses for its slot index. Keys
// 0x12, 0x34, 0x56, 0x78 give 0x1357.
int PrefixOf(const uint8_t* keys) {
    return ((keys[0] >> 4) << 12) | ((keys[1] >> 4) << 8) | ((keys[2] >> 4) << 4) | (keys[3] >> 4);
}

// Copies the members depth first, with links taken in ascending order, which leaves the output
// sorted by digits.
void AppendInTrieOrder(const VectorEntrys& node, std::vector<BucketItem>& out) {
    if (node.leaf) {
        if (node.items != nullptr)
            for (int l = 0; l < 16; l++) out.insert(out.end(), node.items[l].begin(), node.items[l].end());
        return;
    }
    for (const auto& link : node.links)
        if (link.child != nullptr) AppendInTrieOrder(*link.child, out);
}
}  // namespace

// Copies the tree into arrays that FindFlat can scan without following nodes: the members, a
// packed word of key bytes for each, a slot per four-digit prefix and 17 run bounds per slot.
// Buckets must be in their final order before this, as their order is copied.
void Block3377::BuildFlatIndex() {
    flatItems.clear();
    AppendInTrieOrder(keyRoot, flatItems);
    // Trie order is ascending by digits, so each prefix, and each fifth
    // digit within it, is one run.
    flatSlot.assign(kFlatPrefixes, -1);
    flatStart.clear();
    flatChecks.assign(flatItems.size() + 1, 0);
    for (size_t i = 0; i < flatItems.size(); i++) {
        uint64_t packed = 0;
        // Key byte 5 lands in the lowest byte and byte 11 in the seventh, with the top byte left
        // 0. Read from little-endian memory, key byte b is lane b - 5, as PackedBounds expects.
        for (int b = 5; b < 12; b++) packed |= static_cast<uint64_t>(flatItems[i].keys[b]) << (8 * (b - 5));
        flatChecks[i] = packed;
    }
    int lastPrefix = -1;
    for (uint32_t i = 0; i < flatItems.size(); i++) {
        const int prefix = PrefixOf(flatItems[i].keys);
        if (prefix != lastPrefix) {
            flatSlot[prefix] = static_cast<int32_t>(flatStart.size() / 17);
            // All 17 bounds of a new prefix open at i, and each member then raises those of later
            // digits; digit d owns sub[d] up to but not including sub[d + 1]. For members 40, 41
            // and 42 with fifth digits 2, 2 and 5, sub[2] is 40, sub[3] to sub[5] are 42 and
            // sub[6] is 43. The resize can move the array, so `sub` is fetched after it.
            flatStart.resize(flatStart.size() + 17, i);
            lastPrefix = prefix;
        }
        // Members of later fifth digits start after this one.
        uint32_t* sub = &flatStart[flatStart.size() - 17];
        for (int d4 = (flatItems[i].keys[4] >> 4) + 1; d4 <= 16; d4++) sub[d4] = i + 1;
    }
    flatReady = true;
}

namespace {
// Sixteen bytes compared lane by lane: two packed members at once (SSE2 or
// NEON through the compiler's vector extension).
typedef uint8_t ByteLanes __attribute__((vector_size(16)));

// Byte ranges a packed member must lie in: its last digit within the
// visited ones, each pre-check byte closer to the query's than the limit.
struct PackedBounds {
    ByteLanes lo, hi;

    // Writes the same bounds into both halves. Visiting only digit 4 gives 64 ... 79 for key byte
    // 5, and a query byte of 100 with limit 16 gives 85 ... 115. Clamping to 0 and 255 keeps the
    // bounds from wrapping in a byte.
    PackedBounds(const Vector3377Keys& keys, int lo5, int hi5, int limit) {
        for (int m = 0; m < 2; m++) {
            lo[8 * m] = static_cast<uint8_t>(16 * lo5);
            hi[8 * m] = static_cast<uint8_t>(16 * hi5 - 1);
            for (int b = 6; b < 12; b++) {
                const int q = keys.bytes[b];
                lo[8 * m + b - 5] = static_cast<uint8_t>(std::max(0, q - limit + 1));
                hi[8 * m + b - 5] = static_cast<uint8_t>(std::min(255, q + limit - 1));
            }
            lo[8 * m + 7] = 0;  // the unused top byte always passes
            hi[8 * m + 7] = 255;
        }
    }
    // Bit 0 for the member at `at`, bit 1 for the next one.
    unsigned Inside(const uint64_t* at) const {
        ByteLanes v;
        // A pair can start at an odd index, so the address may not be 16-byte aligned; the copy
        // needs no alignment.
        std::memcpy(&v, at, sizeof(v));
        // A lane that passes becomes all ones, so a member passes exactly when its eight lanes
        // read as one word are all ones.
        const auto in = (v >= lo) & (v <= hi);
        uint64_t halves[2];
        std::memcpy(halves, &in, sizeof(halves));
        return (halves[0] == ~0ull ? 1u : 0u) | (halves[1] == ~0ull ? 2u : 0u);
    }
};
}  // namespace

// Visits the same members in the same order as FindVector33 does in the tree, so both lookups fill
// the board alike. Valid only while flatReady holds.
int Block3377::FindFlat(const uint8_t* digits, const Vector3377Keys& keys, LookupBoard& board,
                        int* seen, int spread) const {
    const int half = spread / 2;
    int lo[6], hi[6];
    for (int i = 0; i < 6; i++) {
        lo[i] = std::max(0, digits[i] - half);
        hi[i] = std::min(16, digits[i] - half + spread);
    }
    const float t = std::max(static_cast<float>(half), 0.9f);
    // (d >> 4) > t  <=>  d >= 16 (floor(t) + 1).
    const PackedBounds bounds(keys, lo[5], hi[5], 16 * (static_cast<int>(t) + 1));
    // Members that pass are scored in batches, in the order found, so the
    // memory reads of a batch overlap instead of waiting one by one.
    uint32_t passed[64];
    int pending = 0, hits = 0;
    auto scorePending = [&]() {
        // Order matters: the board puts the newest candidate first in its chain, and candidates of
        // near-equal score are later compared in that order.
        for (int k = 0; k < pending; k++)
            hits += ScoreCheckedItem(flatItems[passed[k]], keys, board, seen);
        pending = 0;
    };
    auto pass = [&](uint32_t i) {
        __builtin_prefetch(&flatItems[i]);
        passed[pending++] = i;
        // Emptying the batch at 64 keeps the next write inside `passed`.
        if (pending == 64) scorePending();
    };
    // Spread 1 looks at one prefix, spread 3 at up to 3 * 3 * 3 * 3 = 81.
    for (int a = lo[0]; a < hi[0]; a++)
        for (int b = lo[1]; b < hi[1]; b++)
            for (int c = lo[2]; c < hi[2]; c++)
                for (int d = lo[3]; d < hi[3]; d++) {
                    const int slot = flatSlot[(a << 12) | (b << 8) | (c << 4) | d];
                    if (slot < 0) continue;
                    // The visited fifth digits are one run, in trie order.
                    const uint32_t* sub = &flatStart[static_cast<size_t>(slot) * 17];
                    // hi[4] can be 16, which is why a slot has 17 bounds.
                    const uint32_t end = sub[hi[4]];
                    // Pairs; the index ends in a spare word, so the
                    // second of a last odd member can always be read.
                    for (uint32_t i = sub[lo[4]]; i < end; i += 2) {
                        const unsigned in = bounds.Inside(&flatChecks[i]);
                        if (in == 0) continue;
                        if (in & 1) pass(i);
                        // At the end of a run of odd length the second of the pair belongs to the
                        // next run or is the spare word, so it must not be scored here.
                        if ((in & 2) && i + 1 < end) pass(i + 1);
                    }
                }
    scorePending();
    return hits;
}

// Compares the cells one by one and returns a score that falls with the worst emphasised cell and
// with the mean difference of the upper cells. With weight 1 and emphasis 4, a cell off by 32
// reaches 128 and is accepted, one off by 33 rejects unless an average is wanted, and one off by
// 64 rejects either way.
LPRScore PixelCellDelta::MatchRatiosAverage77(LPRScore* average, char code, float weight) const {
    LPRScore none;
    float sum = 0, upper = 0, largestM = 0, largestE = 0;
    // For 36 cells this is 19: the upper three rows and the first cell of the fourth.
    const int upperCells = n / 2 + 1;
    const int row = static_cast<uint8_t>(code);
    float plain[kCells];
    const float* emphasis = plain;
    if (row < kEmphasisCodes)
        emphasis = emphasizeTable[row];
    else
        std::fill(std::begin(plain), std::end(plain), 4.0f);
    // Without an average a cell above 128 rejects the candidate; that is
    // the largest such value above 128, found without a branch per cell.
    auto cell = [&](int k) {
        float d = static_cast<float>(std::abs(query[k] - candidate[k]));
        // As in the key scoring, zero must not meet an infinite weight.
        if (d > 0) d *= weight;
        const float e = emphasis[k];
        // A cell without positive emphasis still counts, with its plain weighted difference.
        const float m = e > 0 ? e * d : d;
        sum += d;
        largestM = std::max(largestM, m);
        if (e > 0) largestE = std::max(largestE, e);
        return d;
    };
    int k = 0;
    for (; k < std::min(upperCells, n); k++) upper += cell(k);
    for (; k < n; k++) cell(k);
    if (average == nullptr && largestM > 128) return none;
    if (average != nullptr) {
        // Written before the next rejection, so a caller that asked for the average gets it even
        // when no score is returned. It uses the differences without emphasis and can be negative,
        // in which case it is marked invalid.
        average->value = 1 - sum / n / 255;
        average->valid = average->value > 0;
    }
    // Beyond 255 the last factor of the score would be negative.
    if (largestM > 255) return none;
    float h = std::max(0.0f, 1 - upper / upperCells / 255) * (1 - largestM / 255);
    if (largestE != 0 && h < 1) {
        // An inexact match is raised by half but held at 0.9999, so only an exact one scores 1.
        // One upper cell off by 40, with weight 1 and emphasis 4, gives about 0.992 * 0.373 =
        // 0.37, raised to 0.55.
        h *= 1.5f;
        if (h >= 1) h = 0.9999f;
    }
    LPRScore r;
    r.value = h;
    r.valid = h > 0;
    r.fussy = 0;
    return r;
}

Block3377::Block3377() { SetName("Block3377"); }

Block3377::~Block3377() { FreeIndex(); }

namespace {
// Frees what hangs below the node but not the node itself, because the root is a member of the
// block.
void FreeNode(VectorEntrys* node) {
    if (node->leaf) return;  // a leaf's links are buckets, owned by the block
    for (auto& link : node->links) {
        if (link.child != nullptr) {
            FreeNode(link.child);
            delete link.child;
            link.child = nullptr;
        }
    }
}
}  // namespace

namespace {
// Appended members back into chain order: newest first.
void ReverseBuckets(VectorEntrys* node) {
    // Loading appends to the buckets, which avoids shifting their members on each insert; one
    // reversal at the end gives the order that inserting at the front would have given.
    if (node->leaf) {
        if (node->items != nullptr)
            for (int l = 0; l < 16; l++) std::reverse(node->items[l].begin(), node->items[l].end());
        return;
    }
    for (auto& link : node->links)
        if (link.child != nullptr) ReverseBuckets(link.child);
}
}  // namespace

// Drops the tree only; the letters belong to fileEntries and learntEntries and stay. The root is
// replaced afterwards so that it holds no old links or buckets.
void Block3377::FreeIndex() {
    FreeNode(&keyRoot);
    keyRoot = VectorEntrys{};
}

// The tree, the flat members and the character lists go first, since they point into the letters
// released at the end.
void Block3377::ClearEntries() {
    FreeIndex();
    flatReady = false;
    flatItems.clear();
    flatChecks.clear();
    flatSlot.clear();
    flatStart.clear();
    std::fill(std::begin(charLists), std::end(charLists), nullptr);
    fileEntries.clear();
    fileEntries.shrink_to_fit();
    learntEntries.clear();
}

// Files a letter in the tree, in its bucket and in its character's list. Its keys and code must be
// set beforehand and it must outlive the index. Clearing flatReady sends queries back to the tree,
// because the flat arrays lack the new letter.
void Block3377::Insert(Letter3377* entry, bool atBack) {
    flatReady = false;
    uint8_t digits[iOCRKeyBytes3377];
    for (int i = 0; i < iOCRKeyBytes3377; i++) digits[i] = entry->keys.bytes[i] >> 4;
    VectorEntrys* node = &keyRoot;
    for (int i = 0; i < iOCRKeyBytes3377 - 1; i++) {
        VectorEntrys*& child = node->links[digits[i]].child;
        if (child == nullptr) {
            child = new VectorEntrys;
            vEntryCount++;
        }
        node = child;
    }
    // From here on the node's links are read as buckets and no longer as children.
    node->leaf = 1;
    const int last = digits[iOCRKeyBytes3377 - 1];
    Letter3377*& bucket = node->links[last].bucket;
    entry->bucketNext = bucket;
    bucket = entry;
    if (node->items == nullptr) node->items.reset(new std::vector<BucketItem>[16]);
    BucketItem item;
    std::memcpy(item.keys, entry->keys.bytes, sizeof(item.keys));
    item.code = entry->code;
    item.entry = entry;
    std::vector<BucketItem>& members = node->items[last];
    // The back is for loading and needs ReverseBuckets afterwards; the front keeps the newest
    // first, like the bucket chain.
    if (atBack)
        members.push_back(item);
    else
        members.insert(members.begin(), item);
    Letter3377*& list = charLists[static_cast<uint8_t>(entry->code)];
    entry->charNext = list;
    list = entry;
}

// Walks the list, so the cost grows with the number of samples; `code` must lie in 0 ...
// kCharLists - 1.
int32_t Block3377::CountOf(int code) const {
    int32_t n = 0;
    for (const Letter3377* e = charLists[code]; e != nullptr; e = e->charNext) n++;
    return n;
}

int32_t Block3377::EntryCount() const {
    int32_t n = 0;
    for (int code = 0; code < kCharLists; code++) n += CountOf(code);
    return n;
}

// Loads a section: the header, then the cell records grouped by code in ascending order. The old
// entries are dropped before anything is read, so a failed load leaves the block empty.
bool Block3377::PReadBinPattern(int fd) {
    keySize = iOCRKeyBytes3377;
    ClearEntries();
    uint8_t header[kSectionHeader];
    if (!ReadFully(fd, header, sizeof(header))) {
        LogD("%s: package section header incomplete\n", name);
        return false;
    }
    const int32_t total = ReadLE32(header + 20);
    int32_t counts[kFileCodes];
    int64_t sum = 0;
    bool negative = total < 0;
    for (int k = 0; k < kFileCodes; k++) {
        counts[k] = ReadLE32(header + 24 + 4 * k);
        negative = negative || counts[k] < 0;
        // The sum is kept in 64 bits, since 91 counts of 32 bits can exceed an int32_t.
        sum += counts[k];
    }
    if (negative || sum != total) {
        LogD("%s: package counts add up to %lld, not %d\n", name, static_cast<long long>(sum),
             total);
        return false;
    }
    // Refuse before allocating: N must fit the bytes the file still holds.
    const int64_t need = static_cast<int64_t>(total) * kRecordBytes;
    const int64_t left = BytesLeft(fd);
    // The position is already past the header here. Bytes beyond the records are accepted.
    if ((left >= 0 && need > left) || (left < 0 && total > kMaxUnsizedRecords)) {
        LogD("%s: package holds fewer records than its count %d\n", name, total);
        return false;
    }
    std::vector<uint8_t> records(static_cast<size_t>(need));
    if (!ReadFully(fd, records.data(), records.size())) {
        LogD("%s: package records cut short\n", name);
        return false;
    }
    // Sized once before any insert: the index keeps the addresses of these elements, and a later
    // resize could move them.
    fileEntries.resize(static_cast<size_t>(total));
    size_t next = 0;
    for (int k = 0; k < kFileCodes; k++) {
        for (int32_t r = 0; r < counts[k]; r++, next++) {
            Letter3377& e = fileEntries[next];
            std::memcpy(e.cells.bits, records.data() + next * kRecordBytes, kRecordBytes);
            // A record holds only the cells, so the keys are computed again; Insert needs them for
            // its path.
            e.GetVector33();
            e.code = static_cast<char>(k);
            Insert(&e, true);
        }
    }
    ReverseBuckets(&keyRoot);
    // Has to follow the reversal, because the flat members copy the order of the buckets.
    BuildFlatIndex();
    return next == static_cast<size_t>(total);
}

// Writes the layout PReadBinPattern reads. The counts are gathered first, so a code outside the
// file's range is refused before a byte goes out.
bool Block3377::WriteBinSection(FILE* out) const {
    int32_t counts[kFileCodes] = {0};
    int64_t total = 0;
    for (int code = 0; code < kCharLists; code++) {
        const int32_t n = CountOf(code);
        if (n == 0) continue;
        if (code >= kFileCodes) {
            LogD("%s: entries of code %d cannot be saved\n", name, code);
            return false;
        }
        counts[code] = n;
        total += n;
    }
    uint8_t header[kSectionHeader] = {0};
    WriteLE32(header + 20, static_cast<int32_t>(total));
    for (int k = 0; k < kFileCodes; k++) WriteLE32(header + 24 + 4 * k, counts[k]);
    if (std::fwrite(header, 1, sizeof(header), out) != sizeof(header)) return false;
    // The reader pushes each record onto the front of its list, so a list
    // is written oldest first to come back in the same order.
    std::vector<const Letter3377*> list;
    for (int k = 0; k < kFileCodes; k++) {
        list.clear();
        for (const Letter3377* e = charLists[k]; e != nullptr; e = e->charNext) list.push_back(e);
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            if (std::fwrite((*it)->cells.bits, 1, kRecordBytes, out) != kRecordBytes) return false;
    }
    return true;
}

// Succeeds only for a block without entries. The header and the counts up to the first non-zero
// one are already written when it returns false.
bool Block3377::PWritePattern(FILE* fref) {
    if (std::fprintf(fref, "method %s %d\n", name, learnedCount) <= 0) return false;
    std::fprintf(fref, "%d ", keySize);
    for (int code = 0; code < kCharLists; code++) {
        const int32_t n = CountOf(code);
        std::fprintf(fref, "%d ", n);
        // The text form cannot carry entries.
        if (n > 0) return false;
    }
    return std::ferror(fref) == 0;
}

// Accepts only a block of the same name and key size whose counts are all zero. The entries are
// kept when the name or key size does not fit and dropped once both do.
bool Block3377::PReadTxtPattern(FILE* fref) {
    char word[32] = {0}, blockName[32] = {0};
    int count = 0;
    if (std::fscanf(fref, "%31s %31s %d \n", word, blockName, &count) != 3 ||
        std::strcmp(blockName, name) != 0) {
        LogD("ReadHead(fref) == false\n");
        return false;
    }
    learnedCount = count;
    int size = 0;
    if (std::fscanf(fref, "%d ", &size) != 1 || size != iOCRKeyBytes3377) {
        LogD("keySize != iOCRKeyBytes3377\n");
        return false;
    }
    keySize = size;
    ClearEntries();
    for (int code = 0; code < kCharLists; code++) {
        int n = 0;
        if (std::fscanf(fref, "%d ", &n) != 1 || n > 0) {
            LogD("new1->ReadPattern(fref) false\n");
            return false;
        }
    }
    return true;
}

// A code of 0 or less reads the glyph, with neighbouring digits searched when `mode` is not 0; a
// positive code learns it. Reading returns true even without a match: the outcome is on the board.
bool Block3377::Process1Char(TimerThread* job, short code, int mode, CharMaps* board,
                             MyBitMapClass& bitmap, WithFussy fussy, FloatRect, float, BitInfo*) {
    Letter3377 query;
    query.code = static_cast<char>(code);
    MakeLetter(bitmap, query);
    if (code <= 0) {
        QueryChar3377(job, &query, mode != 0 ? 3 : 1, 0, board, &bitmap, fussy);
        return true;
    }
    // Boards, the file and the emphasis table only know codes up to "Z".
    if (code >= kFileCodes) {
        LogD("%s: code %d cannot be learnt\n", name, code);
        return false;
    }
    // Each learnt letter is allocated on its own, so the pointer given to Insert stays good when
    // learntEntries grows.
    auto entry = std::make_unique<Letter3377>(query);
    Insert(entry.get());
    learntEntries.push_back(std::move(entry));
    learnedCount++;
    return true;
}

// Works in three stages: the key lookup fills a local board, the candidates of up to six best
// characters are sorted by score, and their cells are compared until no later one can win. Nothing
// in the block changes.
void Block3377::QueryChar3377(TimerThread*, Letter3377* query, int spread, char, CharMaps* board,
                              MyBitMapClass*, WithFussy fussy, void*) const {
    LookupBoard t;
    uint8_t digits[iOCRKeyBytes3377];
    for (int i = 0; i < iOCRKeyBytes3377; i++) digits[i] = query->keys.bytes[i] >> 4;
    int seen = 0;
    const int hits = flatReady ? FindFlat(digits, query->keys, t, &seen, spread)
                               : keyRoot.FindVector33(digits, keySize, query->keys, t, &seen,
                                                      spread);

    // The average list replaces the peak list only in fussy mode with fewer than 11 peak hits.
    const bool onAverage = fussy != 0 && hits < 11;
    const int f = onAverage && seen > 0 ? 3 : 0;
    char topText[7];
    t.TopText(onAverage, topText);
    // Without candidates the caller's boards stay as they were.
    if (topText[0] == 0) return;

    // Candidates in descending lookup score, in steps of 0.01.
    int32_t heads[100], tails[100];
    // Only the heads need a start value; a tail is read only where its head is set.
    std::fill(std::begin(heads), std::end(heads), -1);
    for (const char* c = topText; *c != 0; c++)
        for (int32_t i = t.Head(onAverage, static_cast<uint8_t>(*c)); i >= 0; i = t.At(i).next) {
            LookupBoard::Candidate& node = t.At(i);
            __builtin_prefetch(node.entry);  // the walk reads its cells soon
            // A value of 0.876 goes to step 87, and 1.0 is clamped from 100 to 99. Within a step
            // the candidates keep the order in which they were met.
            const int b = std::min(99, std::max(0, static_cast<int>(node.value * 100)));
            node.chainNext = -1;
            if (heads[b] < 0)
                heads[b] = i;
            else
                t.At(tails[b]).chainNext = i;
            tails[b] = i;
        }
    int32_t chain = -1, chainTail = -1;
    // Joins the step lists from the highest down into one chain.
    for (int b = 99; b >= 0; b--) {
        if (heads[b] < 0) continue;
        if (chain < 0)
            chain = heads[b];
        else
            t.At(chainTail).chainNext = heads[b];
        chainTail = tails[b];
    }

    CharMaps::CharMemBlocks* out = board != nullptr ? board->blocks : nullptr;
    float best = 0;
    LPRScore runningAverage;
    bool armed = true;
    bool anyPassed = false;
    // Enters a candidate on the caller's boards, each keeping the better value per character. The
    // first score above 0.3 disarms the running average for good, so from then on only the peak
    // board can gain.
    auto record = [&](int ch, float value, int32_t valid, char kind) {
        if (out == nullptr || ch >= kBoardCodes) return;
        if (value > 0.3f) {
            MatchPercentage& peak = out->peakBoard[ch];
            peak.ClearCandidates();
            if (value > peak.Current()) {
                peak.value = value;
                peak.valid = valid;
                peak.fussy = kind;
                peak.count = 1;
            }
            armed = false;
            runningAverage.value = 0;
            anyPassed = true;
        }
        MatchPercentage& avg = out->averageBoard[ch];
        avg.ClearCandidates();
        if (runningAverage.value > avg.Current()) {
            avg.value = runningAverage.value;
            avg.valid = runningAverage.valid;
            avg.fussy = static_cast<char>(runningAverage.fussy);
            avg.count = 1;
        }
        // The average board is offered only in fussy mode and only while no candidate has passed
        // 0.3.
        out->activeBoard = (fussy != 0 && !anyPassed) ? out->averageBoard : out->peakBoard;
    };

    for (int32_t i = chain; i >= 0; i = t.At(i).chainNext) {
        const LookupBoard::Candidate& node = t.At(i);
        const Letter3377* e = node.entry;
        const int ch = static_cast<uint8_t>(e->code);
        float s = node.value;
        // A score of exactly 1 means that all nine block means equal the query's; it is recorded
        // without comparing cells and ends the search.
        if (out != nullptr && s == 1.0f) {
            record(ch, node.value, node.valid, node.fussy);
            break;
        }
        if (f != 0) {
            if (s < 0.8f) break;
            // Average matches count for less: a lookup score of 0.9 becomes 0.36.
            s *= 0.4f;
        }
        runningAverage.fussy = static_cast<uint8_t>(f + 7);
        const float w = DarknessWeight(query->keys.bytes[0], e->keys.bytes[0]);
        const PixelCellDelta delta{kCells, query->cells.bits, e->cells.bits};
        // Once disarmed, no average is requested, which also brings in the stricter limit of 128
        // per cell.
        const LPRScore r = delta.MatchRatiosAverage77(armed ? &runningAverage : nullptr, e->code, w);
        const float v = r.value * s;
        runningAverage.value *= s;
        // In the average case s already carries the factor 0.4, so either way it is applied once.
        if (f == 0) runningAverage.value *= 0.4f;
        // A cell score is at most 1, so v cannot exceed s. With a best of 0.85 and s at 0.80,
        // neither this candidate nor those in lower steps can win, so the walk stops before
        // recording it.
        if (out != nullptr && std::max(v, best) > s) break;
        record(ch, v, v > 0, static_cast<char>(f));
        best = std::max(v, best);
    }
}
