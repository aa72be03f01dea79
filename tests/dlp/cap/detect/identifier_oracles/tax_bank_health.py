"""Oracles of the tax, VAT, securities, bank-routing and health numbers and of IBANs."""

import re

from common import DIGITS, UPPER, VALID_PER_ORACLE, Oracle, digits, plain
from western_europe import CheckInsideOracle

from stdnum import iban as stdnum_iban
from stdnum.ec import ci as ecuadorian_cedula
from stdnum.ec import ruc as ecuadorian_ruc
from stdnum.es import cif as spanish_cif
from stdnum.it import iva as italian_iva
from stdnum.iso7064 import mod_97_10
from stdnum.us import rtn as routing_number

ORACLES = []


def prefixed(prefix, separators=("", " ")):
    """The layouts of a VAT number after its country prefix and each separator the member takes."""
    return [lambda compact, separator=separator: prefix + separator + compact for separator in separators]


# Peru: RUC, eleven digits.

def peruvian_kind_16(compact):
    """The RUC row takes the kind 16 beside 10, 15, 17 and 20; stdnum refuses it."""
    return compact.startswith("16")


ORACLES.append(Oracle("pe.ruc", "dlp_is_valid_pe_ruc", -1,
                      lambda rng: rng.choice(("10", "15", "16", "17", "20")) + digits(rng, 8), [plain],
                      differs=peruvian_kind_16))

# Poland: NIP with its country prefix.
ORACLES.append(Oracle("pl.nip", "dlp_is_valid_pl_taxid", -1, lambda rng: digits(rng, 9), prefixed("PL")))


# Brazil: CNPJ written DD.DDD.DDD/DDDD-DD.

def cnpj_punctuated(compact):
    return "%s.%s.%s/%s-%s" % (compact[:2], compact[2:5], compact[5:8], compact[8:12], compact[12:])


ORACLES.append(Oracle("br.cnpj", "dlp_is_valid_br_cnpj", -1, lambda rng: digits(rng, 12),
                      [cnpj_punctuated], checks=[first + second for first in DIGITS for second in DIGITS]))


# Ecuador: RUC of persons (third digit below 6), public bodies (6) and companies (9).

def ecuadorian_province(rng):
    return "%02d" % rng.randint(1, 24)


def ecuadorian_province_differs(compact):
    """The RUC row takes the provinces 00 to 24; stdnum takes 01 to 24, 30 and 50."""
    return compact[:2] in ("00", "30", "50")


def ecuadorian_establishment_differs(compact):
    """The RUC row takes only the first establishment (001, or 0001 for a public
    body); stdnum takes every establishment number but zero."""
    first = compact[9:] == "0001" if compact[2] == "6" else compact[10:] == "001"
    return not first and ecuadorian_ruc.is_valid(compact)


def ecuadorian_public_body_check(compact):
    """The public-body check digit (ninth) is right."""
    return sum(w * int(d) for w, d in zip((3, 2, 7, 6, 5, 4, 3, 2, 1), compact[:9])) % 11 == 0


def ecuadorian_public_body_only(compact):
    """The RUC row reads a third digit 6 as a public body only; stdnum also takes
    such a number, when its public-body check fails, as a person's cedula with an
    establishment."""
    return (compact[2] == "6" and not ecuadorian_public_body_check(compact) and
            ecuadorian_cedula.is_valid(compact[:10]) and compact[10:] != "000")


def ecuadorian_row_differs(compact):
    return (ecuadorian_province_differs(compact) or ecuadorian_establishment_differs(compact) or
            ecuadorian_public_body_only(compact))


ORACLES.append(CheckInsideOracle("ec.ruc", "dlp_is_valid_ec_taxid", -1,
                                 lambda rng: ecuadorian_province(rng) + rng.choice("012345") + digits(rng, 6),
                                 lambda rng: "001", [plain], differs=ecuadorian_row_differs))
ORACLES.append(CheckInsideOracle("ec.ruc", "dlp_is_valid_ec_taxid", -1,
                                 lambda rng: ecuadorian_province(rng) + "9" + digits(rng, 6),
                                 lambda rng: "001", [plain], differs=ecuadorian_row_differs))
ORACLES.append(CheckInsideOracle("ec.ruc", "dlp_is_valid_ec_taxid", -1,
                                 lambda rng: ecuadorian_province(rng) + "6" + digits(rng, 5),
                                 lambda rng: "0001", [plain], differs=ecuadorian_row_differs))


