// Build-time generator: writes the round-trip colour map and its count as a C++ source file.
//
// The map depends on nothing but the fixed-point colour tables, so it is computed once, here,
// by the same build_round_trip_map that the tests check, instead of in every run. The words go
// out as hexadecimal 64-bit literals: both g++ and clang++ compile the 2 MiB table in under a
// second, where a list of 2^24 small numbers or one long string would be slow or non-portable.
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>

#include "colour/round_trip_map.hpp"

namespace {

constexpr std::size_t WORDS_PER_LINE = 4;

bool write_table(const ombrel::ColourModel& model, std::FILE* out) {
  std::fputs(
      "// Generated at build time by make_round_trip_table: the round-trip colour map and its\n"
      "// count, as build_round_trip_map computes them.\n"
      "#include \"colour/round_trip_map.hpp\"\n\n"
      "namespace ombrel {\n\n"
      "constinit const ColourModel BUILT_IN_COLOUR_MODEL = {{{{\n",
      out);
  const auto& bits = model.map.bits;
  for (std::size_t i = 0; i < bits.size(); ++i) {
    const char* end = (i + 1) % WORDS_PER_LINE == 0 ? ",\n" : ", ";
    std::fprintf(out, "0x%016" PRIx64 "u%s", bits[i], end);
  }
  std::fprintf(out, "}}}, %" PRId32 "};\n\n}  // namespace ombrel\n", model.reachable_count);
  return std::ferror(out) == 0;
}

// Writes beside the target and renames, so that an interrupted build leaves no partial table
// that looks up to date.
int generate(const char* path) {
  const std::string partial = std::string(path) + ".partial";
  std::FILE* out = std::fopen(partial.c_str(), "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "make_round_trip_table: cannot write %s\n", partial.c_str());
    return 1;
  }
  const std::unique_ptr<const ombrel::ColourModel> model = ombrel::build_colour_model();
  const bool written = write_table(*model, out);
  if (std::fclose(out) != 0 || !written || std::rename(partial.c_str(), path) != 0) {
    std::fprintf(stderr, "make_round_trip_table: cannot write %s\n", path);
    std::remove(partial.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argc > 0 ? argv[0] : "make_round_trip_table");
    return 2;
  }
  return generate(argv[1]);
}
