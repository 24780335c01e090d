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
#include <limits>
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

// Each scan of a file revisits every block of its components, and one can be a dozen bytes
// long: a small file of many scans costs as much as a huge image (a 250 KB file of 499 flat
// scans of 8192 x 8192 took 8 s). The work of all scans is held to this many visits of each
// block of the image. libjpeg's progressive files visit every block between 5 and 6 times (10
// scans, 6 for grey), other encoders' about as often.
constexpr std::uint64_t MAX_VISITS_PER_BLOCK = 24;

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
  Failure failure;  // a fixed line instead of libjpeg's message, when not NONE
  int code;         // libjpeg's code of its message
  // The block visits the scans begun so far may make, and have made.
  std::uint64_t work_limit;
  std::uint64_t work;
  int scans_counted;
  const std::atomic<bool>* stop;  // none: never abandoned
  bool stopped;
  bool header_read;  // the headers up to the first scan are read: coded data follow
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

// Warnings that say nothing about the pixels: an unknown JFIF revision or Adobe transform
// code, an ICC marker (not read here), and bytes between markers in the headers before the
// first scan (a stray byte after a table). Every other warning means missing or damaged coded
// data, where libjpeg would fill the rest with made-up pixels: bytes between markers after the
// first scan are left over from coded data that ended early (a restart interval, a scan), the
// end of the file before the end of image marker is data cut short. A scan reports that file
// as an error instead, and stops decoding it at once.
bool harmless_warning(int code, bool header_read) {
  return (code == JWRN_EXTRANEOUS_DATA && !header_read) || code == JWRN_JFIF_MAJOR ||
         code == JWRN_ADOBE_XFORM || code == JWRN_BOGUS_ICC;
}

// msg_level -1 is a warning; 0 and above are trace messages.
void on_message(j_common_ptr common, int msg_level) {
  if (msg_level < 0 && !harmless_warning(common->err->msg_code, session_of(common).header_read)) {
    leave_with_message(common);
  }
}

// The blocks of the components of the decoder's current scan.
std::uint64_t scan_blocks(const jpeg_decompress_struct& d) {
  std::uint64_t blocks = 0;
  for (int i = 0; i < d.comps_in_scan; ++i) {
    const jpeg_component_info* c = d.cur_comp_info[i];
    if (c != nullptr) blocks += std::uint64_t{c->width_in_blocks} * c->height_in_blocks;
  }
  return blocks;
}

