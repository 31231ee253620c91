// A tiny static server for the panel's files on 127.0.0.1, sending the same content security
// policy as the program (with this server's own origin in place of the IPC origin), so the
// tests see what the page may and may not do inside the program.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import path from "node:path";

export const POLICY =
  "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self'";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
};

// Serves the files of `root` (no listing, no folders below it). Resolves to
// { url, requests, close }: `requests` lists every path asked for, in order.
export async function serve(root) {
  const requests = [];
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const name = url.pathname === "/" ? "index.html" : url.pathname.slice(1);
    requests.push(url.pathname);
    if (url.pathname === "/favicon.ico") {
      res.writeHead(204).end(); // the browser asks on its own; the page names no icon
      return;
    }
    const type = TYPES[path.extname(name)];
    if (req.method !== "GET" || !type || name.includes("/") || name.includes("\\")) {
      res.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(path.join(root, name));
      res.writeHead(200, {
        "Content-Type": type,
        "Content-Security-Policy": POLICY,
        "Cache-Control": "no-store",
      });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
