#!/usr/bin/python3
"""Phone numbers written after the keywords that announce them, as people write them.

Usage: keyword_phones.py KIND=KEYWORD,KEYWORD,... ...
with the kinds intl, kr, jp, jpspecial, local, cn, mohk, tr and co, and each
kind's keywords as the keyword list holds them (lower-cased).

Prints one line per text: "<kind>\t<text>\t<lengths>" (kind jp stands for the
Japanese mobile and special-service keywords together). The text is searched as
"Tel: <text>\n"; <lengths> are the lengths, comma-separated and ascending, of
what the kind reports at the text's first byte (empty when nothing), one per
keyword that starts there. python3-phonenumbers only supplies realistic numbers
and their usual layouts; the lengths come from the small models below of what
each check accepts, its opinion of a number plays no part.

Exit status 77 when python3-phonenumbers is missing.
"""

import os
import random
import re
import sys

sys.dont_write_bytecode = True  # nothing is written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "identifier_oracles"))

from delimiters import DELIMITERS, ends_identifier, is_digit  # noqa: E402

try:
    import phonenumbers
    from phonenumbers import PhoneNumberFormat, PhoneNumberType
except ImportError:
    print("python3-phonenumbers is not installed", file=sys.stderr)
    sys.exit(77)

PREFIX = b"Tel: "
SUFFIX = b"\n"

# ---------------------------------------------------------------------------
# What the checks accept. Each takes the text t from the keyword's first byte to
# the end of the buffer and the keyword's length k.

S1 = b" -._"
S2 = b"-._"
S3 = b" ()-._"


def digits(t, i, count):
    return all(is_digit(t, i + j) for j in range(count))


def within(t, i, separators):
    return i < len(t) and t[i] in separators


def international(t, k):
    if len(t) < k + 8:
        return 0
    window = t[k:k + 18]
    i = 0
    while i < 4 and i < len(window) and (0x09 <= window[i] <= 0x0D or window[i] in b" :"):
        i += 1
    if i == len(window):
        return 0
    count, nesting, after_separator = 0, 0, False
    while i < len(window):
        byte = window[i]
        if is_digit(window, i):
            count, after_separator = count + 1, False
        elif byte in b" -/":
            if count > 7 or after_separator:
                break
            after_separator = True
        elif byte == ord("("):
            nesting += 1
        elif byte == ord(")"):
            nesting -= 1
        elif count > 7:
            break
        else:
            return 0
        i += 1
    return k + i if 8 <= count <= 11 and nesting == 0 else 0


def korean(t, k, leading):
    start = k + (1 if within(t, k, S2) else 0)
    if not is_digit(t, start) or t[start] == ord("0"):
        return 0
    if digits(t, start, leading) and within(t, start + leading, S2) and digits(t, start + leading + 1, 4) and \
            not is_digit(t, start + leading + 5):
        return start + leading + 5
    if digits(t, start, leading + 4) and not is_digit(t, start + leading + 4):
        return start + leading + 4
    return 0


def korean_long(t, k):
    return korean(t, k, 4) if len(t) >= k + 8 else 0


def korean_short(t, k):
    keyword = t[:k]
    short = keyword == "전화:".encode() or any(keyword.startswith(p) for p in (b"011", b"016", b"017", b"018",
                                                                             b"019", b"02"))
    return korean(t, k, 3) if len(t) >= k + 7 and short else 0


def japanese(t, k):
    if len(t) < k + 8:
        return 0
    if within(t, k, S1):
        ok = len(t) >= k + 10 and is_digit(t, k + 1) and t[k + 1] != ord("0") and digits(t, k + 2, 3) and \
            within(t, k + 5, S1) and digits(t, k + 6, 4)
        return k + 10 if ok else 0
    return k + 8 if is_digit(t, k) and t[k] != ord("0") and digits(t, k + 1, 7) else 0


def japanese_special(t, k):
    if len(t) < 10:
        return 0
    if within(t, k, S1):
        if len(t) < 12:
            return 0
        if digits(t, k + 1, 2) and within(t, k + 3, S1) and digits(t, k + 4, 4):
            return k + 8
        if digits(t, k + 1, 3) and within(t, k + 4, S1) and digits(t, k + 5, 3):
            return k + 9 if is_digit(t, k + 8) else k + 8
        return 0
    if not digits(t, k, 6) or t[k:k + 6] == b"000000":
        return 0
    return k + 7 if is_digit(t, k + 6) else k + 6


