// The frames' PNG encoder writes its files itself (filter, zlib stream, chunks): they must be the
// very bytes libpng writes with the same settings, which every earlier --frames run wrote.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <vector>

#include "host/png_writer.h"

namespace {

void append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// The reference: libpng row by row with zlib level 1 and the Sub filter on every row.
std::vector<std::uint8_t> libpng_fast(const std::vector<std::uint32_t>& pixels, int width, int height,
                                      const host::PngOptions& options) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng failed";
    return {};
  }
  png_set_write_fn(png, &out, append, nullptr);
  png_set_compression_level(png, 1);
  png_set_filter(png, 0, PNG_FILTER_SUB);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (options.aspect) png_set_pHYs(png, info, options.aspect->x, options.aspect->y, PNG_RESOLUTION_UNKNOWN);
  png_write_info(png, info);
  std::vector<png_byte> row(static_cast<std::size_t>(width) * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = pixels[static_cast<std::size_t>(y) * width + x];
      row[3 * x] = static_cast<png_byte>(p >> 16);
      row[3 * x + 1] = static_cast<png_byte>(p >> 8);
      row[3 * x + 2] = static_cast<png_byte>(p);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

enum class Content { flat, all_ff_after_filter, noise, scene };

// `alpha` is what the top byte holds: the encoder must ignore it.
std::vector<std::uint32_t> picture(Content content, int width, int height, std::uint32_t alpha = 0xFF) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
  std::uint32_t seed = 12345;
  auto noise = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint32_t rgb = 0;
      switch (content) {
        case Content::flat: rgb = 0x2040A0; break;
        case Content::all_ff_after_filter: rgb = (0u - static_cast<std::uint32_t>(x)) & 0xFF; rgb *= 0x010101; break;
        case Content::noise: rgb = noise() >> 8; break;
        case Content::scene:  // flat bands, a gradient and a noisy patch: blocks of every kind
          rgb = y < height / 3 ? 0x000080 : y < 2 * height / 3 ? static_cast<std::uint32_t>(x * 3 + y) & 0xFFFFFF
                                                               : (x > width / 2 ? noise() >> 8 : 0x808000);
          break;
      }
      pixels[static_cast<std::size_t>(y) * width + x] = (alpha << 24) | (rgb & 0xFFFFFF);
    }
  return pixels;
}

TEST(FramePng, SameBytesAsLibpngForFrameSizesOddWidthsAndEveryKindOfContent) {
  struct Size {
    int width, height;
  };
  // The two scan-out sizes; widths that leave 1-3 pixels after the groups of four; one and two
  // columns (libpng filters no picture one pixel wide); sizes on either side of the smallest
  // image the encoder takes itself (16 KB).
  const Size sizes[] = {{320, 200}, {720, 400}, {321, 61}, {107, 53}, {1, 4097}, {2, 4097}, {66, 82}, {65, 84}};
  for (const Size s : sizes)
    for (Content c : {Content::flat, Content::all_ff_after_filter, Content::noise, Content::scene}) {
      const std::vector<std::uint32_t> pixels = picture(c, s.width, s.height);
      std::vector<std::uint8_t> bytes;
      ASSERT_TRUE(host::encode_png(pixels.data(), s.width, s.height, bytes));
      EXPECT_EQ(bytes, libpng_fast(pixels, s.width, s.height, {}))
          << s.width << "x" << s.height << " content " << static_cast<int>(c);
    }
}

TEST(FramePng, IgnoresTheTopByteAndWritesThePixelShapeAsLibpngDoes) {
  const host::PngOptions with_aspect{host::PngCompression::fast, host::PixelAspect{5, 6}};
  const std::vector<std::uint32_t> pixels = picture(Content::scene, 320, 200);
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(host::encode_png(pixels.data(), 320, 200, bytes, with_aspect));
  EXPECT_EQ(bytes, libpng_fast(pixels, 320, 200, with_aspect));

  std::vector<std::uint8_t> other_top;
  ASSERT_TRUE(host::encode_png(picture(Content::scene, 320, 200, 0x5A).data(), 320, 200, other_top));
  EXPECT_EQ(other_top, libpng_fast(pixels, 320, 200, {}));
}

TEST(FramePng, IndexedPicturesGiveTheFileOfThePixelsTheyStandFor) {
  std::vector<std::uint32_t> palette(256);
  for (int i = 0; i < 256; ++i) palette[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 2654435761u >> 8);
  for (const auto& [width, height] : {std::pair{320, 200}, std::pair{32, 20}}) {  // the frame encoder, libpng
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint8_t>(i % 97 < 60 ? 3 : i * 13);
    std::vector<std::uint32_t> pixels(indices.size());
    for (std::size_t i = 0; i < indices.size(); ++i) pixels[i] = palette[indices[i]];
    std::vector<std::uint8_t> from_indices, from_pixels;
    ASSERT_TRUE(host::encode_png_indexed(indices.data(), palette.data(), width, height, from_indices));
    ASSERT_TRUE(host::encode_png(pixels.data(), width, height, from_pixels));
    EXPECT_EQ(from_indices, from_pixels) << width << "x" << height;
  }
}

}  // namespace
