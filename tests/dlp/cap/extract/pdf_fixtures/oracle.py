#!/usr/bin/python3
"""What qpdf reads from a PDF document, printed for the tests to compare with.

oracle.py counts FILE   "pages N", "fields N", "signaturefields N", "info N" lines
oracle.py fields FILE   one "<field type>\t<value>" line per terminal field (value
                        "null" when it has none), in the order qpdf lists them
oracle.py info FILE     one "<key>\t<type>\t<value>" line per information entry,
                        sorted by key; the value is given for names and strings
"""

import json
import re
import subprocess
import sys

QPDF = "/usr/bin/qpdf"
REFERENCE = re.compile(r"^\d+ \d+ R$")


def qpdf_json(path, key):
    result = subprocess.run([QPDF, "--json=2", "--json-key=" + key, path], capture_output=True)
    if result.returncode not in (0, 3):  # 3: warnings only
        sys.exit(result.returncode)
    return json.loads(result.stdout)[key]


def text_value(value):
    return value[2:] if isinstance(value, str) and value[:2] in ("u:", "b:") else value


def acro_fields(path):
    return qpdf_json(path, "acroform")["fields"]


def info_entries(path):
    objects = qpdf_json(path, "qpdf")[1]
    info = objects["trailer"]["value"].get("/Info")
    if info is None:
        return {}
    if isinstance(info, str) and REFERENCE.match(info):
        info = objects["obj:" + info]["value"]

    def resolve(value):
        while isinstance(value, str) and REFERENCE.match(value):
            found = objects.get("obj:" + value)
            if found is None:
                return None
            value = found.get("value", found.get("stream"))
        return value

    entries = {}
    for key, value in info.items():
        value = resolve(value)
        if value is None:
            entries[key[1:]] = ("null", "")
        elif isinstance(value, bool):
            entries[key[1:]] = ("boolean", "")
        elif isinstance(value, (int, float)):
            entries[key[1:]] = ("number", "")
        elif isinstance(value, str) and value.startswith("/"):
            entries[key[1:]] = ("name", value[1:])
        elif isinstance(value, str):
            entries[key[1:]] = ("string", text_value(value))
        elif isinstance(value, list):
            entries[key[1:]] = ("array", "")
        else:
            entries[key[1:]] = ("dict", "")
    return entries


def main():
    kind, path = sys.argv[1], sys.argv[2]
    if kind == "counts":
        pages = subprocess.run([QPDF, "--show-npages", path], capture_output=True, text=True).stdout.strip()
        fields = acro_fields(path)
        print("pages", pages)
        print("fields", len(fields))
        print("signaturefields", sum(1 for f in fields if f["fieldtype"] == "/Sig"))
        print("info", len(info_entries(path)))
    elif kind == "fields":
        for field in acro_fields(path):
            value = field["value"]
            print("%s\t%s" % (field["fieldtype"][1:], "null" if value is None else text_value(value)))
    elif kind == "info":
        for key, (kind_word, value) in sorted(info_entries(path).items()):
            print("%s\t%s\t%s" % (key, kind_word, value))
    else:
        sys.exit(2)


if __name__ == "__main__":
    main()
