// JPEG decoding through libjpeg's API, reading from memory, with libjpeg's errors (and the
// warnings that mean damaged pixels) turned into messages instead of a call to exit.
#include "input/jpeg_input.hpp"

// jpeglib.h needs FILE and size_t declared before it.
#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>
#include <string_view>

#include "base/failure_line.hpp"

namespace ombrel {

namespace {

// A header that claims more blocks than the file's bytes can code is refused before anything
// is allocated. The floor is the fewest bits a block takes in a valid file:
// - sequential Huffman coding codes every block of every component, each as a DC symbol and at
//   least one AC symbol (an end of block, if nothing else), and no Huffman code is shorter
//   than one bit: 2 bits, so 4 blocks per byte;
// - progressive Huffman coding may leave out every AC scan, and one end-of-band run codes up
//   to 32767 blocks, but every component needs its first DC scan, one symbol per block:
//   1 bit, so 8 blocks per byte.
// The bytes counted are the whole file's, headers included, so the bound never refuses a
// valid file. A flat image meets it closely (libjpeg's optimized Huffman tables give 2 bits
// per block sequentially), anything with texture stays far below it.
constexpr std::uint64_t SEQUENTIAL_HUFFMAN_BLOCKS_PER_BYTE = 4;
constexpr std::uint64_t PROGRESSIVE_HUFFMAN_BLOCKS_PER_BYTE = 8;
// Arithmetic coding has no such floor: a decision the coder finds almost certain costs a tiny
// fraction of a bit, and the coded data may legally stop early, the decoder reading zeros
// from there on, so a flat image of any size codes into a few dozen bytes (libjpeg's encoder
// writes 208 bytes for a flat 8192 x 8192 colour image). These files are held to the
// progressive floor instead, 1 bit per block on average: photographs take tens of bits per
// block, and what is refused is an image flat nearly everywhere (a white 4096 x 4096 page
// with one line of text takes 1 bit per 18 blocks), which holds little grid to find. A looser
// rule would let a 64 KB file make a worker allocate the 13 GB of the largest image.
constexpr std::uint64_t ARITHMETIC_BLOCKS_PER_BYTE = 8;

// Each scan of a multi-scan file revisits every block of its components, and one can be a
// dozen bytes long: a small file of many scans would cost as much as a huge image. Real
// progressive files have about ten scans.
constexpr int MAX_SCANS = 500;

// The output must be 8-bit RGB, or grey that is expanded to it.
constexpr int RGB_CHANNELS = 3;

// What the callbacks reach through the decompressor's client_data. Only trivially
// destructible members: the error path leaves through a longjmp, which runs no destructor.
struct JpegSession {
  jpeg_decompress_struct decoder;
  jpeg_error_mgr errors;
  jpeg_progress_mgr progress;
  std::jmp_buf jump;
  std::array<char, JMSG_LENGTH_MAX> message;
  int code;  // libjpeg's code of the message, 0 for the decoder's own
};

JpegSession& session_of(j_common_ptr common) {
  return *static_cast<JpegSession*>(common->client_data);
}

[[noreturn]] void leave_with_message(j_common_ptr common) {
  JpegSession& s = session_of(common);
  (*common->err->format_message)(common, s.message.data());
  s.code = common->err->msg_code;
  std::longjmp(s.jump, 1);
}

// Warnings that say nothing about the pixels: bytes between markers, an unknown JFIF
// revision or Adobe transform code, an ICC marker (not read here). Every other warning means
// missing or damaged coded data, where libjpeg would fill the rest with made-up pixels: a scan
// reports that file as an error instead, and stops decoding it at once.
bool harmless_warning(int code) {
  return code == JWRN_EXTRANEOUS_DATA || code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM ||
         code == JWRN_BOGUS_ICC;
}

// msg_level -1 is a warning; 0 and above are trace messages.
void on_message(j_common_ptr common, int msg_level) {
  if (msg_level < 0 && !harmless_warning(common->err->msg_code)) leave_with_message(common);
}

void on_progress(j_common_ptr common) {
  const auto* decoder = reinterpret_cast<j_decompress_ptr>(common);
  if (decoder->input_scan_number <= MAX_SCANS) return;
  JpegSession& s = session_of(common);
  std::snprintf(s.message.data(), s.message.size(), "More than %d scans", MAX_SCANS);
  std::longjmp(s.jump, 1);
}

// Each libjpeg call that can fail gets its own small function holding the setjmp; none of them
// holds an object with a destructor.
bool create_decoder(JpegSession& s) {
  if (setjmp(s.jump) != 0) return false;
  jpeg_create_decompress(&s.decoder);
  return true;
}

bool read_header(JpegSession& s, std::span<const std::uint8_t> file) {
  if (setjmp(s.jump) != 0) return false;
  jpeg_mem_src(&s.decoder, file.data(), file.size());
  jpeg_read_header(&s.decoder, TRUE);
  return true;
}

bool start_decoding(JpegSession& s) {
  if (setjmp(s.jump) != 0) return false;
  jpeg_start_decompress(&s.decoder);
  return true;
}

bool read_rows(JpegSession& s, JSAMPROW* rows) {
  if (setjmp(s.jump) != 0) return false;
  while (s.decoder.output_scanline < s.decoder.output_height) {
    const JDIMENSION at = s.decoder.output_scanline;
    jpeg_read_scanlines(&s.decoder, rows + at, s.decoder.output_height - at);
  }
  return true;
}

// Owns the decompressor; destroyed in a frame that no longjmp crosses.
struct JpegReader {
  JpegSession s{};
  bool created = false;
  JpegReader() {
    s.decoder.err = jpeg_std_error(&s.errors);
    s.errors.error_exit = leave_with_message;
    s.errors.emit_message = on_message;
    s.decoder.client_data = &s;  // kept by jpeg_create_decompress
    s.progress.progress_monitor = on_progress;
    created = create_decoder(s);
    s.decoder.progress = &s.progress;
  }
  JpegReader(const JpegReader&) = delete;
  JpegReader& operator=(const JpegReader&) = delete;
  ~JpegReader() {
    if (created) jpeg_destroy_decompress(&s.decoder);
  }
};

// The failure, and its line with the decoder's reason, into the result.
void fail(JpegResult& result, Failure failure, std::string_view detail = {}) {
  result.failure = failure;
  result.error = failure_line(failure, detail);
}

// libjpeg's messages for sound files coded in a way it does not take: samples of other than
// 8 bits, lossless or hierarchical coding. Every other one comes from damaged data.
Failure libjpeg_failure(const JpegSession& s) {
  return s.code == JERR_BAD_PRECISION || s.code == JERR_SOF_UNSUPPORTED
             ? Failure::JPEG_UNSUPPORTED
             : Failure::JPEG_DECODE_FAILED;
}

// Empty when libjpeg can give the file's colours as RGB or grey.
std::string unsupported_colour(const jpeg_decompress_struct& d) {
  switch (d.jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB:
      return {};
    case JCS_CMYK:
      return "Unsupported colour space: CMYK";
    case JCS_YCCK:
      return "Unsupported colour space: YCCK";
    default:
      return "Unsupported colour space of " + std::to_string(d.num_components) + " components";
  }
}

// What libjpeg holds while it decodes, besides the output rows: its tables, a few MCU rows of
// samples per component (at most 16 lines of up to 4 components at 2 bytes a sample with the
// coefficient buffer of a progressive file counted apart) and its fixed structures.
constexpr std::size_t LIBJPEG_FIXED_BYTES = std::size_t{1} << 20;
constexpr std::size_t LIBJPEG_BYTES_PER_COLUMN = 16 * 4 * 2;
// A progressive or multi-scan file keeps every coefficient: 64 of 2 bytes a block, at most
// four components at full resolution.
constexpr std::size_t COEFFICIENT_BYTES_PER_PIXEL = 2 * 4;

bool more_blocks_than_the_data_can_code(const jpeg_decompress_struct& d, std::size_t file_size) {
  std::uint64_t blocks = 0;
  for (int c = 0; c < d.num_components; ++c) {
    const jpeg_component_info& component = d.comp_info[c];
    blocks += std::uint64_t{component.width_in_blocks} * component.height_in_blocks;
  }
  const std::uint64_t per_byte = d.arith_code         ? ARITHMETIC_BLOCKS_PER_BYTE
                                 : d.progressive_mode ? PROGRESSIVE_HUFFMAN_BLOCKS_PER_BYTE
                                                      : SEQUENTIAL_HUFFMAN_BLOCKS_PER_BYTE;
  return blocks > std::uint64_t{file_size} * per_byte;
}

Subsampling subsampling_of(const jpeg_decompress_struct& d) {
  if (d.num_components == 1) return Subsampling::GREY;
  if (d.num_components != 3) return Subsampling::OTHER;
  const jpeg_component_info& y = d.comp_info[0];
  const jpeg_component_info& cb = d.comp_info[1];
  const jpeg_component_info& cr = d.comp_info[2];
  if (cb.h_samp_factor != cr.h_samp_factor || cb.v_samp_factor != cr.v_samp_factor) {
    return Subsampling::OTHER;
  }
  struct Ratio {
    int horizontal, vertical;
    Subsampling subsampling;
  };
  // Luma samples per chroma sample across and down.
  constexpr std::array<Ratio, 5> RATIOS = {{{1, 1, Subsampling::S444},
                                            {2, 1, Subsampling::S422},
                                            {2, 2, Subsampling::S420},
                                            {1, 2, Subsampling::S440},
                                            {4, 1, Subsampling::S411}}};
  for (const Ratio& r : RATIOS) {
    if (y.h_samp_factor == r.horizontal * cb.h_samp_factor &&
        y.v_samp_factor == r.vertical * cb.v_samp_factor) {
      return r.subsampling;
    }
  }
  return Subsampling::OTHER;
}

// The steps a component was decoded with: the copy libjpeg took when the component's first
// scan began (a table may be redefined between scans), else the table it names.
JpegSteps steps_of(const jpeg_decompress_struct& d, int component) {
  const jpeg_component_info& c = d.comp_info[component];
  const JQUANT_TBL* table = c.quant_table;
  if (table == nullptr && c.quant_tbl_no >= 0 && c.quant_tbl_no < NUM_QUANT_TBLS) {
    table = d.quant_tbl_ptrs[c.quant_tbl_no];
  }
  JpegSteps steps{};
  if (table != nullptr)
    std::copy(std::begin(table->quantval), std::end(table->quantval), steps.begin());
  return steps;
}

JpegCoding coding_of(const jpeg_decompress_struct& d) {
  JpegCoding coding;
  coding.luma = steps_of(d, 0);
  if (d.num_components == 3) {
    coding.has_chroma = true;
    coding.chroma = steps_of(d, 1);
    coding.chroma_shared = steps_of(d, 2) == coding.chroma;
  }
  coding.subsampling = subsampling_of(d);
  coding.progressive = d.progressive_mode != 0;
  coding.arithmetic = d.arith_code != 0;
  return coding;
}

}  // namespace

JpegResult decode_jpeg(std::span<const std::uint8_t> file, JpegScratch& scratch) {
  JpegResult result;
  JpegReader reader;
  JpegSession& s = reader.s;
  if (!reader.created) {
    fail(result, Failure::NO_MEMORY);
    return result;
  }
  if (!read_header(s, file)) {
    fail(result, libjpeg_failure(s), s.message.data());
    return result;
  }
  jpeg_decompress_struct& d = s.decoder;
  if (std::string colour = unsupported_colour(d); !colour.empty()) {
    fail(result, Failure::JPEG_UNSUPPORTED, colour);
    return result;
  }
  const auto max_side = static_cast<JDIMENSION>(MAX_DIMENSION);
  if (d.image_width > max_side || d.image_height > max_side) {
    fail(result, Failure::TOO_LARGE);
    return result;
  }
  if (more_blocks_than_the_data_can_code(d, file.size())) {
    fail(result, Failure::JPEG_DECODE_FAILED,
         "Not enough image data for the size in the frame header");
    return result;
  }
  const bool grey = d.jpeg_color_space == JCS_GRAYSCALE;
  d.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  if (!start_decoding(s)) {
    fail(result, libjpeg_failure(s), s.message.data());
    return result;
  }
  const int channels = grey ? 1 : RGB_CHANNELS;
  if (d.output_components != channels) {
    fail(result, Failure::JPEG_DECODE_FAILED, "Unexpected pixel layout after conversion to RGB");
    return result;
  }

  const std::size_t width = d.output_width;
  const std::size_t height = d.output_height;
  const std::size_t stride = std::size_t{RGB_CHANNELS} * width;
  std::vector<std::uint8_t>& decoded = grey ? scratch.grey : scratch.pixels;
  try {
    scratch.pixels.resize(stride * height);
    if (grey) scratch.grey.resize(width * height);
    scratch.rows.resize(height);
  } catch (const std::bad_alloc&) {
    fail(result, Failure::NO_MEMORY);
    return result;
  }
  const std::size_t decoded_stride = grey ? width : stride;
  for (std::size_t y = 0; y < height; ++y) scratch.rows[y] = decoded.data() + y * decoded_stride;
  // The end of the file (EOI, anything after it) is not read: the pixels are complete here.
  if (!read_rows(s, scratch.rows.data())) {
    fail(result, libjpeg_failure(s), s.message.data());
    return result;
  }
  if (grey) {
    const std::uint8_t* in = scratch.grey.data();
    std::uint8_t* out = scratch.pixels.data();
    for (std::size_t i = 0; i < width * height; ++i, out += RGB_CHANNELS) {
      out[0] = out[1] = out[2] = in[i];
    }
    result.grey = ImageView{scratch.grey.data(), static_cast<std::int32_t>(width),
                            static_cast<std::int32_t>(height), width, 1};
  }
  result.rgb = ImageView{scratch.pixels.data(), static_cast<std::int32_t>(width),
                         static_cast<std::int32_t>(height), stride, RGB_CHANNELS};
  result.coding = coding_of(d);
  return result;
}

DecodeNeed jpeg_decode_need(std::span<const std::uint8_t> file) {
  // Markers follow the start of image: FF, a code, and (but for RSTn and the like, which only
  // appear inside entropy-coded data, after the frame header) a 16-bit big-endian length.
  std::size_t at = 2;
  while (at + 4 <= file.size() && file[at] == 0xFF) {
    const std::uint8_t code = file[at + 1];
    if (code == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    const std::size_t length = (std::size_t{file[at + 2]} << 8) | file[at + 3];
    // SOF0..SOF15 except DHT (C4), JPG (C8) and DAC (CC) carry the frame header.
    const bool frame = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
    if (frame) {
      if (at + 10 > file.size() || length < 8) break;
      const std::uint32_t height = (std::uint32_t{file[at + 5]} << 8) | file[at + 6];
      const std::uint32_t width = (std::uint32_t{file[at + 7]} << 8) | file[at + 8];
      const std::size_t pixels = std::size_t{width} * height;
      const std::size_t bytes = LIBJPEG_FIXED_BYTES + LIBJPEG_BYTES_PER_COLUMN * width +
                                (3 + 1 + COEFFICIENT_BYTES_PER_PIXEL) * pixels +
                                sizeof(std::uint8_t*) * height;
      return {bytes, width, height};
    }
    if (code == 0xDA || length < 2) break;  // a scan before any frame header: not a JPEG
    at += 2 + length;
  }
  return {LIBJPEG_FIXED_BYTES, 0, 0};
}

}  // namespace ombrel
