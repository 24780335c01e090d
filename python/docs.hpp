// The module's docstrings: what help(ombrel), help(ombrel.analyse) and the others show.
#pragma once

namespace ombrel::python {

#define OMBREL_FIELDS_DOC                                                                        \
  "Fields of a record, as attributes and as the keys of as_dict(), in this order; the names\n"   \
  "and values are those of `ombrel-scan --format jsonl`:\n"                                      \
  "\n"                                                                                           \
  "  path              the file's path as given (None for an array)\n"                           \
  "  format            'ppm', 'png' or 'jpeg', told by the file's first bytes (None for an\n"    \
  "                    array)\n"                                                                 \
  "  width, height     the image's size in pixels\n"                                             \
  "  score             at least 1.0: the grid score, multiplied by the colour ratio when\n"      \
  "                    the colour evidence is strong enough\n"                                   \
  "  verdict           'YES' (score >= 1.15: the image was JPEG-compressed before), 'Maybe'\n"   \
  "                    (>= 1.05) or 'NO'\n"                                                      \
  "  smoothing         'none', 'horizontal', 'vertical' or 'both': the directions in which\n"    \
  "                    the block grid showed as edges weaker than the rest (a decoder's\n"       \
  "                    deblocking) rather than stronger\n"                                       \
  "  shift_x, shift_y  the column and row offset (0 to 7) of the 8 x 8 block grid\n"             \
  "  grid_score        the larger of horizontal_ratio and vertical_ratio\n"                      \
  "  horizontal_ratio  how far the strongest 8-pixel phase of the steps between columns\n"       \
  "                    stands out from the mean of all eight (1.0: no grid)\n"                   \
  "  vertical_ratio    the same for the steps between rows\n"                                    \
  "  colour_ratio      how much more often than chance the colours inside the blocks are\n"      \
  "                    ones an integer YCbCr round trip produces (about 1 for a\n"               \
  "                    never-compressed image, up to about 4.19)\n"                              \
  "  distinct_colours  the number of distinct colours that ratio was taken over\n"               \
  "\n"                                                                                           \
  "`record.line` is the verdict line ombrel-detect prints, without its line feed. A record\n"    \
  "of ombrel.scan() for a file that could not be analysed holds `path` and `error` (the\n"       \
  "failure line) only, and `line` is that failure line; `error` is None on every other\n"        \
  "record.\n"                                                                                    \
  "\n"                                                                                           \
  "A JPEG file's record adds, after distinct_colours, what its headers say: jpeg_quality (the\n" \
  "IJG quality whose tables the file uses, or whose luminance table all its components use;\n"   \
  "None for other tables), jpeg_quality_equivalent (that quality, or for other tables the\n"    \
  "IJG quality whose luminance table is nearest), jpeg_luma_steps and\n"                         \
  "jpeg_chroma_steps (its 64 quantization steps, row by row; chroma None for grey),\n"           \
  "jpeg_subsampling ('4:4:4', '4:2:2', '4:2:0', '4:4:0', '4:1:1', 'grey', 'other'),\n"           \
  "jpeg_progressive, and jpeg_quality_source 'file'.\n"                                          \
  "\n"                                                                                           \
  "With history=True (ombrel-scan --history) every record adds the compression-history\n"        \
  "analysis, a second opinion with a bound on its false alarms beside the verdict, which it\n"   \
  "leaves unchanged:\n"                                                                          \
  "\n"                                                                                           \
  "  jpeg_grid               True or False: the pixels carry an 8 x 8 JPEG block grid; None\n"   \
  "                          when the image is too small or too flat to tell\n"                  \
  "  jpeg_grid_x, jpeg_grid_y  0 to 7: the column and row where a block starts, modulo 8 (as\n"  \
  "                          shift_x, shift_y); None without a grid\n"                           \
  "  jpeg_grid_log10_nfa     log10 of the number of false alarms of the deciding test (with\n"   \
  "                          no grid, the lower of both tests); below 0 finds the grid\n"        \
  "  jpeg_grid_test          'zeros' or 'integers': the test that found the grid\n"              \
  "  jpeg_quality            the IJG quality (1 to 100) of the steps read from the pixels\n"     \
  "  jpeg_quality_equivalent that quality, or for steps no IJG table fits the quality whose\n"    \
  "                          table is nearest (summed |log ratio| of the known steps)\n"       \
  "  jpeg_quality_range      [low, high]: every quality whose table fits equally well\n"         \
  "  jpeg_quality_confident  True when at least 10 steps are known and at most 2\n"              \
  "                          disagree with the table\n"                                          \
  "  jpeg_luma_steps         the 64 luminance steps, row by row, 0 where undetermined\n"         \
  "  jpeg_subsampling        '4:4:4', '4:2:2', '4:2:0' or '4:4:0': the chroma subsampling the\n" \
  "                          pixels show (None: grey, no grid, or they cannot tell)\n"          \
  "  jpeg_chroma_steps       with a subsampling, the 64 chrominance steps, 0 where undetermined\n" \
  "  jpeg_blocks             the blocks the steps were read from\n"                              \
  "  jpeg_quality_source     'pixels'; a JPEG file keeps its own tables' quality, steps and\n"   \
  "                          subsampling ('file'), its range that quality alone\n"             \
  "  jpeg_earlier_grid       a JPEG file only: True when its decoded pixels also carry a\n"     \
  "                          grid off the file's own block rows and columns (the image was\n"   \
  "                          compressed before, then shifted or cropped); None when they\n"     \
  "                          cannot tell\n"                                                      \
  "  jpeg_earlier_grid_x, jpeg_earlier_grid_y  that grid's origin, when found\n"                \
  "  jpeg_earlier_grid_log10_nfa  log10 of its number of false alarms, when it can tell\n"      \
  "  jpeg_grid_regions       the regions whose history differs from the rest (a patch from\n"   \
  "                          another JPEG, a lossless paste), most significant first: dicts\n"   \
  "                          of x, y, width, height, grid_x, grid_y (None: no grid there),\n"    \
  "                          log10_nfa\n"                                                         \
  "  jpeg_grid_regions_area  the x, y, width, height searched for them\n"                        \
  "\n"                                                                                           \
  "Without a grid the origin, test, quality, range and steps are None.\n"

inline constexpr const char* MODULE_DOC =
    "Tells from pixels alone whether an image was JPEG-compressed before it was stored\n"
    "losslessly: the analysis of ombrel-detect and ombrel-scan, on NumPy arrays and files.\n"
    "\n"
    "  ombrel.analyse(array)       one image held in memory\n"
    "  ombrel.analyse_file(path)   one PPM, PNG or JPEG file\n"
    "  ombrel.scan(paths, jobs=N)  many files on N threads, records in input order\n"
    "  ombrel.grid_map(array)      the vote map of 8 x 8 cells and the regions of another\n"
    "                              history, as NumPy arrays and dicts\n"
    "\n"
    "The first three give ombrel.Record objects with the fields of ombrel-scan's JSON Lines. The\n"
    "analyses release the GIL, and each thread keeps its own working tables, so Python\n"
    "threads run them in parallel. Files that cannot be analysed raise ombrel.Error\n"
    "(UnreadableFileError, UnsupportedFormatError, CorruptDataError) with the scanner's\n"
    "failure line as the message.\n";

inline constexpr const char* RECORD_DOC =
    "The result of analysing one image.\n"
    "\n" OMBREL_FIELDS_DOC;

inline constexpr const char* ANALYSE_DOC =
    "analyse(array, history=False) -> Record\n"
    "\n"
    "Analyses one image held in a NumPy array and returns its record.\n"
    "\n"
    "`array` has shape (H, W, 3) (R, G, B) or (H, W) (grey, analysed as R = G = B, as\n"
    "ombrel-scan reads a grey PNG) and dtype uint8 or uint16; 16-bit samples are brought to\n"
    "8 bits as ombrel-scan brings a 16-bit PNG (v * 255 / 65535, rounded), so an array and\n"
    "the PNG of its samples give the same record. Sides are at most 65535. Any strides work:\n"
    "8-bit RGB whose pixels lie packed along each row (a crop of a larger image, a flipped\n"
    "row order excepted) is read where it lies; other layouts are converted into a buffer\n"
    "that the calling thread reuses. RGBA: pass array[..., :3].\n"
    "\n"
    "A wrong dtype raises TypeError, a wrong shape ValueError. `history=True` adds the\n"
    "compression-history fields (below), computed on the same 8-bit RGB pixels.\n"
    "\n" OMBREL_FIELDS_DOC;

inline constexpr const char* ANALYSE_FILE_DOC =
    "analyse_file(path, history=False) -> Record\n"
    "\n"
    "Analyses one file, binary PPM (P6, maxval 255), PNG of any colour type and bit depth or\n"
    "JPEG of 8-bit samples (the format is told by the first bytes, not the name), as\n"
    "ombrel-scan does; `path` is a str, bytes or os.PathLike. A file that cannot be analysed\n"
    "raises UnreadableFileError, UnsupportedFormatError or CorruptDataError (all\n"
    "ombrel.Error) with the failure line of the scanner's error record as the message.\n"
    "`history=True` adds the compression-history fields of ombrel-scan --history (below).\n"
    "\n" OMBREL_FIELDS_DOC;

inline constexpr const char* SCAN_DOC =
    "scan(paths, jobs=None, history=False) -> Iterator[Record]\n"
    "\n"
    "Analyses every file of `paths` (an iterable of str, bytes or os.PathLike, each a file:\n"
    "directories are not walked) on `jobs` threads (default: the CPUs this process may use)\n"
    "and yields one record per path in input order, as ombrel-scan does, from the same worker\n"
    "pool. A file that cannot be analysed yields an error record (path and error) instead of\n"
    "raising, so one bad file never stops the scan. The workers start at once and run ahead\n"
    "of the consumer by a bounded number of records; closing the iterator (or dropping it)\n"
    "stops them. Waiting for a record releases the GIL. `history=True` adds the\n"
    "compression-history fields of ombrel-scan --history (below) to every record.\n"
    "\n" OMBREL_FIELDS_DOC;

}  // namespace ombrel::python
