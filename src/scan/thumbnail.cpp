// Thumbnails: box means over sampled pixels, and their JPEG file.
#include "scan/thumbnail.hpp"

#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <limits>

namespace ombrel::scan {

namespace {

// Samples per box side: 2 x 2 evenly spaced samples are a fair mean for a thumbnail (a
// 640 x 480 image's boxes are 2 or 3 pixels a side), and a 65535-pixel side costs what a
// 512-pixel one does. A box of one pixel a side has it sampled twice, which leaves its mean
// the pixel's: every box has the same count, so the loops are of fixed length and the mean
// a shift.
constexpr std::size_t SAMPLES_PER_BOX_SIDE = 2;
constexpr std::uint32_t SAMPLES_PER_BOX = SAMPLES_PER_BOX_SIDE * SAMPLES_PER_BOX_SIDE;
constexpr std::uint32_t MEAN_SHIFT = 2;
static_assert(SAMPLES_PER_BOX == 1u << MEAN_SHIFT);
// A row's sums of its sampled rows fit 16 bits, twice as many a vector as 32 would.
using RowSum = std::uint16_t;
static_assert(SAMPLES_PER_BOX_SIDE * 255 <= std::numeric_limits<RowSum>::max());
// Thumbnails are looked at, not analysed: JPEG at this quality is a tenth of a PNG's size and
// written in a fraction of its time, which keeps a report's cost within a fifth of its scan's.
constexpr int THUMBNAIL_QUALITY = 85;
// The JPEG file's buffer grows by at least this much when libjpeg fills it (a 256 x 192
// thumbnail at THUMBNAIL_QUALITY is about 16 kB).
constexpr std::size_t JPEG_BUFFER_STEP = 64 * 1024;

// Where box `i` of `count` boxes over `length` source pixels starts.
std::int64_t box_start(std::int64_t i, std::int64_t count, std::int64_t length) {
  return i * length / count;
}

// The SAMPLES_PER_BOX_SIDE sampled pixels of each of `count` boxes over `length` source
// pixels, each at the middle of its share of the box. A box is at least one pixel (a
// thumbnail has no more pixels a side than its image).
void box_samples(std::int64_t count, std::int64_t length, std::vector<std::int32_t>& samples) {
  samples.clear();
  constexpr auto TAKEN = static_cast<std::int64_t>(SAMPLES_PER_BOX_SIDE);
  for (std::int64_t i = 0; i < count; ++i) {
    const std::int64_t begin = box_start(i, count, length);
    const std::int64_t box = std::max<std::int64_t>(1, box_start(i + 1, count, length) - begin);
    for (std::int64_t k = 0; k < TAKEN; ++k) {
      samples.push_back(static_cast<std::int32_t>(begin + (2 * k + 1) * box / (2 * TAKEN)));
    }
  }
}

// The sampled rows of one output row summed into row_sums, then each output pixel the
// rounded mean of its box's sampled columns.
template <std::size_t CHANNELS>
void shrink(const ImageView& image, Thumbnail& t) {
  const std::size_t width = static_cast<std::size_t>(image.width) * CHANNELS;
  const std::size_t out_width = static_cast<std::size_t>(t.size.width);
  std::uint8_t* out = t.pixels.data();
  for (std::size_t ty = 0; ty < static_cast<std::size_t>(t.size.height); ++ty) {
    // Restricted: a byte pointer may alias anything, and the sums would be stored and the
    // pixels reloaded one by one instead of added in vectors.
    RowSum* __restrict sums = t.row_sums.data();
    for (std::size_t r = 0; r < SAMPLES_PER_BOX_SIDE; ++r) {
      const std::uint8_t* __restrict row =
          image.pixels +
          static_cast<std::size_t>(t.row_samples[ty * SAMPLES_PER_BOX_SIDE + r]) * image.stride;
      if (r == 0) {
        for (std::size_t i = 0; i < width; ++i) sums[i] = row[i];
      } else {
        for (std::size_t i = 0; i < width; ++i) sums[i] = static_cast<RowSum>(sums[i] + row[i]);
      }
    }
    const std::int32_t* columns = t.column_samples.data();
    for (std::size_t tx = 0; tx < out_width; ++tx) {
      std::uint32_t box[CHANNELS] = {};
      for (std::size_t c = 0; c < SAMPLES_PER_BOX_SIDE; ++c) {
        const RowSum* p =
            sums + static_cast<std::size_t>(columns[tx * SAMPLES_PER_BOX_SIDE + c]) * CHANNELS;
        for (std::size_t k = 0; k < CHANNELS; ++k) box[k] += p[k];
      }
      for (std::size_t k = 0; k < CHANNELS; ++k) {
        *out++ = static_cast<std::uint8_t>((box[k] + SAMPLES_PER_BOX / 2) >> MEAN_SHIFT);
      }
    }
  }
}

[[noreturn]] void leave(j_common_ptr common);

}  // namespace

// The compressor with its error handler and its destination: the thumbnail's own byte
// buffer, grown when libjpeg fills it and kept for the next thumbnail.
struct ThumbnailEncoder {
  jpeg_compress_struct encoder;
  jpeg_error_mgr errors;
  jpeg_destination_mgr destination;
  std::jmp_buf jump;
  Thumbnail* thumbnail = nullptr;
  int channels = 0;  // the channels the parameters were set for, 0 before the first
};

namespace {

[[noreturn]] void leave(j_common_ptr common) {
  std::longjmp(static_cast<ThumbnailEncoder*>(common->client_data)->jump, 1);
}

ThumbnailEncoder& encoder_of(j_compress_ptr c) {
  return *static_cast<ThumbnailEncoder*>(c->client_data);
}

void start_destination(j_compress_ptr c) {
  Thumbnail& t = *encoder_of(c).thumbnail;
  if (t.jpeg.size() < JPEG_BUFFER_STEP) t.jpeg.resize(JPEG_BUFFER_STEP);
  c->dest->next_output_byte = t.jpeg.data();
  c->dest->free_in_buffer = t.jpeg.size();
}

// libjpeg filled the buffer (all of it, as its contract says): a larger one, the bytes kept.
boolean grow_destination(j_compress_ptr c) {
  Thumbnail& t = *encoder_of(c).thumbnail;
  const std::size_t used = t.jpeg.size();
  t.jpeg.resize(used + std::max(used, JPEG_BUFFER_STEP));
  c->dest->next_output_byte = t.jpeg.data() + used;
  c->dest->free_in_buffer = t.jpeg.size() - used;
  return TRUE;
}

void end_destination(j_compress_ptr c) {
  Thumbnail& t = *encoder_of(c).thumbnail;
  t.jpeg_size = t.jpeg.size() - c->dest->free_in_buffer;
}

// Arms its own longjmp frame and holds only trivially destructible values.
bool create_encoder(ThumbnailEncoder& e) {
  e.encoder.err = jpeg_std_error(&e.errors);
  e.errors.error_exit = leave;
  e.encoder.client_data = &e;
  if (setjmp(e.jump) != 0) return false;
  jpeg_create_compress(&e.encoder);
  e.destination.init_destination = start_destination;
  e.destination.empty_output_buffer = grow_destination;
  e.destination.term_destination = end_destination;
  e.encoder.dest = &e.destination;
  return true;
}

// Arms its own longjmp frame and holds only trivially destructible values. The parameters
// are set again only when the channels change: libjpeg keeps them from image to image.
bool encode(ThumbnailEncoder& e, Thumbnail& t) {
  if (setjmp(e.jump) != 0) {
    jpeg_abort_compress(&e.encoder);
    return false;
  }
  e.thumbnail = &t;
  e.encoder.image_width = static_cast<JDIMENSION>(t.size.width);
  e.encoder.image_height = static_cast<JDIMENSION>(t.size.height);
  if (e.channels != t.channels) {
    e.encoder.input_components = t.channels;
    e.encoder.in_color_space = t.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&e.encoder);
    jpeg_set_quality(&e.encoder, THUMBNAIL_QUALITY, TRUE);
    // The fast integer transform: a thumbnail's slightly coarser rounding is not seen.
    e.encoder.dct_method = JDCT_IFAST;
    e.channels = t.channels;
  }
  jpeg_start_compress(&e.encoder, TRUE);
  const std::size_t stride =
      static_cast<std::size_t>(t.size.width) * static_cast<std::size_t>(t.channels);
  while (e.encoder.next_scanline < e.encoder.image_height) {
    JSAMPROW row = t.pixels.data() + e.encoder.next_scanline * stride;
    jpeg_write_scanlines(&e.encoder, &row, 1);
  }
  jpeg_finish_compress(&e.encoder);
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

void ThumbnailEncoderDeleter::operator()(ThumbnailEncoder* encoder) const {
  jpeg_destroy_compress(&encoder->encoder);
  delete encoder;
}

void make_thumbnail(const ImageView& image, Thumbnail& t) {
  t.size = thumbnail_size(image.width, image.height);
  t.channels = image.channels;
  const std::size_t c = static_cast<std::size_t>(image.channels);
  t.pixels.resize(static_cast<std::size_t>(t.size.width) * static_cast<std::size_t>(t.size.height) *
                  c);
  t.row_sums.resize(static_cast<std::size_t>(image.width) * c);
  box_samples(t.size.width, image.width, t.column_samples);
  box_samples(t.size.height, image.height, t.row_samples);
  if (c == 1) {
    shrink<1>(image, t);
  } else {
    shrink<3>(image, t);
  }
}

bool encode_thumbnail_jpeg(Thumbnail& t) {
  t.jpeg_size = 0;
  if (!t.encoder) {
    auto made = std::unique_ptr<ThumbnailEncoder, ThumbnailEncoderDeleter>(new ThumbnailEncoder{});
    if (!create_encoder(*made)) return false;  // destroying a zeroed compressor is safe
    t.encoder = std::move(made);
  }
  return encode(*t.encoder, t);
}

}  // namespace ombrel::scan
