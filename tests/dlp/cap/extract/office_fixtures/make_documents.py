#!/usr/bin/python3
"""Writes the Office, OpenDocument, XHTML and Exchange documents of the extraction
oracle tests into a folder: make_documents.py FOLDER NAME...

python-docx and openpyxl make the Office files; what they cannot write (comments,
shared strings, rich runs) is added with zipfile, as are the presentation, the
OpenDocument text and the Exchange response. Every text is fixed, so the same names give the same words.
"""

import base64
import datetime
import re
import sys
import zipfile

CARD = "4111 1111 1111 1111"
FIXED_TIME = datetime.datetime(2024, 3, 1, 9, 30, 0)

W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
COMMENTS_TYPE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments"
COMMENTS_CONTENT_TYPE = "application/vnd.openxmlformats-officedocument.wordprocessingml.comments+xml"
SST_TYPE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings"
SST_CONTENT_TYPE = "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"
SML_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
CUSTOM_TYPE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/custom-properties"
CUSTOM_CONTENT_TYPE = "application/vnd.openxmlformats-officedocument.custom-properties+xml"


def rewrite_zip(path, replace, insert_after=None):
    """Copies the package at `path` member by member in its order, with the bytes of
    the members named in `replace` swapped; `insert_after` maps a member name to new
    (name, bytes) members written right after it."""
    with zipfile.ZipFile(path) as source:
        members = [(info, source.read(info.filename)) for info in source.infolist()]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as target:
        for info, data in members:
            target.writestr(info, replace.get(info.filename, data), zipfile.ZIP_DEFLATED)
            for name, extra in (insert_after or {}).get(info.filename, []):
                target.writestr(name, extra, zipfile.ZIP_DEFLATED)


def add_override(content_types, part_name, content_type):
    override = '<Override PartName="/%s" ContentType="%s"/>' % (part_name, content_type)
    return content_types.replace(b"</Types>", override.encode() + b"</Types>")


def add_relationship(rels, rel_id, rel_type, target):
    relationship = '<Relationship Id="%s" Type="%s" Target="%s"/>' % (rel_id, rel_type, target)
    return rels.replace(b"</Relationships>", relationship.encode() + b"</Relationships>")


def set_core_properties(document, **values):
    core = document.core_properties
    for name, value in values.items():
        setattr(core, name, value)
    core.created = FIXED_TIME
    core.modified = FIXED_TIME
    core.revision = 3


def make_words_docx(path):
    import docx

    document = docx.Document()
    document.add_paragraph("Quarterly report for the northern region")
    paragraph = document.add_paragraph()
    # Runs with edge spaces are written with xml:space="preserve".
    paragraph.add_run("Revenue grew ")
    paragraph.add_run("by twelve percent").bold = True
    paragraph.add_run(" in spring, ")
    paragraph.add_run("mostly online.")
    document.add_paragraph("Gr\u00fc\u00dfe aus M\u00fcnchen und \u6771\u4eac\u90fd")
    tabbed = document.add_paragraph("Name")
    tabbed.add_run().add_tab()
    tabbed.add_run("Value")
    document.add_paragraph("")
    document.add_paragraph("Contact   Ann Example,  phone 202 555 0143")
    document.sections[0].header.paragraphs[0].text = "Confidential header text"
    set_core_properties(document, title="Budget", author="Ann", subject="Planning 2024",
                        keywords="budget, plan", comments="Draft for review", category="Finance",
                        last_modified_by="Bob")
    document.save(path)
    with zipfile.ZipFile(path) as package:
        content_types = package.read("[Content_Types].xml")
        rels = package.read("_rels/.rels")
    rewrite_zip(path, {
        "[Content_Types].xml": add_override(content_types, "docProps/custom.xml", CUSTOM_CONTENT_TYPE),
        "_rels/.rels": add_relationship(rels, "rIdCustom1", CUSTOM_TYPE, "docProps/custom.xml"),
    }, {"docProps/app.xml": [("docProps/custom.xml", CUSTOM_XML.encode())]})


