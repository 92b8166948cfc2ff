// libjpeg reports errors by calling exit(); this error manager jumps back
// to the caller's setjmp with the message instead. Callers keep C++ objects
// with destructors out of the code between setjmp and the jump.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

inline void JpegErrorExit(j_common_ptr info) {
    JpegError* err = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, err->message);
    std::longjmp(err->jump, 1);
}

// Installs the manager on a compress or decompress struct.
inline jpeg_error_mgr* UseJpegError(JpegError& err) {
    jpeg_error_mgr* mgr = jpeg_std_error(&err.mgr);
    mgr->error_exit = JpegErrorExit;
    err.message[0] = 0;
    return mgr;
}

// Compresses b,g,r,a rows (4 * width bytes each) into an already created
// compressor with its destination set. May jump to the caller's setjmp.
inline void CompressJpegRows(jpeg_compress_struct& info, const uint8_t* bgra, int width, int height,
                             int quality) {
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 4;
    info.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality < 1 ? 1 : quality > 100 ? 100 : quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(bgra) + size_t(info.next_scanline) * size_t(width) * 4;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
}
