"""Builds mail messages with Python's email package and prints what it reads back.

Usage: make_messages.py FOLDER

Writes FOLDER/<name>.eml for each message and prints, for each one, a line
    message<TAB><name><TAB><header block length>
followed by one line per leaf part, in the order the parts appear:
    part<TAB><item name><TAB><transfer encoding><TAB><hex of the raw body><TAB><hex of the decoded body>
The item name is the one a part is known by when it is handed on: the filename
parameter of its Content-Disposition, else the name parameter of that field, and
for a part without any header lines the name of the part before it at its level.
Exits with 77 when the email package is missing.
"""

import os
import sys

try:
    import email
    import email.policy
    from email.message import EmailMessage, MIMEPart
except ImportError:
    sys.exit(77)

POLICY = email.policy.SMTP  # CR LF line ends


def text_part(text, filename=None, name=None, cte=None):
    part = MIMEPart(policy=POLICY)
    part.set_content(text, cte=cte) if cte else part.set_content(text)
    if filename is not None:
        part['Content-Disposition'] = 'attachment; filename="%s"' % filename
    elif name is not None:
        part['Content-Disposition'] = 'attachment; name=%s' % name
    return part


def binary_part(data, filename, cte='base64'):
    part = MIMEPart(policy=POLICY)
    part.set_content(data, maintype='application', subtype='octet-stream', filename=filename)
    if cte != 'base64':
        # Same Base64 text, the encoding name written in capitals.
        del part['Content-Transfer-Encoding']
        part['Content-Transfer-Encoding'] = cte
    return part


def headerless_part(text):
    part = MIMEPart(policy=POLICY)
    part.set_payload(text)
    return part


def multipart(subtype, parts, boundary=None, headers=()):
    message = EmailMessage(policy=POLICY)
    for key, value in headers:
        message[key] = value
    message['Content-Type'] = 'multipart/%s' % subtype
    if boundary is not None:
        message.set_boundary(boundary)
    for part in parts:
        message.attach(part)
    if boundary is None:
        message.set_boundary(message.get_boundary() or 'generated-boundary')
    return message


MAIL_HEADERS = (('From', 'sender@example.com'), ('To', 'receiver@example.com'),
                ('Subject', 'Quarterly numbers'), ('Message-ID', '<1@example.com>'))

BINARY = bytes(range(256)) * 40
HEADER_LIMIT = 32000


def messages():
    yield 'mixed', multipart('mixed', [
        text_part('Hello,\r\nthe figures are attached.\r\n'),
        binary_part(BINARY, 'report.pdf'),
        text_part('Card 4111 1111 1111 1111\r\n', filename='card.txt'),
    ], boundary='==quoted boundary==', headers=MAIL_HEADERS)
    yield 'capitals', multipart('mixed', [
        binary_part(b'upper-case encoding name\r\n' * 20, 'upper.bin', cte='BASE64'),
        text_part('named by the name parameter\r\n', name='by-name.txt'),
    ], headers=MAIL_HEADERS)
    inner = multipart('alternative', [
        text_part('plain alternative\r\n'),
        text_part('<p>html alternative</p>\r\n', filename='page.html'),
    ], boundary='inner-boundary')
    yield 'nested', multipart('mixed', [
        text_part('before the nested part\r\n', filename='before.txt'),
        inner,
        headerless_part('a part without header lines\r\n'),
        binary_part(b'after the nested part', 'after.bin'),
    ], boundary='outer-boundary', headers=MAIL_HEADERS)
    yield 'quoted-printable', multipart('mixed', [
        text_part('caf\u00e9 na\u00efve ' * 30 + '\r\n', filename='qp.txt', cte='quoted-printable'),
    ], headers=MAIL_HEADERS)
    # A header block of just under the filter's limit for the message header.
    padded = multipart('mixed', [text_part('under the header limit\r\n', filename='edge.txt')],
                       boundary='edge', headers=MAIL_HEADERS)
    size = len(header_block(padded.as_bytes(policy=POLICY)))
    index = 0
    while True:
        field = 'X-Padding-%d' % index
        line = len(field) + 2 + 60 + 2
        if size + line > HEADER_LIMIT:
            break
        padded[field] = 'p' * 60
        size += line
        index += 1
    yield 'header-edge', padded


def header_block(data):
    return data[:data.index(b'\r\n\r\n') + 4]


def leaves(message, previous, out):
    """Appends (name, encoding, raw, decoded) for the leaf parts of a multipart."""
    for part in message.get_payload():
        if len(part.keys()) == 0:
            name = previous[0]
        else:
            name = (part.get_param('filename', header='content-disposition') or
                    part.get_param('name', header='content-disposition') or '')
        previous[0] = name
        if part.is_multipart():
            # The next level splits it and names its parts itself.
            leaves(part, [''], out)
            continue
        raw = part.get_payload(decode=False).encode('ascii', 'surrogateescape')
        decoded = part.get_payload(decode=True)
        out.append((name, part.get('Content-Transfer-Encoding', ''), raw, decoded))


def main():
    folder = sys.argv[1]
    for name, message in messages():
        data = message.as_bytes(policy=POLICY)
        with open(os.path.join(folder, name + '.eml'), 'wb') as f:
            f.write(data)
        parsed = email.message_from_bytes(data, policy=POLICY)
        print('message\t%s\t%d' % (name, len(header_block(data))))
        parts = []
        leaves(parsed, [''], parts)
        for part_name, encoding, raw, decoded in parts:
            print('part\t%s\t%s\t%s\t%s' % (part_name, encoding, raw.hex(), decoded.hex()))


if __name__ == '__main__':
    main()