# Custom document properties as word processors write them (python-docx has no API for them).
CUSTOM_XML = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    '<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/custom-properties" '
    'xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes">'
    '<property fmtid="{D5CDD505-2E9C-101B-9397-08002B2CF9AE}" pid="2" name="Client"><vt:lpwstr>ACME</vt:lpwstr>'
    '</property><property fmtid="{D5CDD505-2E9C-101B-9397-08002B2CF9AE}" pid="3" name="Contract number">'
    '<vt:i4>20417</vt:i4></property></Properties>')


COMMENTS_XML = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    '<w:comments xmlns:w="%s"><w:comment w:id="0" w:author="Reviewer" w:initials="R">'
    '<w:p><w:r><w:t>Comment card %s please check</w:t></w:r></w:p></w:comment></w:comments>' % (W_NS, CARD))


def make_cards_docx(path):
    import docx

    document = docx.Document()
    document.add_paragraph("Body text before the number")
    document.add_paragraph("Body card %s on file" % CARD)
    document.sections[0].header.paragraphs[0].text = "Header card %s" % CARD
    set_core_properties(document, title="Cards", comments="Properties card %s" % CARD)
    document.save(path)
    with zipfile.ZipFile(path) as package:
        content_types = package.read("[Content_Types].xml")
        rels = package.read("word/_rels/document.xml.rels")
    rewrite_zip(path, {
        "[Content_Types].xml": add_override(content_types, "word/comments.xml", COMMENTS_CONTENT_TYPE),
        "word/_rels/document.xml.rels": add_relationship(rels, "rIdComments1", COMMENTS_TYPE, "comments.xml"),
    }, {"word/document.xml": [("word/comments.xml", COMMENTS_XML.encode())]})


def shared_strings_xml(items):
    body = "".join("<si>%s</si>" % item for item in items)
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<sst xmlns="%s" count="%d" uniqueCount="%d">%s</sst>' % (SML_NS, len(items), len(items), body))


def with_shared_strings(path, rich=None, straddle_at=None):
    """Turns the inline strings that openpyxl writes into a shared-string table.
    `rich` maps a plain string to its <si> content made of runs; `straddle_at`
    lengthens the first string until that byte offset of the part falls inside a
    string's text."""
    with zipfile.ZipFile(path) as package:
        names = package.namelist()
        content_types = package.read("[Content_Types].xml")
        rels = package.read("xl/_rels/workbook.xml.rels")
        sheets = {name: package.read(name).decode() for name in names if name.startswith("xl/worksheets/sheet")}
    strings = []
    inline = re.compile(r'<c r="([A-Z]+[0-9]+)"([^>]*) t="inlineStr"><is><t>(.*?)</t></is></c>')

    def to_shared(match):
        text = match.group(3)
        if text not in strings:
            strings.append(text)
        return '<c r="%s"%s t="s"><v>%d</v></c>' % (match.group(1), match.group(2), strings.index(text))

    sheets = {name: inline.sub(to_shared, xml) for name, xml in sheets.items()}

    def items():
        return [(rich or {}).get(s, "<t>%s</t>" % s) for s in strings]

    if straddle_at is not None:
        for _ in range(400):
            xml = shared_strings_xml(items())
            opening = xml.rfind("<t>", 0, straddle_at)
            if opening > xml.rfind("</t>", 0, straddle_at) and opening + 3 < straddle_at:
                break
            strings[0] += "x"
        else:
            raise SystemExit("no string straddles byte %d" % straddle_at)
    replace = {name: sheet.encode() for name, sheet in sheets.items()}
    replace["[Content_Types].xml"] = add_override(content_types, "xl/sharedStrings.xml", SST_CONTENT_TYPE)
    replace["xl/_rels/workbook.xml.rels"] = add_relationship(rels, "rIdStrings1", SST_TYPE, "sharedStrings.xml")
    rewrite_zip(path, replace, {"xl/_rels/workbook.xml.rels": [("xl/sharedStrings.xml",
                                                                 shared_strings_xml(items()).encode())]})
    return strings


