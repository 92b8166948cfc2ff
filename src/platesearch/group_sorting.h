// Glyph groups: one record per glyph of a group (a plate candidate is a
// chain of them), the same record as a node of the neighbour graph, and the
// width and height filters every candidate passes.
#pragma once

#include <cstdint>

#include "foundation/geometry.h"
#include "foundation/pixel.h"

class TimerThread;
class GLinkInfo;
class MyBitMapClass;
class PointCluster;
class GroupSorting;

// One neighbour relation of a graph node; a chain is sorted by distance.
class PointRelation {
public:
    PointRelation* next = nullptr;  // owning
    float distance = 0;
    float angle = 0;  // degrees in [0, 360), owner to neighbour
    GroupSorting* relationGroup = nullptr;
    // When a single thread would have stored it: equal distances keep that
    // order, and of a pair stored twice the earlier one stays, whichever
    // worker got there first.
    uint64_t order = 0;

    PointRelation() = default;
    PointRelation(const PointRelation&) = delete;
    PointRelation& operator=(const PointRelation&) = delete;
    // Frees the rest of the chain too, iteratively.
    ~PointRelation();
};

class GroupSorting {
public:
    GLinkInfo* newInfo = nullptr;      // retained: the glyph as read
    GLinkInfo* oldInfo = nullptr;      // retained: the glyph as segmented
    GLinkInfo* catchedInfo = nullptr;  // retained, may be null
    int32_t* visitMarks = nullptr;     // borrowed from the search
    int32_t y_index = 0;
    GroupSorting* next = nullptr;       // owning
    GroupSorting* lastGroup = nullptr;  // on the first member: the last one
    float angle = 0;
    float slantAngle = 0;
    float slantPush = 0;
    float pushPerHeight = 0;
    float averageWHRatio = 0;
    MyRGB letterColor = {0, 0, 0, 0};
    MyRGB baseColor = {0, 0, 0, 0};
    MyRGBFloat letterSpread = {0, 0, 0, 0, 0};
    MyRGBFloat baseSpread = {0, 0, 0, 0, 0};
    MyRGB groupColor = {0, 0, 0, 0};
    FloatPoint center = {0, 0};
    PointRelation* peers = nullptr;  // owning
    uint8_t colorsOK = 0;
    uint8_t plane = 0;
    uint8_t charSpan = 0;
    uint8_t splitCount = 0;

    GroupSorting() = default;
    GroupSorting(const GroupSorting&) = delete;
    // Releases the glyphs, frees the relations and every later member.
    ~GroupSorting();
    // A single unlinked copy sharing the source's glyphs and marks.
    GroupSorting& operator=(GroupSorting& other);

    // New group of copies of the first `count` members (all when <= 0).
    GroupSorting* CloneGroups(int count);
    int CountSorting() const;
    bool MemberValid(int unused) const;
    void MergePoints(GroupSorting* other);
    bool SetMemberCount(int setID, int count, char force);

    GroupSorting* FilterByWidth(TimerThread* job, int validCount, int* outCount, int mode,
                                int maxChars, unsigned* pairIndex);
    GroupSorting* FilterByHeight(TimerThread* job, int validCount, int* outCount, int mode,
                                 char* changed);

    // Rotation and slant correction of a whole group.
    GroupSorting* RotateGroupsByAngle(TimerThread* job, PointCluster& cluster, float angle,
                                      int validCount, char force, int mode);
    GroupSorting* DoFixSlash(TimerThread* job, PointCluster& cluster, int mode, FloatPoint pivot);
    void CalculateMemberSlopeByAverage(TimerThread* job, PointCluster& cluster, int mode,
                                       FloatPoint pivot);
    GroupSorting* RevertUpSideDown(TimerThread* job, PointCluster& cluster);

    // Plate geometry.
    float FindArcSectorDegree(TimerThread* job, PointCluster& cluster, int unused,
                              int memberCount);
    GroupSorting* GSSplitFatChars(TimerThread* job, int debugIndex, int* badPieces, float unused);

    // False when this member's captured glyph is a "1" whose stroke goes on
    // above and below it: a piece of the plate frame (in completion/).
    bool CheckValid1BothEnd(MyBitMapClass& plate, MyRGB letter);

    // Releases the three glyphs and frees the relation chain (not `next`).
    void ReleaseOwned();
};

// Appends copies of the given members to a new chain; returns its head with
// lastGroup set (null for none).
GroupSorting* NewGroupOfCopies(GroupSorting* const* members, int count);
