#include "media/wav_writer.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

namespace media {

namespace {

constexpr std::uint32_t HEADER_BYTES = 44;
constexpr std::size_t BUFFER_BYTES = 65536;  // a multiple of the 4-byte frame and of the page

void put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// The 44-byte header of a 16-bit stereo PCM file with `data_bytes` of samples.
void make_header(std::uint8_t* h, std::uint32_t data_bytes) {
  std::memcpy(h, "RIFF", 4);
  put_u32(h + 4, 36 + data_bytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put_u32(h + 16, 16);
  put_u16(h + 20, 1);  // PCM
  put_u16(h + 22, 2);
  put_u32(h + 24, WavWriter::RATE_HZ);
  put_u32(h + 28, WavWriter::RATE_HZ * 4);
  put_u16(h + 32, 4);
  put_u16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put_u32(h + 40, data_bytes);
}

}  // namespace

WavWriter::~WavWriter() { finish(); }

bool WavWriter::open(const std::string& path, std::string& error) {
  finish();
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  // The file goes out in whole, page-aligned blocks of the writer's own buffer: the C library's
  // buffer would split each block at its own boundaries, and writes that begin and end inside
  // pages cost the kernel about twice as much (a 60 s render writes 10 MB).
  std::setvbuf(file_, nullptr, _IONBF, 0);
  struct stat st {};
  stream_ = fstat(fileno(file_), &st) != 0 || !S_ISREG(st.st_mode);
  std::uint8_t header[HEADER_BYTES];
  make_header(header, stream_ ? 0xFFFFFFFFu - 36 : 0);
  failed_ = false;
  write_error_.clear();
  if (std::fwrite(header, 1, HEADER_BYTES, file_) != HEADER_BYTES) note_failure();
  frames_written_ = 0;
  frame_limit_ = UINT64_MAX;
  to_skip_ = 0;
  buffer_.resize(BUFFER_BYTES);
  buffered_ = 0;
  buffer_end_ = BUFFER_BYTES - HEADER_BYTES;  // the first block ends where the second page block starts
  resampler_ = Resampler(RATE_HZ);
  return true;
}

// `frames` interleaved frames into the file's buffer, after those to skip and up to the limit.
void WavWriter::copy_frames(const std::int16_t* stereo, std::size_t frames) {
  const std::size_t skip = static_cast<std::size_t>(std::min<std::uint64_t>(to_skip_, frames));
  to_skip_ -= skip;
  stereo += 2 * skip;
  frames -= skip;
  if (frames > frame_limit_ - frames_written_) frames = static_cast<std::size_t>(frame_limit_ - frames_written_);
  while (frames > 0) {
    const std::size_t room = (buffer_end_ - buffered_) / 4;
    const std::size_t n = frames < room ? frames : room;
    std::uint8_t* bytes = buffer_.data() + buffered_;
    if constexpr (std::endian::native == std::endian::little)
      std::memcpy(bytes, stereo, 4 * n);  // the file's byte order already
    else
      for (std::size_t k = 0; k < 2 * n; ++k) put_u16(bytes + 2 * k, static_cast<std::uint16_t>(stereo[k]));
    buffered_ += 4 * n;
    frames_written_ += n;
    stereo += 2 * n;
    frames -= n;
    if (buffered_ == buffer_end_) write_buffer();
  }
}

void WavWriter::note_failure() {
  if (!failed_) write_error_ = std::strerror(errno);
  failed_ = true;
}

void WavWriter::write_buffer() {
  if (buffered_ != 0 && std::fwrite(buffer_.data(), 1, buffered_, file_) != buffered_) note_failure();
  buffered_ = 0;
  buffer_end_ = BUFFER_BYTES;
}

void WavWriter::add(std::span<const std::int16_t> stereo, int rate_hz) {
  if (!file_ || rate_hz <= 0) return;
  resampled_.clear();
  resampler_.process(stereo, rate_hz, resampled_);
  copy_frames(resampled_.data(), resampled_.size() / 2);
}

bool WavWriter::finish() {
  if (!file_) return !failed_;
  resampled_.clear();
  resampler_.finish(resampled_);
  copy_frames(resampled_.data(), resampled_.size() / 2);
  write_buffer();
  const std::uint64_t data_bytes = frames_written_ * 4;
  std::uint8_t header[HEADER_BYTES];
  make_header(header, static_cast<std::uint32_t>(data_bytes > 0xFFFFFFFFull - 36 ? 0xFFFFFFFFull - 36 : data_bytes));
  if (!stream_ && (std::fseek(file_, 0, SEEK_SET) != 0 || std::fwrite(header, 1, HEADER_BYTES, file_) != HEADER_BYTES))
    note_failure();
  if (std::fclose(file_) != 0) note_failure();
  file_ = nullptr;
  return !failed_;
}

}  // namespace media
