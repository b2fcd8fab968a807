// The console page in headless chromium against a scripted stand-in server.
import assert from "node:assert/strict";
import { after, afterEach, before, beforeEach, describe, test } from "node:test";

import {
  answerDialogs,
  FakeConsole,
  launchBrowser,
  offFirstScreen,
  read,
  show,
  stateDoc,
  walletAddr,
} from "./harness.mjs";

const now = 1_700_000_000;
const deleteText =
  "确定删除本机保存的私钥？\n删除前请确认你在别处（如 MetaMask）还保存着这个私钥，否则钱包里的 BNB/CAIRN 会永久丢失。";
const withdrawText = `把 TicketVault 里的 12.5000 CAIRN 全部提到你的钱包 ${walletAddr} ？`;
const sending = "交易发送中，请稍等（约 5~30 秒）…";
const readyRow = { epoch: 7, work: "1234", pending: "1.5000", ready: true, readyIn: 0 };

let browser;
let fake;
let context;
let page;
let dialogs;

before(async () => {
  browser = await launchBrowser();
  fake = new FakeConsole();
  await fake.start();
});

after(async () => {
  await browser?.close();
  await fake?.stop();
});

beforeEach(async () => {
  fake.replies = {};
  context = await browser.newContext();
  // Generous waits: the suite shares two cores with the rest of the tests.
  context.setDefaultTimeout(60_000);
  page = await context.newPage();
  dialogs = answerDialogs(page);
});

afterEach(async () => {
  await context.close();
  fake.dropPosts();
});