def make_book_xlsx(path):
    import openpyxl
    from openpyxl.chart import BarChart, Reference

    workbook = openpyxl.Workbook()
    sheet = workbook.active
    sheet.title = "Sales"
    sheet.append(["Region", "Units", "Price"])
    sheet.append(["North", 42, 3.25])
    sheet.append(["South", 17, 12.5])
    sheet.append(["North", 8, 1000000])
    sheet.append(["Rich label", 5, 0.5])
    sheet.append(["Customer card " + CARD, None, 7])
    chart = BarChart()
    chart.title = "Units by region"
    chart.y_axis.title = "Units sold"
    chart.add_data(Reference(sheet, min_col=2, min_row=1, max_row=5), titles_from_data=True)
    chart.set_categories(Reference(sheet, min_col=1, min_row=2, max_row=5))
    sheet.add_chart(chart, "E2")
    second = workbook.create_sheet("Notes")
    second.append(["Remarks", "Checked by Ann"])
    second.append([None, "Region"])
    workbook.save(path)
    # The label is stored as two formatted runs, as spreadsheet programs write it.
    with_shared_strings(path, rich={"Rich label": '<r><rPr><b/></rPr><t>Rich</t></r><r><t xml:space="preserve">'
                                                  ' label</t></r>'})


def make_excel_layout_xlsx(path):
    """The workbook of make_book_xlsx laid out as spreadsheet programs write it: every
    XML part with a declaration, the content types and all relationship parts ahead
    of the parts they describe."""
    make_book_xlsx(path)
    with zipfile.ZipFile(path) as source:
        members = [(name, source.read(name)) for name in source.namelist()]
    declaration = b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'

    def rank(member):
        name = member[0]
        return 0 if name == "[Content_Types].xml" else 1 if name.endswith(".rels") else 2

    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as target:
        for name, data in sorted(members, key=rank):
            if name.endswith((".xml", ".rels")) and not data.startswith(b"<?xml"):
                data = declaration + data
            target.writestr(name, data)


def make_straddle_xlsx(path):
    import openpyxl

    workbook = openpyxl.Workbook()
    sheet = workbook.active
    words = ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel"]
    for i in range(160):
        label = "Entry%03d %s" % (i, " ".join(words[(i + k) % len(words)] for k in range(1 + i % 5)))
        sheet.append([label, i])
    workbook.save(path)
    with_shared_strings(path, straddle_at=3072)



PML_NS = "http://schemas.openxmlformats.org/presentationml/2006/main"
DML_NS = "http://schemas.openxmlformats.org/drawingml/2006/main"
OFFICE_REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
OFFICE_REL_TYPE = OFFICE_REL_NS + "/"
PML_CONTENT_TYPE = "application/vnd.openxmlformats-officedocument.presentationml."
XML_DECLARATION = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'
PPTX_NAMESPACES = 'xmlns:a="%s" xmlns:r="%s" xmlns:p="%s"' % (DML_NS, OFFICE_REL_NS, PML_NS)

# The words of each slide as runs of paragraphs; a run ends at a space, as
# presentation programs split text where its formatting changes.
SLIDES = [
    [["Quarterly ", "results"], ["Revenue grew ", "by twelve percent ", "in spring"],
     ["Gr\u00fc\u00dfe aus M\u00fcnchen und \u6771\u4eac\u90fd"]],
    [["Payment details"], ["Customer card %s on file" % CARD], ["Contact Ann Example, phone 202 555 0143"]],
]


