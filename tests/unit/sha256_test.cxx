// SHA-256 of the published test vectors and of data fed in pieces of every length, each
// way this processor can take the blocks.
#include "sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

std::string hex(const unsigned char *digest) {
  std::string text;
  char two[3];
  for (int i = 0; i < 32; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    text += two;
  }
  return text;
}

// The sum of `data` added in pieces of `piece` bytes (all at once when 0).
std::string sum(const std::string &data, Sha256_way way, size_t piece = 0) {
  Sha256_context context;
  sha256_start(context, way);
  for (size_t at = 0; at < data.size(); at += piece ? piece : data.size())
    sha256_add(context, data.data() + at, std::min(data.size() - at, piece ? piece : data.size()));
  unsigned char digest[32];
  sha256_end(context, digest);
  return hex(digest);
}

const Sha256_way ways[] = {Sha256_way::fastest, Sha256_way::portable};

} // namespace

TEST(Sha256, PublishedVectors) {
  const struct {
    std::string data, sum;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
       "lmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto &c : cases)
    for (Sha256_way way : ways)
      EXPECT_EQ(sum(c.data, way), c.sum) << c.data.size() << " bytes";
}

// Every length around the block's and the padding's edges, added at once and in pieces of
// every length up to two blocks: the same sum each way.
TEST(Sha256, PiecesAndLengthsAgree) {
  std::mt19937 random(41);
  std::string data(300, '\0');
  for (char &c : data)
    c = static_cast<char>(random());
  for (size_t length = 0; length <= data.size(); ++length) {
    const std::string part = data.substr(0, length);
    const std::string whole = sum(part, Sha256_way::portable);
    for (Sha256_way way : ways)
      for (size_t piece = 1; piece <= 129; piece += length < 130 ? 1 : 16)
        ASSERT_EQ(sum(part, way, piece), whole) << length << " bytes in pieces of " << piece;
  }
}