// Each case is one document loaded afresh; every key is checked against what
// the page shows (see read() for the keys).
const displayCases = [
  {
    name: "hash rates at the unit steps, work and difficulty at the K step",
    doc: {
      avgRate: 999.99,
      instRate: 1000,
      netHash: 5e15,
      prevHash: 0,
      myWork: "1234",
      netWork: "999",
      share: 0.123456,
      minDiff: "2500000000",
      epoch: 12,
      epochEnd: now + 125,
      graceEnd: now + 725,
      epochReward: "1000",
      tempLimit: 80,
      workers: [
        {
          index: 0, pci: "0000:01:00.0", name: "GPU 0", status: "挖矿中", rate: 1234567, epoch: 12,
          diff: "1500000000000", found: 3, fatal: "", temp: 81.4, power: 205.6, fan: 64.7, efficiency: 6004.7,
          dutyCap: 80,
        },
        { index: 1, name: "GPU 1", status: "显卡出错", rate: 0, epoch: -1, diff: "", found: 0, fatal: "结果不可信" },
        {
          index: 2, pci: "0000:03:00.0", name: "GPU 2", status: "挖矿中", rate: 1000, epoch: 12, diff: "1", found: 0,
          fatal: "", temp: 60, sensorsStale: true,
        },
        // Cool at its edge, too hot at its memory: the limit marks it by the hottest reading.
        {
          index: 3, pci: "0000:04:00.0", name: "GPU 3", status: "挖矿中", rate: 1000, epoch: 12, diff: "1", found: 0,
          fatal: "", temp: 66, memTemp: 86.4, hotspotTemp: 79.6,
        },
        {
          index: 4, pci: "0000:05:00.0", name: "GPU 4", status: "过热停机，降温后自动恢复", rate: 0, epoch: 12,
          diff: "1", found: 0, fatal: "", temp: 70, hotspotTemp: 78, heatStopped: true,
        },
      ],
    },
    expect: {
      cRate: "999.99 H/s",
      cRateS: "瞬时 1.00 KH/s",
      cNet: "5000.00 TH/s",
      cNetS: "上一轮 0 H/s",
      cShare: "12.35%",
      cShareS: "我的工作量 1.2K / 全网 999",
      cSub: "0 / 目标 2",
      cSubS: "最低难度 2.50G",
      cEpoch: "第 12 轮",
      cEpochS: "还剩 2 分 05 秒 · 奖励 1000 CAIRN",
      gpus: "显卡：GPU 0，GPU 1，GPU 2，GPU 3，GPU 4",
      "workers:rows": [
        ["0", "GPU 0", "0000:01:00.0", "挖矿中", "1.23 MH/s", "1.50T", "3", "81°C，负载降到 80%", "206 W", "65%", "6.00 KH/J"],
        ["1", "GPU 1", "-", "显卡出错", "0 H/s", "-", "0", "", "", "", ""],
        ["2", "GPU 2", "0000:03:00.0", "挖矿中", "1.00 KH/s", "1", "0", "60°C（未更新）", "", "", ""],
        ["3", "GPU 3", "0000:04:00.0", "挖矿中", "1.00 KH/s", "1", "0", "66°C · 显存 86°C · 热点 80°C", "", "", ""],
        ["4", "GPU 4", "0000:05:00.0", "过热停机，降温后自动恢复", "0 H/s", "1", "0", "70°C · 热点 78°C", "", "", ""],
      ],
      "workers:rowClasses": ["hot", "", "", "hot", "hot"],
      "tempLimit:value": "80",
    },
  },
  {
    name: "reward rows: ready, ready in 61 s, in progress, empty work",
    doc: {
      rewards: [
        { epoch: 7, work: "1234", pending: "1.5000", ready: true, readyIn: 0 },
        { epoch: 8, work: "999", pending: "0.2500", ready: false, readyIn: 61 },
        { epoch: 9, work: "", pending: "0.0000", ready: false, readyIn: 0 },
        { epoch: 10, work: "5000000", pending: "0.0100", ready: false, readyIn: -3 },
      ],
      cairnBalance: "3.0000",
      lotsProgress: "0.0000",
      lotsCredited: "",
      myWork: "",
      netWork: "1000000000000",
    },
    expect: {
      "rewards:rows": [
        ["第 7 轮", "1.2K", "1.5000", "可领取"],
        ["第 8 轮", "999", "0.2500", "1 分 01 秒后可领"],
        ["第 9 轮", "-", "0.0000", "进行中"],
        ["第 10 轮", "5.00M", "0.0100", "进行中"],
      ],
      rBal: "3.0000",
      rProg: "0.0000",
      rCred: "-",
      rRows: "4",
      rReady: "1 个可领取",
      cShare: "-",
      cShareS: "我的工作量 - / 全网 1.00T",
      "claimBtn:disabled": false,
      "withdrawBtn:disabled": true,
    },
  },
  {
    name: "nothing yet: no rows, no workers, empty amounts",
    doc: { rewards: [], accepted: 3, rejected: 1, stale: 2 },
    expect: {
      "rewards:rows": [["暂无（提交过证明的轮次会显示在这里）"]],
      "workers:rows": [["-"]],
      gpus: "显卡：",
      devErr: "",
      rRows: "0",
      rReady: "0 个可领取",
      rBal: "-",
      cPend: "-",
      cEst: "-",
      cSubS: "最低难度 -",
      cCount: "3 / 1 / 2",
      cEpoch: "读取中",
      cEpochS: "",
      "claimBtn:disabled": true,
      "withdrawBtn:disabled": true,
    },
  },
  {
    name: "estimated share against the previous epoch's network rate",
    doc: { avgRate: 1000, prevHash: 3000, netHash: 5e15, curPending: "12.3456", lotsProgress: "12.5000" },
    expect: { cEst: "25.00%", cPend: "12.3456", "withdrawBtn:disabled": false },
  },
  {
    name: "estimated share falls back to this epoch's network rate",
    doc: { avgRate: 1000, prevHash: 0, netHash: 3000 },
    expect: { cEst: "25.00%" },
  },
  {
    name: "gas row with the measured mean, a zero proofs-left note, low balance",
    doc: {
      bnb: "0.004000",
      bnbLow: true,
      gasPriceGwei: "1.00",
      proofCostLo: "0.001040",
      proofCostHi: "0.001120",
      proofsLeft: "0",
      avgGas: "1050000",
    },
    expect: {
      addr: walletAddr,
      bnb: "0.004000",
      proofsLeft: "（约够提交 0 次）",
      gasRow: "约 104~112 万 gas ≈ 0.001040 ~ 0.001120 BNB / 次（当前 gas 价 1.00 Gwei，本机实测平均 105.0 万 gas）",
      gasWarn: "⚠ BNB 余额低于 0.005，建议补充一点（按当前 gas 价，0.005 BNB 约够 4 次提交），否则用完会暂停。",
      topupNow: "；按当前 gas 价 1.00 Gwei 约够 4 次",
      "noKey:shown": false,
    },
  },
  {
    name: "paused wins over a low balance; gas row without a measured mean",
    doc: {
      bnb: "0.000100",
      bnbLow: true,
      paused: true,
      gasPriceGwei: "0.00",
      proofCostLo: "0.000000",
      proofCostHi: "0.000000",
    },
    expect: {
      proofsLeft: "",
      gasRow: "约 104~112 万 gas ≈ 0.000000 ~ 0.000000 BNB / 次（当前 gas 价 0.00 Gwei）",
      gasWarn: "⛔ BNB 不够付一次提交的 gas，挖矿已暂停。请往上面地址充 BNB（BNB Smart Chain），到账后自动继续。",
    },
  },
  {
    name: "paused for a gas price above the ceiling, the balance fine at the ceiling",
    doc: {
      bnb: "1.000000",
      gasPriceHigh: true,
      maxGasPriceGwei: 10,
      gasPriceGwei: "5000.00",
      proofCostLo: "5.200000",
      proofCostHi: "5.600000",
      proofsLeft: "0",
    },
    expect: {
      gasRow: "约 104~112 万 gas ≈ 5.200000 ~ 5.600000 BNB / 次（当前 gas 价 5000.00 Gwei）",
      gasWarn: "⛔ 节点报的 gas 价格 5000.00 gwei 超过上限 10.00 gwei，挖矿已暂停，不会按这个价格发交易。价格回到上限以内后自动继续。",
      "maxGasPrice:value": "10",
    },
  },
  {
    name: "both pauses, each told; a ceiling of a fraction of a gwei",
    doc: {
      bnb: "0.000100",
      bnbLow: true,
      paused: true,
      gasPriceHigh: true,
      maxGasPriceGwei: 0.5,
      gasPriceGwei: "1.00",
      proofCostLo: "0.001040",
      proofCostHi: "0.001120",
    },
    expect: {
      gasWarn:
        "⛔ 节点报的 gas 价格 1.00 gwei 超过上限 0.50 gwei，挖矿已暂停，不会按这个价格发交易。价格回到上限以内后自动继续。\n" +
        "⛔ BNB 不够付一次提交的 gas，挖矿已暂停。请往上面地址充 BNB（BNB Smart Chain），到账后自动继续。",
      "maxGasPrice:value": "0.5",
    },
  },
  {
    name: "balance and gas price not known yet",
    doc: {},
    expect: { bnb: "-", proofsLeft: "", gasRow: "读取中…", gasWarn: null, topupNow: "", graceLen: "一段" },
  },
  {
    name: "low balance at BNB Smart Chain's usual 0.05 gwei: both ends of the estimate",
    doc: { bnb: "0.004000", bnbLow: true, gasPriceGwei: "0.05", proofCostLo: "0.000052", proofCostHi: "0.000056" },
    expect: {
      gasWarn: "⚠ BNB 余额低于 0.005，建议补充一点（按当前 gas 价，0.005 BNB 约够 89~96 次提交），否则用完会暂停。",
      topupNow: "；按当前 gas 价 0.05 Gwei 约够 89~96 次",
    },
  },
  {
    name: "low balance before the gas price is read: no count",
    doc: { bnb: "0.004000", bnbLow: true },
    expect: { gasWarn: "⚠ BNB 余额低于 0.005，建议补充一点，否则用完会暂停。", topupNow: "" },
  },
  ...[
    ["the local chain's 30 s", 30, " 30 秒的"],
    ["ten minutes", 600, " 10 分钟的"],
    ["a minute and a half", 90, " 1 分 30 秒的"],
  ].map(([what, grace, text]) => ({
    name: `grace length from the chain: ${what}`,
    doc: { epoch: 12, epochEnd: now + 60, graceEnd: now + 60 + grace },
    expect: { graceLen: text },
  })),
  {
    name: "grace period after the epoch's end",
    doc: { epoch: 12, epochEnd: now - 5, graceEnd: now + 595, epochReward: "1000", minDiff: "<nil>" },
    expect: { cEpochS: "宽限期，还剩 9 分 55 秒", cSubS: "最低难度 -" },
  },
  {
    name: "epoch and grace over",
    doc: { epoch: 12, epochEnd: now - 700, graceEnd: now - 100, epochReward: "", submittedThisEpoch: 4, ppe: 5 },
    expect: { cEpochS: "等待下一轮开启", cSub: "4 / 目标 5" },
  },
  {
    name: "running: start reads 挖矿中… and is disabled",
    doc: { running: true },
    expect: { startBtn: "挖矿中…", "startBtn:disabled": true, "stopBtn:disabled": false },
  },
  {
    name: "stopped with a wallet",
    doc: { running: false },
    expect: { startBtn: "开始挖矿", "startBtn:disabled": false, "stopBtn:disabled": true },
  },
  {
    name: "no wallet: the import form, nothing to start, claim or withdraw",
    doc: {
      addr: "",
      rewards: [{ epoch: 7, work: "1", pending: "1.0000", ready: true, readyIn: 0 }],
      lotsProgress: "5.0000",
      keyErr: "keys.dat 打不开",
    },
    expect: {
      "noKey:shown": true,
      "hasKey:shown": false,
      importMsg: "",
      importBtn: "导入私钥",
      keyErr: "keys.dat 打不开",
      cEpoch: "-",
      "startBtn:disabled": true,
      "claimBtn:disabled": true,
      "withdrawBtn:disabled": true,
    },
  },
  {
    name: "header: version, test banner, chain and GPU errors",
    doc: { test: true, chainErr: "节点超时", devErr: "没有找到 OpenCL" },
    expect: {
      ver: "v1.0",
      testBanner: "测试模式（本地分叉链），不是正式网络。",
      headErr: "连接 BNB Chain 失败：节点超时",
      devErr: "显卡：没有找到 OpenCL",
    },
  },
  {
    name: "header without errors, no test banner",
    doc: {},
    expect: { testBanner: null, headErr: "", keyErr: "", devErr: "", recordErr: null },
  },
];

