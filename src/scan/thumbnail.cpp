// Thumbnails: box means over sampled pixels, and their JPEG file.
#include "scan/thumbnail.hpp"

#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <csetjmp>

namespace ombrel::scan {

namespace {

// Samples per box side at most: 4 x 4 samples are a fair mean for a thumbnail, and a
// 65535-pixel side costs about what a 1024-pixel one does.
constexpr std::int64_t SAMPLES_PER_BOX_SIDE = 4;
// Thumbnails are looked at, not analysed: JPEG at this quality is a tenth of a PNG's size and
// written in a fraction of its time, which keeps a report's cost within a fifth of its scan's.
constexpr int THUMBNAIL_QUALITY = 85;

// Where box `i` of `count` boxes over `length` source pixels starts.
std::int64_t box_start(std::int64_t i, std::int64_t count, std::int64_t length) {
  return i * length / count;
}

std::int64_t box_step(std::int64_t start, std::int64_t end) {
  return std::max<std::int64_t>(1, (end - start) / SAMPLES_PER_BOX_SIDE);
}

// A side of a box has fewer than 2 x SAMPLES_PER_BOX_SIDE samples (a side of up to 7 pixels
// is sampled whole, a longer one at a quarter of its length), so a box has at most MAX_SAMPLES.
constexpr std::uint32_t MAX_SAMPLES =
    (2 * SAMPLES_PER_BOX_SIDE - 1) * (2 * SAMPLES_PER_BOX_SIDE - 1);

// The mean by a multiplication instead of a division per channel and pixel (three divisions
// a pixel were most of a thumbnail's time): ceil(2^32 / n), exact for every sum of at most
// MAX_SAMPLES bytes.
constexpr auto RECIPROCALS = [] {
  std::array<std::uint64_t, MAX_SAMPLES + 1> r{};
  for (std::uint64_t n = 1; n <= MAX_SAMPLES; ++n) r[n] = ((std::uint64_t{1} << 32) + n - 1) / n;
  return r;
}();

std::uint8_t rounded_mean(std::uint32_t sum, std::uint32_t samples) {
  return static_cast<std::uint8_t>(((sum + samples / 2) * RECIPROCALS[samples]) >> 32);
}

// The sampled rows of one output row summed into row_sums, then each output pixel the
// rounded mean of its box's sampled columns.
template <std::size_t CHANNELS>
void shrink(const ImageView& image, Thumbnail& t) {
  const std::size_t width = static_cast<std::size_t>(image.width) * CHANNELS;
  std::uint8_t* out = t.pixels.data();
  for (std::int32_t ty = 0; ty < t.size.height; ++ty) {
    const std::int64_t y0 = box_start(ty, t.size.height, image.height);
    const std::int64_t y1 = std::max(y0 + 1, box_start(ty + 1, t.size.height, image.height));
    const std::int64_t y_step = box_step(y0, y1);
    std::uint32_t rows = 0;
    for (std::int64_t y = y0; y < y1; y += y_step, ++rows) {
      // Restricted: a byte pointer may alias anything, and the sums would be stored and
      // the pixels reloaded one by one instead of added in vectors.
      const std::uint8_t* __restrict row =
          image.pixels + static_cast<std::size_t>(y) * image.stride;
      std::uint32_t* __restrict sums = t.row_sums.data();
      if (rows == 0) {
        for (std::size_t i = 0; i < width; ++i) sums[i] = row[i];
      } else {
        for (std::size_t i = 0; i < width; ++i) sums[i] += row[i];
      }
    }
    for (std::int32_t tx = 0; tx < t.size.width; ++tx) {
      const std::int64_t x0 = t.columns[static_cast<std::size_t>(tx)];
      const std::int64_t x1 = t.columns[static_cast<std::size_t>(tx) + 1];
      const std::int64_t x_step = box_step(x0, x1);
      std::uint32_t sums[CHANNELS] = {};
      std::uint32_t samples = 0;
      for (std::int64_t x = x0; x < x1; x += x_step, ++samples) {
        const std::uint32_t* p = t.row_sums.data() + static_cast<std::size_t>(x) * CHANNELS;
        for (std::size_t k = 0; k < CHANNELS; ++k) sums[k] += p[k];
      }
      const std::uint32_t n = samples * rows;
      for (std::size_t k = 0; k < CHANNELS; ++k) {
        *out++ = rounded_mean(sums[k], n);
      }
    }
  }
}

struct JpegWriteSession {
  jpeg_compress_struct encoder;
  jpeg_error_mgr errors;
  std::jmp_buf jump;
};

[[noreturn]] void leave(j_common_ptr common) {
  std::longjmp(static_cast<JpegWriteSession*>(common->client_data)->jump, 1);
}

// Arms its own longjmp frame and holds only trivially destructible values.
bool encode(JpegWriteSession& s, const Thumbnail& t, std::FILE* out) {
  if (setjmp(s.jump) != 0) return false;
  jpeg_stdio_dest(&s.encoder, out);
  s.encoder.image_width = static_cast<JDIMENSION>(t.size.width);
  s.encoder.image_height = static_cast<JDIMENSION>(t.size.height);
  s.encoder.input_components = t.channels;
  s.encoder.in_color_space = t.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&s.encoder);
  jpeg_set_quality(&s.encoder, THUMBNAIL_QUALITY, TRUE);
  jpeg_start_compress(&s.encoder, TRUE);
  const std::size_t stride =
      static_cast<std::size_t>(t.size.width) * static_cast<std::size_t>(t.channels);
  while (s.encoder.next_scanline < s.encoder.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(t.pixels.data() + s.encoder.next_scanline * stride);
    jpeg_write_scanlines(&s.encoder, &row, 1);
  }
  jpeg_finish_compress(&s.encoder);
  return true;
}

bool create_encoder(JpegWriteSession& s) {
  if (setjmp(s.jump) != 0) return false;
  jpeg_create_compress(&s.encoder);
  return true;
}

}  // namespace

