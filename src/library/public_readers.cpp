// The public readers: a file loaded whole, checked, decoded, and handed out with its storage.
#include "library/public_readers.hpp"

#include <algorithm>
#include <array>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/failure_line.hpp"
#include "input/format_sniff.hpp"
#include "input/header_scan.hpp"
#include "library/jpeg_quality.hpp"
#include "library/load.hpp"

namespace ombrel {

namespace {

// Result for a refusal that carries no detail of its own: the text comes from the code through
// failure_line, while a decoder's own text goes through failed_decode. The format stays NONE and
// the view is left as constructed, so callers test `failure` before they use either.
DecodedImage failed(Failure failure) {
  DecodedImage d;
  d.failure = failure;
  d.message = failure_line(failure);
  return d;
}

// The message is taken by value and moved, so that a standard line and a decoder's more specific
// text both reach the caller unchanged.
ReadResult read_failed(Failure failure, std::string message) {
  ReadResult r;
  r.failure = failure;
  r.message = std::move(message);
  return r;
}

// Picks the decoder in read_file. EITHER goes through decode_image_bytes and so takes every format
// that function dispatches, not just the two named here.
enum class Wanted { PPM, PNG, EITHER };

// Loads and decodes, then hands the pixels' storage to the image: the file's buffer for a
// PPM, the decoder's pixel rows for a PNG. Nothing is copied.
ReadResult read_file(const std::string& path, Wanted wanted) {
  // Tested before the file is opened: in a build without PNG, read_png_file gives PNG_NOT_BUILT
  // even for a path that does not exist. With EITHER the same failure comes later, from
  // decode_png_bytes.
  if (wanted == Wanted::PNG && !PNG_BUILT) {
    return read_failed(Failure::PNG_NOT_BUILT, failure_line(Failure::PNG_NOT_BUILT));
  }
  // Allocation failures inside become an ordinary NO_MEMORY result. std::length_error is caught as
  // well, since a vector throws it for a size beyond its maximum. Other exceptions pass through to
  // the caller.
  try {
    FileBuffer buffer;
    const Failure load = load_image_file(path.c_str(), buffer);
    if (load != Failure::NONE) return read_failed(load, failure_line(load));
    // Made anew for each read, because its pixel vector is given away below and could not serve a
    // second file.
    DecodeScratch scratch;
    // No stop flag is passed, so a JPEG decode is not abandoned here. That matters because a
    // stopped result has failure NONE and would pass the next check as a success without pixels.
    const DecodedImage d = wanted == Wanted::PPM   ? decode_ppm_bytes(buffer.file())
                           : wanted == Wanted::PNG ? decode_png_bytes(buffer.file(), scratch.png)
                                                   : decode_image_bytes(buffer.file(), scratch);
    if (d.failure != Failure::NONE) return read_failed(d.failure, d.message);
    ReadResult r;
    // The view can be taken before the storage changes hands: releasing the buffer or moving a
    // vector keeps the same allocation, so the pixel pointer stays valid.
    r.image.view = d.view;
    r.image.format = d.format;
    if (d.pixels_in_file) {
      // Ownership of the whole file buffer passes to the image, since the view points past the
      // header into it and only the start of the allocation can be freed. If the shared_ptr cannot
      // allocate its control block, it calls the deleter itself, so the released buffer does not
      // leak.
      r.image.storage = std::shared_ptr<const void>(buffer.data.release(), FreeDeleter{});
    } else {
      // The vector moves into shared storage seen as const void, the same type as the file
      // buffer's. The shared_ptr still destroys it as a vector.
      r.image.storage = std::make_shared<const std::vector<std::uint8_t>>(take_pixels(d, scratch));
    }
    return r;
  } catch (const std::bad_alloc&) {
    return read_failed(Failure::NO_MEMORY, failure_line(Failure::NO_MEMORY));
  } catch (const std::length_error&) {
    return read_failed(Failure::NO_MEMORY, failure_line(Failure::NO_MEMORY));
  }
}

}  // namespace

// Wrong magic gives UNSUPPORTED_FORMAT; right magic with a bad header gives the header's own
// failure. No pixel is copied, so `file` must outlive the returned view.
DecodedImage decode_ppm_bytes(std::span<const std::uint8_t> file) {
  if (!has_ppm_magic(file)) return failed(Failure::UNSUPPORTED_FORMAT);
  const HeaderResult header = scan_header(file);
  if (header.failure != Failure::NONE) return failed(header.failure);
  const ImageGeometry& g = header.geometry;
  DecodedImage d;
  d.format = ImageFormat::PPM;
  // The format alone cannot tell where the pixels are, since a PPM of another maxval is also
  // ImageFormat::PPM but is decoded into the scratch. read_file and take_pixels both go by this
  // flag.
  d.pixels_in_file = true;
  d.view = ImageView{file.data() + g.pixel_offset, g.width, g.height, g.stride, 3};
  return d;
}

#if OMBREL_PNG_BUILT
// The returned view depends on `scratch`: it holds until the scratch is reused or destroyed,
// unless take_pixels moves the storage out first.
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
  // The size test must come first, because std::equal reads eight bytes from the start of the
  // file.
  return file.size() >= SIGNATURE.size() &&
         std::equal(SIGNATURE.begin(), SIGNATURE.end(), file.begin());
}

