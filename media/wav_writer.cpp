#include "media/wav_writer.h"

#include <sys/stat.h>

#include <bit>
#include <cerrno>
#include <cstring>

namespace media {

namespace {

constexpr std::uint32_t HEADER_BYTES = 44;
constexpr std::size_t BUFFER_BYTES = 65536;  // a multiple of the 4-byte frame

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
  struct stat st {};
  stream_ = fstat(fileno(file_), &st) != 0 || !S_ISREG(st.st_mode);
  std::uint8_t header[HEADER_BYTES];
  make_header(header, stream_ ? 0xFFFFFFFFu - 36 : 0);
  failed_ = false;
  write_error_.clear();
  if (std::fwrite(header, 1, HEADER_BYTES, file_) != HEADER_BYTES) note_failure();
  frames_written_ = 0;
  frame_limit_ = UINT64_MAX;
  buffer_.resize(BUFFER_BYTES);
  buffered_ = 0;
  rate_ = 0;
  have_previous_ = false;
  return true;
}

void WavWriter::emit(std::int32_t left, std::int32_t right) {
  if (frames_written_ >= frame_limit_) return;
  std::uint8_t* bytes = buffer_.data() + buffered_;
  put_u16(bytes, static_cast<std::uint16_t>(static_cast<std::int16_t>(left)));
  put_u16(bytes + 2, static_cast<std::uint16_t>(static_cast<std::int16_t>(right)));
  buffered_ += 4;
  ++frames_written_;
  if (buffered_ == buffer_.size()) write_buffer();
}

// `frames` interleaved frames into the file's buffer, as emit would put them one by one.
void WavWriter::copy_frames(const std::int16_t* stereo, std::size_t frames) {
  if (frames > frame_limit_ - frames_written_) frames = static_cast<std::size_t>(frame_limit_ - frames_written_);
  while (frames > 0) {
    const std::size_t room = (buffer_.size() - buffered_) / 4;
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
    if (buffered_ == buffer_.size()) write_buffer();
  }
}

void WavWriter::note_failure() {
  if (!failed_) write_error_ = std::strerror(errno);
  failed_ = true;
}

void WavWriter::write_buffer() {
  if (buffered_ != 0 && std::fwrite(buffer_.data(), 1, buffered_, file_) != buffered_) note_failure();
  buffered_ = 0;
}

// A new input rate: the run restarts where the next input frame of the old run would have been,
// and the time of the next output frame is carried over into the new units. The last frame of the
// old run stays as the left neighbour for interpolation.
void WavWriter::begin_segment(int rate_hz) {
  if (rate_ != 0) {
    const std::int64_t remaining = next_out_ - input_index_ * RATE_HZ;  // old units
    next_out_ = remaining * rate_hz / rate_;
  }
  rate_ = rate_hz;
  input_index_ = 0;
}

void WavWriter::add(std::span<const std::int16_t> stereo, int rate_hz) {
  if (!file_ || rate_hz <= 0) return;
  if (rate_hz != rate_) begin_segment(rate_hz);
  std::size_t i = 0;
  if (have_previous_ && rate_ == RATE_HZ && next_out_ == (input_index_ - 1) * RATE_HZ && stereo.size() >= 2) {
    // At the output rate, in step: every input frame comes out one frame later, as it is.
    const std::size_t frames = stereo.size() / 2;
    emit(previous_[0], previous_[1]);
    copy_frames(stereo.data(), frames - 1);
    previous_[0] = stereo[2 * frames - 2];
    previous_[1] = stereo[2 * frames - 1];
    input_index_ += static_cast<std::int64_t>(frames);
    next_out_ = (input_index_ - 1) * RATE_HZ;
    i = 2 * frames;
  }
  for (; i + 1 < stereo.size(); i += 2) {
    const std::int32_t cur[2] = {stereo[i], stereo[i + 1]};
    // Output frames between the previous input frame and this one.
    const std::int64_t here = input_index_ * RATE_HZ;
    if (have_previous_ && rate_ == RATE_HZ && next_out_ == here - RATE_HZ) {
      // At the output rate each output frame falls on an input frame: a copy.
      emit(previous_[0], previous_[1]);
      next_out_ = here;
    } else if (have_previous_) {
      const std::int64_t there = here - RATE_HZ;
      while (next_out_ < here) {
        const std::int64_t frac = next_out_ - there;
        emit(previous_[0] + static_cast<std::int32_t>((cur[0] - previous_[0]) * frac / RATE_HZ),
             previous_[1] + static_cast<std::int32_t>((cur[1] - previous_[1]) * frac / RATE_HZ));
        next_out_ += rate_;
      }
    } else {
      while (next_out_ < here) next_out_ += rate_;  // before the first frame: nothing to play
    }
    previous_[0] = cur[0];
    previous_[1] = cur[1];
    have_previous_ = true;
    ++input_index_;
  }
}

bool WavWriter::finish() {
  if (!file_) return !failed_;
  // An output frame that falls exactly on the last input frame is due too.
  if (have_previous_ && next_out_ == (input_index_ - 1) * RATE_HZ) emit(previous_[0], previous_[1]);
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
