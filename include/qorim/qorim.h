/* qorim: licence-plate recognition engine, C interface for hosts.
 *
 * This is the only header a host includes. Every function here is exported
 * under its plain (unmangled) name, so an FFI binding can be generated from
 * this file alone. Pixels are 32-bit, bytes in memory order b, g, r, a.
 *
 * Lifecycle: load the library, apii_init_ocr_pattern(), any number of
 * apii_DoOCRImage() calls, apii_dispose_ocr_pattern(). Initialisation and
 * disposal must not run while a recognition call is in progress.
 */
#ifndef QORIM_QORIM_H
#define QORIM_QORIM_H

#include <stddef.h>
#include <stdint.h>

#if defined(QORIM_BUILDING_LIBRARY)
#define QORIM_API __attribute__((visibility("default")))
#else
#define QORIM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Records a host reads ------------------------------------------- */

/* A 32-bit bitmap as the engine lays it out. Pixel (x, y) starts at
 * bits + y * rowBytes + 4 * x. */
typedef struct QorimBitmap {
    uint8_t* bits;
    int32_t rowBytes;
    int32_t width;
    int32_t height;
    uint8_t ownsBits;
} QorimBitmap;

/* The plate image handed to the result callback: a bitmap followed by its
 * reference count. The count sits in the bitmap's tail padding (offset 24
 * on 64-bit hosts), which is why this is not declared as a nested struct. */
typedef struct QorimPhotoBits {
    uint8_t* bits;
    int32_t rowBytes;
    int32_t width;
    int32_t height;
    uint8_t ownsBits;
    int32_t retainCount;
} QorimPhotoBits;

/* A score: the mean character score and how many scores were summed. */
typedef struct QorimScore {
    float value;
    int32_t valid;
    uint8_t fussy;
    uint8_t weakCount;
} QorimScore;

/* The leading fields of the result record handed to the callback. The
 * record is larger; a host reads only these. The plate text is at offset 0,
 * zero-terminated, at most 12 characters, e.g. "BBH-6303". */
typedef struct QorimResult {
    char text[16];
    int16_t textSize;
    int16_t charHeight;
    int16_t division;
    QorimScore score;
} QorimResult;

/* ---- Recognition ----------------------------------------------------- */

/* Called once per result, best first, on the thread that called
 * apii_DoOCRImage and before it returns. `result` and `plateImage` (a
 * QorimPhotoBits address, or 0) belong to the engine and are valid only
 * during the call: copy what you keep. */
typedef void (*apii_ocr_callback)(intptr_t userData, const QorimResult* result,
                                  float averageScore, float charHeight,
                                  intptr_t plateImage);

/* Loads the binary pattern package. Returns a status text on success, NULL
 * on failure (an earlier package then stays in use). A file that fails to
 * load is left on disk. */
QORIM_API const char* apii_init_ocr_pattern(const char* patternPath);

/* Recognises the plates in one frame. The rectangle (x, y, w, h) is clipped
 * to the frame; a rectangle wholly outside it, a non-positive size, a
 * rowBytes below 4 * width or a NULL callback is refused (logged, no
 * callback). The low 16 bits of minDiagonal set the smallest glyph kept. */
QORIM_API void apii_DoOCRImage(uint8_t* bits, int32_t rowBytes, int32_t width,
                               int32_t height, int32_t x, int32_t y, int32_t w,
                               int32_t h, int32_t minDiagonal,
                               apii_ocr_callback callback, intptr_t userData);

/* Frees the loaded pattern package, if any. */
QORIM_API void apii_dispose_ocr_pattern(void);

/* Path setters. A path of 300 characters or more (or NULL) is refused and
 * the previous path kept. */
QORIM_API void init_pattern_path(const char* path);
QORIM_API void init_charbits_path(const char* path);
QORIM_API void init_lpr_temp_path(const char* path);

/* Sample saving. Once init_charbits_path has a folder, every accepted plate
 * reading with a mean score of 0.3 or more is saved as 24-bit BMP files:
 * with init_lpr_temp_path set, its plate image as <folder>/lpr_<TEXT>.bmp
 * and its frame as <folder>/photo_<TEXT>.bmp; with the learn flag on (off
 * by default), each character scoring from 0.3 to below 1 as
 * <charbits>/<C>/<C>-<score>-<TEXT>-x=.._d=.._gh=.._ch=.._f=...bmp. In
 * names, anything but 0-9, A-Z and '-' is written as '_'. Files appear
 * complete or not at all; failures are logged. */
