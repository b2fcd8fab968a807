'use strict';
// Claiming books each miner's share of an epoch's reward by work, less the fee the contract's
// feeBps names, into the ledger once the epoch and its grace have passed; withdrawing moves
// exactly the booked tokens to a wallet. Every refusal is the custom error the miner names.
const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { ethers } = require('ethers');
const { claimTime: claimTimeOf } = require('../lib/seed');
const { findNonce, rejectsWith, startChain, travelTo } = require('./support/devnet');

const reward = ethers.parseUnits('100', 18);
// An odd fee and a 3 : 4 split of the work, so every share and fee is rounded down.
const feeBps = 333n;
const fee = (gross) => (gross * feeBps) / 10000n;
const net = (gross) => gross - fee(gross);
const myShare0 = (reward * 3n) / 7n;
const otherShare0 = (reward * 4n) / 7n;

let chain;
let genesis;
let epochLength;
let me;
let other;
let stranger;

before(async () => {
  const options = ['--minDifficultyFloor', '1', '--reward', '100', '--feeBps', String(feeBps)];
  chain = await startChain(18549, options);
  ({ genesis, epochLength } = chain.desc.parameters);
  me = chain.address;
  const accounts = await chain.provider.send('eth_accounts', []);
  other = await chain.provider.getSigner(accounts[1]);
  stranger = accounts[2];
});
after(async () => {
  await chain?.stop();
});

let searchFrom = 1n;
async function prove(signer, epoch, difficulty) {
  const ben = await signer.getAddress();
  const { nonce } = await findNonce(chain.pit, epoch, ben, difficulty, searchFrom);
  searchFrom = nonce + 1n;
  const receipt = await (await chain.pit.connect(signer).submit(epoch, ben, 0, nonce, difficulty)).wait();
  assert.equal(receipt.status, 1);
}

const claimTime = (epoch) => Number(claimTimeOf(chain.desc, epoch));

test('pending rewards split the epoch reward by work, less the fee the contract names', async () => {
  const { pit } = chain;
  assert.equal(await pit.feeBps(), feeBps);
  await prove(chain.signer, 0, 3n);
  await prove(other, 0, 4n);
  await travelTo(chain.provider, genesis + epochLength + 1);
  await (await pit.openEpoch()).wait();
  await prove(chain.signer, 1, 1n);

  const cases = [
    [0, me, net(myShare0)],
    [0, other.address, net(otherShare0)],
    [1, me, net(reward)],
    [1, other.address, 0n],
    [0, stranger, 0n],
    [9, me, 0n],
  ];
  for (const [epoch, who, want] of cases) assert.equal(await pit.pendingReward(epoch, who), want, `${epoch} ${who}`);
  assert.deepEqual(
    [await pit.workOf(0, me), await pit.workOf(0, other.address), await pit.workOf(1, me)],
    [3n, 4n, 1n],
  );
});

test('a claim reverts until the claim time and passes from it on', async (t) => {
  const { pit, provider } = chain;
  // Calls pinned to the block mined at each moment see exactly that time.
  const at = (time) => travelTo(provider, time);
  const cases = [
    ['one second before epoch 0 can be claimed', claimTime(0) - 1, [0], 'EpochNotFinal()'],
    ['epoch 0 at its claim time', claimTime(0), [0], null],
    ['epoch 1 inside its grace, beside a claimable epoch 0', claimTime(1) - 1, [0, 1], 'EpochNotFinal()'],
    ['both at epoch 1\'s claim time', claimTime(1), [0, 1], null],
  ];
  for (const [label, time, epochs, error] of cases) {
    await t.test(label, async () => {
      const blockTag = await at(time);
      const call = pit.claimMany.staticCall(epochs, me, { blockTag });
      await (error ? rejectsWith(call, error) : call);
    });
  }
});

test('claims that are malformed or not due revert', async (t) => {
  const { pit } = chain;
  const cases = [
    ['EpochNotFinal()', 'an epoch never opened', [[9], me]],
    ['NothingToClaim()', 'an empty list', [[], me]],
    ['NothingToClaim()', 'an epoch without the beneficiary\'s work', [[1], other.address]],
    ['ZeroBeneficiary()', 'the zero address', [[0], ethers.ZeroAddress]],
  ];
  for (const [error, label, args] of cases) {
    await t.test(`${error}: ${label}`, () => rejectsWith(pit.claimMany.staticCall(...args), error));
  }
});

