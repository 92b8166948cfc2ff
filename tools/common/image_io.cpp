// PNG, JPEG and BMP files in the engine's b, g, r, a layout.
//
// Every decoder checks the declared size before it allocates, and every
// library error comes back as a message instead of an abort: the command is
// pointed at arbitrary files.
#include "common/image_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include "common/exif_orientation.h"
#include "common/jpeg_error.h"
#include "common/output_file.h"

namespace {

// A square of the largest side has exactly 2^28 pixels, which is 1 GiB at four bytes each. Row
// sizes computed in int, such as width * 3, stay far below overflow.
constexpr int kMaxSide = 16384;
constexpr uint64_t kMaxPixels = uint64_t(1) << 28;
constexpr uint64_t kMaxFileBytes = uint64_t(1) << 30;

// The defaults make a strict load. `warning` is borrowed from the caller and may be null.
struct LoadRules {
    bool lenient = false;
    std::string* warning = nullptr;  // set when a damaged file was read anyway
};

bool SizeAllowed(uint64_t width, uint64_t height, const std::string& path, std::string& error) {
    if (width == 0 || height == 0) {
        error = path + ": image has no pixels";
        return false;
    }
    // The sides are tested before the product, so the multiplication runs on values of at most
    // 16384 and cannot wrap, whatever a header declares.
    if (width > uint64_t(kMaxSide) || height > uint64_t(kMaxSide) || width * height > kMaxPixels) {
        error = path + ": image too large (" + std::to_string(width) + " x " +
                std::to_string(height) + ")";
        return false;
    }
    return true;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    struct stat st;
    // Tested before opening, since opening a FIFO could block. stat follows symbolic links, so a
    // link to a regular file passes; when stat itself fails, the open below reports the reason.
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        error = path + ": not a regular file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot open file: " + std::strerror(errno);
        return false;
    }
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (size < 0) {
        error = path + ": cannot read file";
        return false;
    }
    // Checked before the resize so that a huge file costs no memory. An empty file succeeds here
    // with no bytes and is turned away in LoadWith, where it matches no signature.
    if (uint64_t(size) > kMaxFileBytes) {
        error = path + ": file too large";
        return false;
    }
    in.seekg(0, std::ios::beg);
    bytes.resize(size_t(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        error = path + ": cannot read file";
        return false;
    }
    return true;
}

// ---- PNG ----------------------------------------------------------------

// What a damaged PNG still holds, for --lenient: rows decoded with the
// low-level reader up to the damage, the rest grey as a damaged JPEG's.
struct PngSource {
    // The bytes are borrowed and must outlive the read. `at` never passes `size`, so PngRead can
    // subtract the two without wrapping.
    const uint8_t* data;
    size_t size;
    size_t at;
    char message[200];
};

// libpng expects exactly `n` bytes from this callback. A shortage goes to png_error, which does
// not return, so the copy below stays inside the buffer.
void PngRead(png_structp png, png_bytep out, png_size_t n) {
    PngSource* src = static_cast<PngSource*>(png_get_io_ptr(png));
    if (n > src->size - src->at) png_error(png, "file ends early");
    std::memcpy(out, src->data + src->at, n);
    src->at += n;
}

// An error handler must not return to libpng. This one saves the message and jumps to the setjmp
// in SalvagePNGInto.
void PngFail(png_structp png, png_const_charp message) {
    PngSource* src = static_cast<PngSource*>(png_get_error_ptr(png));
    std::snprintf(src->message, sizeof src->message, "%s", message);
    png_longjmp(png, 1);
}

// Given to libpng in place of its default handler, which would print warnings to stderr.
void PngIgnore(png_structp, png_const_charp) {}

// Kept free of C++ objects with destructors between setjmp and longjmp.
// False when not even the header could be read; `rows` counts the rows
// (of any pass) read before the damage.
bool SalvagePNGInto(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& pixels, int& width, int& height,
                    long& rows, PngSource& src) {
    src = PngSource{bytes.data(), bytes.size(), 0, {0}};
    // -1 means that the pixel buffer is not set up yet. It becomes 0 once the size is accepted and
    // the grey picture is in place, and the error path tells the two cases apart by it.
    rows = -1;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, PngFail, PngIgnore);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    // Each libpng error from here on arrives at this branch, including those raised by this
    // function itself. `rows` and `pixels` belong to the caller, so their values survive the jump
    // and the rows decoded so far are kept.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return rows >= 0;
    }
    png_set_read_fn(png, &src, PngRead);
    // Checksum mismatches are accepted silently in critical and ancillary chunks alike, so
    // decoding goes on until the data itself cannot be used.
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    // The size is tested again because this reader parses the header by itself. Raising it as a
    // libpng error reuses the cleanup above, and with `rows` still -1 the result is false.
    if (w == 0 || h == 0 || w > png_uint_32(kMaxSide) || h > png_uint_32(kMaxSide) ||
        uint64_t(w) * h > kMaxPixels)
        png_error(png, "bad size");
    const int type = png_get_color_type(png, info);
    // png_set_expand turns a tRNS chunk into an alpha channel, so such a file counts as having
    // alpha. Adding a filler byte as well would give five bytes per pixel.
    const bool alpha = (type & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_bgr(png);
    if (!alpha) png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // png_read_row writes this many bytes for a row, so another layout would run past the rows of
    // the buffer allocated below.
    if (png_get_rowbytes(png, info) != size_t(w) * 4) png_error(png, "unexpected row layout");
    width = int(w);
    height = int(h);
    // The whole picture starts as opaque mid-grey, so whatever the damage leaves undecoded already
    // has its final look.
    pixels.assign(size_t(w) * h * 4, 128);
    for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
    rows = 0;
    // An interlaced file takes 7 passes over the same rows, others take 1. Each pass gets the row
    // as the earlier ones left it and fills in more pixels, so `rows` can reach 7 times the
    // height.
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < h; ++y) {
            png_read_row(png, pixels.data() + size_t(y) * w * 4, nullptr);
            ++rows;
        }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// The strict decoder runs first even for a lenient load, and the salvage reader starts over from
