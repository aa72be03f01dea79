"""Oracles of the western europe identity numbers."""

import datetime

from common import (  # noqa: F401
    DIGITS, Oracle, UPPER, VALID_PER_ORACLE, birth_ddmmyy, date_ddmmyy, date_yymmdd, digits, plain, real_date,
    stdnum_birth_date_valid,
)

from stdnum import luhn, verhoeff

ORACLES = []


def numbers(compact, *spans):
    """The digit fields of compact at spans (from, to), or None when one is not
    all digits (a swap can move a letter or separator into a field)."""
    fields = [compact[a:b] for a, b in spans]
    return [int(f) for f in fields] if all(f.isdigit() for f in fields) else None


class CheckInsideOracle(Oracle):
    """An oracle whose check character does not stand last: body(rng) returns the
    text before the check character and after(rng) the text that follows it."""

    def __init__(self, module, member, variant, body, after, layouts, checks=DIGITS, differs=None):
        Oracle.__init__(self, module, member, variant, body, layouts, checks, differs)
        self.after = after

    def valid_numbers(self, rng):
        found = []
        attempts = 0
        while len(found) < VALID_PER_ORACLE and attempts < VALID_PER_ORACLE * 200:
            attempts += 1
            before, after = self.body(rng), self.after(rng)
            for check in self.checks:
                if self.is_valid(before + check + after):
                    found.append(before + check + after)
                    break
        return found


def austrian_weighted_sum(compact):
    """Serial digits weighted 3, 7, 9 and DDMMYY weighted 5, 8, 4, 2, 1, 6."""
    return sum(w * int(d) for w, d in zip((3, 7, 9, 0, 5, 8, 4, 2, 1, 6), compact))


def austrian_row_differs(compact):
    """The Austrian row tests day 01 to 31 and a month of at least 01, reads a
    leading zero serial like any other, and on a remainder 10 recomputes the sum
    with the serial number plus one; stdnum makes none of these."""
    day, month = int(compact[4:6]), int(compact[6:8])
    if compact.startswith("0") or not 1 <= day <= 31 or month < 1:
        return True
    return austrian_weighted_sum(compact) % 11 == 10


ORACLES.append(CheckInsideOracle("at.vnr", "dlp_is_valid_at_ssn", -1,
                                 lambda rng: "%03d" % rng.randint(100, 999), date_ddmmyy,
                                 [lambda c: c[:4] + " " + c[4:]], differs=austrian_row_differs))

ORACLES.append(Oracle("ch.ssn", "dlp_is_valid_new_ch_ssn", -1, lambda rng: "756" + digits(rng, 9),
                      [lambda c: "%s.%s.%s.%s" % (c[:3], c[3:7], c[7:11], c[11:])]))


def danish_row_differs(compact):
    """The Danish row takes the date in the 1900s, else the 2000s, without reading
    the century from the serial number or refusing a date of birth in the future."""
    day, month, year = int(compact[:2]), int(compact[2:4]), int(compact[4:6])
    row = 1 <= month <= 12 and (real_date(1900 + year, month, day) or real_date(2000 + year, month, day))
    from stdnum.dk import cpr
    return row != cpr.is_valid(compact)


def danish_body(rng):
    """A birth from 1920 to 2024 with a first serial digit that gives its century."""
    year = rng.randint(1920, 2024)
    if year < 2000:
        centuries = "0123" + ("49" if year >= 1937 else "")
    else:
        centuries = "456789"
    return birth_ddmmyy(rng, year) + rng.choice(centuries) + digits(rng, 2)


ORACLES.append(Oracle("dk.cpr", "dlp_is_valid_dk_id", -1, danish_body,
                      [lambda c: c[:6] + "-" + c[6:]], differs=danish_row_differs))

ORACLES.append(Oracle("es.dni", "dlp_is_valid_es_no", -1, lambda rng: digits(rng, 8),
                      [lambda c: c[:8] + "-" + c[8:]], checks=UPPER))


def finnish_individual_number_range(compact):
    """The Finnish row takes every individual number 000 to 999; stdnum refuses
    000, 001 and the temporary numbers 900 to 999."""
    individual = compact[7:10]
    return individual.isdigit() and not 2 <= int(individual) <= 899