// Looks at neither argument, so in this build it gives PNG_NOT_BUILT for whatever bytes it gets.
// decode_image_bytes calls it only once the format is told as PNG.
DecodedImage decode_png_bytes(std::span<const std::uint8_t>, PngScratch&) {
  return failed(Failure::PNG_NOT_BUILT);
}
#endif

namespace {

// A decoder's failure and its line, as the decoded image's.
template <typename Result>
DecodedImage failed_decode(Result& result) {
  // Serves each result type that has `failure` and `error` members. The text is moved out, so
  // `result` should not be read for it afterwards; the callers return at once.
  DecodedImage d;
  d.failure = result.failure;
  d.message = std::move(result.error);
  return d;
}

}  // namespace

// pixels_in_file stays false even when the format is PPM, which is how take_pixels knows to move
// scratch.pnm's pixels.
DecodedImage decode_pnm_bytes(std::span<const std::uint8_t> file, PnmScratch& scratch) {
  if (!is_pnm_decoder_input(file)) return failed(Failure::UNSUPPORTED_FORMAT);
  PnmResult pnm = decode_pnm(file, scratch);
  if (pnm.failure != Failure::NONE) return failed_decode(pnm);
  DecodedImage d;
  d.format = sniff_format(file);  // the decoder's kind, told by the same magic
  d.view = pnm.rgb;
  return d;
}

#if !OMBREL_TIFF_BUILT
// Without libtiff the decoder is not built, but a TIFF is still told by its first bytes and
// gets a line that names the package that brings it.
bool has_tiff_signature(std::span<const std::uint8_t> file) {
  // The byte order mark decides where the version number's low byte lies: 'I','I',42,0 and
  // 'M','M',0,42 both pass, while 'I','I',0,42 does not. 43 is BigTIFF's version. The size test
  // guards the four reads.
  return file.size() >= 4 &&
         ((file[0] == 'I' && file[1] == 'I' && (file[2] == 42 || file[2] == 43) && file[3] == 0) ||
          (file[0] == 'M' && file[1] == 'M' && file[2] == 0 && (file[3] == 42 || file[3] == 43)));
}

// decode_tiff_bytes tests the signature before it calls this, so only a file that looks like a
// TIFF gets the line about the package.
TiffResult decode_tiff(std::span<const std::uint8_t>, TiffScratch&) {
  TiffResult r;
  r.failure = Failure::UNSUPPORTED_FORMAT;
  r.error = unsupported_line("TIFF support was not built (it needs libtiff-dev)");
  return r;
}

// The stub decoder allocates no pixels, so the need is the empty one.
DecodeNeed tiff_decode_need(std::span<const std::uint8_t>) {
  return {};
}
#endif

#if !OMBREL_WEBP_BUILT
// Without libwebp, a WebP is still told by its first bytes and gets a line that names the
// package that brings it.
bool has_webp_signature(std::span<const std::uint8_t> file) {
  // Bytes 4 to 7 are the RIFF size, which varies, and are not compared. Both words are needed, as
  // other RIFF files such as WAV share the first. The 12-byte test guards both comparisons.
  return file.size() >= 12 && std::equal(file.begin(), file.begin() + 4, "RIFF") &&
         std::equal(file.begin() + 8, file.begin() + 12, "WEBP");
}

WebpResult decode_webp(std::span<const std::uint8_t>, WebpScratch&) {
  WebpResult r;
  r.failure = Failure::UNSUPPORTED_FORMAT;
  r.error = unsupported_line("WebP support was not built (it needs libwebp-dev)");
  return r;
}

DecodeNeed webp_decode_need(std::span<const std::uint8_t>) {
  return {};
}
#endif

#if !OMBREL_HEIF_BUILT
// No signature test is replaced next to this one: decode_heif_bytes calls heif_kind whether or not
// the decoder is built.
HeifResult decode_heif(std::span<const std::uint8_t>, HeifScratch&) {
  HeifResult r;
  r.failure = Failure::UNSUPPORTED_FORMAT;
  r.error = unsupported_line("HEIF and AVIF support was not built (it needs libheif-dev)");
  return r;
}

