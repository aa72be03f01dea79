"""The delimiter rule that validators and keyword checks share, and digit tests."""

# 0x00, 0x01, white space, '"', "'", ',', ':', '<', '=', '>' and 0x7B to 0xFF.
DELIMITERS = frozenset([0x00, 0x01, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x22, 0x27, 0x2C, 0x3A, 0x3C, 0x3D, 0x3E] +
                       list(range(0x7B, 0x100)))


def ends_identifier(text, position):
    """The end of the text, or one delimiter byte, at position."""
    return position == len(text) or text[position] in DELIMITERS


def is_digit(text, position):
    return 0 <= position < len(text) and 0x30 <= text[position] <= 0x39
