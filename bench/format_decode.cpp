// The cost per file of the formats the scanner reads beyond PPM, PNG and JPEG: for each file
// named, the median over a number of rounds of
//   scan     the scanner's whole work on the file in memory (decode and analysis),
//   decode   the scanner's decode alone (its reader, to 8-bit RGB),
//   library  the format's own decoder alone: libtiff reading every strip or tile as stored, each
//            to its place in one buffer for the whole image,
//            libwebp decoding to RGB, libheif decoding the primary image to interleaved RGB;
//            for the Netpbm family, a copy of the pixel bytes (the least any reader does),
// in microseconds, and decode / library, whose target is at most 1.2.
//   format_decode ROUNDS FILE...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "colour/round_trip_map.hpp"
#include "input/pnm_input.hpp"
#include "library/file_scan.hpp"
#include "library/public_readers.hpp"

#if OMBREL_BENCH_TIFF
#include <tiffio.h>
#endif
#if OMBREL_BENCH_WEBP
#include <webp/decode.h>
#endif
#if OMBREL_BENCH_HEIF
#include <libheif/heif.h>

#include "input/heif_input.hpp"
#endif

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename F>
double median_us(int rounds, F&& f) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    f();
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

std::vector<std::uint8_t> sink;  // what the library decoders write into, kept between rounds

#if OMBREL_BENCH_TIFF
struct Memory {
  const std::vector<std::uint8_t>* file;
  toff_t at = 0;
};
tmsize_t mem_read(thandle_t h, void* out, tmsize_t n) {
  auto* m = static_cast<Memory*>(h);
  const auto count = std::min<toff_t>(static_cast<toff_t>(n),
                                      m->file->size() - std::min<toff_t>(m->at, m->file->size()));
  std::memcpy(out, m->file->data() + m->at, count);
  m->at += count;
  return static_cast<tmsize_t>(count);
}
tmsize_t mem_write(thandle_t, void*, tmsize_t) {
  return 0;
}
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<Memory*>(h);
  m->at = whence == SEEK_SET ? off : whence == SEEK_CUR ? m->at + off : m->file->size() + off;
  return m->at;
}
int mem_close(thandle_t) {
  return 0;
}
toff_t mem_size(thandle_t h) {
  return static_cast<Memory*>(h)->file->size();
}
int mem_map(thandle_t h, void** base, toff_t* size) {
  auto* m = static_cast<Memory*>(h);
  *base = const_cast<std::uint8_t*>(m->file->data());
  *size = m->file->size();
  return 1;
}
void mem_unmap(thandle_t, void*, toff_t) {}

// libtiff alone: every strip or tile of the first image decoded as stored, YCbCr JPEG to RGB.
void libtiff_decode(const std::vector<std::uint8_t>& file) {
  Memory m{&file};
  TIFF* tif = TIFFClientOpen("bench", "r", &m, mem_read, mem_write, mem_seek, mem_close, mem_size,
                             mem_map, mem_unmap);
  if (tif == nullptr) std::exit(1);
  std::uint16_t photometric = 0, compression = 0;
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
  if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG) {
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  }
  const bool tiled = TIFFIsTiled(tif) != 0;
  const tmsize_t size = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
  const std::uint32_t blocks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  // Each block to its own place, as a decode of the whole image writes it (one block's buffer
  // used over and over would stay in the cache, which no reader of a whole image can do).
  sink.resize(static_cast<std::size_t>(size) * blocks);
  for (std::uint32_t b = 0; b < blocks; ++b) {
    std::uint8_t* out = sink.data() + static_cast<std::size_t>(size) * b;
    if ((tiled ? TIFFReadEncodedTile(tif, b, out, size) : TIFFReadEncodedStrip(tif, b, out, size)) <
        0) {
      std::exit(1);
    }
  }
  TIFFClose(tif);
}
#endif

void library_decode(const std::vector<std::uint8_t>& file) {
  const std::span<const std::uint8_t> bytes(file);
#if OMBREL_BENCH_TIFF
  if (ombrel::has_tiff_signature(bytes)) return libtiff_decode(file);
#endif
#if OMBREL_BENCH_WEBP
  if (file.size() >= 12 && std::memcmp(file.data() + 8, "WEBP", 4) == 0) {
    int width = 0, height = 0;
    std::uint8_t* rgb = WebPDecodeRGB(file.data(), file.size(), &width, &height);
    if (rgb == nullptr) std::exit(1);
    WebPFree(rgb);
    return;
  }
#endif
#if OMBREL_BENCH_HEIF
  if (ombrel::heif_kind(bytes) != ombrel::HeifKind::NONE) {
    heif_context* context = heif_context_alloc();
    heif_context_set_max_decoding_threads(context, 0);
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    if (heif_context_read_from_memory_without_copy(context, file.data(), file.size(), nullptr)
                .code != heif_error_Ok ||
        heif_context_get_primary_image_handle(context, &handle).code != heif_error_Ok ||
        heif_decode_image(handle, &image, heif_colorspace_RGB,
                          heif_image_handle_get_luma_bits_per_pixel(handle) > 8
                              ? heif_chroma_interleaved_RRGGBB_LE
                              : heif_chroma_interleaved_RGB,
                          nullptr)
                .code != heif_error_Ok) {
      std::exit(1);
    }
    heif_image_release(image);
    heif_image_handle_release(handle);
    heif_context_free(context);
    return;
  }
#endif
  // A PNM file's pixels: copied once, as the least a reader does.
  sink.assign(file.begin(), file.end());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: format_decode ROUNDS FILE...\n");
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  std::printf("%-28s %10s %10s %10s %8s\n", "file", "scan_us", "decode_us", "library_us", "ratio");
  ombrel::ScanWorkspace workspace;
  ombrel::DecodeScratch scratch;
  for (int i = 2; i < argc; ++i) {
    const std::vector<std::uint8_t> file = read_file(argv[i]);
    const std::span<const std::uint8_t> bytes(file);
    ombrel::ScanRecord check;
    ombrel::scan_image_bytes(bytes, ombrel::colour_model(), workspace, check);
    if (!check.error.empty()) {
      std::fprintf(stderr, "%s: %s\n", argv[i], check.error.c_str());
      return 1;
    }
    const double scan = median_us(rounds, [&] {
      ombrel::ScanRecord record;
      ombrel::scan_image_bytes(bytes, ombrel::colour_model(), workspace, record);
    });
    const double decode = median_us(rounds, [&] { ombrel::decode_image_bytes(bytes, scratch); });
    const double library = median_us(rounds, [&] { library_decode(file); });
    const char* name = std::strrchr(argv[i], '/');
    std::printf("%-28s %10.0f %10.0f %10.0f %8.2f\n", name ? name + 1 : argv[i], scan, decode,
                library, decode / library);
  }
  return 0;
}
