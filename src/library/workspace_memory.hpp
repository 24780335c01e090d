// How much memory one file of a scan needs, how much a worker's workspace holds, and giving it
// back: what the memory budget counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "library/file_scan.hpp"

namespace ombrel {

// Small tables and buffers of any scan (census groups, libpng's structures): counted once per
// file on top of what its size calls for.
inline constexpr std::size_t FIXED_SCAN_BYTES = std::size_t{2} << 20;

// The most the scan of a file of `file_size` bytes needs before its contents are known: the
// file itself and the fixed part.
std::size_t memory_before_reading(std::size_t file_size);

// The most the scan of a PPM of this geometry needs without the history, its pixels read in
// bands: one band buffer (the whole image when it is small enough to be read at once), the
// analysis's tables for its size, the fixed part.
std::size_t memory_for_ppm_rows(const ImageGeometry& geometry);

// The most the scan of these bytes needs: the file, what its decoding allocates (none for a
// PPM, whose pixels are read in place), the analysis's tables for its size, the fixed part;
// for a PPM without the history, memory_for_ppm_rows.
// A header that will be refused costs only the file and the fixed part.
// With the settings' history, the history analysis's workspace and the regions' for the
// image's size too, the regions over the whole image with their maps. With their outputs a
// PPM's pixels are held whole, and what the outputs allocate for an image too.
std::size_t memory_needed(std::span<const std::uint8_t> file, const ScanSettings& settings = {});

// The bytes a workspace holds now (the capacity of its buffers, which outlives each file), its
// outputs' buffers among them.
std::size_t workspace_bytes(const ScanWorkspace& workspace);

// Frees every buffer of the workspace, its outputs' too (which it keeps).
void free_workspace(ScanWorkspace& workspace);

}  // namespace ombrel
