#!/usr/bin/python3
"""What independent readers find in the documents of make_documents.py:
oracle.py KIND FILE [MEMBER]. Texts are printed in UTF-8 (the tests compare their
words, not their layout); properties as "name = value" lines.

  docx-body          python-docx paragraphs of the main document
  docx-header        python-docx paragraphs of the first section's header
  docx-core          python-docx core properties, under their XML tag names
  custom-properties  ElementTree custom properties of an Office package, under their names
  xlsx-core          openpyxl core properties, under their XML tag names
  xlsx-sheet         openpyxl cell values of the worksheet MEMBER (its title), row by row
  xlsx-strings       the shared strings as openpyxl reads them, one per line
  xml-texts          ElementTree texts of the package part MEMBER
  drawing-texts      ElementTree texts of every a:t run of the package part MEMBER
  core-properties    ElementTree core properties of an Office package, under their XML tag names
  odt-meta           ElementTree metadata of an OpenDocument meta.xml, user-defined
                     properties under their names
  xhtml              ElementTree texts of an XHTML page
  eml-body           the decoded body of an e-mail message
"""

import email
import sys
import xml.etree.ElementTree as ElementTree
import zipfile

DRAWING_TEXT = "{http://schemas.openxmlformats.org/drawingml/2006/main}t"
PREFIXES = {
    "http://purl.org/dc/elements/1.1/": "dc",
    "http://purl.org/dc/terms/": "dcterms",
    "http://schemas.openxmlformats.org/package/2006/metadata/core-properties": "cp",
    "urn:oasis:names:tc:opendocument:xmlns:meta:1.0": "meta",
}


def docx_body(path, _):
    import docx

    return [paragraph.text for paragraph in docx.Document(path).paragraphs]


def docx_header(path, _):
    import docx

    return [paragraph.text for paragraph in docx.Document(path).sections[0].header.paragraphs]


def timestamp(value):
    return value.strftime("%Y-%m-%dT%H:%M:%SZ")


def docx_core(path, _):
    import docx

    core = docx.Document(path).core_properties
    fields = [
        ("dc:title", core.title), ("dc:subject", core.subject), ("dc:creator", core.author),
        ("cp:keywords", core.keywords), ("dc:description", core.comments), ("cp:category", core.category),
        ("cp:lastModifiedBy", core.last_modified_by), ("cp:revision", str(core.revision)),
        ("dcterms:created", timestamp(core.created)), ("dcterms:modified", timestamp(core.modified)),
    ]
    return ["%s = %s" % (name, value) for name, value in fields if value]


def custom_properties(path, _):
    with zipfile.ZipFile(path) as package:
        root = ElementTree.fromstring(package.read("docProps/custom.xml"))
    return ["%s = %s" % (prop.get("name"), "".join(prop.itertext())) for prop in root]


def xlsx_core(path, _):
    import openpyxl

    core = openpyxl.load_workbook(path).properties
    fields = [
        ("dc:title", core.title), ("dc:subject", core.subject), ("dc:creator", core.creator),
        ("cp:keywords", core.keywords), ("dc:description", core.description), ("cp:category", core.category),
        ("cp:lastModifiedBy", core.lastModifiedBy),
        ("dcterms:created", core.created and timestamp(core.created)),
        ("dcterms:modified", core.modified and timestamp(core.modified)),
    ]
    return ["%s = %s" % (name, value) for name, value in fields if value]


def xlsx_sheet(path, title):
    import openpyxl

    sheet = openpyxl.load_workbook(path)[title]
    return ["\t".join("" if cell is None else str(cell) for cell in row) for row in sheet.iter_rows(values_only=True)]


def xlsx_strings(path, _):
    import openpyxl.reader.strings

    with zipfile.ZipFile(path) as package, package.open("xl/sharedStrings.xml") as part:
        return [str(text) for text in openpyxl.reader.strings.read_string_table(part)]


def xml_texts(path, member):
    with zipfile.ZipFile(path) as package:
        root = ElementTree.fromstring(package.read(member))
    return [text for text in root.itertext()]


def drawing_texts(path, member):
    with zipfile.ZipFile(path) as package:
        root = ElementTree.fromstring(package.read(member))
    return ["".join(run.itertext()) for run in root.iter(DRAWING_TEXT)]


def core_properties(path, _):
    with zipfile.ZipFile(path) as package:
        root = ElementTree.fromstring(package.read("docProps/core.xml"))
    return ["%s = %s" % (qualified_name(prop.tag), prop.text) for prop in root if prop.text]


def local_name(tag):
    return tag.split("}", 1)[-1]


def qualified_name(tag):
    namespace, local = tag[1:].split("}", 1)
    return "%s:%s" % (PREFIXES[namespace], local)


def odt_meta(path, _):
    with zipfile.ZipFile(path) as package:
        root = ElementTree.fromstring(package.read("meta.xml"))
    name_attribute = "{urn:oasis:names:tc:opendocument:xmlns:meta:1.0}name"
    lines = []
    for meta in root.iter():
        if local_name(meta.tag) != "meta":
            continue
        for prop in meta:
            if not prop.text:
                continue
            name = prop.get(name_attribute) if local_name(prop.tag) == "user-defined" else qualified_name(prop.tag)
            lines.append("%s = %s" % (name, prop.text))
    return lines


def xhtml(path, _):
    return list(ElementTree.parse(path).getroot().itertext())


def eml_body(path, _):
    with open(path, "rb") as message:
        parsed = email.message_from_binary_file(message)
    return [parsed.get_payload(decode=True).decode("utf-8")]


KINDS = {
    "docx-body": docx_body, "docx-header": docx_header, "docx-core": docx_core,
    "custom-properties": custom_properties, "xlsx-core": xlsx_core, "xlsx-sheet": xlsx_sheet,
    "xlsx-strings": xlsx_strings, "xml-texts": xml_texts, "drawing-texts": drawing_texts,
    "core-properties": core_properties, "odt-meta": odt_meta, "xhtml": xhtml, "eml-body": eml_body,
}


def main():
    kind, path = sys.argv[1], sys.argv[2]
    member = sys.argv[3] if len(sys.argv) > 3 else None
    lines = KINDS[kind](path, member)
    sys.stdout.buffer.write("".join(line + "\n" for line in lines).encode("utf-8"))


if __name__ == "__main__":
    main()
