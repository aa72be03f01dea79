"""Oracles of the asia africa oceania identity numbers."""

import datetime

from common import (  # noqa: F401
    DIGITS, Oracle, UPPER, date_ddmmyy, date_yymmdd, digits, plain, real_date,
    stdnum_birth_date_valid,
)

ORACLES = []


def day_and_month_in_range(month, day):
    """The date test of the rows that read no month length."""
    return 1 <= month <= 12 and 1 <= day <= 31


# Korea: resident registration number, dashed (variant 0) and undivided (variant 1).

def korean_resident_body(rng):
    # Now and then a first digit after the date outside 1 to 4, whose changes reach 1 to 4.
    return date_yymmdd(rng) + rng.choice("12341234" + "0569") + digits(rng, 5)


def korean_gender_digit(compact):
    """The Korean resident row takes a first digit after the date of 1 to 4 only;
    stdnum takes every digit (0 and 9 for the 1800s, 5 to 8 for foreigners), so
    the two part where stdnum holds such a number valid."""
    from stdnum.kr import rrn
    return compact[6] not in "1234" and rrn.is_valid(compact)


def korean_place_of_birth(compact):
    """The Korean resident row makes no test of the place of birth; stdnum refuses
    the codes above 96 in the eighth and ninth digits, even with the right check
    digit."""
    from stdnum.kr import rrn
    return int(compact[7:9]) > 96 and rrn.calc_check_digit(compact[:12]) == compact[12]


def korean_day_without_month_length(compact):
    """The Korean resident row tests month 01-12 and day 01-31 without the month's
    length; stdnum tests the real date in the century the gender digit gives."""
    from stdnum.kr import rrn
    month, day = int(compact[2:4]), int(compact[4:6])
    return day_and_month_in_range(month, day) != stdnum_birth_date_valid(rrn.get_birth_date, compact)


def korean_resident_differs(compact):
    return (korean_gender_digit(compact) or korean_place_of_birth(compact) or
            korean_day_without_month_length(compact))


ORACLES.append(Oracle("kr.rrn", "dlp_is_valid_ko_ssn", 0, korean_resident_body, [lambda c: c[:6] + "-" + c[6:]],
                      differs=korean_resident_differs))
ORACLES.append(Oracle("kr.rrn", "dlp_is_valid_ko_ssn", 1, korean_resident_body, [plain],
                      differs=korean_resident_differs))


# China: resident identity card number, seventeen digits and a digit or 'X'.

_CHINESE_PLACES = []


def chinese_places():
    """The six-digit county codes stdnum knows, so that valid numbers come quickly."""
    if not _CHINESE_PLACES:
        import os
        import stdnum
        with open(os.path.join(os.path.dirname(stdnum.__file__), "cn", "loc.dat"), encoding="utf-8") as data:
            _CHINESE_PLACES.extend(line[:6] for line in data if line[:6].isdigit())
    return _CHINESE_PLACES


def this_year():
    return datetime.date.today().year


def chinese_body(rng):
    """A birth from 1920 to 2024, or now and then in a year at either end of the
    row's range."""
    year = rng.choice([rng.randint(1920, 2024), rng.choice([1899, 1900, this_year(), this_year() + 1])])
    return (rng.choice(chinese_places()) + "%04d%02d%02d" % (year, rng.randint(1, 12), rng.randint(1, 28)) +
            digits(rng, 3))


def chinese_place_of_birth(compact):
    """The Chinese row makes no test of the place of birth; stdnum takes only the
    county codes of its list, so the two part on an unknown code with the right
    check character."""
    from stdnum.cn import ric
    try:
        ric.get_birth_place(compact)
        return False
    except Exception:
        pass
    try:
        return ric.calc_check_digit(compact) == compact[17]
    except ValueError:  # a swap moved the 'X' among the digits
        return False


def chinese_date_differs(compact):
    """The Chinese row takes years 1900 to this year only and tests month 01-12
    and day 01-31 without the month's length; stdnum takes any real date."""
    from stdnum.cn import ric
    year, month, day = int(compact[6:10]), int(compact[10:12]), int(compact[12:14])
    row = 1900 <= year <= this_year() and day_and_month_in_range(month, day)
    return row != stdnum_birth_date_valid(ric.get_birth_date, compact)