QORIM_API void qorim_set_learn_flag(int32_t on);

/* Motion areas, for a fixed camera: with the switch on (non-zero),
 * apii_DoOCRImage recognises only the areas of the rectangle that changed
 * since the previous frame (blobs of changed pixels of at least 50 x 50,
 * overlapping ones merged). The first frame after switching on, and a frame
 * whose rowBytes or height differs from the previous one, only primes the
 * detector and gives no results. Each area searched is outlined in opaque
 * red (b 0, g 0, r 255, a 255) on its own edge pixels in the caller's frame
 * buffer; nothing outside the frame is written. Off by default. Set it
 * before the first frame, never while a recognition call runs; a change
 * forgets the stored frame. One detector serves the process, so with the
 * switch on frames from several cameras must not be interleaved. */
QORIM_API void qorim_set_motion_areas(int32_t on);

/* The minimum glyph size of a crowded level on the camera-frame road
 * (apii_DoOCRImage): with a non-zero value (the default, 2) a level of more
 * than 100 valid glyphs keeps only glyphs of diagonal 36 or more, one of more
 * than 50 listed glyphs 28 or more, because a phone points at the plate.
 * 0 keeps every glyph from minDiagonal up. Set it between calls. */
QORIM_API void qorim_set_adaptive_size(int32_t value);

/* The second reader: a compact classifier shipped beside the pattern
 * package (the package's path with its extension replaced by ".reader",
 * loaded by apii_init_ocr_pattern; missing or damaged, the matcher reads
 * alone and the log says why). It is asked only about characters the
 * matcher leaves unread or scores below 0.3, and reads them when it is
 * sure, with a score from 0.3 to 0.5; what the matcher reads alone is
 * never changed. On (non-zero) or off (0, the default) for the whole
 * process; set it between calls. */
QORIM_API void qorim_set_second_reader(int32_t on);

/* ---- Still photos ---------------------------------------------------- */

/* A camera frame gives one grey-level division per apii_DoOCRImage call,
 * and the next frame the next one. A still photo (a gallery picture, an
 * upload, a parking camera's shot) has no next frame: qorim_read_still reads
 * it under all seven divisions, groups the readings by plate (boxes that
 * overlap by at least half of the smaller one) and returns one answer per
 * plate, with its other texts as ranked candidates. */

typedef struct QorimPoint {
    float x;
    float y;
} QorimPoint;

/* One text read for a plate. */
typedef struct QorimCandidate {
    char text[16];        /* zero-terminated, at most 12 characters */
    int32_t confidence;   /* 0 to 100, see QorimPlate */
    float averageScore;   /* mean character score of its readings, 0 to 1 */
    float scoreSum;       /* summed over the readings merged into it */
    int32_t readings;     /* how many readings were merged into it */
    int32_t divisions;    /* how many of the seven divisions read it */
    uint8_t plateShape;   /* 1 when the text has the shape of a Taiwanese plate */
} QorimCandidate;

/* One plate of a still. `text` and `confidence` are those of candidates[0].
 *
 * Confidence, 0 to 100: how likely the text is the plate's exact text,
 * learnt from labelled synthetic frames (divisions agreeing, plate shape,
 * character scores, the share of the plate's readings behind the text).
 * README gives, for real photos, how often a text at or above a threshold
 * is right; as a rule of thumb, act on 50 or more, look at lower ones.
 *
 * Corners: the plate band as read (the character row with its margin) in
 * pixels of the frame passed in, clockwise from the top left of the text:
 * top left, top right, bottom right, bottom left; all four are 0 when
 * `located` is 0. `image` is the upright cut plate, owned by the still
 * (bits NULL when there is none); copy its pixels to keep them. */
typedef struct QorimPlate {
    char text[16];
    int32_t confidence;
    QorimPoint corners[4];
    uint8_t located;
    float charHeight;     /* character height in frame pixels */
    int32_t division;     /* the division whose reading gave corners and image */
    int32_t candidateCount;             /* at least 1 */
    const QorimCandidate* candidates;   /* best first, owned by the still */
    QorimBitmap image;
} QorimPlate;

/* How a still is read. Fill with qorim_still_default_options, then change
 * fields. `structSize` lets a host built against an older header (a shorter
 * record) use a newer library: fields it lacks keep their defaults. */
