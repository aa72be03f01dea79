#pragma once

#include <cstddef>

namespace qvp {

// Bytes of seed material that key derivation starts from: the five 64-bit state
// words followed by the generator's 64-bit seed, each big-endian.
constexpr size_t APP_KEY_SEED_LENGTH = 48;

// The seed material an installation uses unless its settings name another.
extern const unsigned char APP_KEY_BUILT_IN_SEED[APP_KEY_SEED_LENGTH];

// Fills `keyLength` bytes of `key` from `context`, deterministically: the same seed
// and context always give the same key, so a key is rebuilt when needed and never
// stored. A null context counts as the empty one.
void gen_app_key(unsigned char* key, size_t keyLength, const unsigned char* context, size_t contextLength,
                 const unsigned char (&seed)[APP_KEY_SEED_LENGTH]);

// The same from the built-in seed material.
void gen_app_key(unsigned char* key, size_t keyLength, const unsigned char* context, size_t contextLength);

}  // namespace qvp
