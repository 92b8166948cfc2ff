/*
 * Turns 32-bit bitmaps into 24-bit BMP files and names the samples a plate reading leaves behind.
 * The sample savers check their folder setting, build a cleaned name with SafeSampleName and
 * FormatSamplePath, and pass the bitmap to Save1BitmapLocal, which reorders the pixels for
 * generateBitmapImage to write. Two atomic counters record files written and refused. A sample
 * skipped for a missing folder setting or image returns early and reaches neither the log nor the
 * counters.
 */
#include "foundation/bitmap_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/bitmap.h"
#include "interface/paths.h"
#include "platform/log.h"
#include "qorim/qorim.h"
#include "results/alpha_beta_lpr.h"
#include "segmentation/contours.h"
#include "segmentation/photo_bits.h"

std::atomic<uint8_t> myLearnCharBits{0};

namespace {

// Two readings of the same plate on two threads would otherwise write the
// same file (and the same temporary file) at once.
std::mutex saveLock;

std::atomic<int64_t> filesWritten{0};
std::atomic<int64_t> filesFailed{0};

// BMP keeps sizes in 32 bits; readers take them as signed.
constexpr uint64_t kMaxBitmapFileSize = 0x7fffffff;

void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

bool SafeNameChar(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '-'; }

// The file size, or 0 when the image cannot be a BMP file.
uint64_t BitmapFileSize(int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    // The 64-bit arithmetic lets an oversized product be compared with the limit instead of
    // wrapping. A 5 x 2 image has 15-byte rows padded to 16, so it takes 16 * 2 + 54 = 86 bytes.
    const uint64_t stride = 3 * static_cast<uint64_t>(width) + BitmapRowPadding(width);
    const uint64_t size = stride * static_cast<uint64_t>(height) + kBitmapHeadersSize;
    return size <= kMaxBitmapFileSize ? size : 0;
}

bool Failed(const char* why, const char* path) {
    LogD("bitmap file <%s> not written: %s\n", path, why);
    filesFailed.fetch_add(1, std::memory_order_relaxed);
    return false;
}

// Writes headers and rows into an open file; false on any short write.
bool WriteBitmapRows(FILE* f, const uint8_t* pixels, int width, int height) {
    uint8_t headers[kBitmapHeadersSize];
    const int padding = BitmapRowPadding(width);
    createBitmapFileHeader(height, 3 * width + padding, headers);
    createBitmapInfoHeader(height, width, headers + kBitmapFileHeaderSize);
    if (std::fwrite(headers, 1, sizeof headers, f) != sizeof headers) return false;
    const uint8_t zeros[3] = {0, 0, 0};
    const size_t row = 3 * static_cast<size_t>(width);
    for (int y = 0; y < height; y++) {
        if (std::fwrite(pixels + row * y, 1, row, f) != row) return false;
        if (padding > 0 && std::fwrite(zeros, 1, padding, f) != static_cast<size_t>(padding))
            return false;
    }
    return true;
}

}  // namespace

void createBitmapFileHeader(int height, int stride, uint8_t header[kBitmapFileHeaderSize]) {
    std::memset(header, 0, kBitmapFileHeaderSize);
    header[0] = 'B';
    header[1] = 'M';
    Put32(header + 2, static_cast<uint32_t>(stride) * static_cast<uint32_t>(height) +
                          kBitmapHeadersSize);
    Put32(header + 10, kBitmapHeadersSize);
}

void createBitmapInfoHeader(int height, int width, uint8_t header[kBitmapInfoHeaderSize]) {
    std::memset(header, 0, kBitmapInfoHeaderSize);
    Put32(header, kBitmapInfoHeaderSize);
    Put32(header + 4, static_cast<uint32_t>(width));
    // A positive height tells readers the rows run bottom to top, the order Save1BitmapLocal
    // produces.
    Put32(header + 8, static_cast<uint32_t>(height));
    Put16(header + 12, 1);
    Put16(header + 14, 24);
}