ThumbnailSize thumbnail_size(std::int32_t width, std::int32_t height) {
  const std::int32_t longer = std::max(width, height);
  if (longer <= THUMBNAIL_SIDE) return {width, height};
  const auto scaled = [longer](std::int32_t side) {
    return std::max<std::int32_t>(
        1, static_cast<std::int32_t>(std::int64_t{side} * THUMBNAIL_SIDE / longer));
  };
  return {scaled(width), scaled(height)};
}

void make_thumbnail(const ImageView& image, Thumbnail& t) {
  t.size = thumbnail_size(image.width, image.height);
  t.channels = image.channels;
  const std::size_t c = static_cast<std::size_t>(image.channels);
  t.pixels.resize(static_cast<std::size_t>(t.size.width) * static_cast<std::size_t>(t.size.height) *
                  c);
  t.row_sums.resize(static_cast<std::size_t>(image.width) * c);
  t.columns.resize(static_cast<std::size_t>(t.size.width) + 1);
  for (std::int32_t tx = 0; tx <= t.size.width; ++tx) {
    t.columns[static_cast<std::size_t>(tx)] =
        static_cast<std::int32_t>(box_start(tx, t.size.width, image.width));
  }
  // A box is at least one pixel wide, however narrow the image's share.
  for (std::size_t tx = 1; tx < t.columns.size(); ++tx) {
    t.columns[tx] = std::max(t.columns[tx], t.columns[tx - 1] + 1);
  }
  if (c == 1) {
    shrink<1>(image, t);
  } else {
    shrink<3>(image, t);
  }
}

bool write_thumbnail_jpeg(const Thumbnail& thumbnail, std::FILE* out) {
  JpegWriteSession s{};
  s.encoder.err = jpeg_std_error(&s.errors);
  s.errors.error_exit = leave;
  s.encoder.client_data = &s;
  if (!create_encoder(s)) return false;
  const bool written = encode(s, thumbnail, out);
  jpeg_destroy_compress(&s.encoder);
  return written;
}

}  // namespace ombrel::scan
