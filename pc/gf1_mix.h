// The card's inner mixing loop: one voice over a run of output frames at a steady volume, pan and
// step, in which the voice does not reach its end address (the caller cuts runs there).
//
// Frame i of a run reads the sample at position pos + i * step (1/512ths of a byte; the byte
// address is bits 28-9, so the position may carry past bit 28 and is masked by the caller),
// interpolates linearly towards the next byte when the step is below one byte, and adds
// (value * gain) >> 16 to the left and right mix, value in 1/256ths of the 8-bit scale:
//   value = s0 * 256 + (((s1 - s0) * 256 * (pos & 511)) >> 9)  ==  s0 * 256 + (((s1 - s0) * (pos & 511)) >> 1)
// `mem` is the card's DRAM with one byte more at the end, a copy of byte 0, so that the byte after
// the last address needs no wrap. Gains are 0..65536 (the volume table times the pan table).
//
// mix_run_reference is the plain loop; mix_run is the same arithmetic eight frames at a time with
// SSE2 where the compiler has it (bit for bit the same sums; checked by tests/gf1 and
// bench/bench_gf1.cpp): 2 * value = s0 * 512 + (s1 - s0) * f is one 16-bit multiply-add, and with
// the gain split as g = g16 + 65536 * h (g16 signed 16 bits, h 0 or 1),
// (value * g) >> 16 = mulhi(value, g16) + h * value, all within 16 bits.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#include <tmmintrin.h>
#define RETRACE_GF1_MIX_SSSE3 1
#endif

namespace pc::gf1_mix {

inline constexpr std::uint32_t ADDRESS_MASK = (1u << 20) - 1;

template <bool Interpolate>
inline std::int32_t sample_at(const std::uint8_t* mem, std::uint32_t pos) {
  const std::uint32_t address = (pos >> 9) & ADDRESS_MASK;
  const std::int32_t s0 = static_cast<std::int8_t>(mem[address]);
  if constexpr (!Interpolate) {
    return s0 * 256;
  } else {
    const std::int32_t s1 = static_cast<std::int8_t>(mem[address + 1]);
    return s0 * 256 + (((s1 - s0) * static_cast<std::int32_t>(pos & 511)) >> 1);
  }
}

// Mixes `n` frames into `mix` (interleaved left, right); returns the position after them
// (unmasked).
template <bool Interpolate>
std::uint32_t mix_run_reference(std::int32_t* mix, std::int64_t n, std::uint32_t pos, std::uint32_t step,
                                std::int32_t gain_left, std::int32_t gain_right, const std::uint8_t* mem) {
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t value = sample_at<Interpolate>(mem, pos);
    mix[2 * i] += static_cast<std::int32_t>((value * gain_left) >> 16);
    mix[2 * i + 1] += static_cast<std::int32_t>((value * gain_right) >> 16);
    pos += step;
  }
  return pos;
}

#if defined(__SSE2__)

namespace detail {

// The two sample bytes at frame k's position, low byte first, into 16-bit lane K.
template <int K>
inline __m128i insert_bytes(__m128i w, const std::uint8_t* mem, std::uint32_t pos) {
  std::uint16_t bytes;
  std::memcpy(&bytes, mem + ((pos >> 9) & ADDRESS_MASK), 2);
  return _mm_insert_epi16(w, bytes, K);
}

// (value * gain) >> 16 in each lane, for value in 16 bits and gain 0..65536: the gain splits
// into a signed 16-bit part and a multiple of 65536 (`whole`, all ones when gain >= 32768),
// whose product is value itself.
inline __m128i scale(__m128i value, __m128i gain_low, __m128i whole) {
  return _mm_add_epi16(_mm_mulhi_epi16(value, gain_low), _mm_and_si128(value, whole));
}

// Adds four frames of 16-bit left, right pairs to the 32-bit mix.
inline void add_to_mix(std::int32_t* mix, __m128i pairs) {
  const __m128i first = _mm_srai_epi32(_mm_unpacklo_epi16(pairs, pairs), 16);
  const __m128i second = _mm_srai_epi32(_mm_unpackhi_epi16(pairs, pairs), 16);
  __m128i* at = reinterpret_cast<__m128i*>(mix);
  _mm_storeu_si128(at, _mm_add_epi32(_mm_loadu_si128(at), first));
  _mm_storeu_si128(at + 1, _mm_add_epi32(_mm_loadu_si128(at + 1), second));
}

}  // namespace detail

