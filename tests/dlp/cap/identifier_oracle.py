#!/usr/bin/python3
"""Test cases for the identity-number validators, decided by python3-stdnum.

Prints one line per case: "<C name>\t<variant>\t<text>\t<1 or 0>\t<stdnum module>",
1 when stdnum holds the number valid. For each oracle below it makes valid
numbers (a random body, then every check character that stdnum accepts), every
one-character change and every swap of neighbours of them, and writes each in
every layout the member accepts. Numbers where a member deliberately differs
from the public rule are left out by the oracle's named predicate.

Exit status 77 when python3-stdnum is missing.
"""

import importlib
import random
import sys

try:
    import stdnum  # noqa: F401
except ImportError:
    print("python3-stdnum is not installed", file=sys.stderr)
    sys.exit(77)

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


def plain(compact):
    return compact


# Filled region by region: each entry checks one member against one module.
ORACLES = []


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


def main():
    rng = random.Random(int(sys.argv[1]) if len(sys.argv) > 1 else 20261215)
    lines = []
    for oracle in ORACLES:
        valid = oracle.valid_numbers(rng)
        if not valid:
            print("no valid number made for " + oracle.name, file=sys.stderr)
            sys.exit(1)
        cases = set(valid)
        for compact in valid:
            cases.update(mutations(compact, oracle.checks))
        for compact in sorted(cases):
            if oracle.differs(compact):
                continue
            expected = 1 if oracle.is_valid(compact) else 0
            for layout in oracle.layouts:
                text = layout(compact)
                if text is None or "\t" in text or "\n" in text:
                    continue
                lines.append("%s\t%d\t%s\t%d\t%s" % (oracle.member, oracle.variant, text, expected, oracle.name))
    sys.stdout.write("\n".join(lines) + ("\n" if lines else ""))


if __name__ == "__main__":
    main()