// the first byte when it fails. `out` is assigned on success alone, so a failed load leaves the
// caller's image as it was.
bool DecodePNG(const std::vector<uint8_t>& bytes, const std::string& path, const LoadRules& rules, Image& out,
               std::string& error) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
        error = path + ": bad PNG: " + png.message;
        png_image_free(&png);
        return false;
    }
    if (!SizeAllowed(png.width, png.height, path, error)) {
        png_image_free(&png);
        return false;
    }
    png.format = PNG_FORMAT_BGRA;
    Image image;
    image.width = int(png.width);
    image.height = int(png.height);
    image.bgra.resize(size_t(image.width) * image.height * 4);
    if (png_image_finish_read(&png, nullptr, image.bgra.data(), image.rowBytes(), nullptr)) {
        png_image_free(&png);
        out = std::move(image);
        return true;
    }
    // The reason from this first attempt is the one quoted in the messages below, including the
    // warning after a successful salvage.
    const std::string why = png.message;
    png_image_free(&png);
    if (!rules.lenient) {
        error = path + ": damaged PNG (" + why + "); --lenient reads what is there";
        return false;
    }
    // Swapping with an empty vector gives the memory back, which clear() would not do; the salvage
    // then allocates its own buffer.
    std::vector<uint8_t>().swap(image.bgra);
    PngSource src;
    long rows = -1;
    // A header without a single decoded row counts as failure, so a picture that is nothing but
    // grey filler is not returned.
    if (!SalvagePNGInto(bytes, image.bgra, image.width, image.height, rows, src) || rows <= 0) {
        error = path + ": bad PNG: " + why;
        return false;
    }
    if (rules.warning != nullptr)
        *rules.warning = path + ": damaged PNG (" + why + "); read as far as it goes, the rest grey";
    out = std::move(image);
    return true;
}

// ---- JPEG ---------------------------------------------------------------

// libjpeg's warnings that pixels were lost: the file ends early or its
// data is corrupt. Decoding goes on past them (the missing part is grey, as
// viewers show it) only when the caller asks for it.
bool IsDamage(int code) {
    switch (code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_NOT_SEQUENTIAL:
        return true;
    default:
        return false;
    }
}

