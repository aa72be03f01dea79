"""Oracles of the asia africa oceania identity numbers."""

from common import DIGITS, UPPER, Oracle, date_ddmmyy, date_yymmdd, digits, plain  # noqa: F401

ORACLES = []
