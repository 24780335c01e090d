// Fuzz target: the scan of one file from its bytes, the PNM family's header rules and decoding
// first of all, then the analysis of whatever it decodes to; the memory it took must stay
// within what the file can hold. Every sample of a PNM file is stored as it is, at least one
// byte each, so a file of n bytes decodes to at most n pixels.
#include "decoded_scan.hpp"
#include "input/pnm_input.hpp"

namespace {

// The scale table of a maxval up to 65535.
constexpr std::size_t SCALE_TABLE_BOUND = 65536;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ombrel::fuzzing::check_decoded_scan(
      std::span<const std::uint8_t>(data, size),
      [](std::span<const std::uint8_t> f) { return ombrel::is_pnm_decoder_input(f); },
      [](std::span<const std::uint8_t> f) {
        return ombrel::fuzzing::decoded_bound(f.size(), SCALE_TABLE_BOUND, f.size());
      },
      "the scan of a PNM file held more than the file can decode to",
      "a PNM failure line holds a line feed");
  return 0;
}