struct JpegDecodeError {
    JpegError base;  // first: libjpeg hands back a pointer to its manager
    bool lenient;
    bool allRows;    // every scanline delivered: what follows loses nothing
    // Holds the first damage message; an empty string means that no damage was seen.
    char damage[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's emit_message, which gets -1 for a warning and 0 or more for trace output.
// Returning lets the decode continue; the jump ends it.
void JpegMessage(j_common_ptr info, int level) {
    if (level >= 0) return;  // trace messages
    JpegDecodeError* err = reinterpret_cast<JpegDecodeError*>(info->err);
    if (err->allRows || !IsDamage(info->err->msg_code)) return;
    // Later damage is usually a consequence of the first, so the first text is kept.
    if (err->damage[0] == 0) (*info->err->format_message)(info, err->damage);
    if (!err->lenient) {
        std::snprintf(err->base.message, sizeof err->base.message, "%s", err->damage);
        // The value 2 lets the setjmp in DecodeJPEGInto tell damage, which a lenient load could
        // get past, from an error that ends either kind of load.
        std::longjmp(err->base.jump, 2);
    }
}

// Kept free of C++ objects with destructors between setjmp and longjmp.
bool DecodeJPEGInto(const std::vector<uint8_t>& bytes, const std::string& path, bool lenient,
                    std::vector<uint8_t>& pixels, int& width, int& height, std::string& error,
                    std::string* warning) {
    jpeg_decompress_struct info;
    JpegDecodeError err;
    // The error manager has to be in place before jpeg_create_decompress, which may already report
    // through it. The message hook is replaced afterwards, so that UseJpegError cannot overwrite
    // it.
    info.err = UseJpegError(err.base);
    err.base.mgr.emit_message = JpegMessage;
    err.lenient = lenient;
    err.allRows = false;
    err.damage[0] = 0;
    if (const int how = setjmp(err.base.jump)) {
        jpeg_destroy_decompress(&info);
        error = path + (how == 2 ? ": damaged JPEG (" : ": bad JPEG: ") + err.base.message +
                (how == 2 ? "); --lenient reads what is there" : "");
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), (unsigned long)bytes.size());
    jpeg_read_header(&info, TRUE);
    // jpeg_start_decompress allocates working memory by the image size, so the limits are applied
    // while only the header has been read.
    if (!SizeAllowed(info.image_width, info.image_height, path, error)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // Print-ready CMYK files cannot be converted by the library itself.
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    // Remembers which way round the inks are stored, for the conversion after decoding.
    const bool inverted = cmyk && info.saw_Adobe_marker;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    jpeg_start_decompress(&info);
    width = int(info.output_width);
    height = int(info.output_height);
    // Both output formats take four bytes per pixel, so CMYK can be converted in place afterwards.
    pixels.resize(size_t(width) * height * 4);
    // libjpeg advances output_scanline itself. In a lenient load of a truncated file it goes on
    // delivering filler rows, so the loop still ends.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels.data() + size_t(info.output_scanline) * width * 4;
        jpeg_read_scanlines(&info, &row, 1);
    }
    // Set before finishing, because jpeg_finish_decompress reads on to the end marker and may warn
    // there, when the picture is already complete.
    err.allRows = true;
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    if (cmyk) {
        // Adobe writes the inks inverted.
        for (size_t i = 0; i < pixels.size(); i += 4) {
            unsigned c = pixels[i], m = pixels[i + 1], y = pixels[i + 2], k = pixels[i + 3];
            if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
            pixels[i] = uint8_t(y * k / 255);
            pixels[i + 1] = uint8_t(m * k / 255);
            pixels[i + 2] = uint8_t(c * k / 255);
            pixels[i + 3] = 255;
        }
    }
    if (err.damage[0] != 0 && warning != nullptr)
        *warning = path + ": damaged JPEG (" + err.damage + "); read as far as it goes, the rest grey";
    return true;
}

bool DecodeJPEG(const std::vector<uint8_t>& bytes, const std::string& path, const LoadRules& rules, Image& out,
                std::string& error) {
    Image image;
    // The pixels go into a local image, so `out` is untouched when decoding fails.
    if (!DecodeJPEGInto(bytes, path, rules.lenient, image.bgra, image.width, image.height, error, rules.warning))
        return false;
    // Boxes are then where the photo shows them.
    ApplyOrientation(image, JpegOrientation(bytes.data(), bytes.size()));
    out = std::move(image);
    return true;
}

// ---- BMP ----------------------------------------------------------------

uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// Position and width of the set bits of a channel mask, to scale any
// bit-field channel to 8 bits.
struct MaskChannel {
    int shift = 0;
    int bits = 0;
    uint32_t mask = 0;
    // Mask 0x7c00 gives shift 10 and 5 bits. A zero mask must return early, since the first loop
    // would never find a set bit.
    explicit MaskChannel(uint32_t m) : mask(m) {
        if (!m) return;
        while (!(m & 1)) { m >>= 1; ++shift; }
        while (m & 1) { m >>= 1; ++bits; }
    }
    uint8_t Get(uint32_t v) const {
        if (!bits) return 0;
        uint32_t c = (v & mask) >> shift;
        // Shifting a 32-bit value by 32 is undefined, hence the separate case for a full-width
        // mask.
        uint32_t maxv = bits >= 32 ? 0xffffffffu : ((uint32_t(1) << bits) - 1);
        // Scales with rounding: in a 5-bit channel 16 becomes (16 * 255 + 15) / 31 = 132, and 31
        // becomes 255. The product needs 64 bits for wide masks.
        return uint8_t((uint64_t(c) * 255 + maxv / 2) / maxv);
    }
};

bool DecodeBMP(const std::vector<uint8_t>& b, const std::string& path, Image& out,
               std::string& error) {
    auto fail = [&](const char* why) {
        error = path + ": bad BMP: " + why;
        return false;
    };
    // 26 bytes are the 14-byte file header plus the smallest info header of 12, so the fixed reads
    // for that header need no further check.
    if (b.size() < 26) return fail("file too short");
    const uint32_t dataOffset = Le32(&b[10]);
    const uint32_t headerSize = Le32(&b[14]);
    // The sum is made in 64 bits because headerSize comes from the file and could wrap a 32-bit
    // one. Passing this test also covers the fields read below from a header of 40 bytes or more.
    if (headerSize < 12 || uint64_t(14) + headerSize > b.size()) return fail("truncated header");
    int64_t width, height;
    int bpp;
    uint32_t compression = 0, colours = 0;
    if (headerSize == 12) {
        width = Le16(&b[18]);
        height = int16_t(Le16(&b[20]));
        bpp = Le16(&b[24]);
    } else {
        if (headerSize < 40) return fail("unknown header");
        width = int32_t(Le32(&b[18]));
        height = int32_t(Le32(&b[22]));
        bpp = Le16(&b[28]);
        compression = Le32(&b[30]);
        colours = Le32(&b[46]);
    }
    // A negative height marks rows stored from the top down. The value is held in 64 bits, so
    // negating even the lowest 32-bit number is fine.
    const bool topDown = height < 0;
    if (topDown) height = -height;
    if (width <= 0 || height <= 0) return fail("bad size");
    if (!SizeAllowed(uint64_t(width), uint64_t(height), path, error)) return false;

    uint32_t masks[4] = {0x00ff0000, 0x0000ff00, 0x000000ff, 0};
    // 16-bit pixels without explicit masks are 5-5-5, with the top bit unused.
    if (bpp == 16) { masks[0] = 0x7c00; masks[1] = 0x03e0; masks[2] = 0x001f; }
    if (compression == 3 || compression == 6) {  // bit fields
        if (bpp != 16 && bpp != 32) return fail("bit fields need 16 or 32 bits per pixel");
        // Right after a 40-byte header, or inside a longer one: same place.
        const size_t at = 14 + 40;
        // Compression 3 stores masks for red, green and blue; 6 adds one for alpha.
        const int count = compression == 6 ? 4 : 3;
        if (at + 4 * count > b.size()) return fail("truncated masks");
        for (int i = 0; i < count; ++i) masks[i] = Le32(&b[at + 4 * i]);
        // A header of at least 56 bytes has room for an alpha mask at offset 52, and the header
        // length check has already covered it.
        if (count == 3 && headerSize >= 56) masks[3] = Le32(&b[14 + 52]);
    } else if (compression != 0) {
        return fail("compressed BMP not supported");
    }
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return fail("unsupported bits per pixel");

    std::vector<uint8_t> palette;  // b, g, r per entry
    if (bpp <= 8) {
        const uint32_t maxColours = 1u << bpp;
        // 0 stands for a full table, and a larger claim is cut to what the index bits can address:
        // 256 entries at 8 bits.
        if (colours == 0 || colours > maxColours) colours = maxColours;
        const size_t entry = headerSize == 12 ? 3 : 4;
        // The table follows the header directly. No masks can lie between them, as bit fields were
        // refused for these depths.
        const size_t at = 14 + headerSize;
        if (at + entry * colours > b.size()) return fail("truncated palette");
        palette.resize(colours * 3);
        for (uint32_t i = 0; i < colours; ++i)
            std::memcpy(&palette[i * 3], &b[at + i * entry], 3);
    }

    // Rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits are 15 bytes and take 16.
    const uint64_t stride = ((uint64_t(width) * bpp + 31) / 32) * 4;
    // The offset is tested first so that the subtraction cannot wrap. After this each row read
    // below lies within the file.
    if (dataOffset > b.size() || stride * uint64_t(height) > b.size() - dataOffset)
        return fail("truncated pixel data");

    const MaskChannel red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);
    Image image;
    image.width = int(width);
    image.height = int(height);
    image.bgra.resize(size_t(width) * height * 4);
    for (int64_t y = 0; y < height; ++y) {
        // Stored rows run from the bottom up unless topDown is set, so output row 0 then comes
        // from the last stored row.
        const uint8_t* src = &b[dataOffset + stride * uint64_t(topDown ? y : height - 1 - y)];
        uint8_t* dst = &image.bgra[size_t(y) * width * 4];
        for (int64_t x = 0; x < width; ++x, dst += 4) {
            dst[3] = 255;
            if (bpp <= 8) {
                const uint64_t bit = uint64_t(x) * bpp;
                // The leftmost pixel sits in the highest bits. At 4 bits per pixel, x = 0 shifts
                // by 4 and x = 1 by 0.
                const uint32_t index = (src[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                // The palette may hold fewer entries than the index can address; an index past its
                // end becomes black instead of reading outside it.
                if (index * 3 < palette.size()) {
                    std::memcpy(dst, &palette[index * 3], 3);
                } else {
                    dst[0] = dst[1] = dst[2] = 0;
                }
            } else if (bpp == 24) {
                std::memcpy(dst, src + x * 3, 3);
            } else {
                const uint32_t v = bpp == 16 ? Le16(src + x * 2) : Le32(src + x * 4);
                dst[0] = blue.Get(v);
                dst[1] = green.Get(v);
                dst[2] = red.Get(v);
                // Without an alpha mask the pixel keeps the 255 set above.
                if (masks[3]) dst[3] = alpha.Get(v);
            }
        }
    }
    out = std::move(image);
    return true;
}

// The encoders step through the buffer by width and height alone, so a buffer of another size has
// to be refused before they run.
bool CheckImage(const Image& image, const std::string& path, std::string& error) {
    if (image.width <= 0 || image.height <= 0 || image.width > kMaxSide || image.height > kMaxSide ||
        image.bgra.size() != size_t(image.width) * image.height * 4) {
        error = path + ": cannot write an image of " + std::to_string(image.width) + " x " +
                std::to_string(image.height) + " with " + std::to_string(image.bgra.size()) +
                " bytes";
        return false;
    }
    return true;
}

// Closes the file if WriteImage is left early; on the normal path the pointer is released first
// and closed by hand.
struct FileCloser {
    void operator()(FILE* f) const { if (f) std::fclose(f); }
};

bool EncodeJPEGTo(FILE* file, const Image& image, int quality, std::string& message) {
    jpeg_compress_struct info;
    JpegError err;
    info.err = UseJpegError(err);
    // A libjpeg error lands here. The file is left open, since WriteImage owns it and also removes
    // the temporary.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&info);
        message = err.message;
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    CompressJpegRows(info, image.data(), image.width, image.height, quality);
    jpeg_destroy_compress(&info);
    return true;
}

bool EncodePNGTo(FILE* file, const Image& image, std::string& message) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(image.width);
    png.height = png_uint_32(image.height);
    // The alpha byte of a camera frame carries no meaning; dropping it keeps
    // frames with alpha 0 visible.
    png.format = PNG_FORMAT_BGR;
    std::vector<uint8_t> bgr(size_t(image.width) * image.height * 3);
    for (size_t i = 0, n = size_t(image.width) * image.height; i < n; ++i)
        std::memcpy(&bgr[i * 3], &image.bgra[i * 4], 3);
    // Fast filtering: frames are written by the thousand, and noise barely
    // compresses anyway.
    png.flags = PNG_IMAGE_FLAG_FAST;
    // The row stride is counted in components, which equals bytes here because the format has 8
    // bits per channel.
    const bool ok = png_image_write_to_stdio(&png, file, 0, bgr.data(), image.width * 3, nullptr) != 0;
    if (!ok) message = png.message;
    png_image_free(&png);
    return ok;
}

// Every image is written to a new hidden file beside the target and only
// then given its name, so a failed write never leaves a half-written file,
// and nothing but the target itself is ever replaced.
NewFile WriteImage(const std::string& path, const Image& image, int quality, bool replace, std::string& error) {
    if (!CheckImage(image, path, error)) return NewFile::kFailed;
    struct stat st;
    // Finding an existing target here saves the encoding. lstat also counts a dangling symbolic
    // link as existing.
    if (!replace && lstat(path.c_str(), &st) == 0) return NewFile::kExists;
    std::string temp, message;
    std::unique_ptr<FILE, FileCloser> file(CreateTemporary(path, temp, error));
    if (!file) return NewFile::kFailed;
    // Quality 0 selects PNG and anything above it JPEG; the public functions below clamp their
    // argument to fit this.
    bool ok = quality > 0 ? EncodeJPEGTo(file.get(), image, quality, message) : EncodePNGTo(file.get(), image, message);
    // Flushing here brings out a write error that stdio's buffer would otherwise hide until the
    // close.
    if (ok && (std::fflush(file.get()) != 0 || std::ferror(file.get()))) {
        ok = false;
        message = std::strerror(errno);
    }
    // The close comes first in the condition, so it happens even after a failure, while `ok` keeps
    // the earlier message. release() prevents a second close, and the result matters because a
    // write error can surface this late.
    if (std::fclose(file.release()) != 0 && ok) {
        ok = false;
        message = std::strerror(errno);
    }
    if (!ok) {
        error = path + (quality > 0 ? ": cannot write JPEG: " : ": cannot write PNG: ") + message;
        std::remove(temp.c_str());
        return NewFile::kFailed;
    }
    // A file of that name may have appeared since the lstat above; this flag separates that case
    // from a real failure.
    bool exists = false;
    if (CommitTemporary(temp, path, replace, error, &exists)) return NewFile::kWritten;
    return exists ? NewFile::kExists : NewFile::kFailed;
}

bool LoadWith(const std::string& path, Image& out, std::string& error, const LoadRules& rules) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, bytes, error)) return false;
    // The format is chosen by the leading bytes, whatever the file is called. The lenient rule
    // reaches the PNG and JPEG decoders; a damaged BMP is refused either way.
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), kPng, 8) == 0)
        return DecodePNG(bytes, path, rules, out, error);
    if (bytes.size() >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff)
        return DecodeJPEG(bytes, path, rules, out, error);
    if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') return DecodeBMP(bytes, path, out, error);
    error = path + ": not a PNG, JPEG or BMP file";
    return false;
}

}  // namespace