def chinese_differs(compact):
    return chinese_place_of_birth(compact) or chinese_date_differs(compact)


ORACLES.append(Oracle("cn.ric", "dlp_is_valid_china_id", -1, chinese_body, [plain], checks=DIGITS + "X",
                      differs=chinese_differs))


# Malaysia: NRIC, YYMMDD-PB-NNNN, no check digit.

# Place-of-birth codes never assigned, which the Malaysian row refuses.
MALAYSIAN_UNASSIGNED_PLACES = ("17", "18", "19", "20", "69", "70", "73", "80", "81", "94", "95", "96", "97")


def malaysian_body(rng):
    place = "%02d" % rng.randint(0, 99)
    return date_yymmdd(rng) + place + digits(rng, 3)


def malaysian_place_list_differs(compact):
    """The Malaysian row refuses only the thirteen unassigned place-of-birth codes;
    stdnum refuses every code missing from its list, among them 00 and 65."""
    from stdnum import numdb
    stdnum_known = bool(numdb.get("my/bp").info(compact[6:8])[0][1])
    return stdnum_known == (compact[6:8] in MALAYSIAN_UNASSIGNED_PLACES)


ORACLES.append(Oracle("my.nric", "dlp_is_valid_my_id", -1, malaysian_body,
                      [lambda c: "%s-%s-%s" % (c[:6], c[6:8], c[8:])], differs=malaysian_place_list_differs))


# Thailand: personal identification number, undivided or D-DDDD-DDDDD-DD-D.

def thai_grouped(compact):
    return "-".join((compact[:1], compact[1:5], compact[5:10], compact[10:12], compact[12:]))


ORACLES.append(Oracle("th.pin", "dlp_is_valid_th_id", -1, lambda rng: str(rng.randint(1, 8)) + digits(rng, 11),
                      [plain, thai_grouped]))


# India: Aadhaar, twelve digits, undivided or in groups of four.

def aadhaar_first_digit(compact):
    """The Aadhaar row makes no test of the first digit; stdnum refuses 0 and 1."""
    return compact[0] in "01"


def aadhaar_palindrome(compact):
    """The Aadhaar row takes palindromes; stdnum refuses them."""
    return compact == compact[::-1]


def aadhaar_differs(compact):
    return aadhaar_first_digit(compact) or aadhaar_palindrome(compact)


ORACLES.append(Oracle("in_.aadhaar", "dlp_is_valid_in_aadhaar", -1, lambda rng: digits(rng, 11),
                      [plain, lambda c: " ".join((c[:4], c[4:8], c[8:]))], differs=aadhaar_differs))


# Israel: identity number, nine digits under Luhn.

def israeli_all_zero(compact):
    """The Israeli row takes any nine digits that pass Luhn; stdnum refuses the
    all-zero number."""
    return int(compact) == 0


ORACLES.append(Oracle("il.idnr", "dlp_is_valid_il_id", -1, lambda rng: digits(rng, 8), [plain],
                      differs=israeli_all_zero))


# South Africa: identity number YYMMDDGSSSCAZ, undivided or YYMMDD GSSS CAZ.

def south_african_body(rng):
    return date_yymmdd(rng) + digits(rng, 4) + rng.choice("01") + digits(rng, 1)


def south_african_day_without_month_length(compact):
    """The South African row tests month 01-12 and day 01-31 without the month's
    length; stdnum tests the real date in the century it reads from today."""
    from stdnum.za import idnr
    month, day = int(compact[2:4]), int(compact[4:6])
    return day_and_month_in_range(month, day) != stdnum_birth_date_valid(idnr.get_birth_date, compact)


ORACLES.append(Oracle("za.idnr", "dlp_is_valid_za_SAID", -1, south_african_body,
                      [plain, lambda c: "%s %s %s" % (c[:6], c[6:10], c[10:])],
                      differs=south_african_day_without_month_length))