def local(t, k):
    if len(t) < k + 9:
        return 0
    window = t[k:k + 12]
    count, separators, after_separator, i = 0, 0, False, 0
    while count < 9:
        if i >= len(window):
            return 0
        if is_digit(window, i):
            count, after_separator = count + 1, False
        elif window[i] in S3 and not after_separator:
            separators, after_separator = separators + 1, True
        else:
            return 0
        i += 1
    return k + 9 + separators if ends_identifier(t, k + i) else 0


def china_digits(t, start, count):
    """Bytes up to the count-th digit within count + 2 bytes, single separators."""
    after_separator = True
    seen = 0
    for i in range(start, min(len(t), start + count + 2)):
        if is_digit(t, i):
            seen += 1
            if seen == count:
                return i + 1 - start
            after_separator = False
        elif t[i] in b" ()-." and not after_separator:
            after_separator = True
        else:
            return 0
    return 0


def chinese(t, k):
    if len(t) < k + 10:
        return 0
    start = k + (1 if within(t, k, b" )-") else 0)
    area = digits(t, start, 2) and (t[start:start + 2] == b"10" or t[start] == ord("2"))
    span = china_digits(t, start, 10 if area else 11)
    return start + span if span else 0


def macao_hong_kong(t, k):
    if len(t) < k + 8:
        return 0
    start = k + (1 if within(t, k, b" )-") else 0)
    if start >= len(t) or t[start] in b"01":
        return 0
    span = china_digits(t, start, 8)
    return start + span if span else 0


def turkish(t, k):
    if len(t) < k + 7:
        return 0
    if within(t, k, S1):
        ok = len(t) >= k + 10 and digits(t, k + 1, 3) and within(t, k + 4, S1) and digits(t, k + 5, 2) and \
            within(t, k + 7, S1) and digits(t, k + 8, 2)
        return k + 10 if ok else 0
    return k + 7 if digits(t, k, 7) else 0


def colombian(t, k):
    separators = 1 if within(t, k, S1) else 0
    if len(t) < k + 7 or len(t) < k + 8 + separators:
        return 0
    i = k + separators
    if i >= len(t) or t[i] in b"01":
        return 0
    count = 0
    while i < len(t):
        if is_digit(t, i):
            count += 1
            if count == 8:
                return k + separators + 8
        elif t[i] in S1 and separators < 2:
            separators += 1
        else:
            return 0
        i += 1
    return 0


# How each kind reads its keyword's surroundings: its check, whether the keyword
# must start a word, whether the number must end one, and how many leading bytes
# of the keyword the report leaves out.
KINDS = {
    "intl": ([international], True, True, 0),
    "kr": ([korean_long, korean_short], True, False, 0),
    "jp": ([japanese], True, True, 0),
    "jpspecial": ([japanese_special], True, True, 0),
    "local": ([local], False, False, 1),
    "cn": ([chinese], True, True, 0),
    "mohk": ([macao_hong_kong], True, True, 0),
    "tr": ([turkish], True, True, 0),
    "co": ([colombian], True, True, 0),
}


def reported_lengths(kind, keywords, text):
    """What `kind` reports at the first byte of `text` searched as PREFIX text SUFFIX."""
    checks, delimited_before, delimited_after, left_out = KINDS[kind]
    buffer = (PREFIX + text + SUFFIX).lower()
    lengths = []
    for keyword in keywords:
        start = len(PREFIX) - left_out
        if not buffer.startswith(keyword, start):
            continue
        if delimited_before and start > 0 and buffer[start - 1] not in DELIMITERS:
            continue
        tail = buffer[start:]
        length = 0
        for check in checks:
            length = length or check(tail, len(keyword))
        if length and (not delimited_after or ends_identifier(tail, length)):
            lengths.append(length - left_out)
    return sorted(lengths)


# ---------------------------------------------------------------------------
# Realistic numbers and their layouts.

NUMBER_TYPES = (PhoneNumberType.FIXED_LINE, PhoneNumberType.MOBILE, PhoneNumberType.TOLL_FREE,
                PhoneNumberType.PREMIUM_RATE, PhoneNumberType.SHARED_COST, PhoneNumberType.VOIP,
                PhoneNumberType.PERSONAL_NUMBER, PhoneNumberType.UAN)
NUMBERS_PER_EXAMPLE = 6
TRIES_PER_NUMBER = 100


def numbers_of(rng, region):
    """Valid numbers of the region made from its example numbers by changing digits
    after the destination code."""
    found = []
    for number_type in NUMBER_TYPES:
        example = phonenumbers.example_number_for_type(region, number_type)
        if example is None:
            continue
        national = str(example.national_number)
        keep = max(phonenumbers.length_of_national_destination_code(example), 1)
        made = {national}
        for _ in range(NUMBERS_PER_EXAMPLE * TRIES_PER_NUMBER):
            if len(made) >= NUMBERS_PER_EXAMPLE:
                break
            digits_ = national[:keep] + "".join(rng.choice("0123456789") for _ in national[keep:])
            candidate = phonenumbers.parse(digits_, region)
            if phonenumbers.is_valid_number_for_region(candidate, region):
                made.add(digits_)
        found.extend(phonenumbers.parse(n, region) for n in sorted(made))
    return found


