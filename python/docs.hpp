// The module's docstrings: what help(ombrel), help(ombrel.analyse) and the others show.
#pragma once

namespace ombrel::python {

#define OMBREL_FIELDS_DOC                                                                      \
  "Fields of a record, as attributes and as the keys of as_dict(), in this order; the names\n" \
  "and values are those of `ombrel-scan --format jsonl`:\n"                                    \
  "\n"                                                                                         \
  "  path              the file's path as given (None for an array)\n"                         \
  "  format            'ppm' or 'png', told by the file's first bytes (None for an array)\n"   \
  "  width, height     the image's size in pixels\n"                                           \
  "  score             at least 1.0: the grid score, multiplied by the colour ratio when\n"    \
  "                    the colour evidence is strong enough\n"                                 \
  "  verdict           'YES' (score >= 1.15: the image was JPEG-compressed before), 'Maybe'\n" \
  "                    (>= 1.05) or 'NO'\n"                                                    \
  "  smoothing         'none', 'horizontal', 'vertical' or 'both': the directions in which\n"  \
  "                    the block grid showed as edges weaker than the rest (a decoder's\n"     \
  "                    deblocking) rather than stronger\n"                                     \
  "  shift_x, shift_y  the column and row offset (0 to 7) of the 8 x 8 block grid\n"           \
  "  grid_score        the larger of horizontal_ratio and vertical_ratio\n"                    \
  "  horizontal_ratio  how far the strongest 8-pixel phase of the steps between columns\n"     \
  "                    stands out from the mean of all eight (1.0: no grid)\n"                 \
  "  vertical_ratio    the same for the steps between rows\n"                                  \
  "  colour_ratio      how much more often than chance the colours inside the blocks are\n"    \
  "                    ones an integer YCbCr round trip produces (about 1 for a\n"             \
  "                    never-compressed image, up to about 4.19)\n"                            \
  "  distinct_colours  the number of distinct colours that ratio was taken over\n"             \
  "\n"                                                                                         \
  "`record.line` is the verdict line ombrel-detect prints, without its line feed. A record\n"  \
  "of ombrel.scan() for a file that could not be analysed holds `path` and `error` (the\n"     \
  "failure line) only, and `line` is that failure line; `error` is None on every other\n"      \
  "record.\n"

inline constexpr const char* MODULE_DOC =
    "Tells from pixels alone whether an image was JPEG-compressed before it was stored\n"
    "losslessly: the analysis of ombrel-detect and ombrel-scan, on NumPy arrays and files.\n"
    "\n"
    "  ombrel.analyse(array)       one image held in memory\n"
    "  ombrel.analyse_file(path)   one PPM or PNG file\n"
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
    "A wrong dtype raises TypeError, a wrong shape ValueError. `history=True` (the scanner's\n"
    "--history fields) raises NotImplementedError: this build has no history analysis.\n"
    "\n" OMBREL_FIELDS_DOC;

inline constexpr const char* ANALYSE_FILE_DOC =
    "analyse_file(path, history=False) -> Record\n"
    "\n"
    "Analyses one file, binary PPM (P6, maxval 255) or PNG of any colour type and bit depth\n"
    "(the format is told by the first bytes, not the name), as ombrel-scan does; `path` is a\n"
    "str, bytes or os.PathLike. A file that cannot be analysed raises UnreadableFileError,\n"
    "UnsupportedFormatError or CorruptDataError (all ombrel.Error) with the failure line of\n"
    "the scanner's error record as the message. `history=True` raises NotImplementedError.\n"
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
    "stops them. Waiting for a record releases the GIL. `history=True` raises\n"
    "NotImplementedError.\n"
    "\n" OMBREL_FIELDS_DOC;

}  // namespace ombrel::python
