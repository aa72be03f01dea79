#!/usr/bin/python3
"""Workbooks written with xlwt and the sheet text their cells must give, read back with xlrd.

  xls_oracle.py make <folder>          writes the workbooks of the test into <folder>
  xls_oracle.py expect <workbook>      prints the comma-separated text of the workbook's cells
  xls_oracle.py stream <workbook>      writes the workbook stream to <workbook>.stream (olefile)
  xls_oracle.py fods <folder>          writes formulas.fods, a spreadsheet for LibreOffice to save as .xls

Exits with 77 when a package it needs is missing.
"""

import datetime
import sys

try:
    import xlrd
except ImportError:
    sys.exit(77)

# Built-in number formats the extractor prints as dates and times.
DATE_FORMATS = {
    14: "%m-%d-%y", 15: "%d-%b-%y", 16: "%d-%b", 17: "%b-%d", 18: "%I:%M %p", 19: "%I:%M:%S %p",
    20: "%H:%M", 21: "%H:%M:%S", 22: "%m-%d-%y %H:%M", 45: "%M:%S", 46: "%H:%M:%S", 47: "%M:%S",
}
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


def english_strftime(moment, pattern):
    # %b and %p spelled out here, so the expected text never depends on a locale.
    pattern = pattern.replace("%b", MONTHS[moment.month - 1]).replace("%p", "AM" if moment.hour < 12 else "PM")
    return moment.strftime(pattern)


def make(folder):
    try:
        import xlwt
    except ImportError:
        sys.exit(77)
    styles = {index: xlwt.easyxf(num_format_str=text) for index, text in [
        (14, "M/D/YY"), (15, "D-MMM-YY"), (16, "D-MMM"), (18, "h:mm AM/PM"), (19, "h:mm:ss AM/PM"), (20, "h:mm"),
        (21, "h:mm:ss"), (22, "M/D/YY h:mm"), (45, "mm:ss")]}
    moments = [datetime.datetime(2009, 7, 6), datetime.datetime(1999, 12, 31, 23, 59, 58),
               datetime.datetime(2024, 2, 29, 6, 5, 4), datetime.datetime(1970, 1, 1, 12, 0, 0)]
    for name, dates_1904 in (("dates1900.xls", False), ("dates1904.xls", True)):
        book = xlwt.Workbook()
        book.dates_1904 = dates_1904
        sheet = book.add_sheet("Dates")
        for row, moment in enumerate(moments):
            for column, index in enumerate(sorted(styles)):
                sheet.write(row, column, moment, styles[index])
            sheet.write(row, len(styles), "plain")
            sheet.write(row, len(styles) + 1, 40000.5)
        book.save(folder + "/" + name)

    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("Values")
    sheet.write(0, 0, 1)
    sheet.write(0, 1, "x")
    sheet.write(0, 3, -12345.678901234567)
    sheet.write(1, 0, 'say "hi", then go')
    sheet.write(1, 1, "")
    sheet.write(1, 2, 1e-7)
    sheet.write(2, 5, "Gr\u00fc\u00dfe \u0416\u20ac")
    sheet.write(3, 0, xlwt.Formula("A1+10"))
    sheet.write(3, 1, xlwt.Formula('"a"&"b"'))
    sheet.write(4, 2, 123456789012345)
    second = book.add_sheet("Second")
    second.write(0, 0, "second sheet")
    book.add_sheet("Empty")
    third = book.add_sheet("Third")
    for row in range(40):
        third.write(row, row % 7, row * 1.5)
    book.save(folder + "/values.xls")

    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("Strings")
    for index in range(70000):
        # A 16-bit string now and then, so CONTINUE records split both kinds.
        text = "word%05d" % index if index % 97 else "\u0436\u0443\u043a%05d" % index
        sheet.write(index // 200, index % 200, text)
    book.save(folder + "/strings.xls")


def cell_text(book, cell):
    if cell.ctype in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
        return ""
    if cell.ctype == xlrd.XL_CELL_TEXT:
        return cell.value
    if cell.ctype == xlrd.XL_CELL_BOOLEAN:
        return "1" if cell.value else "0"
    if cell.ctype == xlrd.XL_CELL_ERROR:
        return "ERROR"
    xf = book.xf_list[cell.xf_index]
    pattern = DATE_FORMATS.get(xf.format_key)
    if pattern is not None and cell.ctype == xlrd.XL_CELL_DATE:
        moment = datetime.datetime(1970, 1, 1) + datetime.timedelta(
            seconds=round((cell.value - (24107.0 if book.datemode else 25569.0)) * 86400))
        return english_strftime(moment, pattern)
    return "%.15g" % cell.value


def printed(text):
    try:
        float(text)
        return text
    except ValueError:
        return '"' + text.replace('"', '""') + '"' if text else ""


def expect(path):
    book = xlrd.open_workbook(path, formatting_info=True, ragged_rows=True)
    out = []
    for sheet in book.sheets():
        if sheet.nrows == 0:
            continue
        for row in range(sheet.nrows):
            line = ",".join(printed(cell_text(book, sheet.cell(row, column))) for column in range(sheet.row_len(row)))
            if line:
                out.append(line + "\n")
        out.append("\f")
    sys.stdout.write("".join(out))


def stream(path):
    try:
        import olefile
    except ImportError:
        sys.exit(77)
    ole = olefile.OleFileIO(path)
    name = "Workbook" if ole.exists("Workbook") else "Book"
    with open(path + ".stream", "wb") as out:
        out.write(ole.openstream(name).read())


FODS = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2"
 xmlns:calcext="urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:body><office:spreadsheet>
<table:table table:name="First">
<table:table-row>
<table:table-cell office:value-type="string"><text:p>alpha beta</text:p></table:table-cell>
<table:table-cell office:value-type="float" office:value="1.5"><text:p>1.5</text:p></table:table-cell>
<table:table-cell table:formula="of:=[.A1]&amp;&quot;!&quot;" office:value-type="string"
 calcext:value-type="string"><text:p>alpha beta!</text:p></table:table-cell>
<table:table-cell table:formula="of:=1=1" office:value-type="boolean"
 office:boolean-value="true"><text:p>TRUE</text:p></table:table-cell>
<table:table-cell table:formula="of:=1=2" office:value-type="boolean"
 office:boolean-value="false"><text:p>FALSE</text:p></table:table-cell>
<table:table-cell table:formula="of:=[.B1]*4" office:value-type="float"
 office:value="6"><text:p>6</text:p></table:table-cell>
</table:table-row>
<table:table-row>
<table:table-cell office:value-type="string"><text:p>caf&#233; &#8364; "quoted"</text:p></table:table-cell>
<table:table-cell office:value-type="float" office:value="-42"><text:p>-42</text:p></table:table-cell>
<table:table-cell table:formula="of:=1/0" office:value-type="string"
 office:string-value=""><text:p>#DIV/0!</text:p></table:table-cell>
<table:table-cell table:formula="of:=UPPER(&quot;shout&quot;)" office:value-type="string"
 calcext:value-type="string"><text:p>SHOUT</text:p></table:table-cell>
</table:table-row>
</table:table>
<table:table table:name="Second">
<table:table-row>
<table:table-cell office:value-type="string"><text:p>second sheet</text:p></table:table-cell>
</table:table-row>
</table:table>
</office:spreadsheet></office:body></office:document>
"""


def fods(folder):
    with open(folder + "/formulas.fods", "w", encoding="utf-8") as out:
        out.write(FODS)


if __name__ == "__main__":
    {"make": make, "expect": expect, "stream": stream, "fods": fods}[sys.argv[1]](sys.argv[2])
