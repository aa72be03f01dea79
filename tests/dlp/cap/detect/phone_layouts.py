#!/usr/bin/python3
"""Phone numbers of India, Ukraine, Germany and North America in the layouts people write.

Prints one line per text: "<C name>\t-1\t<text>\t<expected length>\t<region>".
python3-phonenumbers only supplies realistic numbers: for each region and each
number type it has an example of, more numbers are made by changing digits of
the example at random and keeping those it holds valid. Each is written in its
national layout and that layout with other separators (North American numbers
also with the country code, without '+'). The expected length, 0 when the text
must be refused, comes from the small models below of what each member checks;
phonenumbers' own opinion of a layout plays no part.

Exit status 77 when python3-phonenumbers is missing.
"""

import os
import random
import re
import sys

sys.dont_write_bytecode = True  # nothing is written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "identifier_oracles"))

from delimiters import ends_identifier, is_digit  # noqa: E402

try:
    import phonenumbers
    from phonenumbers import PhoneNumberFormat, PhoneNumberType
except ImportError:
    print("python3-phonenumbers is not installed", file=sys.stderr)
    sys.exit(77)

# ---------------------------------------------------------------------------
# What the members check.

def byte_at(text, position):
    return text[position] if 0 <= position < len(text) else None


IN_TWO_DIGIT_AREAS = {"11", "20", "22", "33", "40", "44", "79", "80"}
IN_THREE_DIGIT_AREAS = set(
    "120 124 129 135 141 160 161 172 175 181 217 231 233 240 241 250 251 253 257 260 261 265 343 413 422 431 "
    "452 462 474 484 512 522 532 542 551 562 581 591 612 621 641 657 712 721 724 751 761 831 836 870 891".split())

UA_OPERATOR_CODES = set(
    "10 32 33 34 35 36 37 38 39 41 43 44 45 46 47 48 50 51 52 53 54 55 56 57 61 62 63 64 65 66 67 68 69 70 73 "
    "80 89 90 91 92 93 94 95 96 97 98 99".split())

NANP_UNUSED_AREA_CODES = set(
    "200 221 222 230 232 233 235 237 238 241 243 244 245 247 255 257 258 259 261 265 266 271 273 275 277 280 "
    "282 285 286 287 288 300 322 324 328 329 333 335 338 342 344 348 349 350 353 355 356 357 358 359 362 363 "
    "366 370 371 372 373 374 375 376 377 378 379 381 383 384 388 389 400 420 421 422 426 427 429 433 436 439 "
    "444 446 448 449 451 452 453 454 455 457 459 460 461 462 465 466 467 471 472 476 477 481 482 483 485 486 "
    "487 488 489 536 537 560 565 568 572 576 583 621 624 625 632 634 635 637 638 642 643 645 648 652 653 654 "
    "656 663 665 666 668 673 674 675 676 685 686 687 722 723 728 729 733 735 736 738 739 741 744 745 746 748 "
    "749 750 751 752 755 756 759 761 766 768 771 776 777 783 788 789 821 822 823 824 826 827 834 836 837 841 "
    "842 846 851 852 853 861 871 874 875 880 881 882 883 884 885 886 887 889 921 922 923 924 926 933 942 943 "
    "944 945 946 948 953 955 957 958 960 961 962 963 964 965 966 967 968 969 974 976 977 981 982 983 987 "
    "988".split())


def india_length(text):
    trunk = 1 if byte_at(text, 0) == ord("0") else 0
    if len(text) < 10 + trunk:
        return 0
    if not (is_digit(text, trunk) and text[trunk] != ord("0") and is_digit(text, trunk + 1)):
        return 0
    digits = 2
    separators = 0
    hyphen_seen = False
    position = trunk + 2
    while digits < 10:
        byte = byte_at(text, position)
        if byte is None:
            return 0
        if is_digit(text, position):
            digits += 1
        elif digits == 9:
            return 0  # the last digit follows the ninth directly
        elif byte == ord("-"):
            if hyphen_seen or digits > 4:
                return 0
            hyphen_seen = True
            separators += 1
        elif byte in (ord("\t"), ord(" ")):
            if not (byte_at(text, position + 1) == ord("-") or byte_at(text, position - 1) == ord("-") or
                    (is_digit(text, position - 1) and is_digit(text, position - 2))):
                return 0
            separators += 1
        else:
            return 0
        position += 1
    length = 10 + trunk + separators
    if not ends_identifier(text, length):
        return 0
    first = text[trunk:trunk + 4].decode("latin-1")
    if first[:2] in IN_TWO_DIGIT_AREAS:
        subscriber = trunk + 2
    elif not is_digit(text, trunk + 2):
        return 0
    elif first[:3] in IN_THREE_DIGIT_AREAS:
        subscriber = trunk + 3
    elif is_digit(text, trunk + 3) and first[0] >= "6":
        subscriber = trunk + 4
    else:
        return 0
    byte = byte_at(text, subscriber)
    if is_digit(text, subscriber):
        subscriber_digit = byte
    elif byte == ord(" "):
        subscriber_digit = text[subscriber + 1] if is_digit(text, subscriber + 1) else byte_at(text, subscriber + 3)
    elif byte == ord("-"):
        if not is_digit(text, subscriber + 1):
            return 0
        subscriber_digit = text[subscriber + 1]
    else:
        return 0
    if subscriber_digit is None or not ord("2") <= subscriber_digit <= ord("7"):
        return 0
    return length