typedef struct QorimStillOptions {
    int32_t structSize;     /* sizeof(QorimStillOptions) */
    int32_t adaptiveSize;   /* crowded-level size rule; 0 (default) for stills */
    int32_t maxCandidates;  /* candidates kept per plate, 1 to 16; default 5 */
    int32_t threads;        /* divisions read side by side, 1 to 64; default 1 */
    int32_t minDiagonal;    /* smallest glyph kept, 1 to 65535; default 9 */
    int32_t minConfidence;  /* plates whose confidence is lower are left out,
                               0 to 100; default 25 (0 gives every plate read) */
} QorimStillOptions;

/* Writes the defaults into the first `structSize` bytes of `options`
 * (pass sizeof(QorimStillOptions)), structSize included; nothing beyond. */
QORIM_API void qorim_still_default_options(QorimStillOptions* options, int32_t structSize);

/* Status of qorim_read_still. Only QORIM_OK has looked at the whole
 * rectangle: every other status means "could not look", never "no plate". */
#define QORIM_OK 0
#define QORIM_REFUSED 1           /* bad arguments: logged why */
#define QORIM_NO_PACKAGE 2        /* no pattern package loaded */
#define QORIM_OUT_OF_MEMORY 3     /* memory ran out: some level was not read
                                     whole (a failure of another call in the
                                     process meanwhile counts too) */

typedef struct QorimStill QorimStill;

/* Reads one still: `bits` as for apii_DoOCRImage (32-bit b, g, r, a pixels,
 * rowBytes apart), the rectangle (x, y, w, h) clipped to the frame, options
 * NULL for the defaults. On QORIM_OK *out receives a still the caller frees
 * with qorim_free_still (it may hold no plate); on any other status *out is
 * NULL. The frame is only read, never kept. Runs on the calling thread (and
 * options->threads - 1 more); must not overlap apii_init_ocr_pattern or
 * apii_dispose_ocr_pattern. */
QORIM_API int32_t qorim_read_still(const uint8_t* bits, int32_t rowBytes, int32_t width,
                                   int32_t height, int32_t x, int32_t y, int32_t w,
                                   int32_t h, const QorimStillOptions* options,
                                   QorimStill** out);

/* Plates of a still, best first: a count (0 for NULL) and the plate at
 * index 0 ... count - 1 (NULL out of range), valid until the still is freed. */
QORIM_API int32_t qorim_still_plate_count(const QorimStill* still);
QORIM_API const QorimPlate* qorim_still_plate(const QorimStill* still, int32_t index);

/* Where a still's time went, in milliseconds summed over its divisions
 * (wall time of each division, and CPU time of every thread that worked). */
typedef struct QorimStillTimes {
    double totalMs;
    double segmentationMs;  /* everything outside plate search and capture */
    double plateSearchMs;
    double cutMs;           /* the capture less its reading and completion */
    double readingMs;
    double completionMs;
    double cpuMs;
    int32_t width;          /* the size the still was read at */
    int32_t height;
} QorimStillTimes;
/* 0 and all zero for NULL, else 1. */
QORIM_API int32_t qorim_still_times(const QorimStill* still, QorimStillTimes* times);

/* Frees a still and everything it owns; NULL is ignored. Free each still
 * once. */
QORIM_API void qorim_free_still(QorimStill* still);

/* ---- Learning tool --------------------------------------------------- */

/* A character area inside a bitmap, in pixels (right and bottom edges
 * exclusive): the layout of the engine's FloatRect. */
typedef struct QorimFloatRect {
    float x;
    float y;
    float width;
    float height;
} QorimFloatRect;

#ifndef __cplusplus
#include <stdbool.h>
/* The engine's own names for the records above. */
typedef QorimBitmap MyBitMapClass;
typedef QorimFloatRect FloatRect;
#endif

/* Engine objects a host only passes back. */
typedef struct OCRMatchPattern OCRMatchPattern;
typedef struct TimerThread TimerThread;
typedef struct CharMaps CharMaps;

/* Reading mode: 0 normal, any other value the fussy fallback. */
typedef int32_t QorimWithFussy;

/* Creates a pattern package for teaching. With a base name the package is
 * "<base>-8-6-16_lpr" and saves its text form beside it; it starts with the
 * package file at the pattern path when that loads. *status is 0 when the
 * file was loaded (or no base was given), 2 when the package started empty.
 * Free it with DeleteFontPatternPackage. */
