// Where an analysis takes its RGB rows from, one band at a time: an image in memory, handed
// out in place, the pixels of a PPM file, read with pread into one small buffer that every
// band reuses, or rows that a caller makes on demand into that buffer (samples of another
// layout, converted). Both passes of an analysis, and each of its threads, go through this one
// interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/large_allocation.hpp"
#include "base/types.hpp"
#include "ombrel/failure.hpp"

namespace ombrel {

// Writes rows [first, first + count) of an image as packed RGB, `3 x width` bytes a row, to
// `out`. Called from any thread of the analysis, at once for different bands.
using RowMaker = void (*)(const void* context, std::int32_t first, std::int32_t count,
                          std::uint8_t* out);

struct RowSource {
  const std::uint8_t* pixels = nullptr;  // in memory: row y at pixels + y * stride
  int fd = -1;                           // in a file: row y at pixel_offset + y * stride
  std::uint64_t pixel_offset = 0;
  RowMaker make = nullptr;  // made on demand: by make(make_context, ...)
  const void* make_context = nullptr;
  std::size_t stride = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  // Whether the rows are handed out in place rather than read or made into a band buffer.
  bool in_memory() const { return fd < 0 && make == nullptr; }
};

RowSource rows_in_memory(const ImageView& rgb);
RowSource rows_in_file(int fd, const ImageGeometry& geometry);
// The rows of a width x height image that `make` writes, `context` passed on to it.
RowSource rows_made_by(RowMaker make, const void* context, std::int32_t width, std::int32_t height);

// A band's bytes of pixels: a few hundred KiB, so that a band read from a file is still in
// the cache when its rows are converted. Rows wider than that come one at a time.
inline constexpr std::size_t BAND_BYTES = std::size_t{256} << 10;

// Rows that one band holds: BAND_BYTES of them, at least one.
std::int32_t band_rows(const RowSource& source);

// A file's image of at most this many pixel bytes, analysed on one thread, is read whole into
// the band buffer, and both passes take it from there: one copy from the file instead of the
// one and a half of a census that reads its rows again.
inline constexpr std::size_t WHOLE_READ_BYTES = std::size_t{1} << 20;

// The kernel's copy of a file's bytes slows down when the buffer lies 1 to 31 bytes past the
// file offset's place within a 4 KiB page: here (AMD EPYC, Linux 6.18) such reads took 4.7
// times as long (36 MB in 256 KiB reads: 14 ms against 3). A band is therefore read to the
// place in its buffer that agrees with its offset within a 64-byte line, up to this many bytes
// from the buffer's start, which no offset can meet.
inline constexpr std::size_t COPY_ALIGNMENT = 64;

// The most that one thread's band buffer holds while `threads` threads analyse the rows of
// the file `source`: the whole image when it is read whole, else one band, and the room to
// place it (COPY_ALIGNMENT).
std::size_t band_buffer_bytes(const RowSource& source, std::size_t threads);

// The buffer a file's bands are read into, kept from band to band and image to image.
struct BandBuffer {
  LargeArray<std::uint8_t> bytes;
  std::size_t capacity = 0;
};

// Rows first .. first + count - 1, row i of them at data + i * stride.
struct RowBand {
  const std::uint8_t* data = nullptr;
  std::size_t stride = 0;
};

// The rows [first, first + count) of `source`: in place for an image in memory, read or made
// into `buffer` otherwise. Failure::READ_FAILED when the file delivers fewer bytes than the rows
// need. Throws std::bad_alloc when the buffer cannot grow.
Failure read_rows(const RowSource& source, std::int32_t first, std::int32_t count,
                  BandBuffer& buffer, RowBand& band);

}  // namespace ombrel
