// The plate finder of one level: the neighbour graph, the group search, the
// capture of candidates and the hand-over of each candidate to reading.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/geometry.h"
#include "foundation/pixel.h"
#include "platesearch/group_sorting.h"
#include "results/alpha_beta_lpr.h"

class TimerThread;
class GLinkInfo;
class PointCluster;
class ImageSelClass;
class ReconitionConfidence;
class MyBitMapClass;
class LPCandidates;
struct GroupSums;

// Plate geometry of one captured candidate; coordinates are in the photo.
struct QueueParam {
    float plateX, plateY, plateWidth, plateHeight;
    float spanX, spanY, spanWidth, spanHeight;
    float angle;
    float slantRatio;
    float heightRatio;
    float leftPush;
    float scale;
    float spanWidth2;
    float firstHeight;
    float spanX2;
    float centerX, centerY;
    float arcFactor;
    uint8_t interpolate;
    uint8_t longPlate;
    float targetHeight;
    int32_t levelRect[4];
    float firstTop, firstHeight2;
    float lastTop, lastHeight;
    float sizeScale;
    // Where the last cut's plate band lies in the photo, clockwise from the
    // top left of the cut (set by RotateAndCutImage; cornersKnown 0 before).
    FloatPoint corners[4];
    uint8_t cornersKnown;

    // RotateAndCutImage with this record's fields (plate_image.h).
    uint8_t* Cut(TimerThread* job, MyBitMapClass& src, MyBitMapClass& dst, int* outW, int* outH,
                 int debugIndex, LPCandidates* candidate, IntRect* plateRect,
                 unsigned** classBuffer);
};

struct LevelledWindow;

// How one levelled glyph was made from its segmented glyph: its points are
// those of DoFix1Slash(Rotate1CharByAngle(segmented, angle, pivot), push,
// pivot), so a copy may drop them and have them made again.
struct LevelledGlyph {
    const GLinkInfo* glyph = nullptr;
    float angle = 0;
    FloatPoint pivot = {0, 0};
    float push = 0;
};

// The glyphs one search turned, by segmented glyph, angle and pivot (bit for
// bit), with the slant measured on each: the walks level rows with the same
// end glyphs, so with the same turn, over and over.
class RotationMemo {
public:
    // Box of the turned glyph with its slant fixed by one push.
    struct FixedBox {
        uint32_t slope;  // the push, bit for bit
        MyRect rect;
        FloatPoint center;
        float radius;
        int8_t status;
    };
    struct Entry {
        GLinkInfo* turned = nullptr;  // retained
        bool slantKnown = false;
        double slant = 0;  // CalcAngle1CharByReduce's angle and push
        float push = 0;
        std::vector<FixedBox> fixes;
    };
    RotationMemo() = default;
    RotationMemo(const RotationMemo&) = delete;
    RotationMemo& operator=(const RotationMemo&) = delete;
    ~RotationMemo();
    Entry* Find(const GLinkInfo* glyph, float angle, FloatPoint pivot);
    // Null when the memo is full; else the new entry, holding `turned`.
    Entry* Insert(const GLinkInfo* glyph, float angle, FloatPoint pivot, GLinkInfo* turned);

private:
    struct Key {
        const GLinkInfo* glyph;
        uint32_t angle, x, y;
        bool operator==(const Key& o) const {
            return glyph == o.glyph && angle == o.angle && x == o.x && y == o.y;
        }
    };
    struct KeyHash {
        size_t operator()(const Key& k) const;
    };
    static Key KeyOf(const GLinkInfo* glyph, float angle, FloatPoint pivot);
    static constexpr size_t kMaxPoints = size_t(1) << 20;  // 8 MB of points
    std::unordered_map<Key, Entry, KeyHash> map;
    size_t points = 0;
};

// RotateGroupsByAngle and DoFixSlash, logging into `made` when given and
// reusing the turns of `memo` when given.
GroupSorting* RotateAndFix(TimerThread* job, PointCluster& cluster, GroupSorting* group,
                           float angle, int mode, std::vector<LevelledGlyph>* made,
                           RotationMemo* memo);
GroupSorting* FixSlash(TimerThread* job, PointCluster& cluster, GroupSorting* group, int mode,
                       FloatPoint pivot, float angle, std::vector<LevelledGlyph>* made);
// Gives `glyph` (a copy without points of the levelled glyph `how` made from
// `segmented`) its points again; false when they cannot be made.
bool RemakePoints(TimerThread* job, PointCluster& cluster, GLinkInfo& segmented,
                  const LevelledGlyph& how, GLinkInfo& glyph);

