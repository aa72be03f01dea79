#!/usr/bin/python3
"""Writes the PDF documents of the PDF filter and kit tests into the folder given.

text.pdf        two pages of known words; information entries from reportlab
xmp.pdf         text.pdf with an XMP metadata stream added by qpdf
form.pdf        a page and two AcroForm text fields with values
signed.pdf      hand-written: one page, a signature field whose /FT comes from its
                parent and whose /AP /N stream holds a NUL, a text field with a
                UTF-16 value, information entries with a number and a name
nopages.pdf     hand-written: no page at all, two text fields with values
badsignature.pdf, badfield.pdf
                hand-written: a signature appearance, or a field value, whose
                stream cannot be decoded
bomb.pdf        hand-written: a metadata stream and a field value that each
                inflate to a marker line and 64 MiB of zeros
looping.pdf     hand-written: a page tree whose /Pages node lists itself among
                its kids after its one page, a text field, information entries
unicode.pdf     hand-written: one page whose font maps its codes through a
                /ToUnicode map to accented Latin, the euro sign, a character
                beyond the Basic Multilingual Plane, a byte order mark and, on
                the last line, an unpaired surrogate
manypages.pdf   hand-written: 40 pages of 30 numbered lines each
Exits 77 when reportlab is missing.
"""

import base64
import json
import os
import subprocess
import sys
import zlib

try:
    from reportlab.lib.pagesizes import A4
    from reportlab.pdfgen import canvas
except ImportError:
    sys.exit(77)

QPDF = "/usr/bin/qpdf"
PAGE_WORDS = [
    "Quarterly revenue figures alpha bravo charlie",
    "Second page delta echo foxtrot confidential",
]
FIELD_VALUES = ["Secret value 42", "Another field entry"]
LOOPING_PAGE_WORDS = "Looping tree page card 4111 1111 1111 1111"
XMP = (
    '<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>'
    '<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
    '<rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/">'
    "<dc:title>XMP title marker</dc:title></rdf:Description></rdf:RDF></x:xmpmeta>"
    '<?xpacket end="w"?>'
)


def text_pdf(path):
    c = canvas.Canvas(path, pagesize=A4, invariant=1)
    c.setTitle("Fixture title")
    c.setAuthor("Fixture author")
    for words in PAGE_WORDS:
        c.setFont("Helvetica", 14)
        c.drawString(72, 720, words)
        c.showPage()
    c.save()


def form_pdf(path):
    c = canvas.Canvas(path, pagesize=A4, invariant=1)
    c.setFont("Helvetica", 14)
    c.drawString(72, 760, "Form page words")
    for i, value in enumerate(FIELD_VALUES):
        c.acroForm.textfield(name="field%d" % i, value=value, x=72, y=600 - 60 * i, width=300, height=30)
    c.showPage()
    c.save()


def xmp_pdf(source, path, work):
    described = json.loads(subprocess.run([QPDF, "--json=2", "--json-key=qpdf", source], check=True,
                                          capture_output=True).stdout)
    header, objects = described["qpdf"]
    root_ref = objects["trailer"]["value"]["/Root"]
    catalog = objects["obj:" + root_ref]["value"]
    new_id = header["maxobjectid"] + 1
    catalog["/Metadata"] = "%d 0 R" % new_id
    update = {"qpdf": [{"jsonversion": 2, "pushedinheritedpageresources": False, "calledgetallpages": False,
                        "maxobjectid": new_id},
                       {"obj:" + root_ref: {"value": catalog},
                        "obj:%d 0 R" % new_id: {"stream": {
                            "dict": {"/Type": "/Metadata", "/Subtype": "/XML"},
                            "data": base64.b64encode(XMP.encode()).decode()}}}]}
    update_path = os.path.join(work, "xmp-update.json")
    with open(update_path, "w") as out:
        json.dump(update, out)
    subprocess.run([QPDF, source, "--update-from-json=" + update_path, path], check=True)
    os.remove(update_path)


def write_pdf(path, objects, info=None):
    """objects: bodies of objects 1..n (bytes); object 1 is the catalog."""
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    trailer = b"<< /Size %d /Root 1 0 R" % (len(objects) + 1)
    if info is not None:
        trailer += b" /Info %d 0 R" % info
    out += b"trailer\n" + trailer + b" >>\nstartxref\n%d\n%%%%EOF\n" % xref
    with open(path, "wb") as f:
        f.write(out)


def stream(data, extra=b""):
    return b"<< /Length %d %s>>\nstream\n" % (len(data), extra) + data + b"\nendstream"


def signed_pdf(path):
    content = b"BT /F1 12 Tf 72 720 Td (Signed contract words here) Tj ET"
    appearance = b"% Signature appearance by Alice Example\x00hidden after NUL"
    utf16 = b"\xfe\xff" + "Gr\u00fc\u00dfe".encode("utf-16-be")
    write_pdf(path, [
        b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 7 0 R] /NeedAppearances true >> >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
        b" /Resources << /Font << /F1 9 0 R >> >> /Annots [6 0 R 7 0 R] >>",
        stream(content),
        b"<< /FT /Sig /T (signatures) /Kids [6 0 R] >>",
        b"<< /T (approval) /Parent 5 0 R /Subtype /Widget /Rect [0 0 100 50] /P 3 0 R /AP << /N 8 0 R >> >>",
        b"<< /FT /Tx /T (greeting) /V <" + utf16.hex().encode() + b"> /Subtype /Widget /Rect [0 0 100 50] /P 3 0 R >>",
        stream(appearance, b"/Type /XObject /Subtype /Form /BBox [0 0 100 50] "),
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        b"<< /Title (Signed fixture) /CreationDate (D:20240102030405Z) /PageCount 7 /Trapped /False >>",
    ], info=10)


