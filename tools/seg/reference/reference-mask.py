#!/usr/bin/env python3
"""The reference solution's mask for one frame, from the segmentation npm package run in
headless Chromium.

  reference-mask.py --package DIR --model 0|1 --width W --height H frame.rgb mask.gray

frame.rgb holds W x H pixels of 8-bit R, G, B; mask.gray receives W x H bytes, the mask's
0...255. The package's files and the page are served on a loopback port for that one run.
Exits 1 with a message when the browser fails or takes longer than --timeout seconds.
"""
import argparse
import http.server
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
TYPES = {'.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm'}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--package', required=True)
    parser.add_argument('--model', type=int, choices=(0, 1), required=True)
    parser.add_argument('--width', type=int, required=True)
    parser.add_argument('--height', type=int, required=True)
    parser.add_argument('--chromium', default='/usr/bin/chromium')
    parser.add_argument('--timeout', type=float, default=45)
    parser.add_argument('frame')
    parser.add_argument('mask')
    args = parser.parse_args()

    with open(args.frame, 'rb') as f:
        frame = f.read()
    files = {'reference-page.html': os.path.join(HERE, 'reference-page.html')}
    for name in os.listdir(args.package):
        files[name] = os.path.join(args.package, name)
    posted = {}
    finished = threading.Event()

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *_):
            pass

        def reply(self, body, kind='application/octet-stream', code=200):
            self.send_response(code)
            self.send_header('Content-Type', kind)
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            name = self.path.split('?')[0].lstrip('/')
            if name == 'frame.rgb':
                return self.reply(frame)
            path = files.get(name)
            if path is None or not os.path.isfile(path):
                return self.reply(b'', code=404)
            with open(path, 'rb') as f:
                self.reply(f.read(), TYPES.get(os.path.splitext(name)[1], 'application/octet-stream'))

        def do_POST(self):
            length = int(self.headers.get('Content-Length', '0'))
            posted[self.path] = self.rfile.read(length)
            self.reply(b'')
            if self.path == '/done':
                finished.set()

    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    profile = tempfile.mkdtemp(prefix='dorediz-reference-')
    url = (f'http://127.0.0.1:{server.server_address[1]}/reference-page.html'
           f'?model={args.model}&w={args.width}&h={args.height}')
    # Software WebGL: the solution converts the frame on the graphics side even when the
    # model runs on the CPU.
    browser = subprocess.Popen(
        [args.chromium, '--headless', '--no-sandbox', '--use-angle=swiftshader',
         '--enable-unsafe-swiftshader', '--no-first-run', '--disable-extensions', '--mute-audio',
         f'--user-data-dir={profile}', url],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        start_new_session=True)
    try:
        done = finished.wait(args.timeout)
    finally:
        try:
            os.killpg(browser.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        browser.wait()
        server.shutdown()
        shutil.rmtree(profile, ignore_errors=True)
    if not done:
        print(f'reference-mask: no answer within {args.timeout} s', file=sys.stderr)
        return 1
    if posted.get('/done') != b'ok':
        print('reference-mask: ' + posted.get('/done', b'').decode(errors='replace'), file=sys.stderr)
        return 1
    mask = posted.get('/mask', b'')
    if len(mask) != args.width * args.height:
        print(f'reference-mask: mask has {len(mask)} bytes', file=sys.stderr)
        return 1
    with open(args.mask, 'wb') as f:
        f.write(mask)
    return 0


if __name__ == '__main__':
    sys.exit(main())