bool LoadImage(const std::string& path, Image& out, std::string& error) {
    return LoadWith(path, out, error, LoadRules{});
}

bool LoadImage(const std::string& path, Image& out, std::string& error, bool lenient, std::string& warning) {
    // Cleared first so that text from an earlier load cannot be taken for this one's; still empty
    // after success means no damage was reported.
    warning.clear();
    return LoadWith(path, out, error, LoadRules{lenient, &warning});
}

NewFile SaveNewPNG(const std::string& path, const Image& image, std::string& error) {
    return WriteImage(path, image, 0, false, error);
}

NewFile SaveNewJPEG(const std::string& path, const Image& image, int quality, std::string& error) {
    // The lower limit is 1 because 0 would make WriteImage produce a PNG.
    return WriteImage(path, image, quality < 1 ? 1 : quality > 100 ? 100 : quality, false, error);
}

NewFile SaveImage(const std::string& path, const Image& image, int quality, bool replace, std::string& error) {
    // Here 0 or less is a real choice and writes a PNG, whatever extension `path` has.
    return WriteImage(path, image, quality <= 0 ? 0 : quality > 100 ? 100 : quality, replace, error);
}

bool SavePNG(const std::string& path, const Image& image, std::string& error) {
    return WriteImage(path, image, 0, true, error) == NewFile::kWritten;
}

bool SaveJPEG(const std::string& path, const Image& image, int quality, std::string& error) {
    return WriteImage(path, image, quality < 1 ? 1 : quality > 100 ? 100 : quality, true, error) == NewFile::kWritten;
}
