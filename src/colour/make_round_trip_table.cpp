// Build-time generator: writes the round-trip colour map, its count and its unstable colours
// as a C++ source file.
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

template <typename Word>
void write_words(const Word* words, std::size_t n, const char* format, std::FILE* out) {
  for (std::size_t i = 0; i < n; ++i) {
    std::fprintf(out, format, words[i]);
    std::fputs((i + 1) % WORDS_PER_LINE == 0 ? ",\n" : ", ", out);
  }
}

bool write_table(const ombrel::ColourModel& model, const ombrel::UnstableColours& unstable,
                 std::FILE* out) {
  std::fputs(
      "// Generated at build time by make_round_trip_table: the round-trip colour map, its\n"
      "// count and its unstable colours, as build_round_trip_map and find_unstable_colours\n"
      "// compute them.\n"
      "#include \"colour/round_trip_map.hpp\"\n\n"
      "namespace ombrel {\n\n"
      "constinit const UnstableColours BUILT_IN_UNSTABLE_COLOURS = {{\n",
      out);
  write_words(unstable.words.data(), unstable.words.size(), "0x%08" PRIx32 "u", out);
  std::fputs("}, {\n", out);
  write_words(unstable.colours.data(), unstable.count, "0x%06" PRIx32 "u", out);
  std::fprintf(out, "}, %" PRIu32 "u};\n\n", unstable.count);
  std::fputs("constinit const ColourModel BUILT_IN_COLOUR_MODEL = {{{{\n", out);
  write_words(model.map.bits.data(), model.map.bits.size(), "0x%016" PRIx64 "u", out);
  std::fprintf(out, "}}}, %" PRId32 ", &BUILT_IN_UNSTABLE_COLOURS};\n\n}  // namespace ombrel\n",
               model.reachable_count);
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
  auto unstable = std::make_unique<ombrel::UnstableColours>();
  if (!ombrel::find_unstable_colours(ombrel::YCC_TABLES, model->map, *unstable)) {
    std::fprintf(stderr, "make_round_trip_table: more unstable colours than the table holds\n");
    std::fclose(out);
    std::remove(partial.c_str());
    return 1;
  }
  const bool written = write_table(*model, *unstable, out);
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