// Called before each step of the decode (a marker, a row of MCUs): a stop flag set abandons
// the decode, and each new scan adds its blocks to the work, which the count before decoding
// found within the limit. A file the count misread stops here at the scan that passes it.
void on_progress(j_common_ptr common) {
  const auto* decoder = reinterpret_cast<j_decompress_ptr>(common);
  JpegSession& s = session_of(common);
  if (s.stop != nullptr && s.stop->load(std::memory_order_relaxed)) {
    s.stopped = true;
    std::longjmp(s.jump, 1);
  }
  if (decoder->input_scan_number == s.scans_counted) return;
  s.scans_counted = decoder->input_scan_number;
  s.work += scan_blocks(*decoder);
  if (s.work <= s.work_limit) return;
  s.failure = Failure::JPEG_TOO_MANY_SCANS;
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
  s.header_read = true;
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

// Reads what follows the last row to the end of image marker, which must be there.
bool finish_decoding(JpegSession& s) {
  if (setjmp(s.jump) != 0) return false;
  jpeg_finish_decompress(&s.decoder);
  return true;
}

// The first component's coefficients into `out`; libjpeg's arrays live until the reader is
// destroyed.
bool read_first_component(JpegSession& s, JpegLumaCoefficients& out) {
  if (setjmp(s.jump) != 0) return false;
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(&s.decoder);
  const jpeg_component_info& c = s.decoder.comp_info[0];
  const JDIMENSION columns = c.width_in_blocks;
  out.columns = static_cast<std::int32_t>(columns);
  out.blocks.resize(std::size_t{columns} * c.height_in_blocks * DCTSIZE2);
  std::int16_t* to = out.blocks.data();
  for (JDIMENSION row = 0; row < c.height_in_blocks; ++row) {
    JBLOCKARRAY blocks = (*s.decoder.mem->access_virt_barray)(
        reinterpret_cast<j_common_ptr>(&s.decoder), arrays[0], row, 1, FALSE);
    for (JDIMENSION b = 0; b < columns; ++b, to += DCTSIZE2) {
      std::copy(blocks[0][b], blocks[0][b] + DCTSIZE2, to);
    }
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
    s.work_limit = std::numeric_limits<std::uint64_t>::max();  // until the decode sets it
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
template <typename Result>
void fail(Result& result, Failure failure, std::string_view detail = {}) {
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

// The failure of a libjpeg call that failed: a fixed one of the decoder's, or libjpeg's
// message.
template <typename Result>
void fail_with_session(Result& result, const JpegSession& s) {
  if (s.failure != Failure::NONE) return fail(result, s.failure);
  fail(result, libjpeg_failure(s), s.message.data());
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
// samples per component (at most 16 lines of up to 4 components at 2 bytes a sample) and its
// fixed structures.
constexpr std::size_t LIBJPEG_FIXED_BYTES = std::size_t{1} << 20;
constexpr std::size_t LIBJPEG_BYTES_PER_COLUMN = 16 * 4 * 2;

std::uint64_t image_blocks(const jpeg_decompress_struct& d) {
  std::uint64_t blocks = 0;
  for (int c = 0; c < d.num_components; ++c) {
    const jpeg_component_info& component = d.comp_info[c];
    blocks += std::uint64_t{component.width_in_blocks} * component.height_in_blocks;
  }
  return blocks;
}

bool more_blocks_than_the_data_can_code(const jpeg_decompress_struct& d, std::size_t file_size) {
  const std::uint64_t blocks = image_blocks(d);
  const std::uint64_t per_byte = d.arith_code         ? ARITHMETIC_BLOCKS_PER_BYTE
                                 : d.progressive_mode ? PROGRESSIVE_HUFFMAN_BLOCKS_PER_BYTE
                                                      : SEQUENTIAL_HUFFMAN_BLOCKS_PER_BYTE;
  return blocks > std::uint64_t{file_size} * per_byte;
}

// Whether the decode refuses the file its header describes before allocating anything: the
// result then says why.
template <typename Result>
bool refused_after_header(const jpeg_decompress_struct& d, std::size_t file_size, Result& result) {
  if (std::string colour = unsupported_colour(d); !colour.empty()) {
    fail(result, Failure::JPEG_UNSUPPORTED, colour);
    return true;
  }
  const auto max_side = static_cast<JDIMENSION>(MAX_DIMENSION);
  if (d.image_width > max_side || d.image_height > max_side) {
    fail(result, Failure::TOO_LARGE);
    return true;
  }
  if (more_blocks_than_the_data_can_code(d, file_size)) {
    fail(result, Failure::JPEG_DECODE_FAILED,
         "Not enough image data for the size in the frame header");
    return true;
  }
  return false;
}

bool is_restart_marker(std::uint8_t code) {
  return code >= 0xD0 && code <= 0xD7;
}

// The block visits of every scan of the file, counted without decoding: the first scan's, as
// libjpeg read its header, then the markers after it are walked to the end of image. Coded
// data are passed over to the next marker, an 0xFF followed by neither a stuffed zero, a
// restart marker nor a fill byte, as libjpeg's decoders stop at it; the segments between
// scans are skipped by their lengths, and each further scan adds the blocks of the components
// its header names. Stops at the first scan past `limit`: the count is then above it.
std::uint64_t scan_work(const jpeg_decompress_struct& d, std::span<const std::uint8_t> file,
                        std::uint64_t limit) {
  constexpr std::uint8_t START_OF_SCAN = 0xDA, END_OF_IMAGE = 0xD9, TEMPORARY = 0x01;
  constexpr std::uint8_t START_OF_IMAGE = 0xD8;
  constexpr std::size_t SCAN_HEADER_FIXED_BYTES = 3;  // length and component count
  std::uint64_t work = scan_blocks(d);
  const std::uint8_t* data = file.data();
  std::size_t at = static_cast<std::size_t>(d.src->next_input_byte - data);
  while (work <= limit) {
    const void* found = std::memchr(data + at, 0xFF, file.size() - at);
    if (found == nullptr) break;
    const std::size_t marker =
        static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data);
    if (marker + 1 >= file.size()) break;
    const std::uint8_t code = data[marker + 1];
    if (code == 0xFF) {  // a fill byte before the marker
      at = marker + 1;
      continue;
    }
    at = marker + 2;
    if (code == 0x00 || is_restart_marker(code) || code == TEMPORARY || code == START_OF_IMAGE) {
      continue;
    }
    if (code == END_OF_IMAGE || at + 2 > file.size()) break;
    const std::size_t length = (std::size_t{data[at]} << 8) | data[at + 1];
    if (code == START_OF_SCAN && at + SCAN_HEADER_FIXED_BYTES <= file.size()) {
      const std::size_t components = data[at + 2];
      for (std::size_t i = 0; i < components && at + 3 + 2 * i < file.size(); ++i) {
        const int id = data[at + 3 + 2 * i];
        for (int c = 0; c < d.num_components; ++c) {
          const jpeg_component_info& component = d.comp_info[c];
          if (component.component_id != id) continue;
          work += std::uint64_t{component.width_in_blocks} * component.height_in_blocks;
          break;
        }
      }
    }
    // libjpeg skips a segment shorter than its length field as if it held only that.
    at = std::min(file.size(), at + std::max<std::size_t>(length, 2));
  }
  return work;
}

// A file of several scans (progressive, or sequential with the components in scans of their
// own) is decoded whole into libjpeg's coefficient buffer first: 64 coefficients of a block
// for every block of every component, each component's blocks rounded up to whole MCUs. A
// single-scan file needs one MCU of them.
std::size_t coefficient_bytes(const jpeg_decompress_struct& d) {
  if (!d.progressive_mode && d.comps_in_scan == d.num_components) return 0;
  std::size_t blocks = 0;
  for (int c = 0; c < d.num_components; ++c) {
    const jpeg_component_info& component = d.comp_info[c];
    const auto round_up = [](std::size_t n, int factor) {
      const auto f = static_cast<std::size_t>(factor);
      return (n + f - 1) / f * f;
    };
    blocks += round_up(component.width_in_blocks, component.h_samp_factor) *
              round_up(component.height_in_blocks, component.v_samp_factor);
  }
  return blocks * DCTSIZE2 * sizeof(JCOEF);
}

// What decoding the image of this header allocates: the RGB rows, a grey file's single channel
// and the row pointers, the coefficients of a file of several scans, libjpeg's own buffers.
DecodeNeed decode_need_of(const jpeg_decompress_struct& d) {
  const std::size_t width = d.image_width;
  const std::size_t height = d.image_height;
  const std::size_t bytes = LIBJPEG_FIXED_BYTES + LIBJPEG_BYTES_PER_COLUMN * width +
                            (RGB_CHANNELS + 1) * width * height + sizeof(std::uint8_t*) * height +
                            coefficient_bytes(d);
  return {bytes, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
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

// Reads the file's headers into the reader and checks what a decode needs of them: false, with
// the result's failure, when the file may not be read on.
template <typename Result>
bool open_file(JpegReader& reader, std::span<const std::uint8_t> file, Result& result) {
  JpegSession& s = reader.s;
  if (!reader.created) {
    fail(result, Failure::NO_MEMORY);
    return false;
  }
  if (!read_header(s, file)) {
    fail(result, libjpeg_failure(s), s.message.data());
    return false;
  }
  const jpeg_decompress_struct& d = s.decoder;
  if (refused_after_header(d, file.size(), result)) return false;
  s.work_limit = MAX_VISITS_PER_BLOCK * image_blocks(d);
  if (scan_work(d, file, s.work_limit) > s.work_limit) {
    fail(result, Failure::JPEG_TOO_MANY_SCANS);
    return false;
  }
  return true;
}

}  // namespace

JpegResult decode_jpeg(std::span<const std::uint8_t> file, JpegScratch& scratch,
                       const std::atomic<bool>* stop) {
  JpegResult result;
  JpegReader reader;
  JpegSession& s = reader.s;
  s.stop = stop;
  if (!open_file(reader, file, result)) return result;
  jpeg_decompress_struct& d = s.decoder;
  const bool grey = d.jpeg_color_space == JCS_GRAYSCALE;
  d.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  if (!start_decoding(s)) {
    result.stopped = s.stopped;
    fail_with_session(result, s);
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
  // The coding is read before the end, whose finish frees libjpeg's copies of the tables;
  // anything after the end of image marker is not read.
  const bool rows_read = read_rows(s, scratch.rows.data());
  if (rows_read) result.coding = coding_of(d);
  if (!rows_read || !finish_decoding(s)) {
    result.stopped = s.stopped;
    fail_with_session(result, s);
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
  return result;
}

DecodeNeed jpeg_decode_need(std::span<const std::uint8_t> file) {
  // The header as the decode will read it, by libjpeg itself: whatever it skips on the way
  // (stray bytes between markers, segments of odd lengths) is skipped here the same way.
  const DecodeNeed nothing{LIBJPEG_FIXED_BYTES, 0, 0};
  JpegReader reader;
  if (!reader.created || !read_header(reader.s, file)) return nothing;
  JpegResult refusal;
  if (refused_after_header(reader.s.decoder, file.size(), refusal)) return nothing;
  return decode_need_of(reader.s.decoder);
}

JpegLumaCoefficients read_luma_coefficients(std::span<const std::uint8_t> file) {
  JpegLumaCoefficients out;
  JpegReader reader;
  JpegSession& s = reader.s;
  if (!open_file(reader, file, out)) return out;
  const jpeg_decompress_struct& d = s.decoder;
  try {
    if (!read_first_component(s, out)) {
      fail_with_session(out, s);
      out.blocks.clear();
      return out;
    }
  } catch (const std::bad_alloc&) {
    fail(out, Failure::NO_MEMORY);
    out.blocks.clear();
    return out;
  }
  out.steps = steps_of(d, 0);
  return out;
}

}  // namespace ombrel