QORIM_API OCRMatchPattern* NewFontPatternPackage(char* status, const char* base);
/* Destroys a package; NULL is ignored. */
QORIM_API void DeleteFontPatternPackage(OCRMatchPattern* pattern);
/* Saves the package's text form (header and per-character counts only; it
 * fails while the package holds entries and keeps the previous file). */
QORIM_API void SavePackagePattern(OCRMatchPattern* pattern);
/* Saves the package's entries as a binary package file that
 * apii_init_ocr_pattern loads: written to path + ".temp", then renamed over
 * path. Non-zero on success; on failure the previous file is untouched. */
QORIM_API int32_t SavePackageBinary(OCRMatchPattern* pattern, const char* path);
/* Teaches one sample of the character `code` (1 to 90, "0"-"9", "A"-"Z").
 * Samples the package already reads with a score above 0.99 are skipped.
 * True when the sample was learnt. The bitmap stays the caller's. */
QORIM_API bool MyInsert1Char_Learn1Char(TimerThread* job, OCRMatchPattern* pattern, short code,
                                        QorimBitmap* sample, QorimWithFussy fussy,
                                        QorimFloatRect area, float aspect, char* name,
                                        int32_t unused, char* out);
/* Reads one character into `board` unless the pattern is NULL, the area is
 * narrower or lower than 2 or the aspect exceeds 0.9. */
QORIM_API void GlobalDoOCR1Char(TimerThread* job, OCRMatchPattern* pattern, CharMaps* board,
                                QorimBitmap* bitmap, QorimWithFussy fussy, QorimFloatRect area,
                                float aspect);
/* A process-wide buffer of 300 characters for the tool's character file
 * path; the library neither reads nor writes it. */
QORIM_API char* GetCharFilePath(void);
QORIM_API void CompareTraitsBits(void);

/* ---- Learning tool: inside a segmentation ---------------------------- */

/* A level (one segmentation of one region under one grey division) and an
 * image selector (the settings and the reading collection of a plate
 * search): engine objects a host holds and passes back. Bitmaps these
 * functions fill are the caller's and hold owned pixels afterwards: pass
 * zeroed records, and free them with FreeBitmapBits. */
typedef struct Contours Contours;
typedef struct ImageSelClass ImageSelClass;

/* Segments the region (x, y, w, h) of `image` (clipped to it) under
 * `division` (0, 1: colour-delta modes; 2 ... 254 grey thresholds; 255
 * colour only) without searching plates. The level keeps its own copy of
 * the pixels. NULL when nothing could be segmented. Free it with
 * DeleteLearningLevel. */
QORIM_API Contours* NewLearningLevel(const QorimBitmap* image, int32_t x, int32_t y, int32_t w,
                                     int32_t h, int32_t division);
QORIM_API void DeleteLearningLevel(Contours* level);
/* A selector with its own reading collection, reading with the package
 * loaded at this call (dispose the selector before that package). With
 * `twoPass`, every plate found is segmented and read again from its plate
 * image. Free it with DeleteLearningSelector. */
QORIM_API ImageSelClass* NewLearningSelector(int32_t division, int32_t twoPass);
QORIM_API void DeleteLearningSelector(ImageSelClass* selector);
/* Hands the selector's collected readings, merged and ranked, to `callback`
 * as apii_DoOCRImage does; returns how many. */
QORIM_API int32_t GetLearningResults(ImageSelClass* selector, apii_ocr_callback callback,
                                     intptr_t userData);

/* Runs the plate search on a level, its readings going to the selector; a
 * level searched before shows its earlier readings again instead. Returns
 * the level's glyph count, 0 for a NULL level or selector, without a usable
 * package (logged "ocr pattern is empty"), or in two-pass mode without a
 * collection. `job` may be NULL. */
QORIM_API int32_t GetRectLists(TimerThread* job, Contours* level, ImageSelClass* selector);
/* One line describing glyph `index` (0 ... count - 1) of the level:
 * "id%d,flag%d,x%d(%.1f,%.1f: %.1f,%.1f)members%d,count%d,radius%.2f,
 * plane %d,neighbor%d,linked%d\n" (identifier, status, group tag, box,
 * group members, pixels, radius, plane, relations held and taken part in).
 * "" for a NULL level, an index out of range or without a usable package.
 * Valid until the next call of the same function. */