// A raw candidate the search has not handed its group yet: the levelled
// window it was made of (its own; nothing else holds it) and the tags the
// group takes. The capture hands the group over when it comes to the
// candidate, and makes the glyphs' points only when they are read.
struct PendingGroup {
    std::unique_ptr<LevelledWindow> window;
    int32_t setID = 0;
    std::vector<uint16_t> memberCounts;  // newInfo memberCount of each member
    // After the hand-over: its glyphs still without points, and how to make them.
    std::vector<std::pair<GLinkInfo*, LevelledGlyph>> unmade;

    PendingGroup();
    PendingGroup(const PendingGroup&) = delete;
    PendingGroup& operator=(const PendingGroup&) = delete;
    ~PendingGroup();
};

// One plate candidate; lists are chained through `next`.
class LPCandidates {
public:
    GroupSorting* memberResult = nullptr;  // owning
    uint8_t upsideDown = 0;
    int32_t catchedHeight = 0;
    MyRGB letterColorMean = {0, 0, 0, 0xff};
    MyRGB baseColorMean = {0, 0, 0, 0xff};
    int32_t ordinal = 1;
    LPCandidates* next = nullptr;  // owning
    AlphaBetaLPR reading;
    PointCluster* cluster = nullptr;
    QueueParam* cutInfo = nullptr;
    uint8_t ownsCutInfo = 0;
    uint8_t downUsable = 0;
    std::unique_ptr<PendingGroup> pending;  // raw candidates only; memberResult is null

    LPCandidates(const char* name, PointCluster* cluster, LPCandidates* next, GroupSorting* head);
    LPCandidates(const LPCandidates&) = delete;
    LPCandidates& operator=(const LPCandidates&) = delete;
    // Frees the owned cut record and group, then every later candidate.
    ~LPCandidates();

    void ClearMemberCount();
    bool MemberCountTooShort() const;
    int32_t CharOverFlowInPairIndex() const;
    bool GroupExists(GroupSorting* group) const;

    // Takes a private copy of a cut record it only borrows, so it may outlive
    // the candidate that made the record.
    void OwnCutInfo();

    // The group of a pending raw candidate before its tags are written.
    const GroupSorting* PendingMembers() const;
    // MemberValid(0) of the group once its tags are written.
    bool PendingMemberValid() const;
    // Makes the pending group memberResult, its glyphs without their points
    // unless `withPoints`; false when that fails.
    bool TakePending(bool withPoints);
    // Gives the glyphs of the pending group that `group` uses their points;
    // false when some cannot be made.
    bool MakePoints(TimerThread* job, GroupSorting* group);

    // Hands the reading to the selector's callback (defined in results/).
    void ShowToCallBack(TimerThread* job, ImageSelClass* selector, int ordinal, int debugIndex);
    // Saves the samples of an accepted reading (defined in results/).
    void DoLearnBits(TimerThread* job, ImageSelClass* selector);
    // Saves every character of the reading as a normalised sample.
    void DoLearn1CharBits(TimerThread* job, ImageSelClass* selector);

    // Completion of characters and the dash that segmentation missed, on the
    // cut plate image (defined in completion/).
    bool FindLeakChars_by_falling_shadow(TimerThread* job, MyBitMapClass& plate,
                                         unsigned int* classBuffer, IntRect rect, int* dashFound,
                                         int debugIndex);
    // Returns the number of changes made to the group.
    int FindLeakChars_by_char_frame(TimerThread* job, MyBitMapClass& plate,
                                    unsigned int* classBuffer, IntRect rect, int debugIndex);
    GroupSorting* ConvertGroupSumsToGroupSorting(TimerThread* job, GroupSums* columns,
                                                 int columnCount, float midY, int* dashFound,
                                                 int);
    GroupSorting* RecognitionByFallingCatched(TimerThread* job, MyBitMapClass& plate,
                                              GroupSorting* blobs, MyRGB letter, int* dashFound,
                                              int debugIndex, int* endFlags);
    int FindBothEnd(TimerThread* job, MyBitMapClass& plate, unsigned int* classBuffer,
                    IntRect rect, int endFlags);
    int FindBetween(TimerThread* job, MyBitMapClass& plate, IntRect rect);
    GroupSorting* FindCharInClip(TimerThread* job, MyBitMapClass& plate, IntRect clip, int);
    GroupSorting* GetNewCatchedChars_FindRedundants(MyBitMapClass& plate, IntRect rect,
                                                    unsigned int* classBuffer, int,
                                                    char* allCatched, MyRGBFloat* letterSums,
                                                    MyRGBFloat* baseSums);
    GroupSorting* LPSplitFatChars(GroupSorting* list, int);
    void ArrangNarrowRatio(TimerThread* job, MyBitMapClass& plate);
    void Insert1FakeDash(GroupSorting* group);
    GroupSorting* FindConcatenateDash(MyBitMapClass& plate, IntRect rect,
                                      unsigned int* classBuffer, int, char* allCatched);
    GroupSorting* FilterByGroupColor(GroupSorting* list, MyRGB letter, MyRGB base);
    int InsertDashToGroups(TimerThread* job, GroupSorting* blobs, IntRect rect);
    bool Insert1Groups(TimerThread* job, GroupSorting* group, GroupSorting* blob, char asDash);
};

