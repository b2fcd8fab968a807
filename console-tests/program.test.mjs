// The newcomer's road through the real program: the page served by cairnrig itself, a local
// chain behind it, and headless chromium in front.
import assert from "node:assert/strict";
import http from "node:http";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import { answerDialogs, launchBrowser, offFirstScreen, read } from "./harness.mjs";
import { devAccount, freePort, LocalChain, Program } from "./program.mjs";

// `CAIRN_SCREENSHOT=docs/console.png ctest -L browser` renews the README's picture; ordinary runs
// leave the tracked file alone.
// A relative path is taken from the repository's root.
const screenshot =
  process.env.CAIRN_SCREENSHOT && fileURLToPath(new URL(process.env.CAIRN_SCREENSHOT, new URL("../", import.meta.url)));
const takeScreenshot = async (page) => {
  if (screenshot) await page.screenshot({ path: screenshot, fullPage: true });
};

describe("the real program", () => {
  const chain = new LocalChain();
  const program = new Program();
  let browser;
  let page;
  let dialogs;

  before(async () => {
    // A small table and a low difficulty: the processor's OpenCL device finds proofs in seconds.
    await chain.start(["--tableSize", "65536", "--minDifficultyFloor", "1000"]);
    await program.start(chain.url);
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1000, height: 900 } });
    context.setDefaultTimeout(60_000);
    page = await context.newPage();
    dialogs = answerDialogs(page);
  });

  after(async () => {
    await browser?.close();
    await program.stop();
    await chain.stop();
  });

  test("the page loads from the program, in test mode, bound to the local chain", async () => {
    await page.goto(program.url);
    assert.equal(await page.title(), "CAIRN 显卡挖矿器");
    await page.waitForFunction(() => document.getElementById("ver").textContent === "v1.0");
    // The chain is bound once the header's connection error is gone and the table size is known.
    await page.waitForFunction(() => document.getElementById("headErr").textContent === "");
    assert.deepEqual(await read(page, ["testBanner", "noKey:shown", "hasKey:shown", "startBtn:disabled"]), {
      testBanner: "测试模式（本地分叉链），不是正式网络。",
      "noKey:shown": true,
      "hasKey:shown": false,
      "startBtn:disabled": true,
    });
  });

  test("pasting the development key shows its checksum address", async () => {
    await page.fill("#keyIn", devAccount.privateKey);
    await page.click("#importBtn");
    await page.waitForFunction((a) => document.getElementById("addr").textContent === a, devAccount.address);
    assert.deepEqual(await read(page, ["keyIn:value", "noKey:shown", "hasKey:shown", "startBtn:disabled"]), {
      "keyIn:value": "",
      "noKey:shown": false,
      "hasKey:shown": true,
      "startBtn:disabled": false,
    });
    const doc = await program.state();
    assert.equal(doc.addr, devAccount.address);
    assert.ok(!program.output.includes(devAccount.privateKey.slice(2, 18)), "the key never reaches the log");
  });

  test("start", async () => {
    // The processor's OpenCL device is the program's one worker here; it appears once the chain
    // is bound and the devices are found.
    let workers = 0;
    for (let tries = 0; tries < 600 && workers === 0; ++tries) {
      workers = (await program.state()).workers.length;
      if (workers === 0) await new Promise((r) => setTimeout(r, 100));
    }
    assert.equal(workers, 1);
    await page.click("#startBtn");
    await page.waitForFunction(() => document.getElementById("startBtn").textContent === "挖矿中…");
    // The worker first runs its start-up self-test: about a minute on an idle processor, more on a busy one.
    await page.waitForFunction(
      () => [...document.getElementById("workers").rows].some((r) => [...r.cells].some((c) => c.textContent === "挖矿中")),
      null,
      { timeout: 300_000 },
    );
    assert.match(program.output, /开始挖矿：收益地址 = 付 gas 地址 = 0x[0-9a-fA-F]{40}，每轮目标 2 个证明/);
    // A proof landing raises the first of "成功 / 失败 / 过期".
    await page.waitForFunction(() => Number(document.getElementById("cCount").textContent.split(" / ")[0]) >= 1, null, {
      timeout: 300_000,
    });
    // The figures of a mining rig, drawn by the program itself, on the first screen of the window.
    assert.deepEqual(await offFirstScreen(page), []);
    await takeScreenshot(page);
    await page.click("#stopBtn");
    await page.waitForFunction(() => document.getElementById("startBtn").textContent === "开始挖矿");
    assert.match(program.output, /已停止挖矿：你点了停止/);
  });

  test("after the epoch closes, 领取 claims it and 提币到钱包 withdraws to the wallet", async () => {
    // Past the end and grace of every epoch mined so far: they become claimable.
    const { epochLength, submissionGrace } = chain.desc.parameters;
    await chain.ask("evm_increaseTime", [2 * (Number(epochLength) + Number(submissionGrace))]);
    await chain.ask("evm_mine");
    await page.click("#refreshBtn");
    await page.waitForFunction(() => !document.getElementById("claimBtn").disabled, null, { timeout: 120_000 });
    await page.click("#claimBtn");
    await page.waitForFunction(() => document.getElementById("actMsg").className === "ok", null, { timeout: 120_000 });
    assert.match(await page.textContent("#actMsg"), /^已领取 \d+ 个轮次，\+[\d.]+ CAIRN 记入你的 TicketVault 账户/);

    await page.waitForFunction(() => !document.getElementById("withdrawBtn").disabled);
    dialogs.answers.push(true);
    dialogs.seen.length = 0;
    await page.click("#withdrawBtn");
    await page.waitForFunction(() => document.getElementById("actMsg").textContent.startsWith("已提 "), null, {
      timeout: 120_000,
    });
    assert.equal(dialogs.seen.length, 1);
    assert.match(dialogs.seen[0], /^把 TicketVault 里的 [\d.]+ CAIRN 全部提到你的钱包 0x[0-9a-fA-F]{40} ？$/);
    assert.match(await page.textContent("#actMsg"), new RegExp(`^已提 [\\d.]+ CAIRN 到你的钱包 ${devAccount.address}，交易 0x`));
    assert.equal(await page.getAttribute("#actMsg", "class"), "ok");
  });

  test("a changed setting is saved beside the program", async () => {
    await page.selectOption("#ppe", "3");
    for (let i = 0; i < 100 && !(program.file("config.json") ?? "").includes('"proofsPerEpoch": 3'); i++)
      await new Promise((r) => setTimeout(r, 100));
    assert.match(program.file("config.json"), /"proofsPerEpoch": 3,/);
    assert.equal((await program.state()).ppe, 3);
  });

  test("the delete confirmation, cancelled, keeps the key", async () => {
    dialogs.answers.push(false);
    dialogs.seen.length = 0;
    await page.click("#delBtn");
    assert.equal(dialogs.seen.length, 1);
    assert.equal((await program.state()).addr, devAccount.address);
  });

  test("a page of another local port that posts to the API gets 403 and changes nothing", async () => {
    const port = await freePort();
    const other = http.createServer((req, res) => {
      res.writeHead(200, { "content-type": "text/html" });
      res.end("<!doctype html><title>other</title>");
    });
    await new Promise((r) => other.listen(port, "127.0.0.1", r));
    try {
      await page.goto(`http://127.0.0.1:${port}/`);
      const statuses = [];
      page.on("response", (r) => {
        if (r.url().startsWith(program.url)) statuses.push([r.request().method(), r.status()]);
      });
      const outcomes = await page.evaluate(async (api) => {
        const attempts = [
          // A simple request, sent without asking first: the guard answers it.
          fetch(api + "api/key/delete", { method: "POST", mode: "no-cors", body: "{}" }),
          // With the console header the browser asks first (OPTIONS), is refused, and sends nothing.
          fetch(api + "api/key/delete", { method: "POST", headers: { "X-LS": "1" }, body: "{}" }),
        ];
        return (await Promise.allSettled(attempts)).map((a) => a.status);
      }, program.url);
      assert.deepEqual(outcomes, ["fulfilled", "rejected"]);
      assert.deepEqual(statuses, [["POST", 403]]);
      assert.equal((await program.state()).addr, devAccount.address);
    } finally {
      other.closeAllConnections();
      await new Promise((r) => other.close(r));
    }
  });
});
