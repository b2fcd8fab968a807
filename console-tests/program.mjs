// The real program for the browser tests: a local chain from devnet/up on a free port, and
// cairnrig in test mode against it with a folder, a key-sealing profile and a console port of
// its own. Nothing here leaves the loopback interface.
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import net from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL("..", import.meta.url));
const devnet = path.join(root, "devnet");

/// The local chain's funded development account (the key the demo tells a newcomer to paste).
export const devAccount = JSON.parse(readFileSync(path.join(devnet, "dev-account.json"), "utf8"));

/// A loopback port that was free a moment ago.
export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

export class LocalChain {
  async start(options = []) {
    this.port = await freePort();
    this.out = `out/console-${this.port}.json`;
    execFileSync("./up", ["--port", String(this.port), "--out", this.out, ...options], { cwd: devnet, stdio: "ignore" });
    this.desc = JSON.parse(readFileSync(path.join(devnet, this.out), "utf8"));
    this.url = this.desc.rpcUrl;
  }

  async stop() {
    if (this.out) execFileSync("./down", ["--out", this.out], { cwd: devnet, stdio: "ignore" });
  }

  async ask(method, params = []) {
    const res = await fetch(this.url, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ jsonrpc: "2.0", id: 1, method, params }),
    });
    const body = await res.json();
    if (body.error) throw new Error(JSON.stringify(body.error));
    return body.result;
  }
}

export class Program {
  output = "";

  /// Starts the built program (CAIRNRIG, set by ctest) against the chain's endpoint.
  async start(rpcUrl) {
    const exe = process.env.CAIRNRIG ?? path.join(root, "build/src/cairnrig/cairnrig");
    this.dir = mkdtempSync(path.join(tmpdir(), "cairn-console-"));
    this.port = await freePort();
    this.url = `http://127.0.0.1:${this.port}/`;
    const env = Object.fromEntries(
      Object.entries(process.env).filter(([k]) => !k.startsWith("CAIRN_") && k !== "DISPLAY" && k !== "WAYLAND_DISPLAY"),
    );
    Object.assign(env, {
      CAIRN_DIR: this.dir,
      CAIRN_RPC: rpcUrl,
      CAIRN_CONSOLE_PORT: String(this.port),
      CAIRN_CL_DEVICE_TYPE: "cpu",
      // The chain's difficulty floor: proofs within seconds on the processor.
      CAIRN_TEST_DIFFICULTY: "1000",
      XDG_CONFIG_HOME: path.join(this.dir, "config"),
    });
    this.child = spawn(exe, [], { env, stdio: ["ignore", "pipe", "inherit"] });
    this.child.stdout.on("data", (b) => (this.output += b.toString("utf8")));
    for (let i = 0; i < 300; i++) {
      if (await this.state().catch(() => null)) return;
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error("the console did not answer:\n" + this.output);
  }

  async stop() {
    if (this.child && this.child.exitCode === null) {
      const ended = new Promise((r) => this.child.once("exit", r));
      this.child.kill("SIGKILL");
      await ended;
    }
    if (this.dir) rmSync(this.dir, { recursive: true, force: true });
  }

  /// The state document, read as the page reads it.
  async state() {
    const res = await fetch(this.url + "api/state");
    if (!res.ok) throw new Error(String(res.status));
    return res.json();
  }

  /// A file of the program's folder, or null.
  file(name) {
    try {
      return readFileSync(path.join(this.dir, name), "utf8");
    } catch {
      return null;
    }
  }
}
