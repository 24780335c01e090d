// The record's docstring, the one description of its fields: what help(ombrel.Record) shows.
// The functions' docstrings are in ombrel/__init__.py.
#pragma once

namespace ombrel::python {

// Holds the field text as a run of adjacent string literals, which the compiler joins into one
// only where the macro is expanded; it is a macro, not a constant, because only literals join this
// way, as RECORD_DOC needs. Every line but the last must end in a backslash with nothing after it,
// and a // comment inside would swallow the lines that follow. Each line of text carries its own
// \n, without which two would run together. The text is plain wording that the compiler cannot
// check against the rows of record_fields(), so a field added, renamed or moved there needs the
// same edit here.
#define OMBREL_FIELDS_DOC                                                                          \
  "Fields of a record, as attributes, as keys (record[name], keys(), as_dict()), in this order;\n" \
  "the names and values are those of `ombrel-scan --format jsonl`:\n"                              \
  "\n"                                                                                             \
  "  path              the file's path as given (None for an array)\n"                             \
  "  format            'ppm', 'png', 'jpeg', 'pgm', 'pam', 'tiff', 'webp', 'heif' or 'avif',\n"    \
  "                    told by the file's first bytes (None for an array)\n"                       \
  "  width, height     the image's size in pixels\n"                                               \
  "  score             at least 1.0: the grid score, multiplied by the colour ratio when\n"        \
  "                    the colour evidence is strong enough\n"                                     \
  "  verdict           'YES' (score >= 1.15: the image was JPEG-compressed before), 'Maybe'\n"     \
  "                    (>= 1.05) or 'NO'\n"                                                        \
  "  smoothing         'none', 'horizontal', 'vertical' or 'both': the directions in which\n"      \
  "                    the block grid showed as edges weaker than the rest (a decoder's\n"         \
  "                    deblocking) rather than stronger\n"                                         \
  "  shift_x, shift_y  the column and row offset (0 to 7) of the 8 x 8 block grid\n"               \
  "  grid_score        the larger of horizontal_ratio and vertical_ratio\n"                        \
  "  horizontal_ratio  how far the strongest 8-pixel phase of the steps between columns\n"         \
  "                    stands out from the mean of all eight (1.0: no grid)\n"                     \
  "  vertical_ratio    the same for the steps between rows\n"                                      \
  "  colour_ratio      how much more often than chance the colours inside the blocks are\n"        \
  "                    ones an integer YCbCr round trip produces (about 1 for a\n"                 \
  "                    never-compressed image, up to about 4.19)\n"                                \
  "  distinct_colours  the number of distinct colours that ratio was taken over\n"                 \
  "\n"                                                                                             \
  "`record.line` is the verdict line ombrel-detect prints, without its line feed.\n"               \
  "\n"                                                                                             \
  "Every record has every field of ombrel.FIELDS (with history=True, ombrel.HISTORY_FIELDS),\n"    \
  "in that order, the columns of `ombrel-scan --format csv`; a field that does not apply is\n"     \
  "None. A record of ombrel.scan() for a file that could not be analysed has path and error\n"     \
  "(the failure line, also its `line`) and None elsewhere; `error` is None on every other\n"       \
  "record.\n"                                                                                      \
  "\n"                                                                                             \
  "A TIFF file's record has, after distinct_colours, pages: the images it holds (the first\n"      \
  "is analysed); a WebP file's has webp_lossy: whether its image is lossy (VP8). None for\n"       \
  "other formats.\n"                                                                               \
  "A JPEG file's record has, after them, what its headers say (None for other formats):\n"         \
  "jpeg_quality (the IJG quality whose tables the file uses, or whose luminance table all\n"       \
  "its components use; None for other tables), jpeg_quality_equivalent (that quality, or\n"        \
  "for other tables the IJG quality whose luminance table is nearest), jpeg_luma_steps and\n"      \
  "jpeg_chroma_steps (its 64 quantization steps, row by row; chroma None for grey),\n"             \
  "jpeg_subsampling ('4:4:4', '4:2:2', '4:2:0', '4:4:0', '4:1:1', 'grey', 'other'),\n"             \
  "jpeg_progressive, and jpeg_quality_source 'file'; so does a JPEG-compressed TIFF's.\n"          \
  "\n"                                                                                             \
  "With history=True (ombrel-scan --history) every record adds the compression-history\n"          \
  "analysis, a second opinion with a bound on its false alarms beside the verdict, which it\n"     \
  "leaves unchanged:\n"                                                                            \
  "\n"                                                                                             \
  "  jpeg_grid               True or False: the pixels carry an 8 x 8 JPEG block grid; None\n"     \
  "                          when the image is too small or too flat to tell\n"                    \
  "  jpeg_grid_x, jpeg_grid_y  0 to 7: the column and row where a block starts, modulo 8 (as\n"    \
  "                          shift_x, shift_y); None without a grid\n"                             \
  "  jpeg_grid_log10_nfa     log10 of the number of false alarms of the deciding test (with\n"     \
  "                          no grid, the lower of both tests); below 0 finds the grid\n"          \
  "  jpeg_grid_test          'zeros' or 'integers': the test that found the grid\n"                \
  "  jpeg_quality            the IJG quality (1 to 100) of the steps read from the pixels\n"       \
  "  jpeg_quality_equivalent that quality, or for steps no IJG table fits the quality whose\n"     \
  "                          table is nearest (summed |log ratio| of the known steps)\n"           \
  "  jpeg_quality_range      [low, high]: every quality whose table fits equally well\n"           \
  "  jpeg_quality_confident  True when the steps single out the quality (4 close to\n"             \
  "                          their multiples fit its table alone, or 10 known, at most\n"          \
  "                          2 off and a range of one quality)\n"                                  \
  "  jpeg_luma_steps         the 64 luminance steps, row by row, 0 where undetermined\n"           \
  "  jpeg_subsampling        '4:4:4', '4:2:2', '4:2:0' or '4:4:0': the chroma subsampling the\n"   \
  "                          pixels show (None: grey, no grid, or they cannot tell)\n"             \
  "  jpeg_chroma_steps       with a subsampling, the 64 chrominance steps, 0 where undetermined\n" \
  "  jpeg_blocks             the blocks the steps were read from\n"                                \
  "  jpeg_quality_source     'pixels'; a JPEG file keeps its own tables' quality, steps and\n"     \
  "                          subsampling ('file'), its range that quality alone\n"                 \
  "  jpeg_earlier_grid       a JPEG file only: True when its decoded pixels also carry a\n"        \
  "                          grid off the file's own block rows and columns (the image was\n"      \
  "                          compressed before, then shifted or cropped); None when they\n"        \
  "                          cannot tell\n"                                                        \
  "  jpeg_earlier_grid_x, jpeg_earlier_grid_y  that grid's origin, when found\n"                   \
  "  jpeg_earlier_grid_log10_nfa  log10 of its number of false alarms, when it can tell\n"         \
  "  jpeg_double             True when the picture was saved twice on one grid, the earlier\n"     \
  "                          time at a lower quality (a JPEG file: from its coefficients;\n"       \
  "                          pixels: on the grid found); None when it cannot tell\n"               \
  "  jpeg_primary_quality    when double, the IJG quality of the earlier save, if one fits\n"      \
  "  jpeg_primary_luma_steps when double, the earlier save's 64 luminance steps, row by row,\n"    \
  "                          0 where undetermined\n"                                               \
  "  resampled               True when the pixels were resized; None below 64 px a side\n"         \
  "  resample_factor_x, resample_factor_y  the factors, None when the aliases cannot be told\n"    \
  "  resample_factor_candidates  every factor the peak allows, largest first\n"                    \
  "  resample_kernel         'nearest', 'linear', 'cubic' or 'lanczos', with the factors\n"        \
  "  resample_log10_nfa      log10 of the resampling test's number of false alarms\n"              \
  "  jpeg_grid_regions       the regions whose history differs from the rest (a patch from\n"      \
  "                          another JPEG, a lossless paste), most significant first: dicts\n"     \
  "                          of x, y, width, height, grid_x, grid_y (None: no grid there),\n"      \
  "                          log10_nfa\n"                                                          \
  "  jpeg_grid_regions_area  the x, y, width, height searched for them\n"                          \
  "\n"                                                                                             \
  "Without a grid the origin, test, quality, range and steps are None.\n"

// Puts a summary line before the field text: "image.\n" ends the summary and the lone "\n" adds
// the empty line that Python docstrings keep between summary and body, so the macro's text must
// not start with a blank line of its own. The preprocessor expands the macro first and the
// literals are then joined, so nothing is built at run time and the pointer stays valid for the
// whole life of the program, with nothing to free. Being inline, it is one variable shared by all
// the sources that include this header. As a pointer, its sizeof is not the text's length.
inline constexpr const char* RECORD_DOC =
    "The result of analysing one image.\n"
    "\n" OMBREL_FIELDS_DOC;

}  // namespace ombrel::python
