/*
 * Scales a captured window frame to a fixed-width picture by bilinear filtering and writes it as a
 * PNG beside the project. CaptureProjectThumbnail takes and clears the pending path, asks the
 * reader for a frame, and hands it to ScaleThumbnail. ScaleThumbnail maps each output pixel
 * through SourceTap and blends four source pixels. WritePngFile then encodes the result into
 * memory and writes it atomically. The frame is read as four bytes per pixel, with rows rowPitch
 * bytes apart.
 */
#include "project/thumbnail.h"

#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "project/app_state.h"
#include "project/file_io.h"

namespace korvel {
namespace {

// The stb write callback: each encoded chunk is appended to the std::string passed as the context.
void AppendToText(void* context, void* data, int size) {
    if (size > 0) static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// Source position of an output pixel centre, as the first index, the next
// one and the weight of the next one.
struct Tap {
    int first = 0;
    int second = 0;
    float weight = 0.0f;
};

// Maps pixel centres between the two sizes: with a source of 8 and an output of 4, output 1 gives
// s = 1.5 × 2 − 0.5 = 2.5, so first is 2, second is 3 and weight is 0.5. A negative s at the start
// is clamped to index 0 with weight 0, and at the far edge second repeats first.
Tap SourceTap(int outIndex, int sourceSize, int outSize) {
    const float s = (static_cast<float>(outIndex) + 0.5f) * static_cast<float>(sourceSize) /
                        static_cast<float>(outSize) -
                    0.5f;
    Tap tap;
    tap.first = std::clamp(static_cast<int>(s), 0, sourceSize - 1);
    tap.weight = std::max(0.0f, s - static_cast<float>(tap.first));
    tap.second = std::min(sourceSize - 1, tap.first + 1);
    return tap;
}

}  // namespace

// Replaces the last occurrence of the extension wherever it sits, so a.kvproj becomes a.thumb.png;
// a path without the extension gets the suffix appended instead.
std::string ThumbnailPathFor(const std::string& projectPath) {
    static constexpr char kExtension[] = ".kvproj";
    static constexpr std::size_t kLength = sizeof(kExtension) - 1;
    std::string path = projectPath;
    const std::size_t at = path.rfind(kExtension);
    if (at == std::string::npos) return path + ".thumb.png";
    return path.replace(at, kLength, ".thumb.png");
}

// Keeps the aspect ratio at kThumbnailWidth, computed in 64 bits so the product cannot overflow. A
// very wide frame still gets one row, and an empty frame gives 0.
int ThumbnailHeight(int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    const int64_t scaled = static_cast<int64_t>(height) * kThumbnailWidth / width;
    return static_cast<int>(std::max<int64_t>(1, scaled));
}

std::vector<uint8_t> ScaleThumbnail(const ThumbnailFrame& frame) {
    const int w = frame.width;
    const int h = frame.height;
    const int outHeight = ThumbnailHeight(w, h);
    if (outHeight == 0) return {};
    const std::size_t pitch = frame.rowPitch;
    // The last row needs only w × 4 bytes, not a full pitch, so a buffer that ends after its last
    // pixel is accepted; a shorter buffer gives an empty result.
    if (pitch < static_cast<std::size_t>(w) * 4 ||
        frame.pixels.size() < pitch * static_cast<std::size_t>(h - 1) + static_cast<std::size_t>(w) * 4) {
        return {};
    }

    // Column taps are the same for every row, so they are computed once.
    std::vector<Tap> columns(kThumbnailWidth);
    for (int j = 0; j < kThumbnailWidth; ++j) columns[j] = SourceTap(j, w, kThumbnailWidth);

    std::vector<uint8_t> out(static_cast<std::size_t>(kThumbnailWidth) * 4 * outHeight);
    uint8_t* dst = out.data();
    for (int i = 0; i < outHeight; ++i) {
        const Tap row = SourceTap(i, h, outHeight);
        const uint8_t* top = frame.pixels.data() + pitch * static_cast<std::size_t>(row.first);
        const uint8_t* bottom = frame.pixels.data() + pitch * static_cast<std::size_t>(row.second);
        const float fy = row.weight;
        const float gy = 1.0f - fy;
        for (const Tap& column : columns) {
            const float fx = column.weight;
            const float gx = 1.0f - fx;
            const uint8_t* p00 = top + column.first * 4;
            const uint8_t* p01 = top + column.second * 4;
            const uint8_t* p10 = bottom + column.first * 4;
            const uint8_t* p11 = bottom + column.second * 4;
            for (int c = 0; c < 3; ++c) {
                // Sample × x weight × y weight, in that order and in single
                // precision: the rounding decides the values that land on .5.
                const float v = p00[c] * gx * gy + p01[c] * fx * gy + p10[c] * gx * fy + p11[c] * fx * fy + 0.5f;
                // Adding 0.5 before the floor rounds halves up, and min keeps a sum above 255 from
                // wrapping in the cast.
                dst[c] = static_cast<uint8_t>(std::min(255.0f, std::floor(v)));
            }
            // The window's alpha carries no meaning in a picture of it.
            dst[3] = 255;
            dst += 4;
        }
    }
    return out;
}

bool WritePngFile(const std::string& path, const uint8_t* pixels, uint32_t width, uint32_t height) {
    if (path.empty() || pixels == nullptr || width == 0 || height == 0) return false;
    // Encoded whole first and written through the atomic writer: it refuses a
    // pipe or device in the thumbnail's place, where a plain open would wait
    // or write into the device.
    std::string png;
    const int encoded = stbi_write_png_to_func(AppendToText, &png, static_cast<int>(width),
                                               static_cast<int>(height), 4, pixels,
                                               static_cast<int>(width * 4));
    if (encoded == 0) return false;
    // A target the writer refuses is logged and nothing is written.
    if (std::string refused = RefusedWriteTarget(path); !refused.empty()) {
        std::printf("[Thumbnail] %s\n", refused.c_str());
        return false;
    }
    return WriteFileAtomic(path, png);
}

void CaptureProjectThumbnail(std::string& pendingPath, const ThumbnailFrameReader& readFrame) {
    // The pending path is cleared before any check, so a capture that fails is not retried on the
    // next call.
    const std::string path = std::exchange(pendingPath, std::string());
    if (path.empty() || !readFrame) return;
    ThumbnailFrame frame;
    if (!readFrame(frame)) return;
    const std::vector<uint8_t> pixels = ScaleThumbnail(frame);
    if (pixels.empty()) return;
    // The height is recovered from the buffer, which ScaleThumbnail sized as exactly
    // kThumbnailWidth × 4 × outHeight bytes.
    const uint32_t height = static_cast<uint32_t>(pixels.size() / (kThumbnailWidth * 4));
    WritePngFile(path, pixels.data(), kThumbnailWidth, height);
}

// The application-wide form: it uses the global state's pending path and the platform's
// back-buffer reader.
void CaptureProjectThumbnail() {
    AppState& state = GlobalAppState;
    CaptureProjectThumbnail(state.pendingThumbnailPath, state.platformHooks.readBackBuffer);
}

}  // namespace korvel