def broken_pdf(path, broken_signature):
    """One page; either the signature appearance or a field value is a stream whose
    Flate data cannot be decoded."""
    content = b"BT /F1 12 Tf 72 720 Td (Broken stream words) Tj ET"
    broken = stream(b"this is not deflated data at all", b"/Filter /FlateDecode ")
    if broken_signature:
        fields = b"<< /FT /Sig /T (sig) /AP << /N 6 0 R >> >>"
    else:
        fields = b"<< /FT /Tx /T (text) /V 6 0 R >>"
    write_pdf(path, [
        b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] >> >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
        b" /Resources << /Font << /F1 7 0 R >> >> >>",
        stream(content),
        fields,
        broken,
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        b"<< /Title (Broken fixture) >>",
    ], info=8)


def bomb_pdf(path):
    def deflated_zeros(marker):
        packer = zlib.compressobj(9)
        data = packer.compress(marker + b"\n")
        block = bytes(1024 * 1024)
        for _ in range(64):
            data += packer.compress(block)
        return stream(data + packer.flush(), b"/Filter /FlateDecode ")
    content = b"BT /F1 12 Tf 72 720 Td (Bomb page words) Tj ET"
    write_pdf(path, [
        b"<< /Type /Catalog /Pages 2 0 R /Metadata 6 0 R /AcroForm << /Fields [5 0 R] >> >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
        b" /Resources << /Font << /F1 8 0 R >> >> >>",
        stream(content),
        b"<< /FT /Tx /T (text) /V 7 0 R >>",
        deflated_zeros(b"BOMBSTART metadata marker"),
        deflated_zeros(b"BOMBSTART field marker"),
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ])


def nopages_pdf(path):
    write_pdf(path, [
        b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [3 0 R 4 0 R] >> >>",
        b"<< /Type /Pages /Kids [] /Count 0 >>",
        b"<< /FT /Tx /T (first) /V (" + FIELD_VALUES[0].encode() + b") >>",
        b"<< /FT /Tx /T (second) /V (" + FIELD_VALUES[1].encode() + b") >>",
    ])


def looping_pdf(path):
    content = b"BT /F1 12 Tf 72 720 Td (" + LOOPING_PAGE_WORDS.encode() + b") Tj ET"
    write_pdf(path, [
        b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R] >> >>",
        b"<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 2 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
        b" /Resources << /Font << /F1 5 0 R >> >> >>",
        stream(content),
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        b"<< /FT /Tx /T (first) /V (" + FIELD_VALUES[0].encode() + b") >>",
        b"<< /Title (Looping fixture) >>",
    ], info=7)


def unicode_pdf(path):
    cmap = (b"/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
            b"/CMapName /Fixture-Unicode def /CMapType 2 def\n"
            b"1 begincodespacerange <00> <FF> endcodespacerange\n"
            b"6 beginbfchar\n<41> <00E9>\n<42> <20AC>\n<43> <D83DDE00>\n<44> <0130>\n<45> <FEFF>\n<46> <DC00>\n"
            b"endbfchar\nendcmap CMapName currentdict /CMap defineresource pop end end")
    content = (b"BT /F1 12 Tf 14 TL 72 720 Td (plain words) Tj T* (AB CD E) Tj T* (word AAA BBB) Tj"
               b" T* (CCC DDD) Tj T* (last F line) Tj ET")
    write_pdf(path, [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
        b" /Resources << /Font << /F1 5 0 R >> >> >>",
        stream(content),
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>",
        stream(cmap),
    ])


def manypages_pdf(path):
    pages = 40
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % (4 + 2 * i) for i in range(pages)) +
               b"] /Count %d >>" % pages,
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    for page in range(pages):
        lines = b" T* ".join(b"(Page %d line %d holds card 4111 1111 1111 1111 and more words) Tj" % (page, line)
                             for line in range(30))
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R"
                       b" /Resources << /Font << /F1 3 0 R >> >> >>" % (5 + 2 * page))
        objects.append(stream(b"BT /F1 9 Tf 11 TL 40 760 Td " + lines + b" ET"))
    write_pdf(path, objects)


def main():
    """make_pdfs.py FOLDER [NAME...]: all documents, or only those named ("xmp" brings "text")."""
    folder = sys.argv[1]
    wanted = set(sys.argv[2:]) or {"text", "xmp", "form", "signed", "nopages", "badsignature", "badfield", "bomb",
                                   "looping", "unicode", "manypages"}
    if "text" in wanted or "xmp" in wanted:
        text_pdf(os.path.join(folder, "text.pdf"))
    if "xmp" in wanted:
        xmp_pdf(os.path.join(folder, "text.pdf"), os.path.join(folder, "xmp.pdf"), folder)
    if "form" in wanted:
        form_pdf(os.path.join(folder, "form.pdf"))
    if "signed" in wanted:
        signed_pdf(os.path.join(folder, "signed.pdf"))
    if "badsignature" in wanted:
        broken_pdf(os.path.join(folder, "badsignature.pdf"), True)
    if "badfield" in wanted:
        broken_pdf(os.path.join(folder, "badfield.pdf"), False)
    if "nopages" in wanted:
        nopages_pdf(os.path.join(folder, "nopages.pdf"))
    if "bomb" in wanted:
        bomb_pdf(os.path.join(folder, "bomb.pdf"))
    if "looping" in wanted:
        looping_pdf(os.path.join(folder, "looping.pdf"))
    if "unicode" in wanted:
        unicode_pdf(os.path.join(folder, "unicode.pdf"))
    if "manypages" in wanted:
        manypages_pdf(os.path.join(folder, "manypages.pdf"))


if __name__ == "__main__":
    main()