# Australia: TFN of eight or nine digits, in groups of three or run together.

def tfn_grouped(compact):
    return " ".join((compact[:3], compact[3:6], compact[6:]))


def tfn_first_gap_only(compact):
    return compact[:3] + " " + compact[3:]


ORACLES.append(Oracle("au.tfn", "dlp_is_valid_au_tfn", -1, lambda rng: digits(rng, rng.choice((7, 8))),
                      [plain, tfn_grouped, tfn_first_gap_only]))


# Spain: CIF, a kind letter, seven digits and a control digit or letter.

SPANISH_KINDS = "ABCDEFGHJNPQRSUVW"


def spanish_control_kind_fixed(compact):
    """The CIF row asks for a control letter after P, Q, S and W or the digits
    00, and for a control digit after A, B, E and H (both at once are never
    valid); stdnum takes either kind after every letter."""
    letter_required = compact[0] in "PQSW" or compact[1:3] == "00"
    digit_required = compact[0] in "ABEH"
    control_is_digit = compact[-1] in DIGITS
    refused = ((letter_required and digit_required) or (letter_required and control_is_digit) or
               (digit_required and not control_is_digit))
    return refused and spanish_cif.is_valid(compact)


def spanish_body(rng):
    return rng.choice(SPANISH_KINDS) + rng.choice(("00", digits(rng, 2), digits(rng, 2))) + digits(rng, 5)


ORACLES.append(Oracle("es.cif", "dlp_is_valid_es_taxid", -1, spanish_body, [plain],
                      differs=spanish_control_kind_fixed))
ORACLES.append(Oracle("es.cif", "dlp_is_valid_es_taxid", -1, spanish_body, [plain], checks="JABCDEFGHI",
                      differs=spanish_control_kind_fixed))

# Bulgaria: EIK of nine digits, bare or after "BG", ending the text.
ORACLES.append(Oracle("bg.vat", "dlp_is_valid_bg_eik", -1, lambda rng: digits(rng, 8), [plain, lambda c: "BG" + c]))

# Luxembourg: TVA, six digits and their remainder mod 89.
ORACLES.append(Oracle("lu.tva", "dlp_is_valid_lu_vat", -1, lambda rng: digits(rng, 6),
                      prefixed("LU"), checks=["%02d" % remainder for remainder in range(89)]))

# Ireland: VAT, seven digits and a check letter.
ORACLES.append(Oracle("ie.vat", "dlp_is_valid_ie_vat", -1, lambda rng: digits(rng, 7), prefixed("IE"),
                      checks="WABCDEFGHIJKLMNOPQRSTUV"))


# Slovenia: DDV.

def slovenian_leading_zero(compact):
    """The DDV row takes a first digit 0; stdnum refuses it."""
    return compact.startswith("0")


ORACLES.append(Oracle("si.ddv", "dlp_is_valid_si_vat", -1, lambda rng: digits(rng, 7), prefixed("SI"),
                      differs=slovenian_leading_zero))


# Germany: USt-IdNr, after "DE", "DE " or "DE-".

def german_leading_zero(compact):
    """The German VAT row takes a first digit 0; stdnum refuses it."""
    return compact.startswith("0")


ORACLES.append(Oracle("de.vat", "dlp_is_valid_de_vat", -1, lambda rng: digits(rng, 8), prefixed("DE", ("", " ", "-")),
                      differs=german_leading_zero))

# Finland: ALV.
ORACLES.append(Oracle("fi.alv", "dlp_is_valid_fi_vat", -1, lambda rng: digits(rng, 7), prefixed("FI")))


# Italy: partita IVA, serial number, office code and Luhn check digit.

def italian_office_888_999(compact):
    """The Italian VAT row takes the office codes 001 to 100, 120 and 121; stdnum
    also takes 888 and 999."""
    return compact[7:10] in ("888", "999") and italian_iva.is_valid(compact)


def italian_body(rng):
    office = rng.choice(("%03d" % rng.randint(1, 100), "120", "121", "888", "999"))
    return digits(rng, 7) + office


ORACLES.append(Oracle("it.iva", "dlp_is_valid_it_vat", -1, italian_body, prefixed("IT"),
                      differs=italian_office_888_999))

