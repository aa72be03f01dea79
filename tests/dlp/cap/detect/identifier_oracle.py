#!/usr/bin/python3
"""Test cases for the identity-number validators, decided by python3-stdnum.

Prints one line per case: "<C name>\t<variant>\t<text>\t<1 or 0>\t<stdnum module>",
1 when stdnum holds the number valid. For each oracle below it makes valid
numbers (a random body, then every check character that stdnum accepts), every
one-character change and every swap of neighbours of them, and writes each in
every layout the member accepts. Numbers where a member deliberately differs
from the public rule are left out by the oracle's named predicate.

Arguments, both optional: a seed (a number), and the name of one group of
oracles below (a module: "americas", ...) to make the cases of that group alone,
or "NAME:K/N" for every N-th oracle of the group from its K-th (1 to N).

Exit status 77 when python3-stdnum is missing.
"""

import os
import random
import sys

sys.dont_write_bytecode = True  # nothing is written into the source tree

try:
    import stdnum  # noqa: F401
except ImportError:
    print("python3-stdnum is not installed", file=sys.stderr)
    sys.exit(77)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "identifier_oracles"))

from common import mutations  # noqa: E402
import americas  # noqa: E402
import asia_africa_oceania  # noqa: E402
import central_eastern_europe  # noqa: E402
import tax_bank_health  # noqa: E402
import western_europe  # noqa: E402

GROUPS = (western_europe, central_eastern_europe, americas, asia_africa_oceania, tax_bank_health)
ORACLES = tuple(oracle for group in GROUPS for oracle in group.ORACLES)


def main():
    seed = 20261215
    oracles = ORACLES
    for argument in sys.argv[1:]:
        if argument.isdigit():
            seed = int(argument)
            continue
        name, _, part = argument.partition(":")
        named = [group for group in GROUPS if group.__name__ == name]
        if not named:
            print("no group of oracles named " + name, file=sys.stderr)
            sys.exit(2)
        oracles = named[0].ORACLES
        if part:
            index, _, count = part.partition("/")
            oracles = oracles[int(index) - 1::int(count)]
    rng = random.Random(seed)
    lines = []
    for oracle in oracles:
        valid = oracle.valid_numbers(rng)
        if not valid:
            print("no valid number made for " + oracle.name, file=sys.stderr)
            sys.exit(1)
        cases = set(valid)
        for compact in valid:
            cases.update(mutations(compact, oracle.checks))
            cases.update(oracle.near_misses(compact))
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
