'use strict';
// devnet/restart: the chain comes back on its port with its blocks, receipts, balances and
// contract state, mines on from there, and a chain started without a state file is refused.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { isRunning } = require('../lib/anvil');
const { devnetDir, run, startChain } = require('./support/devnet');

const port = 18553;
const stateFile = `out/test-${port}-state.json`;
let chain;

before(async () => {
  chain = await startChain(port, ['--state', stateFile]);
});
after(async () => {
  await chain?.stop();
});

test('a restarted chain answers for its past and mines on', async () => {
  const { provider, signer, pit, desc } = chain;
  assert.equal(desc.state, path.join(devnetDir, stateFile));
  const sent = await signer.sendTransaction({ to: '0x000000000000000000000000000000000000dEaD', value: 12345n });
  const mined = await sent.wait();
  const opened = await pit.lastOpenedEpoch();
  const balance = await provider.getBalance(chain.address);
  const head = await provider.getBlockNumber();

  const began = Date.now();
  await run(path.join(devnetDir, 'restart'), ['--out', `out/test-${port}.json`, '--pause', '2'], { cwd: devnetDir });
  assert.ok(Date.now() - began >= 2000, 'the chain stayed stopped for the pause');
  const after = JSON.parse(fs.readFileSync(path.join(devnetDir, `out/test-${port}.json`), 'utf8'));
  assert.notEqual(after.pid, desc.pid);
  assert.equal(isRunning(desc.pid), false);
  assert.equal(isRunning(after.pid), true);
  chain.desc = after;

  const receipt = await provider.send('eth_getTransactionReceipt', [mined.hash]);
  assert.equal(receipt.blockHash, mined.blockHash);
  assert.equal(receipt.status, '0x1');
  assert.equal(await provider.getBalance(chain.address), balance);
  assert.equal(await pit.lastOpenedEpoch(), opened);
  let now = Number(await provider.send('eth_blockNumber', []));
  assert.ok(now >= head, `head ${now} after ${head}`);
  for (let waited = 0; now <= head + 1 && waited < 10000; waited += 250) {
    await new Promise((resolve) => setTimeout(resolve, 250));
    now = Number(await provider.send('eth_blockNumber', []));
  }
  assert.ok(now > head + 1, 'blocks come again');
});

test('restart refuses a chain that keeps no state', async () => {
  const other = await startChain(port + 1);
  try {
    await assert.rejects(
      run(path.join(devnetDir, 'restart'), ['--out', `out/test-${port + 1}.json`], { cwd: devnetDir }),
      (err) => {
        assert.match(err.stderr, /without --state/);
        return true;
      },
    );
    assert.equal(isRunning(other.desc.pid), true);
  } finally {
    await other.stop();
  }
});