# Greece: VAT after "EL".
ORACLES.append(Oracle("gr.vat", "dlp_is_valid_gr_vat", -1, lambda rng: digits(rng, 8), prefixed("EL")))

# CUSIP: eight letters or digits and a check digit.
ORACLES.append(Oracle("cusip", "dlp_is_valid_na_cusip", -1,
                      lambda rng: "".join(rng.choice(DIGITS + UPPER) for _ in range(8)), [plain]))


# United States: ABA routing number.

def aba_district_refused(compact):
    """The ABA row refuses the leading digits 13 to 20, 33 to 60 and 80; stdnum
    tests the check digit only."""
    district = int(compact[:2])
    return (13 <= district <= 20 or 33 <= district <= 60 or district == 80) and routing_number.is_valid(compact)


ORACLES.append(Oracle("us.rtn", "dlp_is_valid_us_aba", -1, lambda rng: digits(rng, 8), [plain],
                      differs=aba_district_refused))

# United Kingdom: NHS number; Canada: health number, a Luhn-checked ten digits.
ORACLES.append(Oracle("gb.nhs", "dlp_is_valid_uk_hin", -1, lambda rng: digits(rng, 9), [plain]))
ORACLES.append(Oracle("luhn", "dlp_is_valid_ca_hin", -1, lambda rng: digits(rng, 9), [plain]))


# IBAN of every country of the table, by row: stdnum's registry gives the BBAN
# structure; where the registry lacks the country or gives another length, the
# table's length binds and stdnum's ISO 7064 mod 97-10 check alone judges.

IBAN_ROWS = ("IT 27 SM 27 LV 21 GI 23 RO 24 NL 18 MU 30 BG 22 MT 31 GB 22 IE 22 SA 24 EE 20 MK 19 LU 20 "
             "ME 22 RS 22 SE 24 IL 23 BA 20 GR 27 HU 28 CY 28 BE 16 LB 28 IS 26 AD 24 PT 25 ES 24 CZ 24 "
             "SK 24 NO 15 DK 18 FO 18 GL 18 CH 21 LI 21 TR 26 AT 20 LT 20 FR 27 MC 27 NC 27 PF 27 PM 27 "
             "TF 27 WF 27 YT 27 SI 19 FI 18 HR 21 AL 28 PL 28 DE 22 UA 29 AO 25 BF 27 BI 16 CM 27 CV 25 "
             "IR 26 KZ 20 MG 27 MR 27 MZ 25 TN 24 AE 23 GE 22 MD 24 BH 22 KW 30 BJ 28 CI 28 ML 28 SN 28").split()
IBAN_ROWS = list(zip(IBAN_ROWS[::2], (int(length) for length in IBAN_ROWS[1::2])))

# Valid IBANs made per country: with 75 countries of up to 30 characters, few
# keep the run short while every country is met.
IBANS_PER_COUNTRY = 3

# A field of a BBAN structure in stdnum's notation: count, fixed length, class.
BBAN_FIELD = re.compile(r"(\d+)(!)?([anec])")

# Countries missing from stdnum's registry whose BBAN opens with a letter.
IBAN_LETTER_FIRST = ("BJ", "CI", "ML", "SN")


def registry_structure(country):
    properties = stdnum_iban._ibandb.info(country)[0][1]
    return properties.get("bban", "") if properties else ""


def structure_length(structure):
    return sum(int(count) for count, _, _ in BBAN_FIELD.findall(structure))


def iban_structure(country, length):
    """The BBAN structure in stdnum's notation: the registry's, or for a country it
    lacks (or knows with another length) digits, after a letter where the BBAN
    opens with the bank's country letters."""
    structure = registry_structure(country)
    if structure and structure_length(structure) + 4 == length:
        return structure
    if country in IBAN_LETTER_FIRST:
        return "1!a%d!n" % (length - 5)
    return "%d!n" % (length - 4)


def leading_group(row):
    """The class (letters or not) and size of the BBAN's leading group by the table's row."""
    if row in (0, 1, 71, 72, 73, 74):
        return True, 1
    if 2 <= row <= 10 or row in (69, 70):
        return True, 4
    if row in (67, 68):
        return True, 2
    for last, count in ((12, 2), (23, 3), (34, 4), (48, 5), (49, 6), (50, 7)):
        if row <= last:
            return False, count
    return False, 8


