// Small IFF files built in the tests: a FORM of any type with any chunks, bodies packed by a
// plain ByteRun1 packer or given byte by byte.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace pictest {

using bytes = std::vector<std::uint8_t>;

inline void put_u16(bytes& out, unsigned v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
inline void put_u32(bytes& out, std::uint32_t v) {
  put_u16(out, v >> 16);
  put_u16(out, v & 0xFFFF);
}
inline void put_text(bytes& out, const char* text) {
  for (const char* c = text; *c; ++c) out.push_back(static_cast<std::uint8_t>(*c));
}

// BMHD data: width, height, planes, masking, compression (1 ByteRun1, 0 stored).
inline bytes bmhd(unsigned width, unsigned height, unsigned planes, unsigned compression = 1, unsigned masking = 0) {
  bytes b;
  put_u16(b, width);
  put_u16(b, height);
  put_u32(b, 0);
  b.push_back(static_cast<std::uint8_t>(planes));
  b.push_back(static_cast<std::uint8_t>(masking));
  b.push_back(static_cast<std::uint8_t>(compression));
  b.push_back(0);
  put_u16(b, 0);
  b.push_back(1);
  b.push_back(1);
  put_u16(b, width);
  put_u16(b, height);
  return b;
}

struct chunk {
  const char* tag;
  bytes data;
};

// "FORM", length, form type (4 letters), then the chunks with their lengths, padded to even.
inline bytes iff_file(const char* form_type, const std::vector<chunk>& chunks) {
  bytes form;
  put_text(form, form_type);
  for (const chunk& c : chunks) {
    put_text(form, c.tag);
    put_u32(form, static_cast<std::uint32_t>(c.data.size()));
    form.insert(form.end(), c.data.begin(), c.data.end());
    if (c.data.size() & 1) form.push_back(0);
  }
  bytes file;
  put_text(file, "FORM");
  put_u32(file, static_cast<std::uint32_t>(form.size()));
  file.insert(file.end(), form.begin(), form.end());
  return file;
}

// ByteRun1 of any bytes: literal runs of up to 128 bytes only (simple and always valid).
inline bytes pack_literal(const bytes& raw) {
  bytes out;
  for (std::size_t i = 0; i < raw.size(); i += 128) {
    const std::size_t n = raw.size() - i < 128 ? raw.size() - i : 128;
    out.push_back(static_cast<std::uint8_t>(n - 1));
    out.insert(out.end(), raw.begin() + static_cast<long>(i), raw.begin() + static_cast<long>(i + n));
  }
  return out;
}

// A CMAP of 256 entries whose entry i is (i, 255 - i, i * 7 mod 256).
inline bytes test_cmap() {
  bytes c;
  for (int i = 0; i < 256; ++i) {
    c.push_back(static_cast<std::uint8_t>(i));
    c.push_back(static_cast<std::uint8_t>(255 - i));
    c.push_back(static_cast<std::uint8_t>(i * 7));
  }
  return c;
}

inline bool write_bytes(const std::string& path, const bytes& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

inline bytes read_bytes(const std::string& path) {
  bytes out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  int c;
  while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<std::uint8_t>(c));
  std::fclose(f);
  return out;
}

}  // namespace pictest
