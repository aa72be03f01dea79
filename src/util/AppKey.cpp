#include "src/util/AppKey.h"

#include <cstdint>
#include <cstring>

namespace qvp {

const unsigned char APP_KEY_BUILT_IN_SEED[APP_KEY_SEED_LENGTH] = {
    0xa9, 0xbf, 0xd2, 0x92, 0x17, 0x03, 0x2b, 0x9c, 0x37, 0x04, 0x55, 0x8a, 0xc2, 0x68, 0xae, 0xad,
    0x58, 0xd7, 0xd5, 0x1b, 0xf9, 0xe7, 0x94, 0x47, 0x10, 0x82, 0x2e, 0xf8, 0x69, 0xa7, 0x16, 0x4c,
    0x25, 0xf8, 0x50, 0x4c, 0x41, 0xe7, 0x47, 0x60, 0xa7, 0xea, 0x0c, 0x6a, 0x16, 0xa5, 0x5b, 0x6a,
};

namespace {

// Changing any of these constants changes every derived key, and with it makes
// every value already stored under such a key unreadable.
constexpr size_t STATE_WORDS = 5;
constexpr uint64_t RECURRENCE_WEIGHTS[STATE_WORDS] = {
    0x9e3779b97f4a7c15ULL, 0xbf58476d1ce4e5b9ULL, 0x94d049bb133111ebULL, 0xd6e8feb86659fd93ULL, 0xa0761d6478bd642fULL,
};
constexpr uint64_t RECURRENCE_DIVISOR = 47;
constexpr uint64_t GENERATOR_MULTIPLIER = 6364136223846793005ULL;
constexpr uint64_t GENERATOR_INCREMENT = 1442695040888963407ULL;
constexpr uint64_t CONTEXT_BYTE_SPREAD = 0x9fb21c651e98df25ULL;
// Which of the first five context bytes is added to each state word.
constexpr size_t SEED_ROTATION[STATE_WORDS] = {2, 4, 1, 3, 0};
// The context byte that seeds the generator.
constexpr size_t GENERATOR_CONTEXT_BYTE = STATE_WORDS;

uint64_t readBigEndian64(const unsigned char* bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < 8; ++i) value = (value << 8) | bytes[i];
  return value;
}

uint64_t rotateLeft64(uint64_t value, unsigned bits) { return (value << bits) | (value >> (64 - bits)); }

uint32_t rotateRight32(uint32_t value, unsigned bits) {
  bits &= 31;
  return bits == 0 ? value : (value >> bits) | (value << (32 - bits));
}

// Permuting output of a 64-bit state into 32 bits (xor-shift, then a rotation
// chosen by the top bits).
uint32_t permute(uint64_t state) {
  const uint32_t shifted = static_cast<uint32_t>(((state >> 18) ^ state) >> 27);
  return rotateRight32(shifted, static_cast<unsigned>(state >> 59));
}

}  // namespace

void gen_app_key(unsigned char* key, size_t keyLength, const unsigned char* context, size_t contextLength,
                 const unsigned char (&seed)[APP_KEY_SEED_LENGTH]) {
  if (key == nullptr || keyLength == 0) return;
  std::memset(key, 0, keyLength);
  if (context == nullptr) contextLength = 0;
  auto contextByte = [&](size_t index) -> uint64_t { return index < contextLength ? context[index] : 0; };

  uint64_t words[STATE_WORDS];
  for (size_t i = 0; i < STATE_WORDS; ++i) words[i] = readBigEndian64(seed + 8 * i) + contextByte(SEED_ROTATION[i]);
  uint64_t generator = readBigEndian64(seed + 8 * STATE_WORDS) + contextByte(GENERATOR_CONTEXT_BYTE);
  // Bytes past the seeding ones are folded into the state too, so contexts that
  // share a long prefix still give different keys.
  for (size_t i = GENERATOR_CONTEXT_BYTE + 1; i < contextLength; ++i) {
    uint64_t& word = words[i % STATE_WORDS];
    word = word * RECURRENCE_WEIGHTS[i % STATE_WORDS] + context[i] + 1;
  }

  for (size_t group = 0, offset = 0; offset < keyLength; ++group, offset += 4) {
    uint64_t next = words[STATE_WORDS - 1] / RECURRENCE_DIVISOR;
    for (size_t i = 0; i < STATE_WORDS; ++i) next += RECURRENCE_WEIGHTS[i] * words[i];
    for (size_t i = 0; i + 1 < STATE_WORDS; ++i) words[i] = words[i + 1];
    words[STATE_WORDS - 1] = next;

    generator = generator * GENERATOR_MULTIPLIER + GENERATOR_INCREMENT;

    const uint64_t cycled = contextLength == 0 ? 0 : context[group % contextLength];
    const uint64_t mixed = (next ^ rotateLeft64(generator, 23)) + cycled * CONTEXT_BYTE_SPREAD;

    const uint32_t output = permute(mixed);
    for (size_t i = 0; i < 4 && offset + i < keyLength; ++i) key[offset + i] = static_cast<unsigned char>(output >> (8 * i));
  }
}

void gen_app_key(unsigned char* key, size_t keyLength, const unsigned char* context, size_t contextLength) {
  gen_app_key(key, keyLength, context, contextLength, APP_KEY_BUILT_IN_SEED);
}

}  // namespace qvp