def iban_bban(rng, structure, row):
    """A BBAN of that structure whose alphanumeric fields hold the row's class in
    the leading group."""
    letters, count = leading_group(row)
    parts = []
    for field_count, _, kind in BBAN_FIELD.findall(structure):
        for _ in range(int(field_count)):
            if kind == "c" and len(parts) < count:
                kind_here = "a" if letters else "n"
            else:
                kind_here = kind
            parts.append(rng.choice({"n": DIGITS, "a": UPPER}.get(kind_here, DIGITS + UPPER)))
    return "".join(parts)


def in_groups_of_four(separator):
    return lambda compact: separator.join(compact[i:i + 4] for i in range(0, len(compact), 4))


class IbanOracle(Oracle):
    """One row of the IBAN table; the variant is the row index."""

    def __init__(self, row, country, length):
        self.country = country
        self.length = length
        self.structure = iban_structure(country, length)
        self.in_registry = self.structure == registry_structure(country)
        self.pattern = stdnum_iban._struct_to_re(self.structure)
        Oracle.__init__(self, "iban", "iban", row, None,
                        [plain, in_groups_of_four(" "), self.hyphenated], differs=self.row_differs)

    def valid_numbers(self, rng):
        found = []
        for _ in range(IBANS_PER_COUNTRY):
            bban = iban_bban(rng, self.structure, self.variant)
            found.append(self.country + stdnum_iban.calc_check_digits(self.country + "00" + bban) + bban)
        return found

    def is_valid(self, compact):
        """The national check digits of the BBAN (stdnum's country modules) are no part
        of the IBAN row, so they are left unchecked."""
        if self.in_registry:
            return stdnum_iban.is_valid(compact, check_country=False)
        return (len(compact) == self.length and compact[:2] == self.country and compact[2:4].isdigit() and
                mod_97_10.is_valid(compact[4:] + compact[:4]))

    def hyphenated(self, compact):
        """In groups of four joined by '-', except where the IBAN row's leading group
        is longer than four: its shape test takes a space or control character among
        the examined digits, but a '-' there is of the wrong class."""
        if leading_group(self.variant)[1] > 4:
            return None
        return in_groups_of_four("-")(compact)

    def leading_group_refused(self, compact):
        """The IBAN row asks the BBAN's leading group to be all letters or all digits
        (UA and KZ eight digits, MD two letters); stdnum's structure takes letters or
        digits in some of those places."""
        letters, count = leading_group(self.variant)
        group = compact[4:4 + count]
        return not (group.isalpha() if letters else group.isdigit()) and self.is_valid(compact)

    def row_differs(self, compact):
        return self.structure_unchecked(compact) or self.leading_group_refused(compact)

    def structure_unchecked(self, compact):
        """The IBAN row tests the class of the BBAN's leading group only; stdnum tests
        every field of the country's BBAN structure. A swap that keeps the mod 97
        check but breaks the structure is judged differently."""
        return mod_97_10.is_valid(compact[4:] + compact[:4]) and not self.pattern.match(compact[4:])


ORACLES.extend(IbanOracle(row, country, length) for row, (country, length) in enumerate(IBAN_ROWS))


# SWIFT (BIC): a six-letter bank-and-country unit, two letters or digits of
# location and three of branch. The text starts with the unit whose keyword hit
# the check is asked about.

ALPHANUMERIC = UPPER + DIGITS


class BicOracle(Oracle):
    def __init__(self):
        Oracle.__init__(self, "bic", "bic", -1, None, [plain], differs=self.eight_character_form)

    def valid_numbers(self, rng):
        return ["".join(rng.choice(UPPER) for _ in range(6)) + "".join(rng.choice(ALPHANUMERIC) for _ in range(5))
                for _ in range(VALID_PER_ORACLE)]

    def near_misses(self, compact):
        """A digit in the unit, a byte other than a letter or digit after it, one
        character too few or too many."""
        out = [compact[:i] + "7" + compact[i + 1:] for i in range(6)]
        out += [compact[:i] + "." + compact[i + 1:] for i in range(6, len(compact))]
        out += [compact[:-1], compact + "X", compact[:8]]
        return out

    @staticmethod
    def eight_character_form(compact):
        """stdnum takes the eight-character BIC of a head office; the keyword check
        asks for the eleven-character form only."""
        return len(compact) == 8


ORACLES.append(BicOracle())
