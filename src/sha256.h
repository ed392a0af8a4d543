// SHA-256 as FIPS 180-4 defines it, taken as data comes. On x86-64 processors with the SHA
// instructions (every AMD Zen, Intel since Ice Lake and Goldmont) the blocks go through
// them, elsewhere through portable code; which is found once, when the first sum begins.
// It needs no library and does nothing before it is used, so that a program that links it
// but hashes nothing pays nothing for it.
#pragma once

#include <cstddef>
#include <cstdint>

struct Sha256_context {
  uint32_t state[8];
  uint64_t length;          // bytes added since the start
  unsigned char block[64];  // the start of a block not yet full
  void (*blocks)(uint32_t *state, const unsigned char *data, size_t count);
};

// How the blocks are taken: the fastest way this processor has, or the portable code
// (which the tests compare with it).
enum class Sha256_way { fastest, portable };

// Begins a sum.
void sha256_start(Sha256_context &context, Sha256_way way = Sha256_way::fastest);
// Adds `size` bytes of `data` to the sum.
void sha256_add(Sha256_context &context, const void *data, size_t size);
// Ends the sum into `digest` (32 bytes); begin it again to take another.
void sha256_end(Sha256_context &context, unsigned char *digest);