def ukraine_length(text):
    if len(text) < 10:
        return 0
    if byte_at(text, 0) == ord("("):
        if not (byte_at(text, 1) == ord("0") and is_digit(text, 2) and is_digit(text, 3) and
                byte_at(text, 4) == ord(")")):
            return 0
        code, position = text[2:4], 5
    elif byte_at(text, 0) == ord("0") and is_digit(text, 1) and is_digit(text, 2):
        code, position = text[1:3], 3
    else:
        return 0
    code = code.decode("latin-1")
    if code[0] in "02" or code not in UA_OPERATOR_CODES:
        return 0
    for group in (3, 2, 2):
        if byte_at(text, position) == ord(" "):
            position += 1
        if byte_at(text, position) in (ord("-"), ord(".")):
            position += 1
        if byte_at(text, position) == ord(" "):
            position += 1
        for _ in range(group):
            if not is_digit(text, position):
                return 0
            position += 1
    return position if ends_identifier(text, position) else 0


def germany_length(text):
    if len(text) < 10:
        return 0
    digits = 0
    if byte_at(text, 0) == ord("0") and is_digit(text, 1):
        position = 0
    elif byte_at(text, 0) == ord("("):
        close = 1
        while close < 5 and is_digit(text, close):
            close += 1
        if byte_at(text, close) != ord(")"):
            return 0
        if not (len(text) >= 12 and close in (5, 6)) and not (byte_at(text, 1) == ord("0") and is_digit(text, 2)):
            return 0
        digits = close - 1
        position = close + 1
    else:
        return 0
    last_digit_end = position
    slash_seen = hyphen_seen = False
    while position < len(text):
        byte = text[position]
        previous = byte_at(text, position - 1)
        if is_digit(text, position):
            digits += 1
            if digits == 16:
                return 0
            last_digit_end = position + 1
        elif byte == ord(" ") and position >= 3 and previous != ord(" "):
            pass
        elif byte == ord("/") and not slash_seen and position >= 3 and previous != ord("-"):
            slash_seen = True
        elif byte == ord("-") and not hyphen_seen and position >= 3 and previous != ord("/"):
            hyphen_seen = True
        else:
            break
        position += 1
    if digits < 10 or position >= 31:
        return 0
    return last_digit_end if ends_identifier(text, last_digit_end) else 0


def nanp_separator(text, position):
    """Bytes the separator at position takes, or None when there is none that fits."""
    if is_digit(text, position):
        return 0
    if byte_at(text, position) == ord(" "):
        if is_digit(text, position + 1):
            return 1
        if is_digit(text, position + 3):
            return 3
        return None
    if byte_at(text, position) == ord("-") and is_digit(text, position + 1):
        return 1
    return None


def north_america_length(text):
    if len(text) < 10:
        return 0
    position = 0
    if byte_at(text, 0) == ord("1"):
        position = 1
        if byte_at(text, 1) != ord("("):
            separator = nanp_separator(text, 1)
            if separator is None:
                return 0
            position += separator
    bracketed = byte_at(text, position) == ord("(")
    if bracketed:
        position += 1
    if not (is_digit(text, position) and is_digit(text, position + 1) and is_digit(text, position + 2)):
        return 0
    area = text[position:position + 3].decode("latin-1")
    if area[0] < "2" or area[1] == "9":
        return 0
    position += 3
    if bracketed:
        if byte_at(text, position) != ord(")"):
            return 0
        position += 1
    for group in (3, 4):
        separator = nanp_separator(text, position)
        if separator is None:
            return 0
        position += separator
        if group == 3 and not (is_digit(text, position) and text[position] >= ord("2")):
            return 0
        for _ in range(group):
            if not is_digit(text, position):
                return 0
            position += 1
    if not ends_identifier(text, position) or area in NANP_UNUSED_AREA_CODES:
        return 0
    return position


