import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import type { TestProject } from 'vitest/node';
import { createFakeBridge } from './fake-bridge';

// The content-security policy the desktop shell sends with the page; the browser tests serve it too, so
// an inline script or a stray connection fails here as it would in the window.
export const CONTENT_SECURITY_POLICY =
  "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost";

/** The development pages beside the page: the kit, the chart, the stock stream and the screens on fake data. */
export const SAMPLE_PAGES = ['kit-sample', 'chart-sample', 'stock-sample', 'screens-sample'] as const;

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

export default async function setup(project: TestProject) {
  const root = fileURLToPath(new URL('..', import.meta.url));
  const outDir = await mkdtemp(join(tmpdir(), 'strovant-ui-e2e-'));
  // The page and, beside it, the sample pages the tests open (the release build leaves those out).
  const page = (name: string) => join(root, `${name}.html`);
  const input = Object.fromEntries(['index', ...SAMPLE_PAGES].map((name) => [name, page(name)]));
  await build({ root, logLevel: 'warn', build: { outDir, emptyOutDir: true, rollupOptions: { input } } });

  const fakeBridge = createFakeBridge();
  const server = createServer(async (request, response) => {
    if (await fakeBridge(request, response)) return;
    if (request.url === '/favicon.ico') {
      response.writeHead(204).end(); // the browser asks for it by itself; the page names none
      return;
    }
    const path = normalize(decodeURIComponent(new URL(request.url ?? '/', 'http://x').pathname));
    const file = join(outDir, path === '/' ? 'index.html' : path);
    if (!file.startsWith(outDir)) {
      response.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      response.writeHead(200, {
        'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream',
        'Content-Security-Policy': CONTENT_SECURITY_POLICY,
      });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address() as AddressInfo;
  project.provide('baseUrl', `http://127.0.0.1:${port}`);

  return async () => {
    server.closeAllConnections();
    await new Promise((done) => server.close(done));
    await rm(outDir, { recursive: true, force: true });
  };
}

declare module 'vitest' {
  export interface ProvidedContext {
    baseUrl: string;
  }
}