#if defined(RETRACE_GF1_MIX_SSSE3)
// The interpolating loop with SSSE3 (chosen at run time, the build's baseline being SSE2): below
// one byte a step, eight frames read at most nine neighbouring bytes, so one 16-byte load and a
// byte shuffle give every lane its pair (frame k's byte offset is ((pos & 511) + k * step) >> 9),
// where SSE2 inserts them one by one. The sums are the same operations on the same values.
// Near the end of memory (the 16 bytes would pass the copy of byte 0, or the addresses wrap)
// the frames are read one by one as in mix_run.
__attribute__((target("ssse3"))) inline std::uint32_t mix_run_ssse3(std::int32_t* mix, std::int64_t n,
                                                                      std::uint32_t pos, std::uint32_t step,
                                                                      std::int32_t gain_left, std::int32_t gain_right,
                                                                      const std::uint8_t* mem) {
  const auto low16 = [](std::int32_t gain) { return static_cast<short>(static_cast<std::uint16_t>(gain)); };
  const __m128i left_low = _mm_set1_epi16(low16(gain_left));
  const __m128i right_low = _mm_set1_epi16(low16(gain_right));
  const __m128i left_whole = _mm_set1_epi16(gain_left >= 32768 ? -1 : 0);
  const __m128i right_whole = _mm_set1_epi16(gain_right >= 32768 ? -1 : 0);
  const auto step16 = static_cast<std::uint16_t>(step);
  const auto lane = [step16](int k) { return static_cast<short>(static_cast<std::uint16_t>(k * step16)); };
  const __m128i lane_steps = _mm_setr_epi16(lane(0), lane(1), lane(2), lane(3), lane(4), lane(5), lane(6), lane(7));
  const __m128i fraction_mask = _mm_set1_epi16(511);
  const __m128i weight_512 = _mm_set1_epi16(512);
  const __m128i second_byte = _mm_set1_epi16(0x0100);
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8, mix += 16) {
    const std::uint32_t first = (pos >> 9) & ADDRESS_MASK;
    // pos & 511 plus k * step: below 512 + 7 * 511, within 16 bits.
    const __m128i within = _mm_add_epi16(_mm_set1_epi16(static_cast<short>(pos & 511)), lane_steps);
    __m128i w;
    if (first + 16 <= ADDRESS_MASK + 2) {  // the load ends at or before the copy of byte 0
      const __m128i offset = _mm_srli_epi16(within, 9);
      const __m128i pairs = _mm_add_epi16(_mm_or_si128(offset, _mm_slli_epi16(offset, 8)), second_byte);
      w = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mem + first)), pairs);
    } else {
      const __m128i zero = _mm_setzero_si128();
      const __m128i w01 = detail::insert_bytes<1>(detail::insert_bytes<0>(zero, mem, pos), mem, pos + step);
      const __m128i w23 =
          detail::insert_bytes<3>(detail::insert_bytes<2>(zero, mem, pos + 2 * step), mem, pos + 3 * step);
      const __m128i w45 =
          detail::insert_bytes<5>(detail::insert_bytes<4>(zero, mem, pos + 4 * step), mem, pos + 5 * step);
      const __m128i w67 =
          detail::insert_bytes<7>(detail::insert_bytes<6>(zero, mem, pos + 6 * step), mem, pos + 7 * step);
      w = _mm_or_si128(_mm_or_si128(w01, w23), _mm_or_si128(w45, w67));
    }
    const __m128i s0 = _mm_srai_epi16(_mm_slli_epi16(w, 8), 8);
    const __m128i s1 = _mm_srai_epi16(w, 8);
    const __m128i difference = _mm_sub_epi16(s1, s0);
    const __m128i fraction = _mm_and_si128(within, fraction_mask);  // the low 9 bits of pos + k * step
    const __m128i low = _mm_madd_epi16(_mm_unpacklo_epi16(difference, s0), _mm_unpacklo_epi16(fraction, weight_512));
    const __m128i high = _mm_madd_epi16(_mm_unpackhi_epi16(difference, s0), _mm_unpackhi_epi16(fraction, weight_512));
    const __m128i value = _mm_packs_epi32(_mm_srai_epi32(low, 1), _mm_srai_epi32(high, 1));
    const __m128i left = detail::scale(value, left_low, left_whole);
    const __m128i right = detail::scale(value, right_low, right_whole);
    detail::add_to_mix(mix, _mm_unpacklo_epi16(left, right));
    detail::add_to_mix(mix + 8, _mm_unpackhi_epi16(left, right));
    pos += 8 * step;
  }
  return mix_run_reference<true>(mix, n - i, pos, step, gain_left, gain_right, mem);
}

namespace detail {
// Adds four frames of 16-bit left, right pairs to the 32-bit mix.
__attribute__((target("avx2"))) inline void add_to_mix_avx2(std::int32_t* mix, __m128i pairs) {
  __m256i* at = reinterpret_cast<__m256i*>(mix);
  _mm256_storeu_si256(at, _mm256_add_epi32(_mm256_loadu_si256(at), _mm256_cvtepi16_epi32(pairs)));
}
}  // namespace detail

