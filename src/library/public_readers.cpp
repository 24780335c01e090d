// The public readers: a file loaded whole, checked, decoded, and handed out with its storage.
#include "library/public_readers.hpp"

#include <algorithm>
#include <array>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/failure_line.hpp"
#include "input/header_scan.hpp"
#include "library/load.hpp"

namespace ombrel {

namespace {

DecodedImage failed(Failure failure) {
  DecodedImage d;
  d.failure = failure;
  d.message = failure_line(failure);
  return d;
}

ReadResult read_failed(Failure failure, std::string message) {
  ReadResult r;
  r.failure = failure;
  r.message = std::move(message);
  return r;
}

enum class Wanted { PPM, PNG, EITHER };

// Loads and decodes, then hands the pixels' storage to the image: the file's buffer for a
// PPM, the decoder's pixel rows for a PNG. Nothing is copied.
ReadResult read_file(const std::string& path, Wanted wanted) {
  if (wanted == Wanted::PNG && !PNG_BUILT) {
    return read_failed(Failure::PNG_NOT_BUILT, failure_line(Failure::PNG_NOT_BUILT));
  }
  try {
    FileBuffer buffer;
    const Failure load = load_image_file(path.c_str(), buffer);
    if (load != Failure::NONE) return read_failed(load, failure_line(load));
    PngScratch scratch;
    const DecodedImage d = wanted == Wanted::PPM   ? decode_ppm_bytes(buffer.file())
                           : wanted == Wanted::PNG ? decode_png_bytes(buffer.file(), scratch)
                                                   : decode_image_bytes(buffer.file(), scratch);
    if (d.failure != Failure::NONE) return read_failed(d.failure, d.message);
    ReadResult r;
    r.image.view = d.view;
    r.image.format = d.format;
    if (d.format == ImageFormat::PPM) {
      r.image.storage = std::shared_ptr<const void>(buffer.data.release(), FreeDeleter{});
    } else {
      r.image.storage =
          std::make_shared<const std::vector<std::uint8_t>>(std::move(scratch.pixels));
    }
    return r;
  } catch (const std::bad_alloc&) {
    return read_failed(Failure::NO_MEMORY, failure_line(Failure::NO_MEMORY));
  } catch (const std::length_error&) {
    return read_failed(Failure::NO_MEMORY, failure_line(Failure::NO_MEMORY));
  }
}

}  // namespace

DecodedImage decode_ppm_bytes(std::span<const std::uint8_t> file) {
  if (!has_ppm_magic(file)) return failed(Failure::UNSUPPORTED_FORMAT);
  const HeaderResult header = scan_header(file);
  if (header.failure != Failure::NONE) return failed(header.failure);
  const ImageGeometry& g = header.geometry;
  DecodedImage d;
  d.format = ImageFormat::PPM;
  d.view = ImageView{file.data() + g.pixel_offset, g.width, g.height, g.stride, 3};
  return d;
}

#if OMBREL_PNG_BUILT
DecodedImage decode_png_bytes(std::span<const std::uint8_t> file, PngScratch& scratch) {
  if (!has_png_signature(file)) return failed(Failure::UNSUPPORTED_FORMAT);
  PngResult png = decode_png(file, scratch);
  if (!png.error.empty()) {
    DecodedImage d;
    d.failure = png.failure;
    d.message = std::move(png.error);
    return d;
  }
  DecodedImage d;
  d.format = ImageFormat::PNG;
  d.view = png.rgb;
  return d;
}
#else
// Without libpng the decoder is not built, but a PNG is still told by its signature, so that
// it gets PNG_NOT_BUILT rather than UNSUPPORTED_FORMAT.
bool has_png_signature(std::span<const std::uint8_t> file) {
  constexpr std::array<std::uint8_t, 8> SIGNATURE = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  return file.size() >= SIGNATURE.size() &&
         std::equal(SIGNATURE.begin(), SIGNATURE.end(), file.begin());
}

DecodedImage decode_png_bytes(std::span<const std::uint8_t>, PngScratch&) {
  return failed(Failure::PNG_NOT_BUILT);
}
#endif

DecodedImage decode_image_bytes(std::span<const std::uint8_t> file, PngScratch& scratch) {
  if (has_ppm_magic(file)) return decode_ppm_bytes(file);
  if (has_png_signature(file)) return decode_png_bytes(file, scratch);
  return failed(Failure::UNSUPPORTED_FORMAT);
}

ReadResult read_ppm_file(const std::string& path) {
  return read_file(path, Wanted::PPM);
}

ReadResult read_png_file(const std::string& path) {
  return read_file(path, Wanted::PNG);
}

ReadResult read_image_file(const std::string& path) {
  return read_file(path, Wanted::EITHER);
}

}  // namespace ombrel