bool generateBitmapImage(const uint8_t* pixels, int width, int height, const char* path) {
    if (path == nullptr || path[0] == '\0') return Failed("no file name", "");
    if (pixels == nullptr || BitmapFileSize(width, height) == 0)
        return Failed("no pixels or a size a BMP cannot hold", path);
    // A crash or a full disk must never leave a cut-off file where a good
    // one was: the new file gets its name only once it is complete.
    const std::string temp = std::string(path) + "." + std::to_string(getpid()) + ".temp";
    // Held through the rename or cleanup. The temporary name differs between processes but not
    // between threads, so within one process only this lock keeps two savers of the same path
    // apart.
    std::lock_guard<std::mutex> hold(saveLock);
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr) return Failed(std::strerror(errno), path);
    // The order matters: fflush hands the buffered bytes to the system and fsync pushes them to
    // disk, both before the rename gives the file its final name.
    bool done = WriteBitmapRows(f, pixels, width, height) && std::fflush(f) == 0 &&
                fsync(fileno(f)) == 0;
    // Read errno at once, because fclose and remove may overwrite it.
    int error = done ? 0 : errno;
    if (std::fclose(f) != 0 && done) {
        done = false;
        error = errno;
    }
    // The temporary file sits in the same folder as path, so the rename stays within one file
    // system and replaces an existing file in one step.
    if (done && std::rename(temp.c_str(), path) != 0) {
        done = false;
        error = errno;
    }
    if (!done) {
        std::remove(temp.c_str());
        return Failed(error != 0 ? std::strerror(error) : "write failed", path);
    }
    filesWritten.fetch_add(1, std::memory_order_relaxed);
    return true;
}

bool Save1BitmapLocal(const MyBitMapClass& bitmap, const char* path) {
    const int w = bitmap.width, h = bitmap.height;
    // A row must hold 4 bytes per pixel, which also turns away a negative rowBytes. The size check
    // bounds the buffer allocated below to less than 2 GB.
    if (bitmap.bits == nullptr || w <= 0 || h <= 0 ||
        static_cast<int64_t>(bitmap.rowBytes) < 4 * static_cast<int64_t>(w) ||
        BitmapFileSize(w, h) == 0)
        return Failed("not a bitmap that can be saved", path != nullptr ? path : "");
    std::vector<uint8_t> rows;
    try {
        rows.resize(3 * static_cast<size_t>(w) * static_cast<size_t>(h));
    } catch (const std::bad_alloc&) {
        return Failed("out of memory", path != nullptr ? path : "");
    }
    uint8_t* out = rows.data();
    // BMP wants the bottom row first, so for h = 3 the rows are taken in the order 2, 1, 0.
    // Starting each at Row(y) skips any bytes beyond width.
    for (int y = h - 1; y >= 0; y--) {
        const MyRGB* src = bitmap.Row(y);
        for (int x = 0; x < w; x++) {
            *out++ = src[x].b;
            *out++ = src[x].g;
            *out++ = src[x].r;
        }
    }
    return generateBitmapImage(rows.data(), w, h, path);
}

// Works byte by byte, so a multi-byte character becomes several underscores, and "ab-1" becomes
// "__-1". A null text gives an empty string; capacity 0 writes nothing, not even a terminator.
void SafeSampleName(const char* text, char* out, size_t capacity) {
    if (capacity == 0) return;
    size_t n = 0;
    for (; text != nullptr && text[n] != '\0' && n + 1 < capacity; n++)
        out[n] = SafeNameChar(text[n]) ? text[n] : '_';
    out[n] = '\0';
}

bool FormatSamplePath(char* out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length the full text needs, so 300 or more means out was cut short. No
    // size is passed in, so out must have room for kSamplePathCapacity bytes.
    const int n = std::vsnprintf(out, kSamplePathCapacity, format, args);
    va_end(args);
    if (n >= 0 && n < kSamplePathCapacity) return true;
    LogD("bitmap path of 300 characters or more skipped: %.64s...\n", out);
    out[0] = '\0';
    filesFailed.fetch_add(1, std::memory_order_relaxed);
    return false;
}

void MakeSampleFolder(const char* path) {
    // mkdir makes one level only, so a nested folder needs its parent made first. Errors other
    // than a missing parent pass silently here.
    if (mkdir(path, 0777) != 0 && errno == ENOENT) LogD("error %d,no such file or dir \n", 2);
}

bool Save1LprByLocal(AlphaBetaLPR& reading, const char*) {
    if (lpr_temp_path[0] == '\0' || reading.bits == nullptr) return false;
    MakeSampleFolder(lpr_temp_path);
    char text[16], plateFile[kSamplePathCapacity], path[kSamplePathCapacity];
    SafeSampleName(reading(), text, sizeof text);
    std::snprintf(plateFile, sizeof plateFile, "%s.bmp", text);
    // For the text AB-12 the file is lpr_AB-12.bmp; plateFile gets AB-12.bmp without the prefix,
    // and lprFile the name with it.
    if (!FormatSamplePath(path, "%s/lpr_%s", lpr_temp_path, plateFile)) return false;
    if (!Save1BitmapLocal(*reading.bits, path)) return false;
    std::memcpy(reading.plateFile, plateFile, sizeof reading.plateFile);
    std::snprintf(reading.lprFile, sizeof reading.lprFile, "lpr_%s.bmp", text);
    return true;
}

