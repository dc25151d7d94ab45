// The host pieces every host shares (the browser's page too), linked here without any host
// library: SHA-256 against the standard's published digests, the frame hash line of a small
// picture, and a key script through its parser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/frame_hashes.h"
#include "host/key_script.h"
#include "host/sha256.h"

namespace {

std::string sha256_hex(const std::string& text) {
  host::Sha256 h;
  // Fed in uneven pieces, so that the block buffering is part of what is checked.
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = std::min<std::size_t>(text.size() - i, 1 + i % 97);
    h.add(std::span(reinterpret_cast<const std::uint8_t*>(text.data() + i), n));
    i += n;
  }
  return h.finish_hex();
}

TEST(Sha256, GivesThePublishedDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(sha256_hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(FrameHashLine, NumberSizeAndTheHashOfTheRgbaBytes) {
  pc::Frame frame;
  frame.number = 42;
  frame.width = 2;
  frame.height = 1;
  frame.pixels = {0xFF102030u, 0xFFA0B0C0u};  // red, green, blue in the low three bytes
  std::vector<std::uint8_t> rgba;
  host::frame_to_rgba(frame, rgba);
  EXPECT_EQ(rgba, (std::vector<std::uint8_t>{0x10, 0x20, 0x30, 0xFF, 0xA0, 0xB0, 0xC0, 0xFF}));
  EXPECT_EQ(host::frame_hash_line(frame), "42 2x1 " + sha256_hex("\x10\x20\x30\xff\xa0\xb0\xc0\xff"));
  EXPECT_EQ(host::frame_hash_line(frame), host::frame_hash_line(42, 2, 1, rgba));
}

TEST(KeyScript, ParsesWithTheSharedPiecesAlone) {
  std::vector<host::KeyEvent> events;
  std::string error;
  ASSERT_TRUE(host::parse_key_script("400:esc, 900:+right", events, error)) << error;
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].frame, 400u);
  EXPECT_EQ(events[2].code, 0x4D);
  EXPECT_TRUE(events[2].extended);
  // A frame number of digits only that does not fit is called too large, not "not a number".
  EXPECT_FALSE(host::parse_key_script("18446744073709551616:esc", events, error));
  EXPECT_NE(error.find("frame number too large (the largest is 18446744073709551615)"), std::string::npos) << error;
  EXPECT_FALSE(host::parse_key_script("x1:esc", events, error));
  EXPECT_NE(error.find("does not start with a frame number"), std::string::npos) << error;
}

}  // namespace
