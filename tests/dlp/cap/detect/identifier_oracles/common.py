"""What the region modules share: the oracle record, number makers and layouts."""

import datetime
import importlib

DIGITS = "0123456789"
UPPER = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
VALID_PER_ORACLE = 40


class Oracle:
    """One stdnum module checked against one validator member.

    body(rng) makes the compact number without its check characters;
    checks is the alphabet of the last character (tried in turn);
    layouts turn a compact number into the texts the member reads;
    differs(compact) names numbers where the member's row departs from stdnum.
    """

    def __init__(self, module, member, variant, body, layouts, checks=DIGITS, differs=None):
        self.module = importlib.import_module("stdnum." + module)
        self.name = module
        self.member = member
        self.variant = variant
        self.body = body
        self.layouts = layouts
        self.checks = checks
        self.differs = differs or (lambda compact: False)

    def valid_numbers(self, rng):
        found = []
        attempts = 0
        while len(found) < VALID_PER_ORACLE and attempts < VALID_PER_ORACLE * 200:
            attempts += 1
            body = self.body(rng)
            for check in self.checks:
                if self.is_valid(body + check):
                    found.append(body + check)
                    break
        return found

    def near_misses(self, compact):
        """Changes beyond those of `mutations` that the module should judge."""
        return []

    def is_valid(self, compact):
        try:
            return bool(self.module.is_valid(compact))
        except Exception:  # stdnum raises on some inputs instead of answering
            return False


def digits(rng, count):
    return "".join(rng.choice(DIGITS) for _ in range(count))


def date_ddmmyy(rng):
    return "%02d%02d%02d" % (rng.randint(1, 28), rng.randint(1, 12), rng.randint(0, 99))


def date_yymmdd(rng):
    return "%02d%02d%02d" % (rng.randint(0, 99), rng.randint(1, 12), rng.randint(1, 28))


def birth_ddmmyy(rng, year):
    """A real date of birth in `year`, written DDMMYY."""
    while True:
        month, day = rng.randint(1, 12), rng.randint(1, 31)
        if real_date(year, month, day):
            return "%02d%02d%02d" % (day, month, year % 100)


def plain(compact):
    return compact


def mutations(compact, alphabet):
    out = []
    for i, c in enumerate(compact):
        if c in DIGITS:
            for d in DIGITS:
                if d != c:
                    out.append(compact[:i] + d + compact[i + 1:])
    for i in range(len(compact) - 1):
        if compact[i] != compact[i + 1]:
            out.append(compact[:i] + compact[i + 1] + compact[i] + compact[i + 2:])
    return out


def real_date(year, month, day):
    """True when the day exists in the calendar."""
    try:
        datetime.date(year, month, day)
        return True
    except ValueError:
        return False


def stdnum_birth_date_valid(get_birth_date, compact):
    """True when stdnum can read a birth date from the number."""
    try:
        get_birth_date(compact)
        return True
    except Exception:  # stdnum raises on numbers whose date it refuses
        return False
