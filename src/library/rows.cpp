// Bands of rows from memory or from a file.
#include "library/rows.hpp"

#include <algorithm>
#include <cstdint>
#include <new>

#include "library/load.hpp"

namespace ombrel {

// Serves an analysis its rows in bands from memory, from a file or from a caller's function. The
// rows_ functions fill a RowSource, and its fd and make fields later decide which way read_rows
// takes. band_rows and band_buffer_bytes size the bands and the buffer. Rows in memory are only
// pointed at; the others land in the caller's BandBuffer, so such a band lasts until the next
// read_rows into the same buffer.
RowSource rows_in_memory(const ImageView& rgb) {
  RowSource s;
  s.pixels = rgb.pixels;
  s.stride = rgb.stride;
  s.width = std::max(rgb.width, 0);
  s.height = std::max(rgb.height, 0);
  return s;
}

RowSource rows_in_file(int fd, const ImageGeometry& geometry) {
  RowSource s;
  s.fd = fd;
  s.pixel_offset = geometry.pixel_offset;
  s.stride = geometry.stride;
  s.width = geometry.width;
  s.height = geometry.height;
  return s;
}

RowSource rows_made_by(RowMaker make, const void* context, std::int32_t width,
                       std::int32_t height) {
  RowSource s;
  s.make = make;
  s.make_context = context;
  s.width = std::max(width, 0);
  s.height = std::max(height, 0);
  s.stride = 3 * static_cast<std::size_t>(s.width);
  return s;
}

std::int32_t band_rows(const RowSource& source) {
  // A zero stride would divide by zero below; all the rows then form one band.
  if (source.stride == 0) return std::max(source.height, 1);
  // At a stride of 3000 bytes, 262144 / 3000 gives 87 rows; a stride above BAND_BYTES gives 0,
  // raised to 1.
  const std::size_t rows = std::max<std::size_t>(BAND_BYTES / source.stride, 1);
  return static_cast<std::int32_t>(
      std::min<std::size_t>(rows, static_cast<std::size_t>(MAX_DIMENSION)));
}

std::size_t band_buffer_bytes(const RowSource& source, std::size_t threads) {
  const std::size_t pixel_bytes = source.stride * static_cast<std::size_t>(source.height);
  if (threads <= 1 && pixel_bytes <= WHOLE_READ_BYTES) return pixel_bytes + COPY_ALIGNMENT - 1;
  return std::min(pixel_bytes, static_cast<std::size_t>(band_rows(source)) * source.stride) +
         COPY_ALIGNMENT - 1;
}

Failure read_rows(const RowSource& source, std::int32_t first, std::int32_t count,
                  BandBuffer& buffer, RowBand& band) {
  const auto row = static_cast<std::size_t>(first);
  band.stride = source.stride;
  if (source.in_memory()) {
    band.data = source.pixels + row * source.stride;
    return Failure::NONE;
  }
  // A band of a file: 3 x W bytes per row, rows back to back, at most 3 x 65535 x 65535 bytes
  // from the first pixel, so the offset fits 64 bits.
  const std::size_t bytes = static_cast<std::size_t>(count) * source.stride;
  // The extra 63 bytes leave room for the largest shift of the band's start.
  const std::size_t room = bytes + COPY_ALIGNMENT - 1;
  if (buffer.capacity < room) {
    buffer.bytes.reset(static_cast<std::uint8_t*>(allocate_large(room)));
    // The old bytes are dropped, not copied, since each band is written afresh. After a failed
    // allocation the capacity must read 0, or a later call would use a null buffer.
    buffer.capacity = buffer.bytes ? room : 0;
    if (!buffer.bytes) throw std::bad_alloc();
  }
  if (source.make != nullptr) {
    band.data = buffer.bytes.get();
    source.make(source.make_context, first, count, buffer.bytes.get());
    return Failure::NONE;
  }
  const std::uint64_t offset = source.pixel_offset + row * source.stride;
  const auto start = reinterpret_cast<std::uintptr_t>(buffer.bytes.get());
  // With the buffer on a 64-byte boundary and offset 100, the band starts 36 bytes in. Unsigned
  // wrap-around keeps this right when the offset is below the address.
  std::uint8_t* const into = buffer.bytes.get() + ((offset - start) & (COPY_ALIGNMENT - 1));
  band.data = into;
  return read_exactly(source.fd, offset, into, bytes);
}

}  // namespace ombrel