test('a claim books each epoch\'s share less the fee into the ledger, the fee to the operator', async () => {
  const { pit, vault, token } = chain;
  const receipt = await (await pit.claimMany([0, 1], me)).wait();
  assert.equal(receipt.status, 1);

  const booked = receipt.logs.map((l) => pit.interface.parseLog(l)).filter((l) => l?.name === 'RewardClaimed');
  assert.deepEqual(
    booked.map((l) => [...l.args]),
    [
      [0n, me, net(myShare0), fee(myShare0)],
      [1n, me, net(reward), fee(reward)],
    ],
  );
  const mine = net(myShare0) + net(reward);
  const fees = fee(myShare0) + fee(reward);
  assert.equal(await vault.credited(me), mine);
  assert.equal(await vault.progress(me), mine);
  assert.equal(await vault.credited(chain.desc.operator), fees);
  assert.equal(await token.balanceOf(chain.desc.contracts.lots), mine + fees);
  for (const epoch of [0, 1]) {
    assert.equal(await pit.claimed(epoch, me), true);
    assert.equal(await pit.pendingReward(epoch, me), 0n);
  }
  assert.equal(await pit.claimed(0, other.address), false, 'the other miner keeps its share');
});

test('a batch holding one epoch that cannot be claimed reverts whole', async (t) => {
  const { pit } = chain;
  const ben = other.address;
  const cases = [
    ['AlreadyClaimed()', 'an epoch claimed before', [[0], me]],
    ['AlreadyClaimed()', 'a claimable epoch listed twice', [[0, 0], ben]],
    ['NothingToClaim()', 'a claimable epoch and one without work', [[0, 1], ben]],
    ['EpochNotFinal()', 'a claimable epoch and one not opened', [[0, 2], ben]],
  ];
  for (const [error, label, args] of cases) {
    await t.test(`${error}: ${label}`, () => rejectsWith(pit.claimMany.staticCall(...args), error));
  }
  assert.equal(await pit.claimed(0, ben), false);
});

test('anyone may claim for a miner: the reward is booked to the miner, who then cannot claim again', async () => {
  const { pit, vault } = chain;
  const ben = other.address;
  const mineBefore = await vault.credited(me);
  await (await pit.claimMany([0], ben)).wait();
  assert.equal(await vault.credited(ben), net(otherShare0));
  assert.equal(await vault.credited(me), mineBefore, 'the sender gets nothing');
  await rejectsWith(pit.connect(other).claimMany.staticCall([0], ben), 'AlreadyClaimed()');
});

test('a withdrawal moves exactly the amount from the ledger into the recipient\'s balance', async (t) => {
  const { vault, token } = chain;
  const lots = chain.desc.contracts.lots;
  const booked = await vault.progress(me);
  const cases = [
    ['ZeroAmount()', 'nothing', [0, me]],
    ['InsufficientProgress()', 'one unit more than booked', [booked + 1n, me]],
    ['ZeroBeneficiary()', 'to the zero address', [booked, ethers.ZeroAddress]],
  ];
  for (const [error, label, args] of cases) {
    await t.test(`${error}: ${label}`, () => rejectsWith(vault.withdraw.staticCall(...args), error));
  }

  const part = booked / 3n;
  const withdrawals = [
    [part, me],
    [booked - part, stranger],
  ];
  for (const [amount, recipient] of withdrawals) {
    const held = await token.balanceOf(recipient);
    const inLedger = await token.balanceOf(lots);
    const progress = await vault.progress(me);
    await (await vault.withdraw(amount, recipient)).wait();
    assert.equal(await token.balanceOf(recipient), held + amount);
    assert.equal(await token.balanceOf(lots), inLedger - amount);
    assert.equal(await vault.progress(me), progress - amount);
  }
  assert.equal(await vault.progress(me), 0n);
  assert.equal(await vault.credited(me), booked, 'credited keeps the whole history');
  await rejectsWith(vault.withdraw.staticCall(1, me), 'InsufficientProgress()');
});

test('only the mining contract books into the ledger, and only the ledger mints', async () => {
  await rejectsWith(chain.vault.credit.staticCall(me, 1), 'NotAuthorised()');
  await rejectsWith(chain.token.mint.staticCall(me, 1), 'NotAuthorised()');
});
