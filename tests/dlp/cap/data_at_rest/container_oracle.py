#!/usr/bin/python3
"""An encrypted-file container writer and reader of its own, on python3-cryptography.

  container_oracle.py build KEY1_HEX KEY2_HEX|- VERSION PLAINTEXT CONTAINER...
      writes a version 2, 3 or 4 container of each PLAINTEXT under one or two
      client keys (VERSION PLAINTEXT CONTAINER repeats)
  container_oracle.py decode KEY_HEX CONTAINER PLAINTEXT...
      checks each container (versions 2 and 3: header HMAC, key check, length,
      MD5, SHA-256 of version 3; version 4: key check, header MAC, length,
      content MAC) and writes its plaintext (CONTAINER PLAINTEXT repeats); exit
      status 1 at the first check that fails

Version 4 as the README describes it: three keys are derived from the file key
with HKDF-SHA-256 (salt: the 6-byte header key at offset 12; info: the label;
32 bytes): "qvp-container-v4 key check" (its first 16 bytes at offset 40),
"qvp-container-v4 content mac" (HMAC-SHA-256 of the plaintext at offset 152,
its first 16 bytes at offset 24) and "qvp-container-v4 header mac"
(HMAC-SHA-256 over bytes 0 to 119 and 152 to 183, at offset 120).
"""

import hashlib
import hmac
import os
import struct
import sys

from cryptography.hazmat.primitives import hashes, padding
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

MAGIC = 0xC18D1E69


def ecb(key, data, encrypt):
    cipher = Cipher(algorithms.AES(key), modes.ECB())
    worker = cipher.encryptor() if encrypt else cipher.decryptor()
    return worker.update(data) + worker.finalize()


def derive(file_key, header_key, label):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=header_key, info=label.encode()).derive(file_key)


def header_mac_v4(file_key, header):
    key = derive(file_key, bytes(header[12:18]), "qvp-container-v4 header mac")
    return hmac.new(key, bytes(header[:120]) + bytes(header[152:184]), hashlib.sha256).digest()


def key_check(version, file_key, header_key):
    if version >= 4:
        return derive(file_key, header_key, "qvp-container-v4 key check")[:16]
    return hmac.new(header_key, file_key, hashlib.sha256).digest()[:16]


def header_hmac(header_key, header, version):
    message = header[:120] + (header[152:184] if version == 3 else b"")
    return hmac.new(header_key, message, hashlib.sha256).digest()


def build(version, plaintext_path, key1, key2, container_path):
    with open(plaintext_path, "rb") as source:
        plaintext = source.read()
    size = 152 if version == 2 else 184
    header_key = os.urandom(6)
    file_key = os.urandom(32)
    length = len(plaintext)
    header = bytearray(size)
    struct.pack_into("<IHHHBB6sHI", header, 0, MAGIC, version, size, min(version, 3), 1, 1, header_key,
                     (length >> 32) & 0xFFFF, length & 0xFFFFFFFF)
    header[40:56] = key_check(version, file_key, header_key)
    header[56:88] = ecb(key1, file_key, True)
    if key2 is not None:
        header[88:120] = ecb(key2, file_key, True)
    if version >= 4:
        content_key = derive(file_key, header_key, "qvp-container-v4 content mac")
        content_mac = hmac.new(content_key, plaintext, hashlib.sha256).digest()
        header[24:40] = content_mac[:16]
        header[152:184] = content_mac
        header[120:152] = header_mac_v4(file_key, header)
    else:
        header[24:40] = hashlib.md5(plaintext).digest()
        if version == 3:
            header[152:184] = hashlib.sha256(plaintext).digest()
        header[120:152] = header_hmac(header_key, bytes(header), version)
    padder = padding.PKCS7(128).padder()
    padded = padder.update(plaintext) + padder.finalize()
    encryptor = Cipher(algorithms.AES(file_key), modes.CBC(bytes(header[8:24]))).encryptor()
    body = encryptor.update(padded) + encryptor.finalize()
    with open(container_path, "wb") as out:
        out.write(bytes(header) + body)


def decode(container_path, key, plaintext_path):
    with open(container_path, "rb") as source:
        data = source.read()
    magic, version, size = struct.unpack_from("<IHH", data, 0)
    if magic != MAGIC or (version, size) not in ((2, 152), (3, 184), (4, 184)) or len(data) < size:
        sys.exit("not a container")
    header = data[:size]
    header_key = header[12:18]
    if version < 4 and not hmac.compare_digest(header_hmac(header_key, header, version), header[120:152]):
        sys.exit("header HMAC mismatch")
    file_key = None
    for wrapped in (header[56:88], header[88:120]):
        candidate = ecb(key, wrapped, False)
        if hmac.compare_digest(key_check(version, candidate, header_key), header[40:56]):
            file_key = candidate
            break
    if file_key is None:
        sys.exit("wrong key")
    if version >= 4 and not hmac.compare_digest(header_mac_v4(file_key, header), header[120:152]):
        sys.exit("header MAC mismatch")
    decryptor = Cipher(algorithms.AES(file_key), modes.CBC(header[8:24])).decryptor()
    padded = decryptor.update(data[size:]) + decryptor.finalize()
    unpadder = padding.PKCS7(128).unpadder()
    plaintext = unpadder.update(padded) + unpadder.finalize()
    length = (struct.unpack_from("<H", header, 18)[0] << 32) | struct.unpack_from("<I", header, 20)[0]
    if version >= 4:
        content_key = derive(file_key, header_key, "qvp-container-v4 content mac")
        content_mac = hmac.new(content_key, plaintext, hashlib.sha256).digest()
        if length != len(plaintext) or not hmac.compare_digest(content_mac, header[152:184]) \
                or content_mac[:16] != header[24:40]:
            sys.exit("length or content MAC mismatch")
    else:
        if length != len(plaintext) or hashlib.md5(plaintext).digest() != header[24:40]:
            sys.exit("length or MD5 mismatch")
        if version == 3 and hashlib.sha256(plaintext).digest() != header[152:184]:
            sys.exit("SHA-256 mismatch")
    with open(plaintext_path, "wb") as out:
        out.write(plaintext)


def main():
    args = sys.argv[1:]
    if len(args) >= 6 and args[0] == "build" and (len(args) - 3) % 3 == 0:
        key1 = bytes.fromhex(args[1])
        key2 = None if args[2] == "-" else bytes.fromhex(args[2])
        for at in range(3, len(args), 3):
            build(int(args[at]), args[at + 1], key1, key2, args[at + 2])
    elif len(args) >= 4 and args[0] == "decode" and len(args) % 2 == 0:
        key = bytes.fromhex(args[1])
        for at in range(2, len(args), 2):
            decode(args[at], key, args[at + 1])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
