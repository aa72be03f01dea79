#pragma once
// Writes small RAR archives for tests: RAR 1.5-4 and RAR5 layouts with every
// member stored (not compressed) unless a RAR 1.5-4 member names another method
// (its data then stands as given), headers and data checksums filled in. Members
// may be marked encrypted (the header says so; the data is left as given, which
// is enough for a reader that stops at the mark), may be folders, may be empty,
// and may carry any name, "../" and absolute paths included.

#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

namespace qvp_test {

struct RarMember {
  std::string name;
  std::string data;
  bool encrypted = false;
  bool directory = false;
  // RAR 1.5-4 only: the version needed to unpack and the method (0x30 stored; any
  // other leaves `data` as the packed bytes), and whether the member is packed on
  // from the ones before it.
  unsigned char unpackVersion = 20;
  unsigned char method = 0x30;
  bool solid = false;
};

enum class RarFormat { RAR4, RAR5 };

struct RarWriteOptions {
  // The file header of this member gets a wrong header checksum (-1: none).
  int badHeaderCrcMember = -1;
  // RAR 1.5-4 only: the archive header says the archive is solid.
  bool solidArchive = false;
};

namespace rar_writer_detail {

inline uint32_t crc32Of(const std::string& bytes) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

inline void putLittle(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// RAR5 variable-length integer: 7 bits a byte, low bits first, high bit = more.
inline void putVint(std::string& out, uint64_t value) {
  do {
    unsigned char byte = value & 0x7F;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    out.push_back(static_cast<char>(byte));
  } while (value != 0);
}

constexpr uint32_t DOS_TIME_2024_01_01 = ((2024u - 1980u) << 25) | (1u << 21) | (1u << 16);
constexpr uint32_t UNIX_FILE_MODE = 0100644;
constexpr uint32_t UNIX_FOLDER_MODE = 040755;

// RAR 1.5-4 block: CRC16 (low half of the CRC32 of everything after it), type,
// flags, size, then the block's own fields.
inline std::string rar4Block(unsigned char type, uint16_t flags, const std::string& fields, bool badCrc = false) {
  std::string body;
  body.push_back(static_cast<char>(type));
  putLittle(body, flags, 2);
  putLittle(body, 2 + body.size() + 2 + fields.size(), 2);
  body += fields;
  std::string block;
  putLittle(block, (crc32Of(body) & 0xFFFF) ^ (badCrc ? 0x5A5A : 0), 2);
  return block + body;
}

inline std::string writeRar4(const std::vector<RarMember>& members, const RarWriteOptions& options) {
  std::string out("Rar!\x1A\x07\x00", 7);
  // Archive header: flags (0x0008: solid), two reserved fields.
  out += rar4Block(0x73, options.solidArchive ? 0x0008 : 0, std::string(6, '\0'));
  for (size_t i = 0; i < members.size(); ++i) {
    const RarMember& member = members[i];
    const std::string& data = member.directory ? std::string() : member.data;
    uint16_t flags = 0x8000;                // the block is followed by data (PACK_SIZE)
    if (member.encrypted) flags |= 0x0004;  // encrypted with a password
    if (member.directory) flags |= 0x00E0;  // dictionary bits all set: a folder
    if (member.solid) flags |= 0x0010;      // packed on from the members before it
    std::string fields;
    putLittle(fields, data.size(), 4);  // packed size
    putLittle(fields, data.size(), 4);  // unpacked size
    fields.push_back(3);                // host: Unix
    putLittle(fields, crc32Of(data), 4);
    putLittle(fields, DOS_TIME_2024_01_01, 4);
    fields.push_back(static_cast<char>(member.unpackVersion));  // version needed: 20 is 2.0
    fields.push_back(static_cast<char>(member.method));         // method: 0x30 is store
    putLittle(fields, member.name.size(), 2);
    putLittle(fields, member.directory ? UNIX_FOLDER_MODE : UNIX_FILE_MODE, 4);
    fields += member.name;
    out += rar4Block(0x74, flags, fields, static_cast<int>(i) == options.badHeaderCrcMember);
    out += data;
  }
  out += rar4Block(0x7B, 0x4000, std::string());  // end of archive
  return out;
}

// RAR5 block: CRC32 of everything after it, the vint size of the rest, the rest.
inline std::string rar5Block(const std::string& rest, bool badCrc = false) {
  std::string sized;
  putVint(sized, rest.size());
  sized += rest;
  std::string block;
  putLittle(block, crc32Of(sized) ^ (badCrc ? 0xFFFFFFFFu : 0), 4);
  return block + sized;
}

// The encryption record of a file header's extra area: version 0, no flags, KDF
// count, salt and IV (the values do not matter to a reader that stops at it).
inline std::string rar5EncryptionRecord() {
  std::string record;
  putVint(record, 0x01);  // type: encryption
  putVint(record, 0);     // version: AES-256
  putVint(record, 0);     // flags
  record.push_back(15);   // KDF count
  record += std::string(16, '\x11');  // salt
  record += std::string(16, '\x22');  // IV
  std::string sized;
  putVint(sized, record.size());
  return sized + record;
}

inline std::string writeRar5(const std::vector<RarMember>& members, const RarWriteOptions& options) {
  std::string out("Rar!\x1A\x07\x01\x00", 8);
  {
    std::string rest;
    putVint(rest, 1);  // main archive header
    putVint(rest, 0);  // header flags
    putVint(rest, 0);  // archive flags
    out += rar5Block(rest);
  }
  for (size_t i = 0; i < members.size(); ++i) {
    const RarMember& member = members[i];
    const std::string& data = member.directory ? std::string() : member.data;
    const std::string extra = member.encrypted ? rar5EncryptionRecord() : std::string();
    std::string rest;
    putVint(rest, 2);  // file header
    putVint(rest, (extra.empty() ? 0 : 0x01) | 0x02);  // extra area, data area
    if (!extra.empty()) putVint(rest, extra.size());
    putVint(rest, data.size());
    putVint(rest, (member.directory ? 0x0001 : 0) | 0x0004);  // folder; CRC32 present
    putVint(rest, data.size());  // unpacked size
    putVint(rest, member.directory ? UNIX_FOLDER_MODE : UNIX_FILE_MODE);
    putLittle(rest, crc32Of(data), 4);
    putVint(rest, 0);  // compression: version 0, store
    putVint(rest, 1);  // host: Unix
    putVint(rest, member.name.size());
    rest += member.name;
    rest += extra;
    out += rar5Block(rest, static_cast<int>(i) == options.badHeaderCrcMember);
    out += data;
  }
  std::string end;
  putVint(end, 5);  // end of archive
  putVint(end, 0);  // header flags
  putVint(end, 0);  // end flags: last volume
  out += rar5Block(end);
  return out;
}

}  // namespace rar_writer_detail

// The archive's bytes.
inline std::string writeRarArchive(RarFormat format, const std::vector<RarMember>& members,
                                   const RarWriteOptions& options = {}) {
  return format == RarFormat::RAR4 ? rar_writer_detail::writeRar4(members, options)
                                   : rar_writer_detail::writeRar5(members, options);
}

inline const char* rarFormatName(RarFormat format) { return format == RarFormat::RAR4 ? "RAR4" : "RAR5"; }

}  // namespace qvp_test