# ---------------------------------------------------------------------------
# Realistic numbers and their layouts.

REGIONS = (
    ("IN", "dlp_is_valid_in_phone", india_length),
    ("UA", "dlp_is_valid_ua_phone", ukraine_length),
    ("DE", "dlp_is_valid_de_phone", germany_length),
    ("US", "dlp_is_valid_us_phone", north_america_length),
    ("CA", "dlp_is_valid_us_phone", north_america_length),
)

NUMBER_TYPES = (PhoneNumberType.FIXED_LINE, PhoneNumberType.MOBILE, PhoneNumberType.TOLL_FREE,
                PhoneNumberType.PREMIUM_RATE, PhoneNumberType.SHARED_COST, PhoneNumberType.VOIP,
                PhoneNumberType.PERSONAL_NUMBER, PhoneNumberType.PAGER, PhoneNumberType.UAN,
                PhoneNumberType.VOICEMAIL)

# How many numbers of each region come from fixed-line and mobile examples, and
# how many from the special services (toll free, premium rate, ...).
PERSONAL_SHARE = 200
SERVICE_SHARE = 100
# A share of the numbers also gets a new destination code (area code or operator
# prefix), so that more of the members' prefix tables are met.
NEW_DESTINATION_SHARE = 0.3
DIGIT_CHANGE_CHANCE = 0.6
TRIES_PER_NUMBER = 200


def varied_numbers(rng, region, example):
    national = str(example.national_number)
    destination = phonenumbers.length_of_national_destination_code(example)
    numbers = {national}
    tries = 0
    target = PERSONAL_SHARE
    while len(numbers) < target and tries < target * TRIES_PER_NUMBER:
        tries += 1
        first_changed = 1 if rng.random() < NEW_DESTINATION_SHARE else max(destination, 1)
        digits = list(national)
        for position in range(first_changed, len(digits)):
            if rng.random() < DIGIT_CHANGE_CHANCE:
                digits[position] = rng.choice("0123456789")
        candidate = phonenumbers.parse("".join(digits), region)
        if phonenumbers.is_valid_number_for_region(candidate, region):
            numbers.add("".join(digits))
    return sorted(numbers)


def with_separators(text, separator):
    """The layout with each run of spaces and hyphens replaced, brackets kept."""
    return re.sub(r"[ \-]+", separator, text)


def layouts(number, region):
    """The number as written nationally (North American numbers also with the
    country code), then with its separators changed, brackets kept and dropped."""
    written = [phonenumbers.format_number(number, PhoneNumberFormat.NATIONAL)]
    if region in ("US", "CA"):
        international = phonenumbers.format_number(number, PhoneNumberFormat.INTERNATIONAL)
        written.append(international.lstrip("+"))
    texts = []
    for layout in written:
        texts.append(layout)
        groups = re.findall(r"[0-9]+", layout)
        for separator in (" ", "-", ".", ""):
            texts.append(with_separators(layout, separator))
            texts.append(separator.join(groups))
    unique = []
    for text in texts:
        if text not in unique:
            unique.append(text)
    return unique


def main():
    rng = random.Random(int(sys.argv[1]) if len(sys.argv) > 1 else 20261215)
    lines = []
    for region, member, expected_length in REGIONS:
        examples = []
        personal = []
        for number_type in NUMBER_TYPES:
            example = phonenumbers.example_number_for_type(region, number_type)
            if example is None or example in examples:
                continue
            examples.append(example)
            if number_type in (PhoneNumberType.FIXED_LINE, PhoneNumberType.MOBILE):
                personal.append(example)
        if not examples:
            print("no example number for " + region, file=sys.stderr)
            sys.exit(1)
        chosen = set()
        for example in examples:
            varied = varied_numbers(random.Random(rng.random()), region, example)
            # Fixed-line and mobile numbers are most of what people write; the
            # special services are there to be met, not to dominate.
            if example in personal:
                count = PERSONAL_SHARE // len(personal)
            else:
                count = SERVICE_SHARE // (len(examples) - len(personal))
            chosen.update(rng.sample(varied, min(len(varied), count)))
        for national in sorted(chosen):
            number = phonenumbers.parse(national, region)
            for text in layouts(number, region):
                length = expected_length(text.encode("ascii"))
                lines.append("%s\t-1\t%s\t%d\t%s" % (member, text, length, region))
    sys.stdout.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