bool Save1PhotoLocal(AlphaBetaLPR& reading) {
    // Without a folder the path would name the root of the file system.
    if (lpr_temp_path[0] == '\0' || reading.photoBits == nullptr) return false;
    MakeSampleFolder(lpr_temp_path);
    char id[sizeof reading.photoId], path[kSamplePathCapacity];
    SafeSampleName(reading.photoId, id, sizeof id);
    if (!FormatSamplePath(path, "%s/photo_%s.bmp", lpr_temp_path, id)) return false;
    if (!Save1BitmapLocal(*reading.photoBits, path)) return false;
    std::snprintf(reading.photoFile, sizeof reading.photoFile, "photo_%s.bmp", id);
    return true;
}

// The unnamed parameters are ignored. A character outside 0-9, A-Z and '-' is filed under '_'. For
// A, score 0.5, plate AB12 and description x=3 the file is A/A-0.5000-AB12-x=3.bmp, and a later
// sample with the same values replaces it.
bool Save1CharBitsLocal(const char*, const MyBitMapClass& bitmap, char character,
                        const char* plateText, int, float score, const char*, const char*,
                        const char* description) {
    if (charbits_path[0] == '\0' || character == '\0') return false;
    const char c = SafeNameChar(character) ? character : '_';
    char plate[16], folder[kSamplePathCapacity], path[kSamplePathCapacity];
    SafeSampleName(plateText, plate, sizeof plate);
    // The description is the engine's own "x=.._d=.." text; only its
    // letters, digits, '=', '_' and '-' may reach the name.
    std::string about = description != nullptr ? description : "";
    for (char& ch : about)
        if (!SafeNameChar(ch) && !(ch >= 'a' && ch <= 'z') && ch != '=' && ch != '_') ch = '_';
    MakeSampleFolder(charbits_path);
    if (!FormatSamplePath(folder, "%s/%c", charbits_path, c)) return false;
    MakeSampleFolder(folder);
    if (!FormatSamplePath(path, "%s/%c-%.4f-%s-%s.bmp", folder, c, score, plate, about.c_str()))
        return false;
    return Save1BitmapLocal(bitmap, path);
}

// Saves at most one frame per 500 ms across all Contours objects, since the timer state is static.
// The first call only starts the clock: calls at 0, 300, 600, 900 and 1200 ms save at 600 and
// 1200.
void Contours::Save1PhotoByTimer(MyBitMapClass* frame) {
    using Clock = std::chrono::steady_clock;
    static std::mutex timerLock;
    static bool started = false;
    static Clock::time_point lastSave;
    {
        // Covers only the timer state, so a slow file write doesn't hold up threads that merely
        // check the time.
        std::lock_guard<std::mutex> hold(timerLock);
        const Clock::time_point now = Clock::now();
        if (!started) {
            started = true;
            lastSave = now;
        }
        if (now - lastSave < std::chrono::milliseconds(500)) return;
        // The slot is taken before the frame and folder are checked, so a call that then saves
        // nothing still starts a new wait.
        lastSave = now;
    }
    // Without a folder the path would name one beside the working folder.
    if (frame == nullptr || lpr_temp_path[0] == '\0') return;
    char folder[kSamplePathCapacity], id[sizeof photoId], path[kSamplePathCapacity];
    if (!FormatSamplePath(folder, "%s_photos", lpr_temp_path)) return;
    MakeSampleFolder(folder);
    SafeSampleName(GetPhotoId(), id, sizeof id);
    if (!FormatSamplePath(path, "%s/%s.bmp", folder, id)) return;
    Save1BitmapLocal(*frame, path);
}

int64_t GetFileSize(const char* path) {
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

int64_t FdGetFileSize(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

// The two loads are separate, so while another thread is saving, the pair may not belong to one
// moment.
BitmapFileCounts GetBitmapFileCounts() {
    return BitmapFileCounts{filesWritten.load(std::memory_order_relaxed),
                            filesFailed.load(std::memory_order_relaxed)};
}

extern "C" QORIM_API void qorim_set_learn_flag(int32_t on) { myLearnCharBits.store(on != 0 ? 1 : 0); }
