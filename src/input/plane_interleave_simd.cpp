// The interleaving of three 8-bit planes into RGB pixels in vector instructions, one form per
// instruction set and the best one for this processor chosen at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "input/plane_interleave_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "input/plane_interleave.hpp"

HWY_BEFORE_NAMESPACE();
namespace ombrel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void InterleaveRgbPlanes(const std::uint8_t* HWY_RESTRICT red,
                         const std::uint8_t* HWY_RESTRICT green,
                         const std::uint8_t* HWY_RESTRICT blue, std::size_t width,
                         std::uint8_t* HWY_RESTRICT rgb) {
  std::size_t x = 0;
#if HWY_TARGET != HWY_SCALAR
  const hn::ScalableTag<std::uint8_t> d8;
  const std::size_t n = hn::Lanes(d8);
  for (; x + n <= width; x += n) {
    hn::StoreInterleaved3(hn::LoadU(d8, red + x), hn::LoadU(d8, green + x), hn::LoadU(d8, blue + x),
                          d8, rgb + 3 * x);
  }
#endif
  // The pixels after the last whole vector.
  interleave_rgb_planes_reference(red + x, green + x, blue + x, width - x, rgb + 3 * x);
}

}  // namespace HWY_NAMESPACE
}  // namespace ombrel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace ombrel {

HWY_EXPORT(InterleaveRgbPlanes);

void interleave_rgb_planes(const std::uint8_t* red, const std::uint8_t* green,
                           const std::uint8_t* blue, std::size_t width, std::uint8_t* rgb) {
  HWY_DYNAMIC_DISPATCH(InterleaveRgbPlanes)(red, green, blue, width, rgb);
}

void interleave_rgb_planes_reference(const std::uint8_t* red, const std::uint8_t* green,
                                     const std::uint8_t* blue, std::size_t width,
                                     std::uint8_t* rgb) {
  for (std::size_t x = 0; x < width; ++x, rgb += 3) {
    rgb[0] = red[x];
    rgb[1] = green[x];
    rgb[2] = blue[x];
  }
}

}  // namespace ombrel
#endif
