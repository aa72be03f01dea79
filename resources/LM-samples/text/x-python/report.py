#!/usr/bin/env python3
"""Summarises a CSV export of sales by region and month."""

import argparse
import csv
import sys
from collections import defaultdict
from dataclasses import dataclass, field


@dataclass
class RegionTotals:
    name: str
    months: dict = field(default_factory=lambda: defaultdict(float))

    def add(self, month, amount):
        self.months[month] += amount

    def total(self):
        return sum(self.months.values())


def read_rows(path):
    with open(path, newline="", encoding="utf-8") as handle:
        for row in csv.DictReader(handle):
            try:
                yield row["region"], row["month"], float(row["amount"])
            except (KeyError, ValueError) as error:
                print(f"skipping row {row!r}: {error}", file=sys.stderr)


def summarise(rows):
    regions = {}
    for region, month, amount in rows:
        if region not in regions:
            regions[region] = RegionTotals(region)
        regions[region].add(month, amount)
    return sorted(regions.values(), key=lambda r: r.total(), reverse=True)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("csv_file")
    parser.add_argument("--top", type=int, default=5)
    args = parser.parse_args(argv)

    for totals in summarise(read_rows(args.csv_file))[: args.top]:
        print(f"{totals.name:<20} {totals.total():>12.2f}")
        for month, amount in sorted(totals.months.items()):
            print(f"    {month}: {amount:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