describe("display", () => {
  for (const c of displayCases) {
    test(c.name, async () => {
      await show(page, fake, stateDoc(c.doc), { reload: true });
      assert.deepEqual(await read(page, Object.keys(c.expect)), c.expect);
    });
  }

  // A rig's first screen in a 1000 × 900 window: with the test banner, a wallet whose balance
  // runs low (its warning box drawn) and two cards mining, every card of figures and every GPU
  // row is in view.
  test("the mining figures fill the first screen of a 1000 × 900 window", async () => {
    const small = await browser.newContext({ viewport: { width: 1000, height: 900 } });
    try {
      const first = await small.newPage();
      const card = (index) => ({
        index, pci: `0000:0${index + 1}:00.0`, name: "NVIDIA GeForce RTX 3080", status: "挖矿中", rate: 98.7e6,
        epoch: 12, diff: "1500000000000", found: 3, fatal: "", temp: 71, memTemp: 94, power: 221, fan: 68,
        efficiency: 446606,
      });
      const doc = stateDoc({
        test: true, running: true, avgRate: 197e6, instRate: 197.4e6, netHash: 5e9, prevHash: 4.8e9, epoch: 12,
        epochEnd: now + 1800, graceEnd: now + 2400, epochReward: "1000", submittedThisEpoch: 1, minDiff: "2500000000",
        share: 0.041, myWork: "1234567", netWork: "30111111", curPending: "41.0000", accepted: 5, rejected: 0, stale: 1,
        bnb: "0.004000", bnbLow: true, gasPriceGwei: "0.05", proofCostLo: "0.000052", proofCostHi: "0.000056",
        proofsLeft: "71", avgGas: "1080000", workers: [card(0), card(1)],
      });
      await show(first, fake, doc, { reload: true });
      assert.deepEqual(await offFirstScreen(first), []);
    } finally {
      await small.close();
    }
  });

  test("the record file's warning shows while records fail and goes once one is written", async () => {
    const warning = "⚠ 交易记录写不进 cairnrig-log.txt（No space left on device），这期间的交易没有记进文件，请检查磁盘空间";
    await show(page, fake, stateDoc({ recordErr: warning }), { reload: true });
    assert.deepEqual(await read(page, ["recordErr", "recordErr:class"]), {
      recordErr: warning,
      "recordErr:class": "warn",
    });
    await show(page, fake, stateDoc({ recordErr: "" }));
    assert.deepEqual(await read(page, ["recordErr"]), { recordErr: null });
  });

  test("title, heading and the masked key input", async () => {
    await show(page, fake, stateDoc({ addr: "" }), { reload: true });
    assert.equal(await page.title(), "CAIRN 显卡挖矿器");
    assert.equal(await page.textContent("h1"), "CAIRN 显卡挖矿器 v1.0");
    const input = await page.$eval("#keyIn", (el) => [el.type, el.placeholder, el.autocomplete, el.spellcheck]);
    assert.deepEqual(input, ["password", "粘贴私钥（64 位十六进制，可带 0x；不是助记词）", "off", false]);
  });
});

