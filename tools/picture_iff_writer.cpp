/*
 * Packs palette pictures into IFF bytes held in memory. write_pbm builds the header, palette and
 * body as separate buffers, wraps each one as a chunk, and wraps those in the outer form, so each
 * length is known before it is written. pack_byterun1 appends to its output, which lets the body
 * grow row by row. Numbers go out high byte first.
 */
#include "tools/picture_iff_writer.h"

#include <cstddef>

namespace tool::picture {

namespace {

void put_u16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put_u16(out, v >> 16);
  put_u16(out, v & 0xFFFFu);
}

void put_tag(std::vector<std::uint8_t>& out, const char* tag) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
}

// Appends a chunk (tag, big-endian length, data, a pad byte to an even length).
void put_chunk(std::vector<std::uint8_t>& out, const char* tag, const std::vector<std::uint8_t>& data) {
  put_tag(out, tag);
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  // The pad byte is not counted in the length: 5 data bytes are stored with length 5 but take up
  // 14 bytes with the header.
  if (data.size() & 1) out.push_back(0);
}

}  // namespace

void pack_byterun1(const std::uint8_t* bytes, std::size_t count, std::vector<std::uint8_t>& out) {
  std::size_t i = 0;
  while (i < count) {
    std::size_t run = 1;
    while (i + run < count && run < 128 && bytes[i + run] == bytes[i]) ++run;
    if (run >= 3) {
      // Runs of 3 to 128 give control bytes 254 down to 129, and literals use 0 to 127, so 128 is
      // never produced.
      out.push_back(static_cast<std::uint8_t>(257 - run));  // -(run - 1) as a byte
      out.push_back(bytes[i]);
      i += run;
      continue;
    }
    // A literal stretch up to the next run of three equal bytes.
    std::size_t end = i;
    while (end < count && end - i < 128) {
      // A pair stays in the literal, since a repeat would save nothing. The bytes 1 1 1 2 3 3 pack
      // to FE 01, then 02 02 03 03. The stretch is never empty, because a run of three at i was
      // handled above.
      if (end + 2 < count && bytes[end] == bytes[end + 1] && bytes[end] == bytes[end + 2]) break;
      ++end;
    }
    out.push_back(static_cast<std::uint8_t>(end - i - 1));
    out.insert(out.end(), bytes + i, bytes + end);
    i = end;
  }
}

std::vector<std::uint8_t> write_pbm(int width, int height, const std::vector<std::uint8_t>& pixels,
                                    const std::vector<std::uint8_t>& palette6) {
  std::vector<std::uint8_t> bmhd;
  put_u16(bmhd, static_cast<std::uint32_t>(width));
  put_u16(bmhd, static_cast<std::uint32_t>(height));
  put_u32(bmhd, 0);   // position x, y
  bmhd.push_back(8);  // planes
  bmhd.push_back(0);  // no mask
  bmhd.push_back(1);  // ByteRun1
  bmhd.push_back(0);  // pad
  put_u16(bmhd, 0);   // transparent colour
  bmhd.push_back(1);  // square pixels
  bmhd.push_back(1);
  put_u16(bmhd, static_cast<std::uint32_t>(width));  // page size
  put_u16(bmhd, static_cast<std::uint32_t>(height));

  std::vector<std::uint8_t> cmap;
  for (std::size_t i = 0; i < 768; ++i) {
    // A short palette is filled up with black, and bits above the low six are dropped.
    const std::uint8_t v = i < palette6.size() ? palette6[i] & 63u : 0;
    cmap.push_back(static_cast<std::uint8_t>(v << 2 | v >> 4));
  }

  // PBM rows are stored padded to an even number of bytes.
  const std::size_t row_bytes = (static_cast<std::size_t>(width) + 1) & ~std::size_t{1};
  // One buffer serves all rows. The loop writes only width entries, so the pad byte of an odd
  // width stays 0.
  std::vector<std::uint8_t> row(row_bytes, 0);
  std::vector<std::uint8_t> body;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) row[static_cast<std::size_t>(x)] = pixels[static_cast<std::size_t>(y) * width + x];
    // Packing each row on its own keeps runs from crossing a row boundary, so a reader can unpack
    // row by row.
    pack_byterun1(row.data(), row.size(), body);
  }

  std::vector<std::uint8_t> form;
  put_tag(form, "PBM ");
  put_chunk(form, "BMHD", bmhd);
  put_chunk(form, "CMAP", cmap);
  put_chunk(form, "BODY", body);
  std::vector<std::uint8_t> file;
  put_tag(file, "FORM");
  // Counts the "PBM " tag and the padded chunks but not these first 8 bytes. The sum is already
  // even, so the form needs no pad.
  put_u32(file, static_cast<std::uint32_t>(form.size()));
  file.insert(file.end(), form.begin(), form.end());
  return file;
}

}  // namespace tool::picture
