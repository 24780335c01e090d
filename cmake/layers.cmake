# The layers of the sources: for each folder, the folders it may include, its own among them.
# tests/check_layers.cmake checks every include against this table, and the build links the
# static library of each folder of src/ with the libraries of the folders its row names
# (CMakeLists.txt: ombrel_folder_library), so that the two cannot differ. `public` is the base
# headers of include/ombrel (failure lines, image view, verdict words, records and their words,
# version, a scan's inputs), implemented in src/base (the inputs' walk in src/library);
# `interface` is include/ombrel/ombrel.hpp and the other headers of the library's entries (one
# file's analysis, the record's fields and forms, the scanning engine), implemented in
# src/library.
set(allowed_public public)
set(allowed_interface interface public)
set(allowed_base base public)
set(allowed_input input base public)
set(allowed_colour colour base)
set(allowed_grid grid base public)
set(allowed_verdict verdict colour base public)
set(allowed_history history colour base public)
set(allowed_resampling resampling base public)
set(allowed_regions regions history base public)
set(allowed_map map regions history base public)
set(allowed_library library input colour grid verdict history regions map resampling base public
    interface)
# The front ends: none includes another, and each runs on the public interface alone (the scans
# of ombrel-scan and of the Python module on the library's scanning engine).
set(allowed_driver driver public interface)
set(allowed_scan scan public interface)
set(allowed_python python public interface)
set(allowed_examples public interface)
