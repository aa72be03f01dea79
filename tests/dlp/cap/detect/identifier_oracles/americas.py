"""Oracles of the americas identity numbers."""

import datetime

from common import DIGITS, UPPER, Oracle, date_ddmmyy, date_yymmdd, digits, plain  # noqa: F401

ORACLES = []


# United States: social-security numbers, dashed (variant 0) and bare (variant 1).

def ssn_body(rng):
    # Areas, groups and serials at and beside the refused values come often,
    # so that the one-digit changes reach 000, 666, 9xx, 00 and 0000.
    edge_areas = ["001", "100", "660", "665", "667", "676", "766", "899"]
    area = rng.choice(["%03d" % rng.randint(1, 899), rng.choice(edge_areas)])
    group = rng.choice(["%02d" % rng.randint(1, 99), rng.choice(["01", "10", "90"])])
    serial = rng.choice(["%04d" % rng.randint(1, 9999), rng.choice(["0001", "0010", "0100", "1000"])])
    return (area + group + serial)[:-1]


def ssn_dashed(compact):
    return "%s-%s-%s" % (compact[:3], compact[3:5], compact[5:])


def stdnum_ssn_blacklist(compact):
    """The SSN row has no list of refused numbers; stdnum refuses three published ones."""
    return ssn_dashed(compact) in ("078-05-1120", "457-55-5462", "219-09-9999")


ORACLES.append(Oracle("us.ssn", "dlp_is_valid_ssn", 0, ssn_body, [ssn_dashed], differs=stdnum_ssn_blacklist))
ORACLES.append(Oracle("us.ssn", "dlp_is_valid_ssn", 1, ssn_body, [plain], differs=stdnum_ssn_blacklist))


# Canada: social insurance number, three groups of three digits.

def groups_of_three(separator):
    return lambda compact: separator.join((compact[:3], compact[3:6], compact[6:]))


ORACLES.append(Oracle("ca.sin", "dlp_is_valid_ca_sin", -1, lambda rng: digits(rng, 8),
                      [groups_of_three("-"), groups_of_three(" ")]))


# Peru: CUI, eight digits and a check digit or check letter.

def cui_check_separated(separator):
    return lambda compact: compact[:8] + separator + compact[8:]


def cui_lower_check(compact):
    return compact.lower() if not compact[8].isdigit() else None


CUI_LAYOUTS = [plain, cui_check_separated("<"), cui_check_separated("-"), cui_lower_check]
ORACLES.append(Oracle("pe.cui", "dlp_is_valid_pe_id", -1, lambda rng: digits(rng, 8), CUI_LAYOUTS))
ORACLES.append(Oracle("pe.cui", "dlp_is_valid_pe_id", -1, lambda rng: digits(rng, 8), CUI_LAYOUTS,
                      checks="KABCDEFGHIJ"))


# Chile: RUT/RUN written DD.DDD.DDD-C.

def rut_dotted(compact):
    return "%s.%s.%s-%s" % (compact[:2], compact[2:5], compact[5:8], compact[8:])


def chilean_first_digit_zero(compact):
    """The Chilean row refuses a first digit 0, which stdnum accepts."""
    return compact.startswith("0")


ORACLES.append(Oracle("cl.rut", "dlp_is_valid_cl_id", -1, lambda rng: digits(rng, 8), [rut_dotted],
                      checks=DIGITS + "K", differs=chilean_first_digit_zero))


# Mexico: CURP, eighteen characters.

CURP_STATES = ("AS BC BS CC CH CL CM CS DF DG GR GT HG JC MC MN MS NE NL NT OC PL QR QT "
               "SL SP SR TC TL TS VZ YN ZS").split()
CURP_CONSONANTS = "BCDFGHJKLMNPQRSTVWXYZ"


