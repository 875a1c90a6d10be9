// Motion-JPEG frames to BGR with libjpeg(-turbo) and an error manager of our own: fatal
// errors end the frame, warnings are counted by libjpeg and never printed.
#include "platform/linux/mjpeg_decode.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace {

struct QuietErrors {
    jpeg_error_mgr manager;
    std::jmp_buf escape;
};

void leaveFrame(j_common_ptr info) {
    std::longjmp(reinterpret_cast<QuietErrors*>(info->err)->escape, 1);
}

// Warnings (level -1) and trace messages: libjpeg still counts the warnings in
// num_warnings; nothing reaches the console.
void dropMessage(j_common_ptr, int) {}
void dropOutput(j_common_ptr) {}

} // namespace

bool decodeMjpegFrame(const uint8_t* data, size_t size, cv::Mat& bgr) {
    jpeg_decompress_struct info;
    QuietErrors errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = leaveFrame;
    errors.manager.emit_message = dropMessage;
    errors.manager.output_message = dropOutput;
    jpeg_create_decompress(&info);
    // Everything below may leave through longjmp, so it holds nothing that needs a
    // destructor; bgr is allocated before the scan starts.
    if (setjmp(errors.escape) != 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // A frame without Huffman tables (as UVC cameras send them) is decoded with the
    // standard tables, which libjpeg-turbo puts in for missing ones.
    info.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&info);
    bgr.create(static_cast<int>(info.output_height), static_cast<int>(info.output_width), CV_8UC3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = bgr.ptr<uint8_t>(static_cast<int>(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}
