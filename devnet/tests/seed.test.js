'use strict';
// devnet/seed and the contract's operator-only seedWork: many claimable epochs set up cheaply,
// claimed through the ordinary claimMany, and the gas of claims and a withdrawal measured
// against the flat limits the miner falls back on when no node can estimate
// (150,000 × (epochs + 1) for a claim, 120,000 for a withdrawal).
const assert = require('node:assert/strict');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { ethers } = require('ethers');
const { claimTime, parseEpochs } = require('../lib/seed');
const { devnetDir, rejectsWith, run, startChain } = require('./support/devnet');

const port = 18552;
const out = `out/test-${port}.json`;
const reward = ethers.parseUnits('100', 18);
const net = reward - (reward * 200n) / 10000n;
const floor = 1000n;
const count = 130;
const all = [...Array(count).keys()];

let chain;
let operator;

before(async () => {
  chain = await startChain(port, ['--reward', '100', '--feeBps', '200', '--minDifficultyFloor', String(floor)]);
  operator = await chain.provider.getSigner(chain.desc.operator);
});
after(async () => {
  await chain?.stop();
});

const seed = (args) => run(path.join(devnetDir, 'seed'), ['--out', out, ...args], { cwd: devnetDir });

test('epoch lists: numbers and ranges, sorted and without repeats; anything else is refused', () => {
  assert.deepEqual(parseEpochs('7'), [7n]);
  assert.deepEqual(parseEpochs('9,3-5,4'), [3n, 4n, 5n, 9n]);
  assert.equal(parseEpochs('0-129').length, 130);
  for (const bad of ['', 'x', '5-3', '1,,2', '-1', '0-10000']) assert.throws(() => parseEpochs(bad), /--epochs/, bad);
});

test('seedWork is the operator\'s, for positive work in epochs that have begun', async (t) => {
  const pit = chain.pit.connect(operator);
  const me = chain.address;
  const cases = [
    ['NotAuthorised()', 'called by the miner itself', chain.pit, [[0], me, floor]],
    ['EpochOutOfRange()', 'an epoch after the last opened one', pit, [[0, 1], me, floor]],
    ['ZeroBeneficiary()', 'the zero address', pit, [[0], ethers.ZeroAddress, floor]],
    ['InvalidParameter()', 'no work', pit, [[0], me, 0]],
    ['InvalidParameter()', 'more work than the highest difficulty, 2^128', pit, [[0], me, 2n ** 128n + 1n]],
  ];
  for (const [error, label, contract, args] of cases) {
    await t.test(`${error}: ${label}`, () => rejectsWith(contract.seedWork.staticCall(...args), error));
  }
});

test(`devnet/seed --ready makes ${count} epochs claimable without a transaction from the miner`, async () => {
  const { pit, provider, address } = chain;
  const sentBefore = await provider.getTransactionCount(address, 'latest');
  const { stdout } = await seed(['--epochs', `0-${count - 1}`, '--ready']);
  const said = `booked work ${floor} for ${address.toLowerCase()} in ${count} epochs from 0 to ${count - 1};`;
  assert.ok(stdout.includes(said), stdout);
  assert.equal(await provider.getTransactionCount(address, 'latest'), sentBefore);

  const now = BigInt((await provider.getBlock('latest')).timestamp);
  assert.ok(now >= claimTime(chain.desc, count - 1), 'the last epoch has reached its claim time');
  assert.ok((await pit.lastOpenedEpoch()) >= BigInt(count), 'the epoch under way was opened');
  for (const epoch of [0, 1, 64, count - 1]) {
    assert.equal(await pit.workOf(epoch, address), floor, `work in ${epoch}`);
    assert.equal(await pit.pendingReward(epoch, address), net, `pending in ${epoch}`);
    assert.equal(await pit.claimed(epoch, address), false);
    const [, , totalWork, submissions, epochReward] = await pit.epochState(epoch);
    assert.deepEqual([totalWork, submissions, epochReward], [floor, 1n, reward], `state of ${epoch}`);
  }
  assert.equal(await pit.workOf(count, address), 0n, 'nothing beyond the list');
  await pit.claimMany.staticCall(all, address);
  // A skipped epoch gains a reward but no challenge: it stays closed to proofs.
  await rejectsWith(pit.submit.staticCall(64, address, 0, 1, floor), 'EpochNotOpen()');
});

test('devnet/seed refuses what it cannot do, and books nothing then', async (t) => {
  const cases = [
    ['an epoch that has not begun', ['--epochs', '100000'], /epoch 100000 has not begun/],
    ['an account that is no address', ['--epochs', '1', '--account', '0x12'], /needs an address/],
    ['no work', ['--epochs', '1', '--work', '0'], /positive whole number/],
    ['no epochs', [], /--epochs is required/],
    ['an unknown option', ['--epochs', '1', '--fast'], /unexpected argument "--fast"/],
  ];
  for (const [label, args, message] of cases) {
    await t.test(label, async () => {
      await assert.rejects(seed(args), (err) => {
        assert.match(err.stderr, message);
        return true;
      });
    });
  }
  assert.equal(await chain.pit.workOf(1, chain.address), floor);
});

test('claims of 1, 10 and 100 epochs and a withdrawal stay inside the flat gas limits', async (t) => {
  const { pit, vault, token, address } = chain;
  const batches = [all.slice(0, 1), all.slice(1, 11), all.slice(11, 111), all.slice(111)];
  for (const batch of batches) {
    const before = await vault.credited(address);
    const receipt = await (await pit.claimMany(batch, address)).wait();
    t.diagnostic(`claim of ${batch.length} epoch${batch.length === 1 ? '' : 's'}: ${receipt.gasUsed} gas`);
    assert.ok(receipt.gasUsed < 150_000n * BigInt(batch.length + 1), `${batch.length} epochs: ${receipt.gasUsed}`);
    assert.equal((await vault.credited(address)) - before, net * BigInt(batch.length));
  }
  for (const epoch of [0, 110, count - 1]) assert.equal(await pit.claimed(epoch, address), true);

  const booked = await vault.progress(address);
  assert.equal(booked, net * BigInt(count));
  const receipt = await (await vault.withdraw(booked, address)).wait();
  t.diagnostic(`withdrawal: ${receipt.gasUsed} gas`);
  assert.ok(receipt.gasUsed < 120_000n, `withdrawal: ${receipt.gasUsed}`);
  assert.equal(await token.balanceOf(address), booked);
});