// What the capture saw of a candidate, for tools that show the search.
// Events come from the thread that made them; with workers, from several.
enum CaptureEvent : uint8_t {
    kCaptureRaw = 0,       // a raw candidate of the search was examined
    kCaptureOverflow = 1,  // a captured candidate was dropped as overflowing
    kCaptureRead = 2,      // a captured candidate was measured and handed to reading
    kCaptureCompleted = 3,  // one of its readings was completed, before the plate-format tests
};

struct CaptureTrace {
    int32_t ordinal = 0;                   // raw: position in the raw list; read: the reading ordinal
    const GroupSorting* group = nullptr;   // raw: the raw group; else the captured one
    const LPCandidates* captured = nullptr;  // raw: the captured candidate (null when dropped)
    MyRGB letter = {0, 0, 0, 0};
    MyRGB base = {0, 0, 0, 0};
    uint8_t repeat = 0;      // raw: skipped, its glyphs belong to a larger accepted plate
    uint8_t colorOK = 0;     // raw: survived the colour filter
    uint8_t reasonable = 0;  // raw: survived the plate-shape check
    uint8_t readable = 0;    // read: the plate cut succeeded
    // completed: the reading's text as the tests see it, a placeholder for
    // each character not recognised (a reading keeping one is dropped)
    const char* text = nullptr;
};

struct CaptureProbe {
    void* data = nullptr;
    void (*event)(void* data, CaptureEvent what, const CaptureTrace& trace) = nullptr;
};

// The levelling of a group up to its tagging. It depends only on the glyphs'
// shapes and positions, so the threaded search can compute it ahead.
struct LevelledGroup {
    GroupSorting* group = nullptr;       // filtered by width and height (owned)
    GroupSorting* relevelled = nullptr;  // levelled again after a removal (owned)
    int count = 0;
    char changed = 0;  // the height filter changed the count
    bool relevel = false;

    LevelledGroup() = default;
    LevelledGroup(const LevelledGroup&) = delete;
    LevelledGroup& operator=(const LevelledGroup&) = delete;
    ~LevelledGroup();
};

class WindowCache;

// Letter colour of one segmented glyph as the colour filter samples it.
struct LetterSample {
    MyRGB letter = {0, 0, 0, 0xff};
    MyRGBFloat spread = {0, 0, 0, 0, 0};
    float deviation = 0;
};
using LetterCache = std::unordered_map<const GLinkInfo*, LetterSample>;

class FindVORL {
public:
    PointCluster* cluster = nullptr;
    LPCandidates candidates;  // list head "possibleLicenses"; candidates.next is the first
    CaptureProbe* probe = nullptr;  // not owned; null in recognition
    WindowCache* windows = nullptr;  // not owned; set while a threaded search runs
    bool deferred = false;  // a one-thread search runs: raw candidates are made pending
    RotationMemo* rotations = nullptr;  // not owned; set while a one-thread search runs
    LetterCache* letters = nullptr;     // not owned; set while the capture runs
    // Not owned; set while the capture examines one raw candidate: the glyphs
    // its levellings make, kept without points until they are handed on.
    std::vector<LevelledGlyph>* captureMade = nullptr;
    // Raw candidates stay pending until the capture copies them out (set by
    // ProcessCandidate); otherwise the search copies them out when it ends.
    bool deferCopies = false;

    explicit FindVORL(PointCluster* cluster);
    FindVORL(const FindVORL&) = delete;
    FindVORL& operator=(const FindVORL&) = delete;
    ~FindVORL() = default;

    void ProcessCandidate(TimerThread* job, ImageSelClass* sel, ReconitionConfidence* collection,
                          char limit, const char* name);