QORIM_API const char* GetRectListItemsByIndex(Contours* level, int32_t index);
/* The line of the first glyph whose identifier is `id`, or "". */
QORIM_API const char* GetRectListItemsByGInfoID(Contours* level, int32_t id);
/* Clears `out` and paints glyph `index` into it as reading paints it (at
 * most 24 x 24); *aspect receives its width / height, *tag (may be NULL)
 * its group tag or 0. False for a NULL level or aspect, or an index out of
 * range. `colourMode` is read as a signed byte on every processor: -2 red
 * ink, -1 white, 0 black, any other a colour from the group tag. */
QORIM_API bool GetBitsBlock(TimerThread* job, QorimBitmap* out, Contours* level, int32_t index,
                            char colourMode, float* aspect, int32_t* tag);
/* Marks glyph `index` as the selected one; nothing for a bad index. */
QORIM_API void SelectByToggle(Contours* level, int32_t index);
/* Makes `out` an owned copy of the w x h region of `source` at (x, y).
 * False, and `out` empty, when the region is not wholly inside the source
 * or too large. */
QORIM_API bool CutByClip(const QorimBitmap* source, int32_t x, int32_t y, int32_t w,
                         int32_t h, QorimBitmap* out);
/* Fills `out` with the centre lines of the dark strokes of `bitmap`: black
 * one-pixel lines on white, the bitmap's size. */
QORIM_API bool ParseTraceStroke(const QorimBitmap* bitmap, QorimBitmap* out);
/* Frees a bitmap's owned pixels and clears it. */
QORIM_API void FreeBitmapBits(QorimBitmap* bitmap);

/* Hooks other platforms fill: here SendBitmap2Save only logs and the rest
 * do nothing. */
QORIM_API void SendBitmap2Save(void);
QORIM_API void SaveBitmapDotMatrix(void);
QORIM_API void MyTerminal(const char* text);
QORIM_API void CheckBitmap(const QorimBitmap* bitmap);
QORIM_API void CheckBitmapCatched(const QorimBitmap* bitmap);
/* 2, the code of this engine's platform. */
QORIM_API int32_t GetPlatform(void);
/* The time of day: microseconds since the epoch, and seconds. */
QORIM_API int64_t GetImageID(void);
QORIM_API double GetImageTimeStamp(void);

/* ---- Platform hooks -------------------------------------------------- */

/* Receives every diagnostic line (priority 3, tag "qorim"). With no sink
 * set, lines go to stderr when the environment has QORIM_LOG=1 and are
 * dropped otherwise. Pass NULL to remove the sink. */
typedef void (*qorim_log_sink)(void* context, int priority, const char* tag,
                               const char* line);
QORIM_API void qorim_set_log_sink(qorim_log_sink sink, void* context);

/* A hand-off record: one plate of a video stream (kind "lpr_no") or an
 * engine message (kind "error", e.g. message "pattern empty error" when the
 * package is empty during recognition). Texts are zero-terminated; absent
 * ones are "". For a plate, `score` holds the score sum over the frames the
 * plate was seen in and the number of scores summed (its average is
 * value / valid); `message` is "div=%d high=%d bits%dx%d" with division,
 * character height, frame width and height. `image` is the plate image
 * (owned by the record; bits NULL when there is none, as for every plate
 * record). */
typedef struct QorimHandoffRecord {
    char kind[32];
    QorimBitmap image;
    char fileName[64];   /* plate image file name, or "error" */
    char text[128];      /* plate text, or "error" */
    int32_t division;    /* grey-level division of the reading's level */
    int32_t charHeight;  /* character height in pixels */
    QorimScore score;
    const char* message;
    char photoId[64];     /* frame identifier */
    char ordinalText[32]; /* the candidate ordinal in decimal */
    char lprFile[300];    /* "lpr_<TEXT>.bmp" when the plate image was saved */
    char photoFile[300];  /* "photo_<TEXT>.bmp" when the frame was saved */
} QorimHandoffRecord;

/* Receives every hand-off record, on the engine thread that made it. The
 * record and everything it points to belong to the engine and are valid only
 * during the call: copy what you keep. Calls are serialised. With no hook set
 * a record is dropped. Pass NULL to remove the hook; once that returns, the
 * old hook is not running and will not be called again. The hook may set or
 * remove the hook, and must not start a recognition. */
typedef void (*qorim_handoff_hook)(void* context, const QorimHandoffRecord* record);
QORIM_API void qorim_set_handoff_hook(qorim_handoff_hook hook, void* context);

#ifdef __cplusplus
}
#endif

#endif /* QORIM_QORIM_H */
