"""Oracles of the central eastern europe identity numbers."""

from common import DIGITS, UPPER, Oracle, date_ddmmyy, date_yymmdd, digits, plain  # noqa: F401

ORACLES = []
