'use strict';
// devnet/up and devnet/down: the chain they start, the parameters they set, what they refuse.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { ethers } = require('ethers');
const { builtInAddresses } = require('../lib/addresses');
const { isRunning } = require('../lib/anvil');
const { devAccountJson } = require('../lib/reference');
const { devnetDir, run, startChain } = require('./support/devnet');

const options = {
  chainId: 97,
  epochLength: 120,
  submissionGrace: 45,
  tableSize: 65537,
  minDifficultyFloor: '77',
  targetSubmissions: 9,
  feeBps: 350,
};
let chain;

before(async () => {
  const args = Object.entries(options).flatMap(([k, v]) => [`--${k}`, String(v)]);
  chain = await startChain(18550, [...args, '--reward', '2.5']);
});
after(async () => {
  await chain?.stop();
});

test('the description names the chain, the contracts and the parameters it was given', async () => {
  const { desc, provider, pit } = chain;
  assert.equal(desc.rpcUrl, 'http://127.0.0.1:18550');
  assert.equal(Number((await provider.getNetwork()).chainId), 97);
  assert.equal(await provider.send('eth_chainId', []), '0x61');
  const { chainId, ...parameters } = options;
  assert.equal(desc.chainId, chainId);
  for (const [key, value] of Object.entries(parameters)) assert.equal(desc.parameters[key], value, key);
  assert.equal(desc.parameters.rewardPerEpoch, ethers.parseUnits('2.5', 18).toString());

  assert.equal((await pit.token()).toLowerCase(), desc.contracts.token);
  assert.equal((await pit.lots()).toLowerCase(), desc.contracts.lots);
  assert.equal(await pit.genesis(), BigInt(desc.parameters.genesis));
  const views = ['epochLength', 'submissionGrace', 'tableSize', 'minDifficultyFloor', 'targetSubmissions', 'feeBps'];
  for (const name of views) assert.equal(await pit[name](), BigInt(options[name]), name);
  assert.equal((await pit.epochState(0))[4], ethers.parseUnits('2.5', 18));
});

test('the development account of dev-account.json is the published one, and up funds it', async () => {
  const account = devAccountJson();
  const wallet = new ethers.Wallet(account.privateKey);
  assert.equal(wallet.address, account.address, 'the key gives the address, written in EIP-55 form');
  const published = ethers.HDNodeWallet.fromPhrase('test test test test test test test test test test test junk');
  assert.equal(published.path, "m/44'/60'/0'/0/0");
  assert.equal(published.privateKey, account.privateKey, 'account 0 of the development mnemonic');

  const { provider, desc } = chain;
  assert.equal(desc.devAccount, account.address.toLowerCase());
  assert.equal(await provider.getBalance(desc.devAccount), ethers.parseEther('1000000'));
});

test('blocks come every second, finality trails by 2', async () => {
  const { provider } = chain;
  const first = await provider.getBlockNumber();
  let latest = first;
  for (let waited = 0; latest < first + 2 && waited < 20000; waited += 250) {
    await new Promise((resolve) => setTimeout(resolve, 250));
    latest = await provider.getBlockNumber();
  }
  const [a, b] = await Promise.all([provider.getBlock(latest - 1), provider.getBlock(latest)]);
  assert.equal(b.timestamp - a.timestamp, 1);
  // The miner reads at the finalized block; it must not lag a whole epoch behind the head.
  const head = await provider.getBlockNumber();
  const finalized = await provider.getBlock('finalized');
  assert.ok(finalized.number >= head - 2, `finalized ${finalized.number}, head ${head}`);
});

test('up refuses a port that is taken, and unknown or malformed options', async (t) => {
  const cases = [
    ['the port of the running chain', ['--port', '18550'], /already answers/],
    ['an unknown option', ['--port', '18551', '--blockTime', '2'], /unknown option --blockTime/],
    ['a fee above 100 %', ['--port', '18551', '--feeBps', '10001'], /at most 10000/],
    ['a non-number', ['--port', '18551', '--epochLength', 'soon'], /whole number/],
  ];
  for (const [label, args, message] of cases) {
    await t.test(label, async () => {
      await assert.rejects(run(path.join(devnetDir, 'up'), [...args, '--out', 'out/refused.json']), (err) => {
        assert.match(err.stderr, message);
        return true;
      });
    });
  }
  assert.equal(fs.existsSync(path.join(devnetDir, 'out', 'refused.json')), false);
});

test('down stops the anvil process it started', async () => {
  const { desc } = chain;
  chain.provider.destroy();
  await run(path.join(devnetDir, 'down'), ['--out', 'out/test-18550.json']);
  chain = undefined;
  assert.equal(isRunning(desc.pid), false);
  await assert.rejects(fetch(desc.rpcUrl, { method: 'POST' }));
});

test('the contract addresses come from the program header, one per line, in lower case', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'devnet-addr-'));
  const header = (lines) => {
    const file = path.join(dir, 'contracts.hpp');
    fs.writeFileSync(file, lines.join('\n'));
    return file;
  };
  const mining = 'inline constexpr std::string_view miningAddr = "0xABCDEFabcdef0123456789012345678901234567";';
  const token = 'inline constexpr std::string_view tokenAddr = "0x1111111111111111111111111111111111111111";';
  const lots = 'inline constexpr std::string_view lotsAddr = "0x2222222222222222222222222222222222222222";';
  await t.test('all three present', () => {
    assert.deepEqual(builtInAddresses(header([mining, token, lots])), {
      mining: '0xabcdefabcdef0123456789012345678901234567',
      token: '0x1111111111111111111111111111111111111111',
      lots: '0x2222222222222222222222222222222222222222',
    });
  });
  await t.test('one missing', () => {
    assert.throws(() => builtInAddresses(header([mining, lots])), /no tokenAddr line/);
  });
  await t.test('one too short', () => {
    assert.throws(() => builtInAddresses(header([mining, token, lots.replace('22"', '"')])), /no lotsAddr line/);
  });
  fs.rmSync(dir, { recursive: true });
});