describe("actions", () => {
  const key = "0x" + "11".repeat(32);
  // A number field sends its setting once the user leaves it.
  const typeInto = (field, text) => async () => {
    await page.fill(field, text);
    await page.locator(field).blur();
  };
  const settings = {
    proofsPerEpoch: 2,
    duty: 100,
    claimEveryHours: 6,
    autoClaim: false,
    tempLimitC: 0,
    maxGasPriceGwei: 10,
    tempStopC: 0,
  };
  const actionCases = [
    { name: "stop", doc: { running: true }, act: () => page.click("#stopBtn"), path: "/api/stop", body: {} },
    { name: "start", act: () => page.click("#startBtn"), path: "/api/start", body: {} },
    { name: "refresh", act: () => page.click("#refreshBtn"), path: "/api/refresh", body: {} },
    { name: "claim", doc: { rewards: [readyRow] }, act: () => page.click("#claimBtn"), path: "/api/claim", body: {} },
    {
      name: "delete the key, confirmed",
      act: () => page.click("#delBtn"),
      confirm: deleteText,
      path: "/api/key/delete",
      body: {},
    },
    {
      name: "withdraw, confirmed",
      doc: { lotsProgress: "12.5000" },
      act: () => page.click("#withdrawBtn"),
      confirm: withdrawText,
      path: "/api/withdraw",
      body: {},
    },
    {
      name: "import a key",
      doc: { addr: "" },
      act: async () => {
        await page.fill("#keyIn", key);
        await page.click("#importBtn");
      },
      path: "/api/key",
      body: { key },
    },
    {
      name: "proofs per epoch sends all the settings",
      act: () => page.selectOption("#ppe", "4"),
      path: "/api/settings",
      body: { ...settings, proofsPerEpoch: 4 },
    },
    {
      name: "duty slider from 100 to 60 sends all the settings",
      act: () => page.fill("#duty", "60"),
      path: "/api/settings",
      body: { ...settings, duty: 60 },
    },
    {
      name: "automatic claiming box",
      act: () => page.check("#autoClaim"),
      path: "/api/settings",
      body: { ...settings, autoClaim: true },
    },
    {
      name: "temperature limit",
      act: () => page.selectOption("#tempLimit", "85"),
      path: "/api/settings",
      body: { ...settings, tempLimitC: 85 },
    },
    {
      name: "temperature stop",
      act: () => page.selectOption("#tempStop", "95"),
      path: "/api/settings",
      body: { ...settings, tempStopC: 95 },
    },
    {
      name: "limits and a ceiling set by hand in config.json are kept when another setting is sent",
      doc: { tempLimit: 62, tempStop: 108, maxGasPriceGwei: 2.25 },
      act: () => page.selectOption("#ppe", "3"),
      path: "/api/settings",
      body: { ...settings, proofsPerEpoch: 3, tempLimitC: 62, tempStopC: 108, maxGasPriceGwei: 2.25 },
    },
    {
      name: "gas price ceiling, a fraction of a gwei",
      act: typeInto("#maxGasPrice", "0.5"),
      path: "/api/settings",
      body: { ...settings, maxGasPriceGwei: 0.5 },
    },
    {
      name: "hours field",
      act: typeInto("#claimEvery", "24"),
      path: "/api/settings",
      body: { ...settings, claimEveryHours: 24 },
    },
  ];

  for (const c of actionCases) {
    test(`${c.name}: POST ${c.path}`, async () => {
      await show(page, fake, stateDoc(c.doc), { reload: true });
      if (c.confirm) dialogs.answers.push(true);
      await c.act();
      const post = await fake.nextPost();
      assert.deepEqual(
        { path: post.path, xls: post.headers["x-ls"], type: post.headers["content-type"], body: post.body },
        { path: c.path, xls: "1", type: "application/json", body: c.body },
      );
      assert.deepEqual(dialogs.seen, c.confirm ? [c.confirm] : []);
    });
  }

  const cancelCases = [
    { name: "delete the key", button: "#delBtn", text: deleteText },
    { name: "withdraw", button: "#withdrawBtn", text: withdrawText },
  ];
  for (const c of cancelCases) {
    test(`${c.name}, cancelled: nothing is sent`, async () => {
      await show(page, fake, stateDoc({ lotsProgress: "12.5000" }), { reload: true });
      dialogs.answers.push(false);
      await page.click(c.button);
      // The confirmation runs before anything is sent, so a request of the
      // cancelled action would reach the server before this one.
      await page.click("#refreshBtn");
      assert.equal((await fake.nextPost()).path, "/api/refresh");
      assert.deepEqual(dialogs.seen, [c.text]);
      assert.deepEqual(await read(page, ["addr"]), { addr: walletAddr });
    });
  }

  test("the slider's value follows the drag; the setting is sent on release", async () => {
    await show(page, fake, stateDoc(), { reload: true });
    await page.locator("#duty").scrollIntoViewIfNeeded();
    const box = await page.locator("#duty").boundingBox();
    const y = box.y + box.height / 2;
    await page.mouse.move(box.x + box.width - 2, y);
    await page.mouse.down();
    await page.mouse.move(box.x - 50, y, { steps: 5 });
    assert.deepEqual(await read(page, ["dutyVal", "duty:value"]), { dutyVal: "10%", "duty:value": "10" });
    await page.mouse.up();
    await page.click("#refreshBtn");
    const sent = [await fake.nextPost(), await fake.nextPost()];
    assert.deepEqual(
      sent.map((p) => [p.path, p.body]),
      [
        ["/api/settings", { ...settings, duty: 10 }],
        ["/api/refresh", {}],
      ],
    );
  });

  // Refusals end with a line feed, as the program's plain-text replies do; the
  // page shows the reply body as it is.
  const txCases = [
    { button: "claimBtn", path: "/api/claim", status: 200, text: "已领取 1 轮，交易 0xabc", style: "ok" },
    { button: "claimBtn", path: "/api/claim", status: 400, text: "没有可领取的轮次\n", style: "err" },
    { button: "withdrawBtn", path: "/api/withdraw", status: 200, text: "已提币 12.5 CAIRN", style: "ok" },
    { button: "withdrawBtn", path: "/api/withdraw", status: 400, text: "交易失败：gas 不够\n", style: "err" },
  ];
  for (const c of txCases) {
    test(`${c.path} answered ${c.status}: the action line`, async () => {
      let answer;
      fake.replies[c.path] = () => new Promise((resolve) => (answer = resolve));
      await show(page, fake, stateDoc({ rewards: [readyRow], lotsProgress: "12.5000" }), { reload: true });
      dialogs.answers.push(true);
      await page.click("#" + c.button);
      await fake.nextPost();
      const keys = ["actMsg", "actMsg:class", c.button + ":disabled"];
      assert.deepEqual(await read(page, keys), { actMsg: sending, "actMsg:class": "note", [c.button + ":disabled"]: true });
      answer({ status: c.status, text: c.text });
      await page.waitForFunction((t) => document.getElementById("actMsg").textContent === t, c.text);
      await page.waitForFunction((id) => !document.getElementById(id).disabled, c.button);
      assert.equal((await read(page, ["actMsg:class"]))["actMsg:class"], c.style);
    });
  }

  test("import: a refusal shows in the message line, a success clears it and the input", async () => {
    await show(page, fake, stateDoc({ addr: "" }), { reload: true });
    fake.replies["/api/key"] = { status: 400, text: "私钥格式不对\n" };
    await page.fill("#keyIn", "not a key");
    await page.click("#importBtn");
    assert.deepEqual((await fake.nextPost()).body, { key: "not a key" });
    await page.waitForFunction(() => document.getElementById("importMsg").textContent !== "");
    assert.deepEqual(await read(page, ["importMsg", "keyIn:value"]), { importMsg: "私钥格式不对\n", "keyIn:value": "not a key" });

    let answer;
    fake.replies["/api/key"] = () => new Promise((resolve) => (answer = resolve));
    await page.fill("#keyIn", key);
    await page.click("#importBtn");
    await fake.nextPost();
    assert.deepEqual(await read(page, ["importMsg"]), { importMsg: "" }, "cleared before the reply");
    answer({ status: 200, text: JSON.stringify({ addr: walletAddr }) });
    await page.waitForFunction(() => document.getElementById("keyIn").value === "");
    assert.deepEqual(await read(page, ["importMsg"]), { importMsg: "" });
  });

  const alertCases = [
    { name: "start", doc: {}, path: "/api/start", text: "请先导入私钥\n", act: () => page.click("#startBtn") },
    { name: "settings", doc: {}, path: "/api/settings", text: "请求格式错误\n", act: () => page.selectOption("#ppe", "3") },
  ];
  for (const c of alertCases) {
    test(`${c.name} refused: an alert with the server's text`, async () => {
      fake.replies[c.path] = { status: 400, text: c.text };
      await show(page, fake, stateDoc(c.doc), { reload: true });
      const shown = page.waitForEvent("dialog");
      await c.act();
      assert.equal((await shown).message(), c.text);
      assert.deepEqual(dialogs.seen, [c.text]);
    });
  }

  test("copy puts the address on the clipboard", async () => {
    await context.grantPermissions(["clipboard-read", "clipboard-write"]);
    await show(page, fake, stateDoc(), { reload: true });
    await page.click("#copyBtn");
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), walletAddr);
  });
});

