"""Oracles of the central eastern europe identity numbers."""

from common import (  # noqa: F401
    DIGITS, Oracle, UPPER, birth_ddmmyy, date_ddmmyy, date_yymmdd, digits, plain, real_date,
    stdnum_birth_date_valid,
)

ORACLES = []


def bulgarian_body(rng):
    year, month, day = rng.randint(0, 99), rng.randint(1, 12) + rng.choice((0, 20, 40)), rng.randint(1, 28)
    return "%02d%02d%02d" % (year, month, day) + digits(rng, 3)


ORACLES.append(Oracle("bg.egn", "dlp_is_valid_bg_id", -1, bulgarian_body, [plain]))


def cypriot_prefix_12(compact):
    """The Cypriot row has no prefix test; stdnum refuses numbers starting "12"."""
    return compact.startswith("12")


ORACLES.append(Oracle("cy.vat", "dlp_is_valid_cy_ssn", -1, lambda rng: digits(rng, 8), [plain], checks=UPPER,
                      differs=cypriot_prefix_12))


def czech_body(rng):
    """A birth from 1954, when the numbers got ten digits, to 2024; a woman's
    month carries +50."""
    date = birth_ddmmyy(rng, rng.randint(1954, 2024))
    return date[4:6] + "%02d" % (int(date[2:4]) + rng.choice((0, 50))) + date[:2] + digits(rng, 3)


def czech_row_differs(compact):
    """The Czech row takes months 01-12 and 51-62 only (not the +20 and +70
    months) and tries the 1800s, 1900s and 2000s for the date."""
    year, month, day = int(compact[:2]), int(compact[2:4]), int(compact[4:6])
    if not (1 <= month <= 12 or 51 <= month <= 62):
        return True
    month %= 50
    row = any(real_date(century + year, month, day) for century in (1800, 1900, 2000))
    from stdnum.cz import rc
    return row != stdnum_birth_date_valid(rc.get_birth_date, compact)


ORACLES.append(Oracle("cz.rc", "dlp_is_valid_cz_id", -1, czech_body, [lambda c: c[:6] + "/" + c[6:]],
                      differs=czech_row_differs))


def greek_row_century(compact):
    """The AMKA row reads YY below 30 as 20YY and others as 19YY; stdnum tries
    19YY, then 20YY."""
    day, month, year = int(compact[:2]), int(compact[2:4]), int(compact[4:6])
    row = real_date((2000 if year < 30 else 1900) + year, month, day)
    from stdnum.gr import amka
    return row != stdnum_birth_date_valid(amka.get_birth_date, compact)


ORACLES.append(Oracle("gr.amka", "dlp_is_valid_gr_amka", -1, lambda rng: date_ddmmyy(rng) + digits(rng, 4),
                      [plain], differs=greek_row_century))

ORACLES.append(Oracle("hr.oib", "dlp_is_valid_hr_id", -1, lambda rng: digits(rng, 10), [plain]))


def baltic_body(first_digits):
    def body(rng):
        return rng.choice(first_digits) + date_yymmdd(rng) + digits(rng, 3)
    return body


def lithuanian_row_differs(compact):
    """The Lithuanian row takes a first digit 1 to 7, a month 01-12 and a day
    01-31 without the month's length; stdnum takes 1 to 8 and 9 (without a
    date) and tests the real date."""
    from stdnum.ee import ik
    month, day = int(compact[3:5]), int(compact[5:7])
    row = compact[0] in "1234567" and 1 <= month <= 12 and 1 <= day <= 31
    stdnum = compact[0] == "9" or stdnum_birth_date_valid(ik.get_birth_date, compact)
    return row != stdnum


ORACLES.append(Oracle("lt.asmens", "dlp_is_valid_lt_id", -1, baltic_body("3456"), [plain],
                      differs=lithuanian_row_differs))
ORACLES.append(Oracle("ee.ik", "dlp_is_valid_lt_id", -1, baltic_body("123456"), [plain],
                      differs=lithuanian_row_differs))


def latvian_body(rng):
    return date_ddmmyy(rng) + rng.choice("012") + digits(rng, 3)


def latvian_row_differs(compact):
    """The Latvian row reads personal codes only (stdnum reads a first digit
    above 3 as a company's number), years to 2100, and needs the total mod 11 to
    be 1, so that a check value 10 has no digit (stdnum takes 0)."""
    if compact[0] > "3":
        return True
    year = 1800 + 100 * int(compact[6]) + int(compact[4:6])
    if year > 2100:
        return True
    weights = (10, 5, 8, 4, 2, 1, 6, 3, 7, 9)
    return (1 + sum(w * int(d) for w, d in zip(weights, compact))) % 11 == 10


ORACLES.append(Oracle("lv.pvn", "dlp_is_valid_lv_id", -1, latvian_body,
                      [plain, lambda c: c[:6] + "-" + c[6:]], differs=latvian_row_differs))


def pesel_body(rng):
    """A birth from 1920 to 2024; the month carries +20 in the 2000s."""
    year = rng.randint(1920, 2024)
    date = birth_ddmmyy(rng, year)
    month = int(date[2:4]) + (20 if year >= 2000 else 0)
    return date[4:6] + "%02d" % month + date[:2] + digits(rng, 4)


ORACLES.append(Oracle("pl.pesel", "dlp_is_valid_pl_PESEL", -1, pesel_body, [plain]))


def romanian_body(rng):
    county = rng.choice(["%02d" % rng.randint(1, 52), "99"])
    return rng.choice("12345678") + date_yymmdd(rng) + county + digits(rng, 3)


def romanian_row_differs(compact):
    """The CNP row takes counties 01-52 and 99 only (stdnum tests none) and
    tests month 01-12 and day 01-31 without the month's length."""
    county = int(compact[7:9])
    if not (1 <= county <= 52 or county == 99):
        return True
    month, day = int(compact[3:5]), int(compact[5:7])
    from stdnum.ro import cnp
    return (1 <= month <= 12 and 1 <= day <= 31) != stdnum_birth_date_valid(cnp.get_birth_date, compact)


ORACLES.append(Oracle("ro.cnp", "dlp_is_valid_ro_cnp", -1, romanian_body, [plain], differs=romanian_row_differs))

def tckimlik_body(rng):
    """Nine digits and the tenth, so that only the eleventh is left to find."""
    from stdnum.tr import tckimlik
    body = str(rng.randint(1, 9)) + digits(rng, 8)
    return body + tckimlik.calc_check_digits(body)[0]


ORACLES.append(Oracle("tr.tckimlik", "dlp_is_valid_tr_id", -1, tckimlik_body, [plain]))


def emso_body(rng):
    year = rng.choice(["%03d" % rng.randint(0, 30), "%03d" % rng.randint(900, 999)])
    return "%02d%02d" % (rng.randint(1, 28), rng.randint(1, 12)) + year + digits(rng, 5)


def emso_row_differs(compact):
    """The EMSO row takes years 000-100 and 800-999 only and tests day 01-31 and
    month 01-12 without the month's length."""
    year = int(compact[4:7])
    if 100 < year < 800:
        return True
    day, month = int(compact[:2]), int(compact[2:4])
    from stdnum.si import emso
    return (1 <= month <= 12 and 1 <= day <= 31) != stdnum_birth_date_valid(emso.get_birth_date, compact)


ORACLES.append(Oracle("si.emso", "dlp_is_valid_yu_id", -1, emso_body, [plain], differs=emso_row_differs))
