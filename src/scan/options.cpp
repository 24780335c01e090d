// Parsing the command line of ombrel-scan with CLI11.
#include "scan/options.hpp"

#include <CLI/CLI.hpp>
#include <cstdint>
#include <map>

#include "ombrel/scan_engine.hpp"
#include "ombrel/version.hpp"

namespace ombrel::scan {

namespace {

// The most threads --jobs accepts; the range check includes both ends, so 1 and 4096 pass and 0
// and 4097 are usage errors.
constexpr std::size_t MAX_JOBS = 4096;

// Adjacent literals join into one string, so the line breaks in the help are just the \n written
// here, and a reworded line must be wrapped by hand. The app prints it at the head of --help.
constexpr const char* DESCRIPTION =
    "ombrel-scan - tells, for every image of a collection, whether it was JPEG-compressed before.\n"
    "Each PATH is a file, or a directory walked recursively (entries in byte order of their\n"
    "names, symbolic links inside not followed, paths of any length). Binary PPM (P6, of any\n"
    "maxval up to 65535), PGM (P5), PAM (P7: grey or RGB, alpha dropped), PNG, JPEG, TIFF\n"
    "(the first image; grey, palette, RGB, JPEG-coded YCbCr), WebP (lossy or lossless, an\n"
    "animation's first frame), HEIF and AVIF (the primary image, HEVC or AV1) are read; the\n"
    "format is told by the file's first bytes, not its name.\n"
    "A JPEG file is analysed on the pixels it decodes to (8-bit baseline, extended,\n"
    "progressive or arithmetic-coded; grey, YCbCr or RGB), and its record adds what its own\n"
    "tables say. One record per file is written on standard output, in input order whatever\n"
    "the number of jobs.\n"
    "A walk skips files that are not one of these by their first bytes (the summary counts\n"
    "them; --all gives them error records) and hidden files and folders (names starting with\n"
    "'.'; --hidden walks them too). Files named as PATH or in a --files-from list are never\n"
    "skipped; the entries of such a list are files: a directory there is not walked.\n";

// Printed by --help after the list of options. It is plain text that nothing derives from the
// code: a change to the record's field names, to the map naming or to the exit statuses must be
// repeated here by hand. Backslashes and quotes are escaped for C++, so four backslashes here
// print as two and a backslash before t prints as the two characters \t, not a tab. The jq
// examples need the same care, since readers paste them into a shell.
constexpr const char* FOOTER =
    "FORMATS\n"
    "  text   the verdict line of ombrel-detect, a tab, the path; an error record is the\n"
    "         failure line, a tab, the path. A path holding a control character, or starting\n"
    "         with a backslash, is written with a backslash in front and C escapes as ls -b\n"
    "         writes them: \\\\ for a backslash, \\t, \\n, \\r, and \\ooo (three octal digits)\n"
    "         for the other control characters. Any other path is written as it is.\n"
    "  jsonl  one JSON object per line: path, format, width, height, score, verdict (YES,\n"
    "         Maybe, NO), smoothing (none, horizontal, vertical, both), shift_x, shift_y,\n"
    "         grid_score, horizontal_ratio, vertical_ratio, colour_ratio, distinct_colours;\n"
    "         a TIFF's record adds pages (the images it holds; the first is analysed), a\n"
    "         WebP's webp_lossy (true for a lossy image), and a JPEG file's (or a\n"
    "         JPEG-compressed TIFF's) jpeg_quality (the IJG quality whose tables the file\n"
    "         uses, or whose luminance table all its components use; null for other\n"
    "         tables), jpeg_quality_equivalent (that quality, or for other tables the IJG\n"
    "         quality whose luminance table is nearest), jpeg_luma_steps and\n"
    "         jpeg_chroma_steps (its 64 quantization steps, row by row; chroma null for grey),\n"
    "         jpeg_subsampling (4:4:4, 4:2:2, 4:2:0, 4:4:0, 4:1:1, grey, other),\n"
    "         jpeg_progressive and jpeg_quality_source (file). An error record has path and\n"
    "         error only. A path that is not UTF-8 shows its bad bytes as U+FFFD in path, and\n"
    "         its exact bytes follow in path_bytes (base64).\n"
    "  csv    the same fields (path_bytes aside) and error as columns, a header row first,\n"
    "         RFC 4180 quoting, paths byte for byte; steps as one cell of numbers separated by\n"
    "         spaces, null as an empty cell.\n"
    "\n"
    "MEMORY\n"
    "  One file per job is in memory at a time. A file needs its size, 3 bytes a pixel more\n"
    "  for a decoded one (all but the detector's PPM), and up to 2 bytes a pixel for the analysis. "
    "Workers wait for\n"
    "  memory rather than hold more than --max-memory together; a file needing more than all\n"
    "  of it is analysed alone.\n"
    "\n"
    "HISTORY\n"
    "  --history adds a second analysis, independent of the verdict: whether the pixels\n"
    "  carry a JPEG block grid (by a test with bounded false alarms), where, the luminance\n"
    "  quantization steps and the IJG quality. Records get jpeg_grid (true, false, or null:\n"
    "  too small or flat to tell), jpeg_grid_x, jpeg_grid_y (0-7, as shift_x, shift_y),\n"
    "  jpeg_grid_log10_nfa, jpeg_grid_test (zeros, integers), jpeg_quality (1-100),\n"
    "  jpeg_quality_equivalent (that, or the IJG quality whose table is nearest),\n"
    "  jpeg_quality_range ([low, high]), jpeg_quality_confident, jpeg_luma_steps (0 where\n"
    "  undetermined), jpeg_chroma_steps and jpeg_subsampling (4:4:4, 4:2:2, 4:2:0, 4:4:0:\n"
    "  what a colour image's chroma shows), jpeg_blocks and jpeg_quality_source (pixels),\n"
    "  null where there is no value; a JPEG file keeps the quality, steps and subsampling\n"
    "  of its own tables. Every image adds resampled (true, false, null), resample_factor_x,\n"
    "  resample_factor_y, resample_factor_candidates, resample_kernel and\n"
    "  resample_log10_nfa: whether the pixels were resized, and by how much; and\n"
    "  jpeg_double (true, false, null: cannot tell), jpeg_primary_quality and\n"
    "  jpeg_primary_luma_steps (0 where undetermined, null unless double): the picture was\n"
    "  saved twice on one grid, the earlier time at a lower quality, whose IJG quality and\n"
    "  luminance steps these are (a JPEG file's from its coefficients, other pictures' from\n"
    "  their pixels on the grid found; false where no grid shows). A JPEG file adds\n"
    "  jpeg_earlier_grid (true, false, null), jpeg_earlier_grid_x, jpeg_earlier_grid_y and\n"
    "  jpeg_earlier_grid_log10_nfa: a grid at an origin off the file's own block rows and\n"
    "  columns, left by a compression before a crop or shift and the file's own. csv adds\n"
    "  the columns it lacks before error. text\n"
    "  puts them as name=value tokens (arrays comma-separated, no null members but\n"
    "  jpeg_grid, jpeg_earlier_grid and jpeg_double) after the verdict line and a tab.\n"
    "\n"
    "REGIONS AND MAPS\n"
    "  With --history, jsonl and csv also get jpeg_grid_regions, the regions whose history\n"
    "  differs from the rest of the image (a patch from another JPEG, a decode pasted into a\n"
    "  picture never compressed, a lossless paste in a decoded image), most significant\n"
    "  first: a list of {x, y, width, height, grid_x, grid_y, log10_nfa}, grid_x and grid_y\n"
    "  null where the region shows no grid in an image that has one; each has a number of\n"
    "  false alarms below 1. jpeg_grid_regions_area is the {x, y, width, height} searched:\n"
    "  the history analysis's area, the central 1024 x 1024 of a larger image. csv writes\n"
    "  both as JSON. --map DIR writes DIR/NAME.grid.png for every image analysed and searches\n"
    "  the whole image: the image in dimmed grey, each 8 x 8 cell tinted blue where it votes\n"
    "  for the main grid and orange for another, the regions outlined, a legend below; at\n"
    "  most 65535 pixels a side, so the legend goes beside an image too tall for it below,\n"
    "  and an image too large for either is shown at half size. NAME is the file's name,\n"
    "  its bytes outside A-Z a-z 0-9 . _ - replaced by _. A map is a new file, created\n"
    "  exclusively: nothing in DIR is written over or through. Where NAME.grid.png is taken,\n"
    "  by anything in DIR before the scan or by an earlier file's map (names compared\n"
    "  without case), the map is NAME-2.grid.png, or NAME-3.grid.png..., the first name\n"
    "  free; should something appear at that name during the scan, the map is not written.\n"
    "  jsonl and csv then get jpeg_grid_map, the path written, or null; in jsonl a path\n"
    "  that is not UTF-8 shows U+FFFD there, and its exact bytes follow, as for path, in\n"
    "  jpeg_grid_map_bytes (base64).\n"
    "\n"
    "REPORT\n"
    "  --report DIR writes, beside the records, a web page of the scan into DIR: index.html\n"
    "  (open it in a browser, from the disk or a web server; it needs no network), its style\n"
    "  sheet and script, data.js (the records) and summary.js (the field table, whether the\n"
    "  scan was interrupted), thumbs/N.jpg (each image at most 256 pixels a side) and, with\n"
    "  --history, maps/N.grid.png, the grid maps of --map (the records then get\n"
    "  jpeg_grid_map). DIR is created when missing; a DIR holding files is written only\n"
    "  when it holds an earlier report (its .ombrel-report marker), whose files are removed\n"
    "  first. The report's files are created where nothing is, never through a link.\n"
    "\n"
    "STANDARD ERROR\n"
    "  A progress bar while more than one file is scanned and standard error is a terminal\n"
    "  (not with --quiet), fitted to its width, then a summary: the numbers of YES, Maybe,\n"
    "  NO and errors, and of the files a walk skipped as no images.\n"
    "\n"
    "EXIT STATUS\n"
    "  0    every file was analysed (files a walk skipped do not count)\n"
    "  1    at least one file could not be analysed (its record says why), or its map,\n"
    "       thumbnail or report not written (standard error says why)\n"
    "  2    usage error\n"
    "  3    standard output could not be written (full, closed): the scan stops at the\n"
    "       first write that fails\n"
    "  130  interrupted by SIGINT (143: SIGTERM) at a record boundary: the records written\n"
    "       are whole, and the summary says the scan was interrupted\n"
    "\n"
    "EXAMPLES\n"
    "  ombrel-scan --format csv photos/ > photos.csv\n"
    "  find photos -type f -name '*.png' -print0 | ombrel-scan -0 --files-from -\n"
    "  ombrel-scan --format jsonl photos/ | jq -r 'select(.verdict == \"YES\") | .path'\n"
    "  ombrel-scan --format jsonl photos/ | jq -r 'select(.format == \"jpeg\")\n"
    "      | \"\\(.jpeg_quality) \\(.jpeg_subsampling) \\(.path)\"'\n"
    "  ombrel-scan --history --report report/ photos/ > photos.txt\n"
    "  ombrel-scan --history --format jsonl photos/ | jq -r 'select(.jpeg_grid) | .path'\n"
    "  ombrel-scan --history --map maps/ --format jsonl photos/ |\n"
    "    jq -r 'select(.jpeg_grid_regions | length > 0) | .jpeg_grid_map'\n";

// The keys must be the same names that the --format check accepts: a name accepted there but
// absent here would make the lookup after parsing throw, outside the try that turns errors into
// usage messages.
const std::map<std::string, RecordFormat> FORMAT_NAMES = {
    {"text", RecordFormat::TEXT}, {"jsonl", RecordFormat::JSONL}, {"csv", RecordFormat::CSV}};

// The result of a command line that ends the run without a scan: help, version or a usage error.
// Nothing is written here; the status and the texts for the two streams travel in the result, and
// its options keep their defaults.
ParsedOptions finish(int status, std::string out_text, std::string err_text) {
  ParsedOptions p;
  p.finished = true;
  p.status = status;
  p.out_text = std::move(out_text);
  p.err_text = std::move(err_text);
  return p;
}

// Puts the program's name before the message and a pointer to --help on a line after it: "nothing
// to scan" starts as "ombrel-scan: nothing to scan". The text goes to the error side only, with
// output left empty.
ParsedOptions usage_error(const std::string& message) {
  return finish(EXIT_USAGE, {},
                "ombrel-scan: " + message + "\nRun 'ombrel-scan --help' for the options.\n");
}

}  // namespace

// Works in three steps. The options are declared and bound to variables, CLI11 parses the
// arguments into them, and then the rules between options are checked before the values left open
// get their defaults. The first rule broken ends the parse with its message, so a user with two
// mistakes sees one at a time.
ParsedOptions parse_scan_options(int argc, const char* const* argv) {
  ParsedOptions parsed;
  // CLI11 keeps references to the bound variables and writes to them during parse, so this object
  // and the locals below must stay in place until then. Filling o fills the result that is
  // returned.
  ScanOptions& o = parsed.options;
  CLI::App app(DESCRIPTION, "ombrel-scan");
  app.footer(FOOTER);
  app.set_version_flag("--version", std::string("ombrel-scan ") + version());
  // A name without dashes makes this a positional argument. It is not marked as required, because
  // a list given with --files-from can stand in for it; both may also be given together.
  app.add_option("PATH", o.paths, "Image file, or directory to walk")->type_name("");
  // The name is only stored: '-' is not treated specially here, and the list is not opened while
  // parsing.
  app.add_option("--files-from", o.files_from,
                 "Scan the files listed in FILE, one per line ('-': stdin)")
      ->type_name("FILE");
  app.add_flag("-0,--null", o.null_separated, "The list is NUL-separated, as find -print0 writes");
  // CLI11 leaves a variable untouched when its option is absent, so the initial value is the
  // default.
  std::string format_name = "text";
  // The comparison is by exact case, so "CSV" is refused as a usage error rather than taken as
  // csv.
  app.add_option("--format", format_name, "Records as text (default), jsonl or csv")
      ->check(CLI::IsMember({"text", "jsonl", "csv"}))
      ->type_name("FORMAT");
  // The check refuses 0, so a 0 found after parsing cannot have come from the command line and is
  // free to mean that no number was given.
  app.add_option("-j,--jobs", o.jobs, "Worker threads (default: the number of cores)")
      ->check(CLI::Range(std::size_t{1}, MAX_JOBS))
      ->type_name("N");
  // Zero stands for "not given": the positive-number check below keeps a user from asking for it.
  std::uint64_t max_memory = 0;
  // The transform turns the text into bytes before the check sees it. With false, K, M and G, and
  // their forms with B, all count in powers of 1024, so 4G is 4 x 1024 x 1024 x 1024 = 4294967296.
  // The empty descriptions keep the validators' own wording out of the help line.
  app.add_option("--max-memory", max_memory,
                 "Memory all workers may hold, e.g. 4G (default: half of RAM)")
      ->transform(CLI::AsSizeValue(false).description(""))
      ->check(CLI::PositiveNumber.description(""))
      ->type_name("SIZE");
  app.add_flag("--all", o.walk.all_files,
               "Error records for the non-images a walk meets, not skips");
  app.add_flag("--hidden", o.walk.hidden, "Walk hidden files and folders too");
  // Kept as the raw text, because the later check must tell an --ext that yields nothing from an
  // --ext that was not given.
  std::string extensions;
  app.add_option("--ext", extensions, "Walk only names with these endings, e.g. png,jpg (any case)")
      ->type_name("LIST");
  app.add_flag("-q,--quiet", o.quiet, "No progress bar");
  app.add_flag("--history", o.history,
               "Add the compression history: JPEG grid, steps, quality (see HISTORY)");

  // The directory is only recorded here, neither created nor opened, so a command line refused
  // further down leaves nothing on the disk.
  app.add_option("--map", o.map_dir,
                 "With --history: write DIR/NAME.grid.png, the grid map of each image")
      ->type_name("DIR");
  app.add_option("--report", o.report_dir, "Write a web report of the scan into DIR (see REPORT)")
      ->type_name("DIR");

  // CLI11 reports help and version by throwing, like errors. Both types derive from ParseError, so
  // they must be caught before it; otherwise --help would end as a usage error.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    return finish(EXIT_ALL_ANALYSED, app.help(), {});
  } catch (const CLI::CallForVersion& e) {
    // The exception's text is the version string set above, without a line end, so one is added.
    return finish(EXIT_ALL_ANALYSED, std::string(e.what()) + "\n", {});
  } catch (const CLI::ParseError& e) {
    // Takes in unknown options, missing values and every failed check above, with CLI11's own
    // message.
    return usage_error(e.what());
  }
  // From here on, an empty string means that the option was not given.
  if (o.null_separated && o.files_from.empty()) return usage_error("-0 needs --files-from");
  // The maps are drawn from the history analysis, so there is nothing to draw without it. This
  // comes before the clash with --report: "--map m --report r" without --history is told about the
  // history first.
  if (!o.map_dir.empty() && !o.history) return usage_error("--map needs --history");
  if (!o.map_dir.empty() && !o.report_dir.empty()) {
    return usage_error("--report writes the maps into its own folder: leave out --map");
  }
  // Reached only once the other rules hold, so "-0" alone is told that it lacks --files-from, not
  // that there is nothing to scan.
  if (o.paths.empty() && o.files_from.empty()) {
    return usage_error("nothing to scan: give a PATH or --files-from");
  }
  o.walk.extensions = parse_extensions(extensions);
  // Without this, an --ext that names no ending would look just like no --ext at all; past this
  // point an empty list means that no endings were asked for.
  if (!extensions.empty() && o.walk.extensions.empty()) {
    return usage_error("--ext needs at least one extension");
  }
  // The lookup cannot fail, since the name is either the default or one that the check let
  // through.
  o.format = FORMAT_NAMES.at(format_name);
  if (o.jobs == 0) o.jobs = available_cpus();
  // The default budget is worked out only when no size was given, and after every check, so a
  // refused command line does not look up the machine's memory.
  o.max_memory = max_memory > 0 ? static_cast<std::size_t>(max_memory) : default_memory_budget();
  return parsed;
}

}  // namespace ombrel::scan
