"""Writes the images the OCR tests read into the folder given as the only
argument: text drawn with DejaVu Sans by Pillow at several resolutions and
polarities, a table, a blank page, a single shape, a sliver, a file that is no
image and a PNG whose header announces 20,000 x 20,000 pixels."""

import struct
import sys
import zlib
from pathlib import Path

from PIL import Image, ImageDraw, ImageFont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
LINES = ["Quarterly invoice 48213", "Northwind Traders Limited", "Payment due Friday"]


def text_page(scale, ink=0, paper=255):
    """Three lines of 12-point text on a page 4 inches wide at 300 dpi / scale."""
    font = ImageFont.truetype(FONT, 50 // scale)
    image = Image.new("L", (1200 // scale, 420 // scale), paper)
    draw = ImageDraw.Draw(image)
    for number, line in enumerate(LINES):
        draw.text((60 // scale, (60 + 110 * number) // scale), line, font=font, fill=ink)
    return image


def table_page():
    """The same lines in the cells of a table with ruled borders."""
    font = ImageFont.truetype(FONT, 44)
    image = Image.new("L", (1400, 560), 255)
    draw = ImageDraw.Draw(image)
    draw.rectangle((20, 20, 1380, 540), outline=0, width=4)
    for row in range(1, 3):
        draw.line((20, 20 + 173 * row, 1380, 20 + 173 * row), fill=0, width=4)
    for number, line in enumerate(LINES):
        draw.text((60, 70 + 173 * number), line, font=font, fill=0)
    return image


def framed_page():
    """One line in a thin frame, small beside its page: the frame encloses the
    line's characters."""
    font = ImageFont.truetype(FONT, 50)
    image = Image.new("L", (1600, 600), 255)
    draw = ImageDraw.Draw(image)
    draw.rectangle((200, 240, 900, 340), outline=0, width=3)
    draw.text((230, 260), "Payment due Friday", font=font, fill=0)
    return image


def png_header_only(width, height):
    """A PNG signature, an IHDR chunk for an 8-bit gray image of the given size
    and IEND: the header of a huge image in a few dozen bytes."""

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IEND", b"")


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    text_page(1).save(out / "text_300.png", dpi=(300, 300))
    text_page(1).save(out / "text_300.bmp")
    text_page(2).save(out / "text_150.png", dpi=(150, 150))
    text_page(1).save(out / "text_no_resolution.png")
    text_page(1, ink=255, paper=0).save(out / "white_on_black.png", dpi=(300, 300))
    table_page().save(out / "table.png", dpi=(300, 300))
    framed_page().save(out / "framed.png", dpi=(300, 300))
    Image.new("L", (1200, 420), 255).save(out / "blank.png", dpi=(300, 300))
    shape = Image.new("L", (1200, 420), 255)
    ImageDraw.Draw(shape).ellipse((400, 100, 700, 300), fill=0)
    shape.save(out / "shape.png", dpi=(300, 300))
    Image.new("L", (2, 100), 0).save(out / "sliver.png", dpi=(300, 300))
    (out / "not_image.png").write_bytes(b"This is plain text, not an image.\n" * 20)
    (out / "huge_header.png").write_bytes(png_header_only(20000, 20000))
    (out / "lines.txt").write_text("\n".join(LINES) + "\n")


if __name__ == "__main__":
    main()