def xml_escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def relationships_xml(relationships):
    body = "".join('<Relationship Id="%s" Type="%s%s" Target="%s"/>' % (rel_id, OFFICE_REL_TYPE, kind, target)
                   for rel_id, kind, target in relationships)
    return XML_DECLARATION + '<Relationships xmlns="%s">%s</Relationships>' % (REL_NS, body)


def shape_xml(shape_id, name, placeholder, paragraphs):
    body = "".join("<a:p>%s</a:p>" % "".join(
        '<a:r><a:rPr lang="en-US" dirty="0"/><a:t>%s</a:t></a:r>' % xml_escape(run) for run in runs)
        for runs in paragraphs)
    return ('<p:sp><p:nvSpPr><p:cNvPr id="%d" name="%s"/><p:cNvSpPr><a:spLocks noGrp="1"/></p:cNvSpPr>'
            '<p:nvPr><p:ph %s/></p:nvPr></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/><a:lstStyle/>%s</p:txBody>'
            '</p:sp>' % (shape_id, name, placeholder, body or "<a:p><a:endParaRPr lang=\"en-US\"/></a:p>"))


def shape_tree_xml(shapes, attributes=""):
    return ('<p:cSld%s><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>'
            '<p:grpSpPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="0" cy="0"/><a:chOff x="0" y="0"/>'
            '<a:chExt cx="0" cy="0"/></a:xfrm></p:grpSpPr>%s</p:spTree></p:cSld>' % (attributes, "".join(shapes)))


def slide_xml(paragraphs):
    shapes = [shape_xml(2, "Title 1", 'type="title"', paragraphs[:1]),
              shape_xml(3, "Content Placeholder 2", 'idx="1"', paragraphs[1:])]
    return (XML_DECLARATION + '<p:sld %s>%s<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>'
            % (PPTX_NAMESPACES, shape_tree_xml(shapes)))


SLIDE_LAYOUT = (
    XML_DECLARATION + '<p:sldLayout %s type="titleAndObj" preserve="1">' % PPTX_NAMESPACES +
    shape_tree_xml([shape_xml(2, "Title 1", 'type="title"', [])], ' name="Title and Content"') +
    '<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sldLayout>')

SLIDE_MASTER = (
    XML_DECLARATION + '<p:sldMaster %s>' % PPTX_NAMESPACES +
    shape_tree_xml([shape_xml(2, "Title Placeholder 1", 'type="title"', [])]) +
    '<p:clrMap bg1="lt1" tx1="dk1" bg2="lt2" tx2="dk2" accent1="accent1" accent2="accent2" accent3="accent3" '
    'accent4="accent4" accent5="accent5" accent6="accent6" hlink="hlink" folHlink="folHlink"/>'
    '<p:sldLayoutIdLst><p:sldLayoutId id="2147483649" r:id="rId1"/></p:sldLayoutIdLst></p:sldMaster>')


def theme_xml():
    colors = "".join('<a:%s><a:srgbClr val="%s"/></a:%s>' % (name, value, name) for name, value in [
        ("dk1", "000000"), ("lt1", "FFFFFF"), ("dk2", "44546A"), ("lt2", "E7E6E6"), ("accent1", "4472C4"),
        ("accent2", "ED7D31"), ("accent3", "A5A5A5"), ("accent4", "FFC000"), ("accent5", "5B9BD5"),
        ("accent6", "70AD47"), ("hlink", "0563C1"), ("folHlink", "954F72")])
    fonts = '<a:latin typeface="Calibri"/><a:ea typeface=""/><a:cs typeface=""/>'
    fill = '<a:solidFill><a:schemeClr val="phClr"/></a:solidFill>'
    line = '<a:ln w="6350"><a:solidFill><a:schemeClr val="phClr"/></a:solidFill></a:ln>'
    return (XML_DECLARATION + '<a:theme xmlns:a="%s" name="Office Theme"><a:themeElements>' % DML_NS +
            '<a:clrScheme name="Office">%s</a:clrScheme>' % colors +
            '<a:fontScheme name="Office"><a:majorFont>%s</a:majorFont><a:minorFont>%s</a:minorFont></a:fontScheme>'
            % (fonts, fonts) +
            '<a:fmtScheme name="Office"><a:fillStyleLst>%s</a:fillStyleLst><a:lnStyleLst>%s</a:lnStyleLst>'
            '<a:effectStyleLst>%s</a:effectStyleLst><a:bgFillStyleLst>%s</a:bgFillStyleLst></a:fmtScheme>'
            % (fill * 3, line * 3, "<a:effectStyle><a:effectLst/></a:effectStyle>" * 3, fill * 3) +
            '</a:themeElements></a:theme>')