ORACLES.append(Oracle("fi.hetu", "dlp_is_valid_fi_id", -1,
                      lambda rng: date_ddmmyy(rng) + rng.choice("+-A") + "%03d" % rng.randint(2, 899), [plain],
                      checks="0123456789ABCDEFHJKLMNPRSTUVWXY", differs=finnish_individual_number_range))


def insee_key_body(rng):
    department = rng.choice(["%02d" % rng.randint(1, 95), "2A", "2B"])
    body = (rng.choice("12") + digits(rng, 2) + "%02d" % rng.randint(1, 12) + department + digits(rng, 6))
    number = int(body[:5] + {"2A": "19", "2B": "18"}.get(department, department) + body[7:])
    return body + ("%02d" % (97 - number % 97))[0]


def french_row_differs(compact):
    """The INSEE row takes a first digit 1, 2, 7 or 8 and a month 01-12, 20-42
    or 50-99 only; stdnum tests neither."""
    month = int(compact[3:5])
    return compact[0] not in "1278" or not (1 <= month <= 12 or 20 <= month <= 42 or month >= 50)


ORACLES.append(Oracle("fr.nir", "dlp_is_valid_fr_insee", -1, insee_key_body,
                      [plain, lambda c: c[:13] + " " + c[13:]], differs=french_row_differs))

ORACLES.append(Oracle("ie.pps", "dlp_is_valid_ie_ssn", -1, lambda rng: digits(rng, 7), [plain], checks=UPPER))


def irish_second_letter_counted(compact):
    """The Irish row takes any letter as the second letter and weighs every one
    but 'W' into the sum; stdnum takes only A, H, T, W and X and ignores 'T' and
    'X' in the sum."""
    return len(compact) == 9 and compact[8] not in "AHW"


ORACLES.append(Oracle("ie.pps", "dlp_is_valid_ie_ssn", -1, lambda rng: digits(rng, 7) + rng.choice(UPPER[:23]),
                      [plain], checks="AHW", differs=irish_second_letter_counted))



def icelandic_body(rng):
    """Day (plus 40 for organisations), month, year and two serial digits."""
    return "%02d" % (rng.randint(1, 28) + rng.choice((0, 40))) + date_ddmmyy(rng)[2:] + digits(rng, 2)


# The century digit stands after the check digit.
ORACLES.append(CheckInsideOracle("is_.kennitala", "dlp_is_valid_is_id", -1, icelandic_body,
                                 lambda rng: rng.choice("09"), [plain, lambda c: c[:6] + "-" + c[6:]]))

ITALIAN_MONTHS = "ABCDEHLMPRST"


def italian_body(rng):
    day = rng.randint(1, 28) + rng.choice((0, 40))
    return ("".join(rng.choice(UPPER) for _ in range(6)) + digits(rng, 2) + rng.choice(ITALIAN_MONTHS) +
            "%02d" % day + rng.choice(UPPER) + digits(rng, 3))


def italian_birth_date_valid(compact):
    from stdnum.it import codicefiscale
    try:
        codicefiscale.get_birth_date(compact)
        return True
    except Exception:
        return False


def italian_row_date_differs(compact):
    """The Italian identity row tests the day 01-31 or 41-71 and no month
    length; stdnum reads the day mod 40 against the real month."""
    fields = numbers(compact, (9, 11))
    row = fields is not None and (1 <= fields[0] <= 31 or 41 <= fields[0] <= 71)
    return row != italian_birth_date_valid(compact)


def italian_fiscal_code_row_reads_no_date(compact):
    """The fiscal-code row makes no month-letter or day test; stdnum does."""
    return not italian_birth_date_valid(compact)


ORACLES.append(Oracle("it.codicefiscale", "dlp_is_valid_it_id", -1, italian_body, [plain], checks=UPPER,
                      differs=italian_row_date_differs))
ORACLES.append(Oracle("it.codicefiscale", "dlp_is_valid_it_cf", -1, italian_body, [plain], checks=UPPER,
                      differs=italian_fiscal_code_row_reads_no_date))


class LuxembourgOracle(Oracle):
    """The Luxembourg number: Luhn over the first twelve digits, Verhoeff over
    digits 1 to 11 followed by digit 13."""

    def __init__(self, *args, **kwargs):
        Oracle.__init__(self, "luhn", *args, **kwargs)
        self.name = "luhn+verhoeff"

    def is_valid(self, compact):
        return len(compact) == 13 and luhn.is_valid(compact[:12]) and verhoeff.is_valid(compact[:11] + compact[12])