    // Neighbour graph drivers; both run the group search and free the graph.
    void FindCharsByRadius(TimerThread* job, const char* name);
    void FindCharsByBlock(TimerThread* job, const char* name);
    // The group search over a built graph, on workers when `threads`.
    void SearchGroups(TimerThread* job, GroupSorting* nodes, int count, bool threads,
                      const char* name);

    // Group search.
    void DoFindPossibilitySingleThread(TimerThread* job, PointCluster* cluster,
                                       GroupSorting* nodes, int, int count, int, int firstSeed,
                                       const char*);
    int DoFindPlateGroup(TimerThread* job, float seedDistance, float seedAngle,
                         GroupSorting* current, GroupSorting** path, int index, int limit,
                         unsigned seed, unsigned* pairIndex, int flags, int depth, int column,
                         float seedWidth, float seedHeight);
    // Marks the walk's current node; false when the walk cannot go on from it.
    bool Enters(GroupSorting* current, int32_t mark, int column, float seedAngle) const;
    // Whether the walk may step from its current node to `u` over `r`.
    bool Extends(GroupSorting* u, const PointRelation* r, int32_t mark, int column,
                 float seedDistance, float seedAngle, float seedWidth, float seedHeight) const;
    int PrepareForRecognize(TimerThread* job, GroupSorting** path, int length,
                            unsigned* pairIndex, int flags);
    int FilterBySlope(TimerThread* job, GroupSorting** path, int length, GroupSorting** out);
    // PrepareForRecognize of the one-thread search: raw candidates pending.
    int PrepareDeferred(TimerThread* job, GroupSorting** path, int length, unsigned* pairIndex);
    // The nodes FilterBySlope would copy, in order; returns their count.
    int SlopeKept(GroupSorting** path, int length, GroupSorting** kept) const;
    // Copies out every pending raw candidate of the finder's list.
    void TakeAllPending();
    GroupSorting* Rotate1Candidate(TimerThread* job, GroupSorting* group, int validCount,
                                   unsigned* pairIndex, char force, int mode, int* outCount);
    // Rotate1Candidate in its two steps: false when nothing is left to tag;
    // then the tagging, which takes the result out of `level`.
    // `made`, when given, gets how each levelled glyph was made.
    bool LevelGroup(TimerThread* job, GroupSorting* group, int validCount, char force, int mode,
                    const unsigned* pairIndex, LevelledGroup& level,
                    std::vector<LevelledGlyph>* made = nullptr);
    GroupSorting* FinishLevelled(LevelledGroup& level, unsigned* pairIndex, char force,
                                 int* outCount);
    // Computes ahead every window the search may test on this walk.
    void PrefetchPlateGroup(TimerThread* job, float seedDistance, float seedAngle,
                            GroupSorting* current, GroupSorting** path, int index, int limit,
                            unsigned seed, int column, float seedWidth, float seedHeight);
    void PrefetchWindow(TimerThread* job, GroupSorting** path, int length);

    // Capture.
    void OptimizeCandidateAndCutImage(TimerThread* job, ImageSelClass* sel, char limit);
    LPCandidates* CaptureAllCandidatePlate(TimerThread* job, ImageSelClass* sel,
                                           LPCandidates* list, char limit);
    GroupSorting* DoFilterByColor(TimerThread* job, GroupSorting* group, MyRGB& base,
                                  MyRGB& letter, MyRGB&, MyRGB&, int mode, int count,
                                  int* outCount);
    int FilterByBaseColor0(TimerThread* job, GroupSorting* group, int count, GroupSorting** out,
                           MyRGB& base, MyRGB& letter, MyRGB&, MyRGB&, int log);
    LPCandidates* FilterOverFlow(TimerThread* job, LPCandidates* list);
    // Gives the glyphs of `group` that the capture's levellings (`made`) or
    // the raw candidate's pending group left without points their points.
    bool MakeLevelPoints(TimerThread* job, GroupSorting* group,
                         const std::vector<LevelledGlyph>& made, LPCandidates& raw);
    LPCandidates* ShowKeepsToClient_singleThread(TimerThread* job, ImageSelClass* sel, char,
                                                 LPCandidates* list);
    LPCandidates* ShowKeepsToClient_multiThread(TimerThread* job, ImageSelClass* sel, char,
                                                LPCandidates* list);