PPTX_CORE = (
    XML_DECLARATION +
    '<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" '
    'xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" '
    'xmlns:dcmitype="http://purl.org/dc/dcmitype/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">'
    '<dc:title>Sales review</dc:title><dc:creator>Ann Example</dc:creator>'
    '<cp:lastModifiedBy>Bob</cp:lastModifiedBy><cp:revision>2</cp:revision>'
    '<dcterms:created xsi:type="dcterms:W3CDTF">2024-03-01T09:30:00Z</dcterms:created>'
    '<dcterms:modified xsi:type="dcterms:W3CDTF">2024-03-01T09:30:00Z</dcterms:modified>'
    '</cp:coreProperties>')

PPTX_APP = (
    XML_DECLARATION +
    '<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties" '
    'xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes">'
    '<Application>Microsoft Office PowerPoint</Application><Slides>2</Slides><Notes>0</Notes>'
    '<PresentationFormat>Widescreen</PresentationFormat></Properties>')


def make_slides_pptx(path):
    """A presentation laid out as PowerPoint writes it, made by hand: the content types
    and package relationships first, each slide's relationships ahead of the slides,
    then layout, master and theme, and the document properties last."""
    slide_names = ["ppt/slides/slide%d.xml" % (i + 1) for i in range(len(SLIDES))]
    overrides = [("/ppt/presentation.xml", PML_CONTENT_TYPE + "presentation.main+xml")]
    overrides += [("/" + name, PML_CONTENT_TYPE + "slide+xml") for name in slide_names]
    overrides += [
        ("/ppt/slideMasters/slideMaster1.xml", PML_CONTENT_TYPE + "slideMaster+xml"),
        ("/ppt/slideLayouts/slideLayout1.xml", PML_CONTENT_TYPE + "slideLayout+xml"),
        ("/ppt/theme/theme1.xml", "application/vnd.openxmlformats-officedocument.theme+xml"),
        ("/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml"),
        ("/docProps/app.xml", "application/vnd.openxmlformats-officedocument.extended-properties+xml"),
    ]
    content_types = (
        XML_DECLARATION + '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/>' +
        "".join('<Override PartName="%s" ContentType="%s"/>' % override for override in overrides) + '</Types>')
    package_rels = XML_DECLARATION + (
        '<Relationships xmlns="%s">'
        '<Relationship Id="rId3" Type="%s/extended-properties" Target="docProps/app.xml"/>'
        '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/'
        'core-properties" Target="docProps/core.xml"/>'
        '<Relationship Id="rId1" Type="%s/officeDocument" Target="ppt/presentation.xml"/>'
        '</Relationships>' % (REL_NS, OFFICE_REL_NS, OFFICE_REL_NS))
    presentation_rels = [("rId1", "slideMaster", "slideMasters/slideMaster1.xml"),
                         ("rId%d" % (len(SLIDES) + 2), "theme", "theme/theme1.xml")]
    presentation_rels[1:1] = [("rId%d" % (i + 2), "slide", "slides/slide%d.xml" % (i + 1)) for i in range(len(SLIDES))]
    presentation = (
        XML_DECLARATION + '<p:presentation %s saveSubsetFonts="1">' % PPTX_NAMESPACES +
        '<p:sldMasterIdLst><p:sldMasterId id="2147483648" r:id="rId1"/></p:sldMasterIdLst><p:sldIdLst>' +
        "".join('<p:sldId id="%d" r:id="rId%d"/>' % (256 + i, i + 2) for i in range(len(SLIDES))) +
        '</p:sldIdLst><p:sldSz cx="12192000" cy="6858000"/><p:notesSz cx="6858000" cy="9144000"/>'
        '</p:presentation>')
    layout_rels = [("rId1", "slideLayout", "../slideLayouts/slideLayout1.xml")]
    members = [("[Content_Types].xml", content_types), ("_rels/.rels", package_rels)]
    members += [("ppt/slides/_rels/slide%d.xml.rels" % (i + 1), relationships_xml(layout_rels))
                for i in range(len(SLIDES))]
    members += [("ppt/_rels/presentation.xml.rels", relationships_xml(presentation_rels)),
                ("ppt/presentation.xml", presentation)]
    members += [(name, slide_xml(paragraphs)) for name, paragraphs in zip(slide_names, SLIDES)]
    members += [
        ("ppt/slideLayouts/_rels/slideLayout1.xml.rels",
         relationships_xml([("rId1", "slideMaster", "../slideMasters/slideMaster1.xml")])),
        ("ppt/slideMasters/_rels/slideMaster1.xml.rels",
         relationships_xml([("rId1", "slideLayout", "../slideLayouts/slideLayout1.xml"),
                            ("rId2", "theme", "../theme/theme1.xml")])),
        ("ppt/slideMasters/slideMaster1.xml", SLIDE_MASTER),
        ("ppt/slideLayouts/slideLayout1.xml", SLIDE_LAYOUT),
        ("ppt/theme/theme1.xml", theme_xml()),
        ("docProps/core.xml", PPTX_CORE),
        ("docProps/app.xml", PPTX_APP),
    ]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as package:
        for name, text in members:
            package.writestr(zipfile.ZipInfo(name, FIXED_TIME.timetuple()[:6]), text.encode(), zipfile.ZIP_DEFLATED)