def luxembourg_body(rng):
    body = "%04d%02d%02d" % (rng.randint(1800, 2100), rng.randint(1, 12), rng.randint(1, 28)) + digits(rng, 3)
    return body + luhn.calc_check_digit(body)


def luxembourg_row_tests_date(compact):
    """The Luxembourg row needs a real date YYYYMMDD in 1800 to 2100, which the
    check digits alone do not test."""
    year, month, day = int(compact[:4]), int(compact[4:6]), int(compact[6:8])
    return not (1800 <= year <= 2100 and real_date(year, month, day))


ORACLES.append(LuxembourgOracle("dlp_is_valid_lu_ssn", -1, luxembourg_body, [plain],
                                differs=luxembourg_row_tests_date))


def first_digit_zero(compact):
    """The Dutch row refuses a first digit 0, which stdnum accepts."""
    return compact.startswith("0")


ORACLES.append(Oracle("nl.bsn", "dlp_is_valid_nl_ssn", -1, lambda rng: str(rng.randint(1, 9)) + digits(rng, 7), [plain],
                      differs=first_digit_zero))


def norwegian_row_differs(compact):
    """The Norwegian row reads no H numbers (month plus 40) and does not refuse a
    date of birth in the future; stdnum does both."""
    day, month, year, individual = int(compact[:2]), int(compact[2:4]), int(compact[4:6]), int(compact[6:9])
    if month > 40:
        return True
    if 40 < day < 80:
        day -= 40
    if individual < 500:
        year += 1900
    elif individual < 750 and year >= 54:
        year += 1800
    elif year < 40:
        year += 2000
    elif individual >= 900:
        year += 1900
    else:
        return False
    return real_date(year, month, day) and datetime.date(year, month, day) > datetime.date.today()


def norwegian_body(rng):
    """A birth from 1920 to 2024 with an individual number of its century; now
    and then a D-number (the day plus 40)."""
    from stdnum.no import fodselsnummer
    year = rng.randint(1920, 2024)
    if year >= 2000:
        individual = rng.randint(500, 999)
    elif year >= 1940 and rng.random() < 0.2:
        individual = rng.randint(900, 999)
    else:
        individual = rng.randint(0, 499)
    date = birth_ddmmyy(rng, year)
    if rng.random() < 0.3:
        date = "%02d" % (int(date[:2]) + 40) + date[2:]
    body = date + "%03d" % individual
    return body + fodselsnummer.calc_check_digit1(body)


ORACLES.append(Oracle("no.fodselsnummer", "dlp_is_valid_no_id", -1, norwegian_body, [plain],
                      differs=norwegian_row_differs))

ALNUM = DIGITS + UPPER


def portuguese_body(rng):
    return digits(rng, 9) + rng.choice(ALNUM) + rng.choice(ALNUM)


def portuguese_layouts():
    def layout(first, second):
        return lambda c: c[:8] + first + c[8] + second + c[9:]
    return [layout(a, b) for a in ("", " ", "-") for b in ("", " ", "-")]


ORACLES.append(Oracle("pt.cc", "dlp_is_valid_pt_id", -1, portuguese_body, portuguese_layouts()))


def swedish_row_date_differs(compact):
    """The Swedish row takes the date in the 1800s, else the 1900s, else the
    2000s, whatever the sign; stdnum reads the century from today and the sign,
    and reads no co-ordination numbers differently."""
    fields = numbers(compact, (0, 2), (2, 4), (4, 6))
    if fields is None:
        return False
    year, month, day = fields
    row = any(real_date(century + year, month, day) for century in (1800, 1900, 2000))
    from stdnum.se import personnummer
    try:
        personnummer.get_birth_date(compact)
        stdnum_date = True
    except Exception:
        stdnum_date = False
    return row != stdnum_date


ORACLES.append(Oracle("se.personnummer", "dlp_is_valid_se_ssn", -1,
                      lambda rng: date_yymmdd(rng) + rng.choice("-+") + digits(rng, 3), [plain],
                      differs=swedish_row_date_differs))
