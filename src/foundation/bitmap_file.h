// Bitmap files: the 24-bit BMP writer, and the samples a reading leaves
// behind for learning (plate image, frame, one file per character).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

class MyBitMapClass;
class AlphaBetaLPR;

constexpr int kBitmapFileHeaderSize = 14;
constexpr int kBitmapInfoHeaderSize = 40;
constexpr int kBitmapHeadersSize = kBitmapFileHeaderSize + kBitmapInfoHeaderSize;
constexpr int kSamplePathCapacity = 300;  // 299 characters and a terminator

// Zero bytes after each row of `width` 3-byte pixels, to a multiple of 4.
inline int BitmapRowPadding(int width) { return (4 - (3 * width) % 4) % 4; }

// `stride` is the padded row length in bytes.
void createBitmapFileHeader(int height, int stride, uint8_t header[kBitmapFileHeaderSize]);
void createBitmapInfoHeader(int height, int width, uint8_t header[kBitmapInfoHeaderSize]);

// Writes rows of b, g, r pixels given bottom row first without padding. The
// file is written under a temporary name and renamed over `path` only when
// complete, under the one saving lock. False, logged, when anything fails;
// an earlier file at `path` is then untouched.
bool generateBitmapImage(const uint8_t* pixels, int width, int height, const char* path);
// A 32-bit bitmap as a 24-bit BMP (alpha dropped).
bool Save1BitmapLocal(const MyBitMapClass& bitmap, const char* path);

// The reading's plate image as "<lpr_temp_path>/lpr_<TEXT>.bmp"; sets
// plateFile and lprFile only when the file was written.
bool Save1LprByLocal(AlphaBetaLPR& reading, const char* unused);
// The reading's frame image as "<lpr_temp_path>/photo_<photoId>.bmp"; sets
// photoFile only when the file was written.
bool Save1PhotoLocal(AlphaBetaLPR& reading);
// One normalised character as
// "<charbits_path>/<c>/<c>-<score>-<plate>-<description>.bmp".
bool Save1CharBitsLocal(const char* unused1, const MyBitMapClass& bitmap, char character,
                        const char* plateText, int unused5, float score, const char* unused7,
                        const char* unused8, const char* description);

// Size of a file in bytes, or -1 when it cannot be examined.
int64_t GetFileSize(const char* path);
int64_t FdGetFileSize(int fd);

// A text as it may appear in a sample file name: everything but 0-9, A-Z
// and '-' becomes '_', so no text can name another folder. Truncated to
// fit `capacity` (terminator included).
void SafeSampleName(const char* text, char* out, size_t capacity);

// Formats a path into out[kSamplePathCapacity]; false (logged, nothing to
// save) when it would not fit, so a long path never becomes another name.
bool FormatSamplePath(char* out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Creates a sample folder; a missing parent is logged, an existing folder
// is the normal case.
void MakeSampleFolder(const char* path);

// Set through the host export: every selector saves character samples as
// if its learnFlag were set.
extern std::atomic<uint8_t> myLearnCharBits;

// Bitmap files written and refused (failed or skipped) since load, so a
// tool can tell its user what saving did.
struct BitmapFileCounts {
    int64_t written;
    int64_t failed;
};
BitmapFileCounts GetBitmapFileCounts();