ODT_MANIFEST = (
    '<?xml version="1.0" encoding="UTF-8"?>\n'
    '<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">'
    '<manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.text"/>'
    '<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>'
    '<manifest:file-entry manifest:full-path="meta.xml" manifest:media-type="text/xml"/>'
    '</manifest:manifest>')

ODT_META = (
    '<?xml version="1.0" encoding="UTF-8"?>\n'
    '<office:document-meta xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
    'xmlns:meta="urn:oasis:names:tc:opendocument:xmlns:meta:1.0" xmlns:dc="http://purl.org/dc/elements/1.1/" '
    'office:version="1.2"><office:meta>'
    '<meta:generator>HandWritten/1.0</meta:generator>'
    '<dc:title>Moon plan</dc:title>'
    '<dc:creator>Ann Example</dc:creator>'
    '<meta:document-statistic meta:page-count="1" meta:word-count="12"/>'
    '<meta:user-defined meta:name="Project" meta:value-type="string">Apollo</meta:user-defined>'
    '<meta:user-defined meta:name="Budget code">BX 7</meta:user-defined>'
    '</office:meta></office:document-meta>')

ODT_CONTENT = (
    '<?xml version="1.0" encoding="UTF-8"?>\n'
    '<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
    'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2">'
    '<office:body><office:text>'
    '<text:h text:outline-level="1">Mission overview</text:h>'
    '<text:p text:style-name="Standard">Launch window opens in <text:span text:style-name="T1">July</text:span>'
    ' next year.</text:p>'
    '<text:p>Crew<text:tab/>three people</text:p>'
    '<text:p/>'
    '<text:p>Budget holder card %s</text:p>'
    '<text:list><text:list-item><text:p>First item</text:p></text:list-item>'
    '<text:list-item><text:p>Second item</text:p></text:list-item></text:list>'
    '</office:text></office:body></office:document-content>' % CARD)


