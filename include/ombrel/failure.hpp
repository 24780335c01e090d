// Every way an input can be turned away, and the one fixed line that tells each: the readers'
// and decoders' failures, the scanner's and the grid map's.
#pragma once

namespace ombrel {

enum class Failure {
  NONE,
  CANNOT_OPEN,         // the path does not exist or cannot be opened
  NO_MEMORY,           // a buffer or working table cannot be allocated
  NOT_REGULAR_FILE,    // a directory, pipe or device: its size cannot be found by seeking
  READ_FAILED,         // the read delivered fewer bytes than the file's size
  BAD_HEADER,          // PPM: no maxval line within the window, or an unreadable or negative height
  TOO_LARGE,           // width or height above 65535
  TRUNCATED,           // PPM: fewer pixel bytes than 3 x width x height
  UNSUPPORTED_FORMAT,  // the first bytes are not those of a format the reader takes
  PNG_DECODE_FAILED,   // libpng rejected the data; the message adds its reason to the line
  PNG_NOT_BUILT,       // this build of the library was made without libpng
  BAD_VIEW,            // a view no image can have (see ImageView), or bytes at no address
  JPEG_TOO_MANY_SCANS,  // ombrel-scan: a JPEG file whose scans revisit its blocks too often
  // JPEG: damaged data, or a header claiming more blocks than the data can code; the message
  // adds the reason (libjpeg's own message, most often) to the line.
  JPEG_DECODE_FAILED,
  // JPEG: sound data coded in a way the decoder does not take (12-bit samples, lossless or
  // hierarchical coding, CMYK or YCCK colour); the message adds which.
  JPEG_UNSUPPORTED,
  CANNOT_READ_DIRECTORY,  // a scan's directory that cannot be opened, or its listing read
  CANNOT_EXAMINE_ENTRY,   // a directory entry whose type cannot be found
  LIST_ENTRY_HOLDS_NUL,   // a line of a line-separated path list holds a NUL (meant for -0)
  INTERNAL_ERROR,         // anything else thrown while a file was scanned
  MAP_NOT_WRITTEN,        // a grid map picture could not be written; the message adds why
  // The name of PNG_DECODE_FAILED before other formats were decoded.
  DECODE_FAILED = PNG_DECODE_FAILED,
};

// The failure's fixed line, without a line feed; "" for NONE.
const char* failure_text(Failure failure) noexcept;

}  // namespace ombrel
