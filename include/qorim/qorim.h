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

/* ---- Platform hooks -------------------------------------------------- */

/* Receives every diagnostic line (priority 3, tag "qorim"). With no sink
 * set, lines go to stderr when the environment has QORIM_LOG=1 and are
 * dropped otherwise. Pass NULL to remove the sink. */
typedef void (*qorim_log_sink)(void* context, int priority, const char* tag,
                               const char* line);
QORIM_API void qorim_set_log_sink(qorim_log_sink sink, void* context);

#ifdef __cplusplus
}
#endif

#endif /* QORIM_QORIM_H */