    // Reading of one captured candidate.
    LPCandidates* Keep1ValidGroup(TimerThread* job, int ordinal, LPCandidates* candidate,
                                  int memberCount, int, ImageSelClass* sel, char* result,
                                  int debugIndex);
    bool DoCutLP(TimerThread* job, char* result, int memberCount, LPCandidates* candidate,
                 int debugIndex, MyBitMapClass* plate, IntRect& rect);
    LPCandidates* TryOCRAndSendToClient(TimerThread* job, int ordinal, LPCandidates* candidate,
                                        int, int debugIndex, int, ImageSelClass* sel,
                                        char* result, MyBitMapClass& plate, IntRect& rect);
    LPCandidates* DoDownPlate(TimerThread* job, LPCandidates* candidate, LPCandidates* up,
                              int debugIndex, ImageSelClass* sel);
    // Cuts (once per candidate), completes and checks one reading; the result
    // code says how far it got (1 accepted).
    void GoodPlateFound(TimerThread* job, ImageSelClass* sel, LPCandidates* reading,
                        MyBitMapClass& plate, unsigned** classBuffer, int debugIndex,
                        IntRect& rect, char* result);
    // Reads a reading's group with the selector's package into its text.
    void ReadGroup(TimerThread* job, ImageSelClass* sel, LPCandidates* reading, int debugIndex,
                   float* recognised);

    // Plate geometry.
    int Capture1CandidateLP(TimerThread* job, LPCandidates* candidate, MyBitMapClass* plate,
                            int debugIndex, char longPlate, IntRect* rect, int targetHeight,
                            float sizeScale, int* badPieces);

    void Trace(CaptureEvent what, const CaptureTrace& trace) const {
        if (probe != nullptr && probe->event != nullptr) probe->event(probe->data, what, trace);
    }
};

// Grid of the block driver: chain heads of nodes per cell, row-major.
struct MapMatrixBits {
    GroupSorting** cells = nullptr;
    int32_t cols = 0;
    int32_t rows = 0;
};

void ConvertGinfoToGroupSorting_CollectByWHRatioFilter(TimerThread* job, PointCluster& cluster,
                                                       GroupSorting* nodes, int* count);
void AssignDistanceAndAngleSingleThread_fast(TimerThread* job, PointCluster* cluster,
                                             GroupSorting* nodes, int first, int last, int total);
void AssignDistanceAndAngleMultiThread(TimerThread* job, PointCluster* cluster,
                                       GroupSorting* nodes, int total);
void AssignDistanceAndAngleProc(void* data);
void AssignDistanceAndAngleByBlock(TimerThread* job, PointCluster* cluster, int cellX, int cellY,
                                   MapMatrixBits& grid);
// `order` ranks the pair in a one-thread scan (see PointRelation::order); the
// default stores it after every relation met before.
void DoAssignByRadius(TimerThread* job, PointCluster* cluster, GroupSorting* subject,
                      float reach, GroupSorting* candidate, int colorTolerance, int, int* tally,
                      uint64_t order = UINT64_MAX - 1);

void DoFindPossibilityMultiThread(TimerThread* job, PointCluster* cluster, FindVORL* finder,
                                  GroupSorting* nodes, int, int count, int maxChars,
                                  int firstSeed, const char* name);
void FindAllPossibilityByThreadProc(void* data);
void DoFindPossibilities(TimerThread* job, PointCluster* cluster, FindVORL* finder,
                         GroupSorting* nodes, int first, int last, int maxChars,
                         unsigned firstSeed, int column);

LPCandidates* SortByCatchedHeight(LPCandidates* list, int useStored);

float GetAverageWH(TimerThread* job, GroupSorting* group, char, MyRect* span, int* count,
                   GroupSorting** last, int, int maxChars, float* meanHeight);

// True when every glyph of the group still reads as a character turned over.
bool CheckIfNeedRevert(GroupSorting* group);
// The up reading's first test: a mean of 0.3, minChars characters and the
// plate format without the dash.
bool PromisingReading(AlphaBetaLPR& reading, int minChars);
// Whether a candidate is read turned over too: its glyphs all read turned
// over, or the up reading (with `recognised` its share of characters read)
// is not sure.
bool WorthTurning(const AlphaBetaLPR& up, float recognised, bool turnable);
// Whether the turned-over reading of a candidate is worth cutting and checking.
bool DownUsable(const AlphaBetaLPR& up, AlphaBetaLPR& down, int minChars);

// First seed id of search worker `column` of `workers`: disjoint ranges, so
// tags of one worker never equal another's.
unsigned SeedBaseForWorker(int column, int workers);
