#!/usr/bin/env python3
"""A local HTTPS stand-in for outside web sites in end-to-end tests.

It makes a throw-away certificate authority and a server certificate for the given host names in a
folder (with the openssl tool), then serves fixture routes on 127.0.0.1. Nothing here reaches the
network. The program trusts the authority only in test-hook builds (VELORIN_TEST_CA_FILE).

Routes file (JSON): {"/path": {route}, ...}; a route is matched on the path without the query, and the
route "*" answers every other path. Route options:
  status      HTTP status (default 200)
  headers     {"Name": "value"} (Content-Type defaults to text/html; charset=utf-8)
  body        text of the body (or body_file: a file to send)
  chunks      list of texts sent with chunked transfer coding, one chunk each (instead of body)
  delay_ms    wait before the status line
  chunk_delay_ms  wait between chunks
  stall       true: send the headers (and the first chunk, if any) and then nothing until the client goes
  truncate    true: send the headers and half the body, then close the connection
  drop        true: close the connection without answering (a browser shows its error page)
  switch      {"file": path, "routes": {name: route}}: answers with the route the file names at that moment
The routes file is read again when it changes, so one stand-in can serve a test's successive answers.
Every request is printed on standard output as one JSON line {"method", "path", "host"}; the first line
printed is {"port": n, "ca": path}.
"""
import argparse
import http.server
import json
import os
import socketserver
import ssl
import subprocess
import sys
import threading
import time


def make_authority(folder, hosts):
    os.makedirs(folder, exist_ok=True)
    ca_key, ca_cert = os.path.join(folder, 'ca.key'), os.path.join(folder, 'ca.pem')
    key, csr, cert = (os.path.join(folder, name) for name in ('server.key', 'server.csr', 'server.pem'))
    ext = os.path.join(folder, 'server.ext')
    run = lambda *args: subprocess.run(['openssl', *args], check=True, capture_output=True)
    run('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', ca_key, '-out', ca_cert, '-days', '2',
        '-subj', '/CN=Velorin test authority', '-addext', 'basicConstraints=critical,CA:TRUE',
        '-addext', 'keyUsage=critical,keyCertSign,cRLSign')
    run('req', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', csr, '-subj', '/CN=' + hosts[0])
    with open(ext, 'w') as out:
        names = ','.join(['DNS:' + host for host in hosts] + ['IP:127.0.0.1'])
        out.write('subjectAltName=' + names + '\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n')
    run('x509', '-req', '-in', csr, '-CA', ca_cert, '-CAkey', ca_key, '-CAcreateserial', '-out', cert,
        '-days', '2', '-extfile', ext)
    return ca_cert, cert, key


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    routes = {}
    routes_file = None
    routes_stamp = None
    lock = threading.Lock()

    @classmethod
    def current_routes(cls):
        with cls.lock:
            stamp = os.stat(cls.routes_file).st_mtime_ns
            if stamp != cls.routes_stamp:
                with open(cls.routes_file) as source:
                    cls.routes = json.load(source)
                cls.routes_stamp = stamp
            return cls.routes

    def log_message(self, *args):
        pass

    def answer(self):
        path = self.path.split('?', 1)[0]
        with Handler.lock:
            print(json.dumps({'method': self.command, 'path': self.path, 'host': self.headers.get('Host', '')}),
                  flush=True)
        routes = self.current_routes()
        route = routes.get(path) or routes.get('*') or {'status': 404, 'body': 'not found'}
        if 'switch' in route:
            with open(route['switch']['file']) as chosen:
                route = route['switch']['routes'][chosen.read().strip()]
        time.sleep(route.get('delay_ms', 0) / 1000)
        if route.get('drop'):
            self.close_connection = True
            return
        self.send_response(route.get('status', 200))
        headers = {'Content-Type': 'text/html; charset=utf-8', **route.get('headers', {})}
        for name, value in headers.items():
            self.send_header(name, value)
        chunks = route.get('chunks')
        if chunks is not None:
            self.send_header('Transfer-Encoding', 'chunked')
        else:
            if 'body_file' in route:
                with open(route['body_file'], 'rb') as source:
                    body = source.read()
            else:
                body = route.get('body', '').encode()
            self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        if self.command == 'HEAD':
            return
        if chunks is None:
            if route.get('truncate'):
                self.wfile.write(body[: len(body) // 2])
                self.wfile.flush()
                self.close_connection = True
                return
            if route.get('stall'):
                self.wfile.write(body[: len(body) // 2])
                self.wfile.flush()
                self.stall()
                return
            self.wfile.write(body)
            return
        for i, chunk in enumerate(chunks):
            data = chunk.encode()
            self.wfile.write(b'%x\r\n%s\r\n' % (len(data), data))
            self.wfile.flush()
            if route.get('stall'):
                self.stall()
                return
            if i + 1 < len(chunks):
                time.sleep(route.get('chunk_delay_ms', 0) / 1000)
        self.wfile.write(b'0\r\n\r\n')

    def stall(self):
        # Nothing more until the client gives up and closes.
        self.close_connection = True
        try:
            while self.connection.recv(1024):
                pass
        except OSError:
            pass

    do_GET = do_POST = do_HEAD = answer


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--routes', required=True, help='the routes file (JSON)')
    parser.add_argument('--folder', required=True, help='where the authority and certificate are made')
    parser.add_argument('--host', action='append', default=[], help='a host name the certificate names')
    parser.add_argument('--port', type=int, default=0)
    options = parser.parse_args()
    Handler.routes_file = options.routes
    Handler.current_routes()
    ca_cert, cert, key = make_authority(options.folder, options.host or ['localhost'])
    server = Server(('127.0.0.1', options.port), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(json.dumps({'port': server.server_address[1], 'ca': ca_cert}), flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == '__main__':
    sys.exit(main())