def with_separators(text, separators):
    """The layout with each run of spaces and hyphens replaced by `separators`."""
    return [re.sub(r"[ \-]+", separator, text) for separator in separators]


def unique(texts):
    seen = []
    for text in texts:
        if text not in seen:
            seen.append(text)
    return seen


def national_layouts(number):
    written = phonenumbers.format_number(number, PhoneNumberFormat.NATIONAL)
    plain = written.replace("(", "").replace(")", "")
    return unique([written] + with_separators(plain, (" ", "-", ".", "")))


def international_layouts(number):
    written = phonenumbers.format_number(number, PhoneNumberFormat.INTERNATIONAL)
    code = str(number.country_code)
    national = written[len(code) + 1:]
    texts = [written, phonenumbers.format_number(number, PhoneNumberFormat.E164)]
    for prefix in ("+" + code, "00" + code, "011-" + code):
        texts += [prefix + national] + [prefix + t for t in with_separators(national, ("-", "/"))]
        groups = national.split()
        if len(groups) > 1:
            texts.append(prefix + " (" + groups[0] + ") " + " ".join(groups[1:]))
    return unique(texts)


def trunk_layouts(number, prefixes):
    """The national number after each of `prefixes` (trunk or international forms)."""
    national = phonenumbers.format_number(number, PhoneNumberFormat.INTERNATIONAL)
    national = national[len(str(number.country_code)) + 2:]
    texts = []
    for prefix in prefixes:
        texts += [prefix + t for t in with_separators(" " + national, (" ", "-", ""))]
    return unique(texts)


def colombian_layouts(number):
    """Carrier prefix 05, 07 or 09, then the area digit and the subscriber."""
    national = str(number.national_number)
    texts = []
    if len(national) == 10 and national.startswith("60"):  # 60 + area + subscriber
        area, subscriber = national[2], national[3:]
        for carrier in ("05", "07", "09"):
            texts += [carrier + area + " " + subscriber, carrier + area + "-" + subscriber[:3] + "-" + subscriber[3:],
                      carrier + area + subscriber, carrier + area + " " + national[2:],
                      carrier + area + " " + subscriber[:3] + " " + subscriber[3:] + "9"]
    else:
        texts += ["05" + national[:1] + " " + national[1:], "07" + national[:1] + national[1:]]
    return unique(texts)


# Which numbers each kind meets, and how they are written.
def cases(rng):
    for region in ("GB", "DE", "FR", "AU", "BR", "IN", "US", "KR", "JP", "CN", "HK", "MO", "TR", "CO"):
        for number in numbers_of(rng, region):
            for text in international_layouts(number):
                yield "intl", text
            if region == "KR":
                for text in national_layouts(number):
                    yield "kr", text
            if region == "JP":
                for text in national_layouts(number):
                    yield "jp", text
            if region in ("GB", "FR", "AU", "JP", "KR", "TR", "DE"):
                for text in national_layouts(number):
                    yield "local", text
            if region == "CN":
                for text in trunk_layouts(number, ("0086", "086", "(86)", "(86")):
                    yield "cn", text
            if region in ("HK", "MO"):
                code = str(number.country_code)
                for text in trunk_layouts(number, ("0" + code, "00" + code, "(" + code + ")")):
                    yield "mohk", text
            if region == "TR":
                for text in national_layouts(number):
                    yield "tr", text
            if region == "CO":
                for text in colombian_layouts(number):
                    yield "co", text


def main():
    keywords = {}
    seed = 20260118
    for argument in sys.argv[1:]:
        kind, _, listed = argument.partition("=")
        if kind == "seed":
            seed = int(listed)
            continue
        keywords[kind] = sorted({k.lower().encode() for k in listed.split(",") if k})
    rng = random.Random(seed)
    lines = []
    for kind, text in cases(rng):
        # Mobile and special-service keywords report under the same name.
        checked = ("jp", "jpspecial") if kind == "jp" else (kind,)
        if any(k not in keywords for k in checked):
            continue
        lengths = sorted(n for k in checked for n in reported_lengths(k, keywords[k], text.encode()))
        lines.append("%s\t%s\t%s" % (kind, text, ",".join(str(n) for n in lengths)))
    sys.stdout.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