describe("updates", () => {
  test("settings controls are read from the program once per load", async () => {
    const controls = ["ppe:value", "duty:value", "dutyVal", "autoClaim:checked", "claimEvery:value"];
    await show(page, fake, stateDoc({ ppe: 3, duty: 70, autoClaim: true, claimEvery: 12 }), { reload: true });
    const first = { "ppe:value": "3", "duty:value": "70", dutyVal: "70%", "autoClaim:checked": true, "claimEvery:value": "12" };
    assert.deepEqual(await read(page, controls), first);

    await show(page, fake, stateDoc({ ppe: 5, duty: 30, autoClaim: false, claimEvery: 24 }));
    assert.deepEqual(await read(page, controls), first, "a later update keeps the user's controls");

    await show(page, fake, stateDoc({ ppe: 5, duty: 30, autoClaim: false, claimEvery: 24 }), { reload: true });
    assert.deepEqual(await read(page, controls), {
      "ppe:value": "5",
      "duty:value": "30",
      dutyVal: "30%",
      "autoClaim:checked": false,
      "claimEvery:value": "24",
    });
  });

  test("a failed state fetch shows the header message and keeps the rest", async () => {
    await show(page, fake, stateDoc({ avgRate: 2000, chainErr: "节点超时" }), { reload: true });
    fake.state = null;
    await page.waitForFunction(() => document.getElementById("headErr").textContent.startsWith("连不上"));
    assert.deepEqual(await read(page, ["headErr", "cRate"]), {
      headErr: "连不上本程序（黑色窗口是否关了？）",
      cRate: "2.00 KH/s",
    });
    await show(page, fake, stateDoc({ avgRate: 2000 }));
    assert.deepEqual(await read(page, ["headErr"]), { headErr: "" });
  });

  test("the log pane follows new lines only while it is scrolled to its end", async () => {
    const lines = (n) => Array.from({ length: n }, (_, i) => `12:00:00  第 ${i} 行`);
    const atEnd = () =>
      page.$eval("#log", (el) => [el.scrollTop, el.scrollHeight - el.scrollTop - el.clientHeight <= 1]);
    await show(page, fake, stateDoc({ logs: lines(100) }), { reload: true });
    assert.equal((await atEnd())[1], true, "at the end after the first update");

    await page.$eval("#log", (el) => (el.scrollTop = 0));
    await show(page, fake, stateDoc({ logs: lines(101) }));
    assert.deepEqual(await atEnd(), [0, false], "a reader scrolled up stays where he is");

    await page.$eval("#log", (el) => (el.scrollTop = el.scrollHeight - el.clientHeight - 15));
    await show(page, fake, stateDoc({ logs: lines(102) }));
    assert.equal((await atEnd())[1], true, "within 20 pixels of the end counts as at the end");
  });
});