DecodeNeed heif_decode_need(std::span<const std::uint8_t>) {
  return {};
}
#endif

DecodedImage decode_heif_bytes(std::span<const std::uint8_t> file, HeifScratch& scratch) {
  if (heif_kind(file) == HeifKind::NONE) return failed(Failure::UNSUPPORTED_FORMAT);
  HeifResult heif = decode_heif(file, scratch);
  if (heif.failure != Failure::NONE) return failed_decode(heif);
  DecodedImage d;
  // The kind is the one the decoder reports, not the one tested above; whatever is not AVIF counts
  // as HEIF.
  d.format = heif.kind == HeifKind::AVIF ? ImageFormat::AVIF : ImageFormat::HEIF;
  d.view = heif.rgb;
  return d;
}

DecodedImage decode_webp_bytes(std::span<const std::uint8_t> file, WebpScratch& scratch) {
  if (!has_webp_signature(file)) return failed(Failure::UNSUPPORTED_FORMAT);
  WebpResult webp = decode_webp(file, scratch);
  if (webp.failure != Failure::NONE) return failed_decode(webp);
  DecodedImage d;
  d.format = ImageFormat::WEBP;
  d.view = webp.rgb;
  d.webp_lossy = webp.lossy;
  return d;
}

DecodedImage decode_tiff_bytes(std::span<const std::uint8_t> file, TiffScratch& scratch) {
  if (!has_tiff_signature(file)) return failed(Failure::UNSUPPORTED_FORMAT);
  TiffResult tiff = decode_tiff(file, scratch);
  if (tiff.failure != Failure::NONE) return failed_decode(tiff);
  DecodedImage d;
  d.format = ImageFormat::TIFF;
  d.view = tiff.rgb;
  d.pages = tiff.pages;
  // Left empty for other compressions. Without libjpeg, jpeg_stream_coding gives nullopt, and the
  // TIFF still counts as decoded.
  if (tiff.jpeg_compressed)
    d.jpeg_coding = jpeg_stream_coding(tiff.jpeg_tables, tiff.jpeg_first_stream);
  return d;
}

#if !OMBREL_JPEG_BUILT
// Without libjpeg the decoder is not built, but a JPEG is still told by its first bytes and
// gets a line that names the package that brings it.
JpegResult decode_jpeg(std::span<const std::uint8_t>, JpegScratch&, const std::atomic<bool>*) {
  JpegResult r;
  r.failure = Failure::UNSUPPORTED_FORMAT;
  r.error = unsupported_line("JPEG support was not built (it needs libjpeg62-turbo-dev)");
  return r;
}

std::optional<JpegCoding> jpeg_stream_coding(std::span<const std::uint8_t>,
                                             std::span<const std::uint8_t>) {
  return std::nullopt;
}

DecodeNeed jpeg_decode_need(std::span<const std::uint8_t>) {
  return {};
}

// No JPEG file is decoded, so none has its coefficients read for the double compression.
JpegLumaCoefficients read_luma_coefficients(std::span<const std::uint8_t>) {
  JpegLumaCoefficients c;
  c.failure = Failure::UNSUPPORTED_FORMAT;
  c.error = unsupported_line("JPEG support was not built (it needs libjpeg62-turbo-dev)");
  return c;
}

std::size_t luma_coefficients_need(std::span<const std::uint8_t>) {
  return 0;
}

// Nor has any file a JPEG coding whose tables would be matched.
std::optional<int> file_ijg_quality(const JpegCoding&) {
  return std::nullopt;
}
#endif

DecodedImage decode_jpeg_bytes(std::span<const std::uint8_t> file, JpegScratch& scratch,
                               const std::atomic<bool>* stop) {
  if (sniff_format(file) != ImageFormat::JPEG) return failed(Failure::UNSUPPORTED_FORMAT);
  JpegResult jpeg = decode_jpeg(file, scratch, stop);
  DecodedImage d;
  // Tested before the error, because stopping is not a failure: `failure` stays NONE and the
  // format NONE. A caller that passes `stop` must look at `stopped` before it uses the view.
  if (jpeg.stopped) {
    d.stopped = true;
    return d;
  }
  if (!jpeg.error.empty()) return failed_decode(jpeg);
  d.format = ImageFormat::JPEG;
  d.view = jpeg.rgb;
  d.jpeg_coding = jpeg.coding;
  return d;
}