// The same with AVX2, sixteen frames at a time: each 128-bit half shuffles from its own 16-byte
// load (frames 0-7 from the first frame's byte, frames 8-15 from the ninth's), and the in-half
// unpacks and packs keep the frames in order, so every lane computes what mix_run_ssse3's does.
// Near the end of memory the rest goes to mix_run_ssse3.
__attribute__((target("avx2"))) inline std::uint32_t mix_run_avx2(std::int32_t* mix, std::int64_t n, std::uint32_t pos,
                                                                    std::uint32_t step, std::int32_t gain_left,
                                                                    std::int32_t gain_right, const std::uint8_t* mem) {
  const auto low16 = [](std::int32_t gain) { return static_cast<short>(static_cast<std::uint16_t>(gain)); };
  const __m256i left_low = _mm256_set1_epi16(low16(gain_left));
  const __m256i right_low = _mm256_set1_epi16(low16(gain_right));
  const __m256i left_whole = _mm256_set1_epi16(gain_left >= 32768 ? -1 : 0);
  const __m256i right_whole = _mm256_set1_epi16(gain_right >= 32768 ? -1 : 0);
  const auto step16 = static_cast<std::uint16_t>(step);
  const auto lane = [step16](int k) { return static_cast<short>(static_cast<std::uint16_t>(k * step16)); };
  // k * step for k below 16: below 16 * 512, within 16 bits with pos & 511 added.
  const __m256i lane_steps =
      _mm256_setr_epi16(lane(0), lane(1), lane(2), lane(3), lane(4), lane(5), lane(6), lane(7), lane(8), lane(9),
                        lane(10), lane(11), lane(12), lane(13), lane(14), lane(15));
  const __m256i fraction_mask = _mm256_set1_epi16(511);
  const __m256i weight_512 = _mm256_set1_epi16(512);
  const __m256i second_byte = _mm256_set1_epi16(0x0100);
  std::int64_t i = 0;
  for (; i + 16 <= n; i += 16, mix += 32) {
    const std::uint32_t first = (pos >> 9) & ADDRESS_MASK;
    if (first + 24 > ADDRESS_MASK + 2) break;  // the ninth frame's load may pass the copy of byte 0
    const __m256i within = _mm256_add_epi16(_mm256_set1_epi16(static_cast<short>(pos & 511)), lane_steps);
    const __m256i offset = _mm256_srli_epi16(within, 9);  // from the first frame's byte
    const auto ninth = static_cast<std::uint32_t>(((pos & 511) + 8 * step) >> 9);
    // The upper half's offsets from the ninth frame's byte.
    const __m256i from_half = _mm256_sub_epi16(
        offset, _mm256_inserti128_si256(_mm256_setzero_si256(), _mm_set1_epi16(static_cast<short>(ninth)), 1));
    const __m256i pairs = _mm256_add_epi16(_mm256_or_si256(from_half, _mm256_slli_epi16(from_half, 8)), second_byte);
    const __m256i bytes =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mem + first))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(mem + first + ninth)), 1);
    const __m256i w = _mm256_shuffle_epi8(bytes, pairs);
    const __m256i s0 = _mm256_srai_epi16(_mm256_slli_epi16(w, 8), 8);
    const __m256i s1 = _mm256_srai_epi16(w, 8);
    const __m256i difference = _mm256_sub_epi16(s1, s0);
    const __m256i fraction = _mm256_and_si256(within, fraction_mask);
    const __m256i low =
        _mm256_madd_epi16(_mm256_unpacklo_epi16(difference, s0), _mm256_unpacklo_epi16(fraction, weight_512));
    const __m256i high =
        _mm256_madd_epi16(_mm256_unpackhi_epi16(difference, s0), _mm256_unpackhi_epi16(fraction, weight_512));
    const __m256i value = _mm256_packs_epi32(_mm256_srai_epi32(low, 1), _mm256_srai_epi32(high, 1));  // frames 0-15
    const __m256i left = _mm256_add_epi16(_mm256_mulhi_epi16(value, left_low), _mm256_and_si256(value, left_whole));
    const __m256i right = _mm256_add_epi16(_mm256_mulhi_epi16(value, right_low), _mm256_and_si256(value, right_whole));
    const __m256i pairs_low = _mm256_unpacklo_epi16(left, right);   // frames 0-3 | 8-11
    const __m256i pairs_high = _mm256_unpackhi_epi16(left, right);  // frames 4-7 | 12-15
    detail::add_to_mix_avx2(mix, _mm256_castsi256_si128(pairs_low));
    detail::add_to_mix_avx2(mix + 8, _mm256_castsi256_si128(pairs_high));
    detail::add_to_mix_avx2(mix + 16, _mm256_extracti128_si256(pairs_low, 1));
    detail::add_to_mix_avx2(mix + 24, _mm256_extracti128_si256(pairs_high, 1));
    pos += 16 * step;
  }
  return mix_run_ssse3(mix, n - i, pos, step, gain_left, gain_right, mem);
}

