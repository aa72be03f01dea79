"""Writes requests of the network-DLP proxy and prints what Python reads in them.

Usage: make_requests.py FOLDER

Each request is written to FOLDER/<name>.req: the kind line "rizeze auth_req",
a header block, an empty line and the body. Multipart bodies are made by the
email package and read back by it; bodies are hashed by hashlib; transfer
information is written and read by the json module. One line per request:
    request<TAB><name><TAB><hex MD5 of the content, or empty><TAB><many small parts: 0 or 1>
then, for a multipart body, one line per part in body order:
    part<TAB><size><TAB><hex MD5 of the part as sent>
and, for a request with transfer information:
    info<TAB><hex destination><TAB><hex uri><TAB><hex process name>
Exits with 77 when a package is missing.
"""

import os
import sys

try:
    import email
    import email.policy
    import hashlib
    import json
    from email.message import EmailMessage, MIMEPart
except ImportError:
    sys.exit(77)

POLICY = email.policy.SMTP  # CR LF line ends
KIND_LINE = b'rizeze auth_req\r\n'
DESTINATION_KEYS = ('http_host', 'sni', 'dsthost_str', 'ssl_names')


def lines(text, width=60):
    """The text in CR LF lines of `width` characters, so that it is sent as it is."""
    return ''.join(text[i:i + width] + '\r\n' for i in range(0, len(text), width))


def field(name, text, filename=None):
    part = MIMEPart(policy=POLICY)
    part.set_content(text, cte='7bit')
    disposition = 'form-data; name="%s"' % name
    if filename:
        disposition += '; filename="%s"' % filename
    part['Content-Disposition'] = disposition
    return part


def binary(name, data):
    part = MIMEPart(policy=POLICY)
    part.set_content(data, maintype='application', subtype='octet-stream', filename=name)
    return part


def form(parts, subtype='form-data', boundary=None):
    message = EmailMessage(policy=POLICY)
    message['Content-Type'] = 'multipart/%s' % subtype
    for part in parts:
        message.attach(part)
    message.set_boundary(boundary or 'boundary-%d' % len(parts))
    return message


def transfer_info(**keys):
    return ('X-QVP-TransferInfo: %s\r\n' % json.dumps(keys)).encode('ascii')


def multipart_requests():
    yield 'upload', form([
        field('comment', 'quarterly figures\r\n'),
        field('file', 'Card 4111 1111 1111 1111\r\n' * 100, filename='cards.txt'),
        binary('report.bin', bytes(range(256)) * 4),
    ])
    yield 'small-fields', form([field('f%d' % i, lines(('v%02d' % i) * 25)) for i in range(25)])
    yield 'one-larger-field', form([field('f%d' % i, lines('x' * 90)) for i in range(21)] + [field('big', lines('y' * 420))])
    yield 'equal-sizes', form([field('first', lines('a' * 200)), field('second', lines('b' * 200))])
    yield 'mixed-mail', form([
        field('body', 'Hello,\r\nthe figures are attached.\r\n'),
        binary('figures.xlsx', b'PK\x03\x04' + bytes(range(200)) * 30),
    ], subtype='mixed', boundary='==quoted boundary==')


def leaves(message, out):
    for part in message.get_payload():
        if part.is_multipart():
            leaves(part, out)
            continue
        raw = part.get_payload(decode=False).encode('ascii', 'surrogateescape')
        out.append(raw)


def write(folder, name, data):
    with open(os.path.join(folder, name + '.req'), 'wb') as f:
        f.write(data)


def main():
    folder = sys.argv[1]
    for name, message in multipart_requests():
        data = message.as_bytes(policy=POLICY)
        request = KIND_LINE + transfer_info(http_host='upload.example.net', http_method='POST') + data
        write(folder, name, request)
        parsed = email.message_from_bytes(data, policy=POLICY)
        parts = []
        leaves(parsed, parts)
        largest = max(len(part) for part in parts)
        chosen = [part for part in parts if len(part) == largest][-1]
        many_small = 1 if largest <= 399 and len(parts) > 20 else 0
        print('request\t%s\t%s\t%d' % (name, hashlib.md5(chosen).hexdigest(), many_small))
        for part in parts:
            print('part\t%d\t%s' % (len(part), hashlib.md5(part).hexdigest()))

    bodies = {
        'binary-body': bytes(range(256)) * 3 + b'\r\n\r\nafter an empty line\x00',
        'empty-body': b'',
        'text-body': 'caf\u00e9 na\u00efve\r\n'.encode('utf-8') * 50,
    }
    for name, body in bodies.items():
        request = KIND_LINE + b'Content-Type: application/octet-stream\r\n\r\n' + body
        write(folder, name, request)
        print('request\t%s\t%s\t0' % (name, hashlib.md5(body).hexdigest()))

    infos = {
        'host-first': dict(http_host='mail.example.com', sni='sni.example.com', http_uri='/upload?a=1&b="2"',
                           lproc={'exec_path': '/Applications/Safari.app/Contents/MacOS/Safari'}),
        'empty-host': dict(http_host='', sni='sni.example.com', dsthost_str='10.0.0.1',
                           lproc={'exec_path': 'C:\\Program Files\\Tool\\tool.exe'}),
        'host-not-text': dict(http_host=7, sni=['a'], dsthost_str='dst.example.org', ssl_names='names.example.org',
                              lproc={'exec_path': 'bare-name'}),
        'only-ssl-names': dict(ssl_names='caf\u00e9.example', http_uri='/\u00e9t\u00e9/\u4e2d\u6587',
                               lproc={'exec_path': '/usr/bin/caf\u00e9 \u00e9dition'}),
        'none': dict(http_method='POST', lproc='not an object'),
    }
    for ensure_ascii in (True, False):
        for name, keys in infos.items():
            text = json.dumps(keys, ensure_ascii=ensure_ascii)
            case = name + ('-ascii' if ensure_ascii else '-utf8')
            request = KIND_LINE + b'X-QVP-TransferInfo: ' + text.encode('utf-8') + b'\r\n\r\nbody'
            write(folder, case, request)
            decoded = json.loads(text)
            destination = next((decoded[key] for key in DESTINATION_KEYS
                                if isinstance(decoded.get(key), str) and decoded[key]), '')
            uri = decoded.get('http_uri', '')
            process = 'WebProcess'
            if isinstance(decoded.get('lproc'), dict):
                path = decoded['lproc'].get('exec_path', '')
                process = path.replace('\\', '/').rsplit('/', 1)[-1] if isinstance(path, str) else ''
            print('request\t%s\t%s\t0' % (case, hashlib.md5(b'body').hexdigest()))
            print('info\t%s\t%s\t%s' % (destination.encode('utf-8').hex(), uri.encode('utf-8').hex(),
                                        process.encode('utf-8').hex()))


if __name__ == '__main__':
    main()
