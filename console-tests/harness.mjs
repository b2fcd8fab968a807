// A stand-in for the program's console server on the loopback interface: it
// serves the page from the source tree, answers "/api/state" with whatever
// document a test scripts, and records every POST with its headers and body.
import { readFileSync } from "node:fs";
import http from "node:http";
import { fileURLToPath } from "node:url";

import { chromium } from "playwright-core";

const pageFile = fileURLToPath(new URL("../src/console/page.html", import.meta.url));

/// A checksum address from the published EIP-55 examples.
export const walletAddr = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";

/// A complete state document of a wallet with nothing going on yet; tests
/// override the members they are about.
export function stateDoc(overrides = {}) {
  return {
    accepted: 0,
    addr: walletAddr,
    autoClaim: false,
    avgGas: "",
    avgRate: 0,
    cairnBalance: "",
    chainErr: "",
    claimEvery: 6,
    curPending: "",
    devErr: "",
    duty: 100,
    gasPriceHigh: false,
    maxGasPriceGwei: 10,
    tempLimit: 0,
    tempStop: 0,
    instRate: 0,
    keyErr: "",
    keysEncrypted: true,
    logs: [],
    lotsCredited: "",
    lotsProgress: "",
    myWork: "",
    netHash: 0,
    now: 1_700_000_000,
    paused: false,
    ppe: 2,
    prevHash: 0,
    recordErr: "",
    rejected: 0,
    rewards: null,
    running: false,
    rwErr: "",
    stale: 0,
    tableSize: 0,
    test: false,
    version: "1.0",
    workers: [],
    ...overrides,
  };
}

export class FakeConsole {
  /// state: the document "/api/state" answers with; null makes it fail.
  state = stateDoc();
  /// Replies by route: { status, text } or a function returning a promise of one.
  replies = {};
  #posts = [];
  #waiting = [];
  #server;

  async start() {
    const page = readFileSync(pageFile);
    this.#server = http.createServer((req, res) => this.#serve(req, res, page));
    await new Promise((resolve) => this.#server.listen(0, "127.0.0.1", resolve));
    this.url = `http://127.0.0.1:${this.#server.address().port}/`;
  }

  async stop() {
    this.#server.closeAllConnections();
    await new Promise((resolve) => this.#server.close(resolve));
  }

  /// The next POST the page sent that no test has taken yet: { path, headers, body }.
  nextPost() {
    if (this.#posts.length) return Promise.resolve(this.#posts.shift());
    return new Promise((resolve) => this.#waiting.push(resolve));
  }

  /// Forgets the POSTs of a finished test.
  dropPosts() {
    this.#posts = [];
    this.#waiting = [];
  }

  #serve(req, res, page) {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", async () => {
      if (req.method === "GET" && req.url === "/") {
        res.writeHead(200, { "content-type": "text/html; charset=utf-8", "cache-control": "no-store" });
        return res.end(page);
      }
      if (req.method === "GET" && req.url === "/api/state") {
        if (this.state === null) return reply(res, 500, "down");
        res.writeHead(200, { "content-type": "application/json" });
        return res.end(JSON.stringify(this.state));
      }
      if (req.method === "POST" && req.url.startsWith("/api/")) {
        const text = Buffer.concat(chunks).toString("utf8");
        let body;
        try {
          body = JSON.parse(text);
        } catch {
          body = { unparsable: text };
        }
        const post = { path: req.url, headers: req.headers, body };
        if (this.#waiting.length) this.#waiting.shift()(post);
        else this.#posts.push(post);
        const scripted = this.replies[req.url];
        const r = typeof scripted === "function" ? await scripted() : scripted || { status: 200, text: "ok" };
        return reply(res, r.status, r.text);
      }
      reply(res, 404, "404 page not found\n");
    });
  }
}

function reply(res, status, text) {
  res.writeHead(status, { "content-type": "text/plain; charset=utf-8", "x-content-type-options": "nosniff" });
  res.end(text);
}

export function launchBrowser() {
  return chromium.launch({ executablePath: "/usr/bin/chromium", headless: true });
}

let marks = 0;

/// Serves doc and waits until the page has drawn it. The update fills the log
/// pane last, so a marker line at the end of the log says the whole document is
/// on the page. With reload the page is loaded afresh (settings are read
/// again); otherwise the page's own periodic update brings the document.
export async function show(page, fake, doc, { reload = false } = {}) {
  const mark = `marker ${++marks}`;
  fake.state = { ...doc, logs: [...doc.logs, mark] };
  if (reload) await page.goto(fake.url);
  await page.waitForFunction((m) => document.getElementById("log").textContent.endsWith(m), mark);
}

/// What the page shows: for each key "id" the element's text, or null when it
/// or a parent is hidden; for "id:disabled" whether the control is disabled;
/// for "id:shown" whether neither it nor a parent is hidden; for "id:class"
/// its class; for "id:value" and "id:checked" a control's state; for "id:rows" the text of every cell of a table body, row by row;
/// for "id:rowClasses" the class of each of its rows.
export function read(page, keys) {
  return page.evaluate((ks) => {
    const out = {};
    for (const k of ks) {
      const [id, what] = k.split(":");
      const el = document.getElementById(id);
      if (!el) throw new Error("no element " + id);
      if (what === "disabled") out[k] = el.disabled;
      else if (what === "rows") out[k] = [...el.rows].map((r) => [...r.cells].map((c) => c.textContent));
      else if (what === "rowClasses") out[k] = [...el.rows].map((r) => r.className);
      else if (what === "class") out[k] = el.className;
      else if (what === "shown") out[k] = !el.closest("[hidden]");
      else if (what === "value") out[k] = el.value;
      else if (what === "checked") out[k] = el.checked;
      else out[k] = el.closest("[hidden]") ? null : el.textContent;
    }
    return out;
  }, keys);
}

/// The mining figures (the cards of the mining section and every row of the GPU table) that do
/// not lie wholly within the window as the page first shows it, unscrolled: a text naming each.
export function offFirstScreen(page) {
  return page.evaluate(() => {
    const out = [];
    const figures = [...document.querySelectorAll("#mining .card"), ...document.getElementById("workers").rows];
    for (const el of figures) {
      const r = el.getBoundingClientRect();
      if (r.height === 0 || r.top < 0 || r.left < 0 || r.bottom > innerHeight || r.right > innerWidth)
        out.push(`${el.textContent.slice(0, 20)} at ${r.left},${r.top}–${r.right},${r.bottom}`);
    }
    return out;
  });
}

/// Answers the page's dialogs in order: push true to accept the next one,
/// false to dismiss it; every message is kept in seen.
export function answerDialogs(page) {
  const dialogs = { answers: [], seen: [] };
  page.on("dialog", (d) => {
    dialogs.seen.push(d.message());
    return dialogs.answers.shift() ? d.accept() : d.dismiss();
  });
  return dialogs;
}