inline bool has_ssse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
inline bool has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

template <bool Interpolate>
std::uint32_t mix_run(std::int32_t* mix, std::int64_t n, std::uint32_t pos, std::uint32_t step, std::int32_t gain_left,
                      std::int32_t gain_right, const std::uint8_t* mem) {
#if defined(RETRACE_GF1_MIX_SSSE3)
  if constexpr (Interpolate) {
    if (has_avx2()) return mix_run_avx2(mix, n, pos, step, gain_left, gain_right, mem);
    if (has_ssse3()) return mix_run_ssse3(mix, n, pos, step, gain_left, gain_right, mem);
  }
#endif
  const auto low16 = [](std::int32_t gain) { return static_cast<short>(static_cast<std::uint16_t>(gain)); };
  const __m128i left_low = _mm_set1_epi16(low16(gain_left));
  const __m128i right_low = _mm_set1_epi16(low16(gain_right));
  const __m128i left_whole = _mm_set1_epi16(gain_left >= 32768 ? -1 : 0);
  const __m128i right_whole = _mm_set1_epi16(gain_right >= 32768 ? -1 : 0);
  // Frame k's fraction, from the low 16 bits of pos + k * step (wrapping there changes no low bit).
  const auto step16 = static_cast<std::uint16_t>(step);
  const auto lane = [step16](int k) { return static_cast<short>(static_cast<std::uint16_t>(k * step16)); };
  const __m128i lane_steps = _mm_setr_epi16(lane(0), lane(1), lane(2), lane(3), lane(4), lane(5), lane(6), lane(7));
  const __m128i fraction_mask = _mm_set1_epi16(511);
  const __m128i weight_512 = _mm_set1_epi16(512);
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8, mix += 16) {
    // Four short chains of inserts rather than one long one.
    const __m128i zero = _mm_setzero_si128();
    const __m128i w01 = detail::insert_bytes<1>(detail::insert_bytes<0>(zero, mem, pos), mem, pos + step);
    const __m128i w23 =
        detail::insert_bytes<3>(detail::insert_bytes<2>(zero, mem, pos + 2 * step), mem, pos + 3 * step);
    const __m128i w45 =
        detail::insert_bytes<5>(detail::insert_bytes<4>(zero, mem, pos + 4 * step), mem, pos + 5 * step);
    const __m128i w67 =
        detail::insert_bytes<7>(detail::insert_bytes<6>(zero, mem, pos + 6 * step), mem, pos + 7 * step);
    const __m128i w = _mm_or_si128(_mm_or_si128(w01, w23), _mm_or_si128(w45, w67));
    __m128i value;
    if constexpr (Interpolate) {
      // 2 * value = s0 * 512 + (s1 - s0) * fraction, one multiply-add of 16-bit pairs.
      const __m128i s0 = _mm_srai_epi16(_mm_slli_epi16(w, 8), 8);
      const __m128i s1 = _mm_srai_epi16(w, 8);
      const __m128i difference = _mm_sub_epi16(s1, s0);
      const __m128i fraction =
          _mm_and_si128(_mm_add_epi16(_mm_set1_epi16(static_cast<short>(static_cast<std::uint16_t>(pos))), lane_steps),
                        fraction_mask);
      const __m128i low = _mm_madd_epi16(_mm_unpacklo_epi16(difference, s0), _mm_unpacklo_epi16(fraction, weight_512));
      const __m128i high = _mm_madd_epi16(_mm_unpackhi_epi16(difference, s0), _mm_unpackhi_epi16(fraction, weight_512));
      value = _mm_packs_epi32(_mm_srai_epi32(low, 1), _mm_srai_epi32(high, 1));  // within 16 bits: no saturation
    } else {
      value = _mm_slli_epi16(w, 8);  // the first byte times 256
    }
    const __m128i left = detail::scale(value, left_low, left_whole);
    const __m128i right = detail::scale(value, right_low, right_whole);
    detail::add_to_mix(mix, _mm_unpacklo_epi16(left, right));
    detail::add_to_mix(mix + 8, _mm_unpackhi_epi16(left, right));
    pos += 8 * step;
  }
  return mix_run_reference<Interpolate>(mix, n - i, pos, step, gain_left, gain_right, mem);
}

#else

template <bool Interpolate>
std::uint32_t mix_run(std::int32_t* mix, std::int64_t n, std::uint32_t pos, std::uint32_t step, std::int32_t gain_left,
                      std::int32_t gain_right, const std::uint8_t* mem) {
  return mix_run_reference<Interpolate>(mix, n, pos, step, gain_left, gain_right, mem);
}

#endif

}  // namespace pc::gf1_mix