describe("values are text, never markup", () => {
  const markup = '<img src=x onerror="window.pwned=(window.pwned||0)+1">';
  test("markup in every text member stays text and runs nothing", async () => {
    const doc = stateDoc({
      addr: markup,
      logs: ["12:00:00  显卡出错：" + markup],
      chainErr: markup,
      keyErr: markup,
      devErr: markup,
      recordErr: markup,
      workers: [
        { index: 0, pci: markup, name: markup, status: markup, rate: 1, epoch: 1, diff: markup, found: 0, fatal: markup },
      ],
      epoch: 1,
      epochEnd: now + 60,
      graceEnd: now + 660,
      epochReward: markup,
      minDiff: markup,
      curPending: markup,
      cairnBalance: markup,
      lotsProgress: markup,
      lotsCredited: markup,
      bnb: markup,
      proofsLeft: markup,
      gasPriceGwei: markup,
      proofCostLo: markup,
      proofCostHi: markup,
      avgGas: markup,
      myWork: markup,
      netWork: markup,
      rewards: [{ epoch: 1, work: markup, pending: markup, ready: false, readyIn: 5 }],
    });
    await show(page, fake, doc, { reload: true });
    const result = await page.evaluate(() => ({
      images: document.querySelectorAll("img").length,
      pwned: window.pwned,
      log: document.getElementById("log").textContent,
    }));
    assert.deepEqual(
      { ...result, log: result.log.split("\n")[0] },
      { images: 0, pwned: undefined, log: "12:00:00  显卡出错：" + markup },
    );
    const shown = await read(page, [
      "gpus", "addr", "headErr", "devErr", "recordErr", "cEpochS", "workers:rows", "rewards:rows",
    ]);
    assert.deepEqual(shown, {
      gpus: "显卡：" + markup,
      addr: markup,
      headErr: "连接 BNB Chain 失败：" + markup,
      devErr: "显卡：" + markup,
      recordErr: markup,
      cEpochS: "还剩 1 分 00 秒 · 奖励 " + markup + " CAIRN",
      "workers:rows": [["0", markup, markup, markup, "1.00 H/s", "-", "0", "", "", "", ""]],
      "rewards:rows": [["第 1 轮", "-", markup, "0 分 05 秒后可领"]],
    });
  });
});
