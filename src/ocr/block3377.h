// The bit-matrix matcher: learnt entries summarised as 6 x 6 cell darkness,
// indexed by a 16-way trie over six key digits.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ocr/base_learning.h"
#include "ocr/char_maps.h"
#include "ocr/normalise.h"

constexpr int iOCRKeyBytes3377 = 6;
constexpr int kCharLists = 256;
constexpr int kFileCodes = 91;   // the binary file carries codes 0 .. 90
constexpr int kRecordBytes = 36;  // one entry's cells in the binary file

extern int32_t vEntryCount;  // key nodes created so far, never reset
extern int32_t vEntrySize;   // storage of one key node

// Byte 0 mean of all cells, 1 upper half, 2 left half, 3.. the 3 x 3 matrix.
struct Vector3377Keys {
    uint8_t bytes[12];
    const uint8_t* Matrix() const { return bytes + 3; }
};

struct Letter3377 {
    Letter3377* bucketNext = nullptr;
    char code = 0;
    Letter3377* charNext = nullptr;
    Vector3377Keys keys{};
    BitMatrix<6, 6> cells{};

    void GetVector33();
};

// A bucket member with its keys at hand, so a lookup scans contiguous
// memory instead of chasing entries.
struct BucketItem {
    uint8_t keys[12];
    char code;
    Letter3377* entry;
};

// The private board of one lookup: per character the best peak and
// average score and every entry scored for it, newest first. The usual few
// dozen candidates need no heap allocation.
class LookupBoard {
public:
    struct Candidate {
        float value;
        int32_t valid;
        char fussy;
        const Letter3377* entry;
        int32_t next;       // the character's previous candidate, -1 at the end
        int32_t chainNext;  // the ranking walk's order
    };

    LookupBoard();
    LookupBoard(const LookupBoard&) = delete;
    LookupBoard& operator=(const LookupBoard&) = delete;

    void SetMax33(bool average, int code, float value, char fussy, const Letter3377* entry);
    // The codes of the six best characters of one board, best first (equal
    // values in ascending code order), NUL-terminated.
    void TopText(bool average, char text[7]) const;
    int32_t Head(bool average, int code) const { return (average ? averageHead : peakHead)[code]; }
    Candidate& At(int32_t i) { return i < kInline ? inline_[i] : more[i - kInline]; }

private:
    static constexpr int kInline = 192;
    float peak[kBoardCodes] = {};
    float average[kBoardCodes] = {};
    int32_t peakHead[kBoardCodes];
    int32_t averageHead[kBoardCodes];
    int32_t count = 0;
    Candidate inline_[kInline];
    std::vector<Candidate> more;
};

struct VectorEntrys {
    int32_t leaf = 0;
    // Above the last digit the links are child nodes; on a leaf node they
    // head buckets of entries.
    union Link {
        VectorEntrys* child;
        Letter3377* bucket;
    } links[16] = {};
    // Leaf nodes: each bucket's members in chain order (newest first).
    std::unique_ptr<std::vector<BucketItem>[]> items;

    // Finds entries whose digits lie within `spread` of the query's and
    // scores them onto the board; returns the number of peak hits.
    int FindVector33(const uint8_t* digits, int depth, const Vector3377Keys& keys,
                     LookupBoard& board, int* seen, int spread) const;
};

// Pre-checks and scores one bucket member of a lookup; returns 1 for a
// peak hit. The second form is for a member that passed the pre-check.
int ScoreBucketItem(const BucketItem& item, const Vector3377Keys& query, int limit,
                    LookupBoard& board, int* seen);
int ScoreCheckedItem(const BucketItem& item, const Vector3377Keys& query, LookupBoard& board,
                     int* seen);

// A cell-by-cell comparison of a query with a candidate.
struct PixelCellDelta {
    int32_t n;
    const uint8_t* query;
    const uint8_t* candidate;

    LPRScore MatchRatiosAverage77(LPRScore* average, char code, float weight) const;
};

// Difference weight between two entries from their overall darkness.
float DarknessWeight(uint8_t queryMean, uint8_t entryMean);

class Block3377 : public _BaseLearning {
public:
    Letter3377* charLists[kCharLists] = {};
    int32_t keySize = iOCRKeyBytes3377;
    VectorEntrys keyRoot;

    Block3377();
    ~Block3377() override;

    bool PReadBinPattern(int fd) override;
    bool PReadTxtPattern(FILE* fref) override;
    bool PWritePattern(FILE* fref) override;
    bool Process1Char(TimerThread* job, short code, int mode, CharMaps* board,
                      MyBitMapClass& bitmap, WithFussy fussy, FloatRect area, float aspect,
                      BitInfo* info) override;

    void QueryChar3377(TimerThread* job, Letter3377* query, int spread, char rotate,
                       CharMaps* board, MyBitMapClass* bitmap, WithFussy fussy,
                       void* unused = nullptr) const;

    // True while lookups use the flat copy of the index (a loaded block that
    // has learnt nothing since); it visits exactly what the trie visits, in
    // the same order, from contiguous memory.
    bool FlatIndexReady() const { return flatReady; }
    void BuildFlatIndex();
    void DropFlatIndex() { flatReady = false; }

    // Writes this block's binary section; false when an entry has a code
    // the file cannot carry or the stream fails.
    bool WriteBinSection(FILE* out) const;
    int32_t EntryCount() const;
    int32_t CountOf(int code) const;
    void ClearEntries();

private:
    // Entries read from a file live in one block; learnt ones one by one.
    std::vector<Letter3377> fileEntries;
    std::vector<std::unique_ptr<Letter3377>> learntEntries;

    // Bucket members in trie order; per four-digit prefix that occurs a slot
    // of 17 offsets, where its members of each fifth digit start.
    std::vector<BucketItem> flatItems;
    // Per member its key bytes 5 to 11: the last digit and the pre-check
    // bytes, packed so a lookup touches little memory.
    std::vector<uint64_t> flatChecks;
    std::vector<int32_t> flatSlot;
    std::vector<uint32_t> flatStart;
    bool flatReady = false;

    int FindFlat(const uint8_t* digits, const Vector3377Keys& keys, LookupBoard& board, int* seen,
                 int spread) const;

    // atBack: the file loader appends and reverses once at the end.
    void Insert(Letter3377* entry, bool atBack = false);
    void FreeIndex();
};

// The cells of a normalised bitmap as a query or entry.
void MakeLetter(const MyBitMapClass& bitmap, Letter3377& letter);