// The first bytes choose the decoder, which gets only its own part of the scratch and tests its
// signature again, since it can also be called directly. Only the JPEG decoder receives `stop`;
// the other formats run to their end.
DecodedImage decode_image_bytes(std::span<const std::uint8_t> file, DecodeScratch& scratch,
                                const std::atomic<bool>* stop) {
  switch (sniff_format(file)) {
    case ImageFormat::PGM:
    case ImageFormat::PAM:
      return decode_pnm_bytes(file, scratch.pnm);
    case ImageFormat::PPM:
      // A maxval of 255 keeps the detector's reader; any other is the Netpbm decoder's.
      return is_wide_ppm(file) ? decode_pnm_bytes(file, scratch.pnm) : decode_ppm_bytes(file);
    case ImageFormat::PNG:
      return decode_png_bytes(file, scratch.png);
    case ImageFormat::TIFF:
      return decode_tiff_bytes(file, scratch.tiff);
    case ImageFormat::WEBP:
      return decode_webp_bytes(file, scratch.webp);
    case ImageFormat::HEIF:
    case ImageFormat::AVIF:
      return decode_heif_bytes(file, scratch.heif);
    case ImageFormat::JPEG:
      return decode_jpeg_bytes(file, scratch.jpeg, stop);
    // With no default case, a format added to the enum but not to this switch also ends at
    // UNSUPPORTED_FORMAT.
    case ImageFormat::NONE:
      break;
  }
  return failed(Failure::UNSUPPORTED_FORMAT);
}

// Follows the same choices as decode_image_bytes, including the is_wide_ppm split. A change to one
// dispatch needs the same change in the other, or the need describes a decoder that will not run.
DecodeNeed image_decode_need(std::span<const std::uint8_t> file) {
  switch (sniff_format(file)) {
    case ImageFormat::PGM:
    case ImageFormat::PAM:
      return pnm_decode_need(file);
    case ImageFormat::PPM: {
      if (is_wide_ppm(file)) return pnm_decode_need(file);
      const HeaderResult header = scan_header(file);
      // A bad header gives the empty need and no error; the failure itself is reported when
      // decode_ppm_bytes scans the header again.
      if (header.failure != Failure::NONE) return {};
      // Nothing to allocate, but the size is still told: a 640 by 480 file gives {0, 640, 480}.
      return {0, static_cast<std::uint32_t>(header.geometry.width),
              static_cast<std::uint32_t>(header.geometry.height)};
    }
    case ImageFormat::PNG:
#if OMBREL_PNG_BUILT
      return png_decode_need(file);
#else
      // The PNG replacements above include no png_decode_need, so the choice is made here.
      return {};
#endif
    case ImageFormat::JPEG:
      return jpeg_decode_need(file);
    case ImageFormat::TIFF:
      return tiff_decode_need(file);
    case ImageFormat::WEBP:
      return webp_decode_need(file);
    case ImageFormat::HEIF:
    case ImageFormat::AVIF:
      return heif_decode_need(file);
    case ImageFormat::NONE:
      break;
  }
  return {};
}

// `scratch` must be the one `d` was decoded into, with no other decode in between. The view in `d`
// stays valid as long as the returned vector lives, and the scratch loses that storage, so its
// next decode has to allocate again.
std::vector<std::uint8_t> take_pixels(const DecodedImage& d, DecodeScratch& scratch) {
  switch (d.format) {
    case ImageFormat::PNG:
      return std::move(scratch.png.pixels);
    case ImageFormat::TIFF:
      return std::move(scratch.tiff.pixels);
    case ImageFormat::WEBP:
      return std::move(scratch.webp.pixels);
    case ImageFormat::HEIF:
    case ImageFormat::AVIF:
      return std::move(scratch.heif.pixels);
    case ImageFormat::PGM:
    case ImageFormat::PAM:
    case ImageFormat::PPM:
      // Only the scratch-decoded ones have a vector to give; a PPM read in place falls through to
      // the empty result.
      if (!d.pixels_in_file) return std::move(scratch.pnm.pixels);
      break;
    case ImageFormat::JPEG:
      return std::move(scratch.jpeg.pixels);
    case ImageFormat::NONE:
      break;
  }
  return {};
}

// Goes straight to the in-place reader, so a PPM that needs the Netpbm decoder is not passed on to
// it; read_image_file does that.
ReadResult read_ppm_file(const std::string& path) {
  return read_file(path, Wanted::PPM);
}

ReadResult read_png_file(const std::string& path) {
  return read_file(path, Wanted::PNG);
}

// The JPEG coding, page count and WebP kind found by the decoders are not carried into the
// ReadResult, which gets the view, format and storage.
ReadResult read_image_file(const std::string& path) {
  return read_file(path, Wanted::EITHER);
}

}  // namespace ombrel