def curp_body(rng):
    name = rng.choice(UPPER) + rng.choice("AEIOUX") + rng.choice(UPPER) + rng.choice(UPPER)
    consonants = "".join(rng.choice(CURP_CONSONANTS) for _ in range(3))
    # The 17th character tells stdnum the century: a digit the 1900s, a letter the 2000s.
    century_mark = rng.choice([rng.choice(DIGITS), rng.choice(UPPER)])
    return (name + date_yymmdd(rng) + rng.choice("HM") + rng.choice(CURP_STATES) + consonants +
            century_mark)


def curp_state_unknown(compact):
    """The Mexican row makes no test of the state code; stdnum takes only the 32 states' codes and NE."""
    return compact[11:13] not in CURP_STATES


def curp_stdnum_name_blacklist(compact):
    """The Mexican row has no list of refused name letters; stdnum refuses some eighty offensive words."""
    from stdnum.mx import curp
    return compact[:4] in curp._name_blacklist


def is_date(year, month, day):
    try:
        datetime.date(year, month, day)
        return True
    except ValueError:
        return False


def curp_century_differs(compact):
    """The Mexican row takes a birth date that is a date in the 1800s, 1900s or 2000s; stdnum reads the
    century from the 17th character (a digit the 1900s, a letter the 2000s), so 29 February differs in
    the years 00 and in leap years of the other century."""
    if not compact[4:10].isdigit():
        return False
    year, month, day = int(compact[4:6]), int(compact[6:8]), int(compact[8:10])
    row = any(is_date(century + year, month, day) for century in (1800, 1900, 2000))
    stdnum_century = 1900 if compact[16].isdigit() else 2000
    return row != is_date(stdnum_century + year, month, day)


def curp_differs(compact):
    return curp_state_unknown(compact) or curp_stdnum_name_blacklist(compact) or curp_century_differs(compact)


ORACLES.append(Oracle("mx.curp", "dlp_is_valid_mx_id", -1, curp_body, [plain], differs=curp_differs))


# Brazil: CPF written DDD.DDD.DDD-DD.

def cpf_body(rng):
    # Nine digits and the first check digit, so that only the second is tried.
    number = digits(rng, 9)
    first = sum((10 - i) * int(number[i]) for i in range(9))
    return number + str((11 - first) % 11 % 10)


def cpf_dotted(compact):
    return "%s.%s.%s-%s" % (compact[:3], compact[3:6], compact[6:9], compact[9:])


def cpf_all_zero(compact):
    """The Brazilian row has no test against the all-zero number; stdnum refuses it."""
    return int(compact) == 0


ORACLES.append(Oracle("br.cpf", "dlp_is_valid_br_id", -1, cpf_body, [cpf_dotted], differs=cpf_all_zero))


# Ecuador: cédula, ten digits.

def cedula_body(rng):
    return "%02d%d%s" % (rng.randint(0, 24), rng.randint(0, 5), digits(rng, 6))


def cedula_province_differs(compact):
    """The Ecuadorian row takes provinces 00 to 24; stdnum takes 01 to 24, 30 and 50."""
    return compact[:2] in ("00", "30", "50")


def cedula_third_digit_six(compact):
    """The Ecuadorian row takes a third digit below 6; stdnum takes 6 too."""
    return compact[2] == "6"


def cedula_differs(compact):
    return cedula_province_differs(compact) or cedula_third_digit_six(compact)


ORACLES.append(Oracle("ec.ci", "dlp_is_valid_ec_id", -1, cedula_body, [plain], differs=cedula_differs))


# Argentina: DNI, eight digits, optionally spaced after the second and the fifth.

def dni_spaced(after_second, after_fifth):
    return lambda compact: (compact[:2] + (" " if after_second else "") + compact[2:5] +
                            (" " if after_fifth else "") + compact[5:])


ORACLES.append(Oracle("ar.dni", "dlp_is_valid_ar_id", -1, lambda rng: digits(rng, 7),
                      [plain, dni_spaced(True, True), dni_spaced(True, False), dni_spaced(False, True)]))
