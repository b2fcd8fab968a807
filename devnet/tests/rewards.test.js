'use strict';
// Claiming books each miner's share of an epoch's reward by work, less the fee, into the
// ledger once the epoch and its grace have passed; withdrawing moves the tokens to a wallet.
const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { ethers } = require('ethers');
const { findNonce, rejectsWith, startChain, travelTo } = require('./support/devnet');

const reward = ethers.parseUnits('100', 18);
const feeBps = 200n;
const net = (gross) => gross - (gross * feeBps) / 10000n;

let chain;
let genesis;
let epochLength;
let grace;
let me;
let other;

before(async () => {
  const options = ['--minDifficultyFloor', '1', '--reward', '100', '--feeBps', String(feeBps)];
  chain = await startChain(18549, options);
  ({ genesis, epochLength, submissionGrace: grace } = chain.desc.parameters);
  me = chain.address;
  const accounts = await chain.provider.send('eth_accounts', []);
  other = await chain.provider.getSigner(accounts[1]);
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

const claimTime = (epoch) => genesis + (epoch + 1) * epochLength + grace;

test('pending rewards split the epoch reward by work, less the fee', async () => {
  const { pit } = chain;
  await prove(chain.signer, 0, 3n);
  await prove(other, 0, 1n);
  assert.equal(await pit.pendingReward(0, me), net((reward * 3n) / 4n));
  assert.equal(await pit.pendingReward(0, other.address), net(reward / 4n));

  await travelTo(chain.provider, genesis + epochLength + 1);
  await (await pit.openEpoch()).wait();
  await prove(chain.signer, 1, 1n);
  assert.equal(await pit.pendingReward(1, me), net(reward));
});

test('claims revert while an epoch is not final, and for nothing', async (t) => {
  const { pit } = chain;
  const cases = [
    ['EpochNotFinal()', 'an epoch inside its grace', [[0], me]],
    ['EpochNotFinal()', 'an epoch never opened', [[9], me]],
    ['NothingToClaim()', 'an empty list', [[], me]],
    ['ZeroBeneficiary()', 'the zero address', [[0], ethers.ZeroAddress]],
  ];
  for (const [error, label, args] of cases) {
    await t.test(`${error}: ${label}`, () => rejectsWith(pit.claimMany.staticCall(...args), error));
  }
});

test('a claim after the grace books both epochs into the ledger, the fee to the operator', async () => {
  const { pit, vault, token, provider } = chain;
  await travelTo(provider, claimTime(1));
  const receipt = await (await pit.claimMany([0, 1], me)).wait();
  assert.equal(receipt.status, 1);

  const mine = net((reward * 3n) / 4n) + net(reward);
  const fees = (((reward * 3n) / 4n) * feeBps) / 10000n + (reward * feeBps) / 10000n;
  assert.equal(await vault.credited(me), mine);
  assert.equal(await vault.progress(me), mine);
  assert.equal(await vault.credited(chain.desc.operator), fees);
  assert.equal(await token.balanceOf(chain.desc.contracts.lots), mine + fees);
  assert.equal(await pit.claimed(0, me), true);
  assert.equal(await pit.pendingReward(0, me), 0n);
  assert.equal(await pit.claimed(0, other.address), false, 'the other miner still has its share');
});

test('a second claim and a claim without work revert', async () => {
  const { pit } = chain;
  await rejectsWith(pit.claimMany.staticCall([0], me), 'AlreadyClaimed()');
  await rejectsWith(pit.claimMany.staticCall([1], other.address), 'NothingToClaim()');
});

test('withdrawals move tokens out of the ledger and revert on zero or too much', async () => {
  const { vault, token } = chain;
  const booked = await vault.progress(me);
  await rejectsWith(vault.withdraw.staticCall(0, me), 'ZeroAmount()');
  await rejectsWith(vault.withdraw.staticCall(booked + 1n, me), 'InsufficientProgress()');

  const part = booked / 3n;
  await (await vault.withdraw(part, me)).wait();
  assert.equal(await token.balanceOf(me), part);
  await (await vault.withdraw(booked - part, other.address)).wait();
  assert.equal(await token.balanceOf(other.address), booked - part);
  assert.equal(await vault.progress(me), 0n);
  assert.equal(await vault.credited(me), booked, 'credited keeps the whole history');
  await rejectsWith(vault.withdraw.staticCall(1, me), 'InsufficientProgress()');
});

test('only the mining contract may credit the ledger', async () => {
  await rejectsWith(chain.vault.credit.staticCall(me, 1), 'NotAuthorised()');
});