def make_odt(path):
    with zipfile.ZipFile(path, "w") as package:
        package.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.text",
                         zipfile.ZIP_STORED)
        package.writestr("META-INF/manifest.xml", ODT_MANIFEST, zipfile.ZIP_DEFLATED)
        package.writestr("meta.xml", ODT_META, zipfile.ZIP_DEFLATED)
        package.writestr("content.xml", ODT_CONTENT, zipfile.ZIP_DEFLATED)


XHTML = (
    '<?xml version="1.0" encoding="UTF-8"?>\n'
    '<!DOCTYPE html>\n'
    '<html xmlns="http://www.w3.org/1999/xhtml" lang="en">\n'
    '<head><meta charset="UTF-8"/><title>Account overview</title></head>\n'
    '<body>\n'
    '  <!-- navigation was removed -->\n'
    '  <h1>Customer   account</h1>\n'
    '  <p>Holder: <b>Ann Example</b> since 2019.</p>\n'
    '  <table><tr><th>Card</th><th>Limit</th></tr>'
    '<tr><td>%s</td><td>5000</td></tr></table>\n'
    '  <ul><li>Stra\u00dfe 5</li><li>K\u00f6ln</li></ul>\n'
    '  <p>Line one<br/>line two<br />line three</p>\n'
    '</body>\n'
    '</html>\n' % CARD)

EML = (
    "From: Ann Example <ann@example.com>\r\n"
    "To: Bob Example <bob@example.com>\r\n"
    "Subject: Payment details\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "Hello Bob,\r\n"
    "\r\n"
    "please charge the card %s for the order.\r\n"
    "Regards, Ann\r\n" % CARD)

GETITEM = (
    '<?xml version="1.0" encoding="utf-8"?>'
    '<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Header>'
    '<h:ServerVersionInfo MajorVersion="15" MinorVersion="1" MajorBuildNumber="2507" MinorBuildNumber="6" '
    'xmlns:h="http://schemas.microsoft.com/exchange/services/2006/types" '
    'xmlns="http://schemas.microsoft.com/exchange/services/2006/types"/></s:Header><s:Body>'
    '<m:GetItemResponse xmlns:m="http://schemas.microsoft.com/exchange/services/2006/messages" '
    'xmlns:t="http://schemas.microsoft.com/exchange/services/2006/types"><m:ResponseMessages>'
    '<m:GetItemResponseMessage ResponseClass="Success"><m:ResponseCode>NoError</m:ResponseCode><m:Items>'
    '<t:Message><t:MimeContent CharacterSet="UTF-8">%s</t:MimeContent>'
    '<t:ItemId Id="AAMkAGI2TG93AAA=" ChangeKey="CQAAABYAAAA"/>'
    '<t:Subject>Outside marker zq7</t:Subject></t:Message>'
    '</m:Items></m:GetItemResponseMessage></m:ResponseMessages></m:GetItemResponse></s:Body></s:Envelope>')


def make_getitem(path):
    with open(path.replace(".xml", ".eml"), "wb") as message:
        message.write(EML.encode())
    with open(path, "wb") as response:
        response.write((GETITEM % base64.b64encode(EML.encode()).decode()).encode())


def make_xhtml(path):
    with open(path, "wb") as page:
        page.write(XHTML.encode())


MAKERS = {
    "words.docx": make_words_docx,
    "cards.docx": make_cards_docx,
    "book.xlsx": make_book_xlsx,
    "excel.xlsx": make_excel_layout_xlsx,
    "straddle.xlsx": make_straddle_xlsx,
    "slides.pptx": make_slides_pptx,
    "text.odt": make_odt,
    "page.xhtml": make_xhtml,
    "getitem.xml": make_getitem,
}


def main():
    folder = sys.argv[1]
    for name in sys.argv[2:]:
        MAKERS[name](folder + "/" + name)


if __name__ == "__main__":
    main()
